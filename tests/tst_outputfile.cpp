#include "DumpError.h"
#include "OutputFile.h"
#include "support/BoxProcess.h"
#include "support/TestFiles.h"

#include <fcntl.h>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace {

constexpr qint64 Block = 512;

// Blocks like their neighbours but for a few bytes, as memory often is.
QByteArray blockNumbered(int number) {
    QByteArray block(Block, '\0');
    for (qint64 i = 0; i < Block; ++i)
        block[i] = char(0x20 + i % 64);
    block[100] = char(number & 0xFF);
    block[101] = char(number >> 8);
    return block;
}

// What a file held before the run: blocks 0, 1, … and `extra` bytes of one more.
QByteArray oldDump(int blocks, int extra = 0) {
    QByteArray bytes;
    for (int i = 0; i < blocks; ++i)
        bytes += blockNumbered(i);
    return bytes + blockNumbered(blocks).left(extra);
}

// What the run writes at the block of the file numbered `index`: not what an old file held.
QByteArray runBlock(qint64 index) {
    return blockNumbered(int(1000 + index));
}

// A run's use of the file: a cut (keep < 0: none), blocks appended, and rewinds, each taking
// the file back to a size and writing the blocks again, as a run that reads them again does.
struct Plan {
    qint64 keep = 0;
    int written = 0;
    QList<qint64> rewinds;
};

// A change that another handle makes to the file under the run.
struct Tamper {
    qint64 at = 0;
    QByteArray bytes; // written at `at`; empty: the file is cut to `at`
};

} // namespace

Q_DECLARE_METATYPE(Plan)
Q_DECLARE_METATYPE(Tamper)

namespace {

void appendBlocks(OutputFile& file, int count) {
    for (int i = 0; i < count; ++i)
        file.write(runBlock(file.size() / Block));
}

void rewind(OutputFile& file, qint64 to) {
    const qint64 before = file.size();
    file.keepOnly(to);
    while (file.size() < before)
        file.write(runBlock(file.size() / Block).left(qMin(Block, before - file.size())));
}

bool tamper(const QString& path, const QList<Tamper>& changes) {
    QFile other(path);
    if (!other.open(QIODevice::ReadWrite))
        return false;
    for (const Tamper& change : changes) {
        const bool done =
            change.bytes.isEmpty()
                ? other.resize(change.at)
                : other.seek(change.at) && other.write(change.bytes) == change.bytes.size();
        if (!done)
            return false;
    }
    return true;
}

QByteArray sha256Of(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

class tst_OutputFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // The old file written, the file opened and used as the plan says, the changes made.
    OutputFile run(const QString& path, const QByteArray& oldFile, const Plan& plan,
                   const QList<Tamper>& changes = {}) {
        QFile::remove(path);
        if (!oldFile.isEmpty()) {
            QFile old(path);
            if (!old.open(QIODevice::WriteOnly) || old.write(oldFile) != oldFile.size())
                qFatal("cannot write the old file %s", qPrintable(path));
        }
        OutputFile output = OutputFile::open(pathOf(path));
        if (plan.keep >= 0)
            output.keepOnly(plan.keep);
        appendBlocks(output, plan.written);
        if (!tamper(path, changes))
            qFatal("cannot change %s", qPrintable(path));
        for (const qint64 to : plan.rewinds)
            rewind(output, to);
        return output;
    }

    static void addPlanColumns() {
        QTest::addColumn<QByteArray>("oldFile");
        QTest::addColumn<Plan>("plan");
    }

private slots:
    // Whatever the run did to it, a file it kept as it wrote it gives exactly its own SHA-256.
    void cleanFileGivesItsOwnSha256_data() {
        addPlanColumns();
        QTest::newRow("a fresh run") << QByteArray() << Plan{0, 8, {}};
        QTest::newRow("nothing kept") << QByteArray() << Plan{0, 0, {}};
        QTest::newRow("an old file, longer, cut") << oldDump(10, 7) << Plan{0, 4, {}};
        QTest::newRow("a resume of whole blocks") << oldDump(3, 100) << Plan{1536, 5, {}};
        QTest::newRow("rewound twice, once to the start") << QByteArray() << Plan{0, 9, {2048, 0}};
        QTest::newRow("rewound inside a block") << QByteArray() << Plan{0, 4, {1000}};
        QTest::newRow("an old file neither cut nor written") << oldDump(3, 9) << Plan{-1, 0, {}};
        QTest::newRow("an old file written on without a cut") << oldDump(2) << Plan{-1, 2, {}};
        QTest::newRow("more than one chunk of reading") << QByteArray() << Plan{0, 2100, {2049}};
    }
    void cleanFileGivesItsOwnSha256() {
        QFETCH(QByteArray, oldFile);
        QFETCH(Plan, plan);
        OutputFile output = run(file("clean.bin"), oldFile, plan);
        const QByteArray checked = output.checkedSha256();
        const QByteArray onDisk = readFile(file("clean.bin"));
        QCOMPARE(checked.toHex(), sha256Of(onDisk).toHex());
        if (plan.keep >= 0) // only a cut starts the running hash
            QCOMPARE(output.sha256().toHex(), checked.toHex());
        QCOMPARE(qint64(onDisk.size()), output.size());
        output.close();
    }

    // A file that differs from what the run kept fails, naming the first block that differs or
    // both sizes.
    void changedFileFails_data() {
        addPlanColumns();
        QTest::addColumn<QList<Tamper>>("changes");
        QTest::addColumn<QString>("error");
        const QByteArray zeros(Block, '\0');
        QTest::newRow("the last block one block later")
            << QByteArray() << Plan{0, 4, {}} << QList<Tamper>{{0x600, zeros}, {0x800, runBlock(3)}}
            << "holds other bytes at 0x600 than the run kept";
        QTest::newRow("a later block over the second, as a moved pointer puts it")
            << QByteArray() << Plan{0, 4, {}} << QList<Tamper>{{0x200, runBlock(3)}}
            << "holds other bytes at 0x200 than the run kept";
        QTest::newRow("one byte, making a block its neighbour")
            << QByteArray() << Plan{0, 4, {}}
            << QList<Tamper>{{0x400 + 100, runBlock(1).mid(100, 1)}}
            << "holds other bytes at 0x400 than the run kept";
        QTest::newRow("cut short by a block")
            << QByteArray() << Plan{0, 4, {}} << QList<Tamper>{{1536, {}}}
            << "holds 1536 bytes, the run kept 2048";
        QTest::newRow("cut inside a block")
            << QByteArray() << Plan{0, 4, {}} << QList<Tamper>{{1000, {}}}
            << "holds 1000 bytes, the run kept 2048";
        QTest::newRow("longer by a block")
            << QByteArray() << Plan{0, 4, {}} << QList<Tamper>{{2048, runBlock(4)}}
            << "holds 2560 bytes, the run kept 2048";
        QTest::newRow("the prefix a resume kept")
            << oldDump(3) << Plan{1536, 2, {}} << QList<Tamper>{{0, runBlock(0)}}
            << "holds other bytes at 0x0 than the run kept";
        QTest::newRow("the bytes after the last whole block")
            << oldDump(1, 188) << Plan{700, 0, {}} << QList<Tamper>{{600, "x"}}
            << "holds other bytes at 0x200 than the run kept";
        QTest::newRow("a block before a rewind that keeps it")
            << QByteArray() << Plan{0, 6, {0x800}} << QList<Tamper>{{0x200, runBlock(5)}}
            << "holds other bytes at 0x200 than the run kept";
        QTest::newRow("in the second chunk")
            << QByteArray() << Plan{0, 2100, {}} << QList<Tamper>{{0x100400, runBlock(2051)}}
            << "holds other bytes at 0x100400 than the run kept";
    }
    void changedFileFails() {
        QFETCH(QByteArray, oldFile);
        QFETCH(Plan, plan);
        QFETCH(QList<Tamper>, changes);
        QFETCH(QString, error);
        OutputFile output = run(file("changed.bin"), oldFile, plan, changes);
        try {
            const QByteArray sha = output.checkedSha256();
            QFAIL(qPrintable("no error, SHA-256 " + sha.toHex()));
        } catch (const DumpError& failure) {
            QCOMPARE(QString::fromUtf8(failure.what()), output.displayName() + ' ' + error);
        }
    }

    // A rewind that cuts inside a block keeps that block's first bytes from the file: only
    // once the block is seen to be the one the run wrote.
    void cutInsideAChangedBlockFails() {
        OutputFile output = run(file("cut.bin"), {}, Plan{0, 4, {}}, {{0x400, runBlock(7)}});
        try {
            output.keepOnly(0x400 + 100);
            QFAIL("the cut kept a changed block");
        } catch (const DumpError& failure) {
            QCOMPARE(QString::fromUtf8(failure.what()),
                     output.displayName() + " holds other bytes at 0x400 than the run kept");
        }
    }

    // The standard output cannot be read back or positioned: what was written, in order.
    void standardOutputGivesWhatWasWritten() {
        const QString path = file("stdout.bin");
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        const int target = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(saved >= 0 && target >= 0);
        ::dup2(target, STDOUT_FILENO);
        OutputFile output = OutputFile::standardOutput();
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ::close(target);
        output.write(runBlock(0));
        output.write(runBlock(1));
        const QByteArray written = runBlock(0) + runBlock(1);
        QCOMPARE(readFile(path), written);
        QCOMPARE(output.checkedSha256().toHex(), sha256Of(written).toHex());
        output.close();
    }

    // halvern-dump over a file layer that puts one block one block too far: the run fails and
    // names where the file differs, however well the box answered.
    void misplacedWriteFailsTheRun_data() {
        QTest::addColumn<int>("write");
        QTest::addColumn<QString>("offset");
        QTest::newRow("the last block") << 8 << "0xe00";
        QTest::newRow("a block in the middle") << 5 << "0x800";
    }
    void misplacedWriteFailsTheRun() {
        QFETCH(int, write);
        QFETCH(QString, offset);
        BoxProcess box;
        QVERIFY2(box.isRunning(), qPrintable(box.error()));
        QProcess dump;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HALVERN_COM1", box.device());
        env.insert("LD_PRELOAD", HALVERN_MISPLACE_SHIM);
        env.insert("HALVERN_MISPLACE_FILE", "/misplaced.bin");
        env.insert("HALVERN_MISPLACE_WRITE", QString::number(write));
        // An ASan build wants its runtime first; the shim only passes the call on.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        dump.setProcessEnvironment(env);
        dump.start(HALVERN_DUMP_PATH,
                   {"--port", "COM1", "--end", "0x1000", "-o", file("misplaced.bin")});
        QVERIFY(dump.waitForFinished(60000));
        const QByteArray output = dump.readAllStandardOutput() + dump.readAllStandardError();
        // The shim did misplace the block: the file is not the box's memory.
        QVERIFY2(output.contains("misplacewrite: write " + QByteArray::number(write)),
                 output.constData());
        QVERIFY(readFile(file("misplaced.bin")) != BoxProcess::pattern(0, 0x1000));
        QVERIFY2(dump.exitStatus() == QProcess::NormalExit && dump.exitCode() != 0,
                 output.constData());
        QVERIFY2(output.contains("holds other bytes at " + offset.toLatin1()), output.constData());
    }
};

QTEST_GUILESS_MAIN(tst_OutputFile)
#include "tst_outputfile.moc"
