#include "DumpCommandLine.h"
#include "support/BoxProcess.h"
#include "support/TestFiles.h"

#include <csignal>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Result {
    int exitCode = -1;
    QByteArray out, err;
};

// halvern-dump with COM1 on the box; stderr is a pipe, not a terminal.
class Dumper {
public:
    Dumper(const BoxProcess& box, const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (int n = 1; n <= 10; ++n)
            env.remove(QStringLiteral("HALVERN_COM%1").arg(n));
        env.insert(QStringLiteral("HALVERN_COM1"), box.device());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(HALVERN_DUMP_PATH), QStringList{"--port", "COM1"} + arguments);
        process.waitForStarted();
    }
    Result finish(int msecs = 60000) {
        if (!process.waitForFinished(msecs))
            process.kill();
        process.waitForFinished();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }
    QProcess process;
};

} // namespace

class tst_DumpCli : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

private slots:
    void argumentErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("named");
        QTest::newRow("start not a block") << QStringList{"--start", "0x1FF"} << "--start";
        QTest::newRow("end past 16 MiB") << QStringList{"--end", "0x1000200"} << "--end";
        QTest::newRow("not hexadecimal") << QStringList{"--start", "zz"} << "--start";
        QTest::newRow("negative") << QStringList{"--start", "-200"} << "--start";
        QTest::newRow("empty range")
            << QStringList{"--start", "0x200", "--end", "0x200"} << "--end";
        QTest::newRow("port out of range") << QStringList{"--port", "COM11"} << "--port";
        QTest::newRow("missing file name") << QStringList{"-o"} << "-o";
        QTest::newRow("unknown") << QStringList{"--fast"} << "--fast";
        QTest::newRow("stall timeout")
            << QStringList{"--stall-timeout", "soon"} << "--stall-timeout";
        // Numbers past what the program holds must not wrap into other numbers.
        QTest::newRow("stall timeout that wraps to 0.7 s")
            << QStringList{"--stall-timeout", "4294968"} << "--stall-timeout";
        QTest::newRow("stall timeout that wraps negative")
            << QStringList{"--stall-timeout", "2147484"} << "--stall-timeout";
        QTest::newRow("stall timeout past 64 bits")
            << QStringList{"--stall-timeout", "99999999999999999999"} << "--stall-timeout";
        QTest::newRow("address past 32 bits") << QStringList{"--end", "0x100001000"} << "--end";
        QTest::newRow("port that wraps") << QStringList{"--port", "COM4294967297"} << "--port";
    }
    void argumentErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        const DumpCommandLine::Parsed parsed = DumpCommandLine::Parse(arguments);
        QVERIFY(!parsed.arguments);
        QVERIFY2(parsed.error.contains(named) && !parsed.error.contains('\n'),
                 qPrintable(parsed.error));

        QProcess process;
        process.start(QStringLiteral(HALVERN_DUMP_PATH), arguments);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), DumpCommandLine::ExitUsage);
        QCOMPARE(process.readAllStandardError().count('\n'), 1);
    }

    void defaults() {
        const auto parsed = DumpCommandLine::Parse({"--start", "A00000", "--end", "0xb00000"});
        QVERIFY(parsed.arguments);
        QCOMPARE(parsed.arguments->start, 0xA00000);
        QCOMPARE(parsed.arguments->output, QStringLiteral("0xA00000-0xB00000.bin"));
        QCOMPARE(DumpCommandLine::Parse({}).arguments->output, QStringLiteral("0x0-0x100000.bin"));
    }

    void dumpMatchesTheBox() {
        BoxProcess box;
        QVERIFY(box.isRunning());
        Dumper dumper(box, {"--start", "0x4000", "--end", "0x8000", "-o", file("plain.bin")});
        const Result result = dumper.finish();
        QCOMPARE(result.exitCode, 0);
        const QByteArray expected = BoxProcess::pattern(0x4000, 0x8000);
        QCOMPARE(readFile(file("plain.bin")), expected);
        const QByteArray sha =
            QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex();
        QVERIFY2(result.out.contains("SHA-256: " + sha), result.out.constData());
        QVERIFY(result.out.contains("Wrote 16384 bytes"));
        QVERIFY(result.out.contains("of the line limit"));
        // Not a terminal: plain progress lines, no carriage returns.
        QVERIFY2(result.err.contains("%  offset 0x4000"), result.err.constData());
        QVERIFY(!result.err.contains('\r'));
    }

    void quietPrintsNothing() {
        BoxProcess box;
        QVERIFY(box.isRunning());
        Dumper dumper(box, {"--end", "0x800", "-o", file("quiet.bin"), "--quiet"});
        const Result result = dumper.finish();
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(result.err, QByteArray());
    }

    void interruptKeepsAcceptedBlocks() {
        BoxProcess box({"--line", "paced"});
        QVERIFY(box.isRunning());
        const QString path = file("interrupted.bin");
        Dumper dumper(box, {"--end", "0x100000", "-o", path});
        QElapsedTimer clock;
        clock.start();
        while (QFileInfo(path).size() < 3 * 512 && clock.elapsed() < 10000)
            QTest::qWait(50);
        ::kill(pid_t(dumper.process.processId()), SIGINT);
        const Result result = dumper.finish(10000);
        QCOMPARE(result.exitCode, DumpCommandLine::ExitInterrupted);
        QVERIFY(result.err.contains("interrupted"));
        const QByteArray kept = readFile(path);
        QVERIFY(kept.size() >= 3 * 512 && kept.size() % 512 == 0);
        QCOMPARE(kept, BoxProcess::pattern(0, quint32(kept.size())));
    }

    void resumeAfterACut() {
        const QString cut = file("cut.bin"), whole = file("whole.bin");
        const QStringList range{"--start", "0x2000", "--end", "0x7000"}; // 40 blocks
        {
            BoxProcess box({"--hangup-after", "16"}); // the adapter is pulled at 40 %
            QVERIFY(box.isRunning());
            const Result result = Dumper(box, range + QStringList{"-o", cut}).finish();
            QCOMPARE(result.exitCode, DumpCommandLine::ExitFailure);
            QVERIFY2(result.err.contains("lost"), result.err.constData());
            QCOMPARE(QFileInfo(cut).size(), 16 * 512);
        }
        BoxProcess box;
        QVERIFY(box.isRunning());
        const Result resumed = Dumper(box, range + QStringList{"-o", cut, "--resume"}).finish();
        QCOMPARE(resumed.exitCode, 0);
        // The hash covers the kept part and what followed: the whole range.
        const QByteArray sha = QCryptographicHash::hash(BoxProcess::pattern(0x2000, 0x7000),
                                                        QCryptographicHash::Sha256)
                                   .toHex();
        QVERIFY2(resumed.out.contains("SHA-256: " + sha), resumed.out.constData());
        // The last kept block is asked for once, to see the file still matches the box; no other
        // kept block is asked for again.
        const auto requests = box.requests();
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.first().address, quint32(0x2000 + 15 * 512));
        for (qsizetype i = 1; i < requests.size(); ++i)
            QVERIFY(requests[i].address >= 0x2000 + 16 * 512);
        QCOMPARE(Dumper(box, range + QStringList{"-o", whole}).finish().exitCode, 0);
        QCOMPARE(readFile(cut), readFile(whole));
        QCOMPARE(readFile(cut), BoxProcess::pattern(0x2000, 0x7000));

        const Result again = Dumper(box, range + QStringList{"-o", cut, "--resume"}).finish();
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.out.contains("nothing to do"), again.out.constData());
    }

    void verifyGivesTheRightBytesFromANoisyLine() {
        BoxProcess box({"--noise-rate", "0.0004", "--drop-rate", "0.0004", "--seed", "11"});
        QVERIFY(box.isRunning());
        const Result result =
            Dumper(box, {"--end", "0x4000", "-o", file("verified.bin"), "--verify"}).finish();
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(readFile(file("verified.bin")), BoxProcess::pattern(0, 0x4000));
    }

    void failuresNameTheirCause_data() {
        QTest::addColumn<QStringList>("boxArguments");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("silent box") << QStringList{"--silent"} << QStringList{} << "timeout";
        QTest::newRow("box stops answering") << QStringList{"--flood-after", "2"}
                                             << QStringList{"--stall-timeout", "2"} << "no reply";
        QTest::newRow("no device")
            << QStringList{} << QStringList{"--device", "/nonexistent/tty"} << "No such file";
    }
    void failuresNameTheirCause() {
        QFETCH(QStringList, boxArguments);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        BoxProcess box(boxArguments);
        QVERIFY(box.isRunning());
        const Result result =
            Dumper(box, arguments + QStringList{"-o", file("failed.bin")}).finish();
        QCOMPARE(result.exitCode, DumpCommandLine::ExitFailure);
        QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
    }
};

QTEST_GUILESS_MAIN(tst_DumpCli)
#include "tst_dumpcli.moc"
