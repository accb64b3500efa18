// Every fault of the line and of the machine ends in one of two ways only: a dump identical to
// the box's memory, or a clear failure that names its cause with every accepted block on disk.
// Never a hang, never a wrong byte. The table of outcomes is printed at the end.
#include "DumpCommandLine.h"
#include "PortRun.h"
#include "support/BoxProcess.h"
#include "support/PortEnvironment.h"
#include "support/RecordingView.h"
#include "support/TestFiles.h"

#include <csignal>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr quint32 End = 24 * 512;

// A file that was never made holds no bytes, right or wrong.
QByteArray bytesOf(const QString& path) {
    return readFile(path, QByteArray());
}

struct Row {
    QString fault;
    QString expected; // what the test allows, so that a failure it asks for reads as one
    QString outcome;
    qint64 bytesRight = 0, bytes = 0, ms = 0;
};
QList<Row> table;

// One line of the table, the header's as well as a row's.
QString tableLine(const QString& fault, const QString& bytes, const QString& time,
                  const QString& expected, const QString& outcome, int faultWidth) {
    return QStringLiteral("%1 %2 %3 %4 %5\n")
        .arg(fault, faultWidth)
        .arg(bytes, 12)
        .arg(time, 8)
        .arg(expected, -20)
        .arg(outcome);
}

// A row's line, its fault padded to faultWidth and its outcome cut at outcomeLength: the
// artifact gives both more room than the terminal.
QString rowLine(const Row& row, int faultWidth, int outcomeLength) {
    return tableLine(row.fault, QStringLiteral("%1/%2").arg(row.bytesRight).arg(row.bytes),
                     QStringLiteral("%1 s").arg(row.ms / 1000.0, 0, 'f', 1), row.expected,
                     row.outcome.left(outcomeLength), faultWidth);
}

struct Run {
    int exitCode = -1;
    QByteArray err;
    qint64 ms = 0;
};

Run runDumper(const QString& device, const QStringList& arguments, qint64 fileLimit = 0,
              quint32 end = End) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HALVERN_COM1"), device);
    process.setProcessEnvironment(env);
    if (fileLimit > 0)
        process.setChildProcessModifier([fileLimit] {
            rlimit limit{rlim_t(fileLimit), rlim_t(fileLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(HALVERN_DUMP_PATH),
                  QStringList{"--port", "COM1", "--end", QString::number(end, 16), "--quiet",
                              "--stall-timeout", "6"} +
                      arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {-1, "hung", clock.elapsed()};
    }
    return {process.exitCode(), process.readAllStandardError(), clock.elapsed()};
}

// Checks the two allowed ends and adds the case to the table.
void judge(const QString& fault, const Run& run, const QString& path, bool mayFail,
           const QString& cause = QString(), quint32 end = End) {
    const QByteArray bytes = bytesOf(path);
    const QByteArray memory = BoxProcess::pattern(0, end);
    const bool prefixRight = memory.startsWith(bytes) && bytes.size() % 512 == 0;
    const QString expected = mayFail ? QStringLiteral("may fail") : QStringLiteral("identical");
    Row row{fault, expected, QString(), prefixRight ? bytes.size() : 0, bytes.size(), run.ms};
    if (run.exitCode == 0) {
        row.outcome = QStringLiteral("identical");
        QCOMPARE(bytes, memory);
    } else {
        row.outcome = QStringLiteral("failed: ") + QString::fromLocal8Bit(run.err).trimmed();
        QVERIFY2(mayFail, qPrintable(row.outcome));
        QCOMPARE(run.exitCode, DumpCommandLine::ExitFailure);
        QVERIFY2(run.err.startsWith("halvern-dump: ") && run.err.count('\n') == 1,
                 run.err.constData());
        if (!cause.isEmpty())
            QVERIFY2(run.err.contains(cause.toUtf8()), run.err.constData());
        QVERIFY2(prefixRight, "the file holds a wrong byte or a partial block");
    }
    table.append(row);
}

} // namespace

class tst_Faults : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString output() const { return dir.filePath("dump.bin"); }

private slots:
    void init() {
        QFile::remove(output());
        QFile::remove(dir.filePath("Log.txt"));
    }

    void cleanupTestCase() {
        QString text = QStringLiteral("\n") +
                       tableLine("fault", "bytes right", "time", "expected", "outcome", -34);
        for (const Row& row : table)
            text += rowLine(row, -34, 90);
        std::fputs(qPrintable(text), stdout);
        // Each test function runs as a process of its own: every one adds its rows to the one
        // table that scripts/test shows.
        QFile artifact(QStringLiteral(HALVERN_ARTIFACTS "/fault-table.txt"));
        if (!table.isEmpty() && QDir().mkpath(QStringLiteral(HALVERN_ARTIFACTS)) &&
            artifact.open(QIODevice::Append)) {
            QString rows;
            for (const Row& row : table)
                rows += rowLine(row, -44, 110);
            artifact.write(rows.toUtf8());
        }
    }

    void lineFaults_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<bool>("mayFail");
        QTest::addColumn<QString>("cause");
        QTest::newRow("--silent") << QStringList{"--silent"} << true << "no reply to";
        QTest::newRow("--skip-first 3") << QStringList{"--skip-first", "3"} << false << "";
        QTest::newRow("--drop-rate 0.0005") << QStringList{"--drop-rate", "0.0005"} << false << "";
        QTest::newRow("--noise-rate 0.0005")
            << QStringList{"--noise-rate", "0.0005"} << false << "";
        QTest::newRow("--nul-rate 0.01") << QStringList{"--nul-rate", "0.01"} << false << "";
        QTest::newRow("--stray-lf-rate 0.4")
            << QStringList{"--stray-lf-rate", "0.4"} << false << "";
        QTest::newRow("--pause-after 900 --pause-ms 30")
            << QStringList{"--pause-after", "900", "--pause-ms", "30"} << false << "";
        QTest::newRow("--pause-after 900 --pause-ms 300")
            << QStringList{"--pause-after", "900", "--pause-ms", "300"} << true << "";
        QTest::newRow("--extra-text-rate 0.4")
            << QStringList{"--extra-text-rate", "0.4"} << false << "";
        QTest::newRow("--console-rate 0.5") << QStringList{"--console-rate", "0.5"} << false << "";
        QTest::newRow("--flood-after 4") << QStringList{"--flood-after", "4"} << true << "no reply";
        QTest::newRow("--short-rate 0.4") << QStringList{"--short-rate", "0.4"} << false << "";
        QTest::newRow("--hangup-after 5 (unplugged)")
            << QStringList{"--hangup-after", "5"} << true << "lost";
        QTest::newRow("--line usb --drop-rate 0.0005")
            << QStringList{"--line", "usb", "--drop-rate", "0.0005"} << false << "";
        QTest::newRow("--line latency --console-rate 0.3")
            << QStringList{"--line", "latency", "--console-rate", "0.3"} << false << "";
    }
    void lineFaults() {
        QFETCH(QStringList, flags);
        QFETCH(bool, mayFail);
        QFETCH(QString, cause);
        BoxProcess box(QStringList{"--seed", "5"} + flags);
        QVERIFY(box.isRunning());
        judge(QTest::currentDataTag(), runDumper(box.device(), {"-o", output()}), output(), mayFail,
              cause);

        // The engine ends the same way, and is ready for the next run with the port closed.
        RecordingView view;
        namePort(1, box.device());
        try {
            DumpOptions options;
            options.stallTimeoutMs = 6000;
            const DumpReport report = RunDump(view, view.com, 1, pathOf(output()), 0, End, options);
            if (report.outcome == DumpOutcome::Completed)
                QCOMPARE(bytesOf(output()), BoxProcess::pattern(0, End));
            else
                QVERIFY(mayFail);
        } catch (const DumpError& error) {
            QVERIFY2(mayFail, error.what());
        }
        QVERIFY(!view.com.Active());
        BoxProcess good;
        namePort(1, good.device());
        QVERIFY(DumpRange(view, view.com, 1, output(), 0, 2 * 512));
    }

    // Consoles that think, queue, answer late or twice, or print a prompt: plain and --verify
    // dumps are identical to the box's memory.
    void consoleWays_data() {
        QTest::addColumn<QStringList>("flags");
        const QStringList thinks{"--think", "5", "--think-jitter", "35"};
        QTest::newRow("thinks 5-40 ms") << thinks;
        QTest::newRow("every reply starts after 300 ms") << QStringList{"--think", "300"};
        QTest::newRow("late replies of 120-1500 ms")
            << thinks +
                   QStringList{"--slow-rate", "0.2", "--slow-ms", "120-1500", "--blank-header"};
        QTest::newRow("replies sent twice")
            << thinks + QStringList{"--twice-rate", "0.2", "--blank-header"};
        QTest::newRow("requests answered twice")
            << thinks + QStringList{"--answer-twice-rate", "0.2", "--blank-header"};
        QTest::newRow("requests answered twice, address shown")
            << thinks + QStringList{"--answer-twice-rate", "0.2"};
        QTest::newRow("a prompt 8 ms after each reply")
            << thinks + QStringList{"--prompt", "\\r\\n", "--prompt-ms", "8", "--blank-header"};
        QTest::newRow("a prompt 12 ms after each reply")
            << thinks + QStringList{"--prompt", "\\r\\n> ", "--prompt-ms", "12", "--blank-header"};
    }
    void consoleWays() {
        QFETCH(QStringList, flags);
        constexpr quint32 end = 12 * 512;
        for (const QString& mode : {QString(), QStringLiteral("--verify")}) {
            BoxProcess box(QStringList{"--seed", "7"} + flags);
            QVERIFY(box.isRunning());
            QFile::remove(output());
            QStringList arguments{"-o", output(), "--stall-timeout", "30"};
            if (!mode.isEmpty())
                arguments << mode;
            const Run run = runDumper(box.device(), arguments, 0, end);
            judge(QStringLiteral("%1 %2").arg(QTest::currentDataTag(), mode), run, output(), false,
                  QString(), end);
        }
    }

    // A run stopped while the console still owes it a reply, then a fresh run of the same range
    // (not --resume): the fresh run must not take the owed reply for its first block, which
    // would shift every block after it.
    void stoppedRunThenAFreshRun_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QStringList>("fresh");
        const QStringList late{"--late-at", "6", "--late-ms", "1400"};
        QTest::newRow("Ctrl-C during a reply 1.4 s late, then a fresh run")
            << late + QStringList{"--blank-header"} << SIGINT << QStringList{};
        QTest::newRow("Ctrl-C during a reply 1.4 s late, address shown, then a fresh run")
            << late << SIGINT << QStringList{};
        QTest::newRow("kill -9 during a reply 1.4 s late, then a fresh run")
            << late + QStringList{"--blank-header"} << SIGKILL << QStringList{};
        QTest::newRow("kill -9 during a reply 1.4 s late, then a fresh --verify run")
            << late + QStringList{"--blank-header"} << SIGKILL << QStringList{"--verify"};
        QTest::newRow("kill -9, first line shows the newest request, then a fresh run")
            << late + QStringList{"--header-newest"} << SIGKILL << QStringList{};
    }
    void stoppedRunThenAFreshRun() {
        QFETCH(QStringList, flags);
        QFETCH(int, signal);
        QFETCH(QStringList, fresh);
        constexpr quint32 end = 16 * 512;
        BoxProcess box(QStringList{"--think", "20"} + flags);
        QVERIFY(box.isRunning());
        QProcess first;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVERN_COM1"), box.device());
        first.setProcessEnvironment(env);
        first.start(QStringLiteral(HALVERN_DUMP_PATH), {"--port", "COM1", "--quiet", "--end",
                                                        QString::number(end, 16), "-o", output()});
        QVERIFY(first.waitForStarted());
        // Five requests answered; the sixth is in the console, its reply on the way.
        QTRY_VERIFY_WITH_TIMEOUT(box.requests().size() >= 5, 15000);
        QTest::qWait(300);
        ::kill(pid_t(first.processId()), signal);
        QVERIFY(first.waitForFinished(10000));
        if (signal == SIGINT)
            QCOMPARE(first.exitCode(), DumpCommandLine::ExitInterrupted);
        const Run run = runDumper(box.device(), QStringList{"-o", output()} + fresh, 0, end);
        judge(QString::fromUtf8(QTest::currentDataTag()), run, output(), false, QString(), end);
    }

    // --resume proves more than the last block: a file with a wrong block in the middle, or
    // one shifted by a block that ends in erased memory (whose last block is right by chance),
    // is refused and left as it was.
    void resumeRefusesAWrongFile_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("address");
        const QByteArray memory = BoxProcess::pattern(0, 16 * 512);
        QByteArray middle = memory;
        middle.replace(5 * 512, 512, memory.mid(4 * 512, 512));
        QTest::newRow("a middle block that holds its neighbour's bytes")
            << QByteArray() << middle << "0xA00";
        QByteArray erasedEnd = memory.left(8 * 512) + QByteArray(8 * 512, char(0xFF));
        QByteArray shifted = erasedEnd.left(512) + erasedEnd.left(11 * 512);
        QTest::newRow("shifted by a block, ending in erased memory")
            << erasedEnd << shifted << QString();
    }
    void resumeRefusesAWrongFile() {
        QFETCH(QByteArray, image);
        QFETCH(QByteArray, file);
        QFETCH(QString, address);
        QStringList flags;
        if (!image.isEmpty()) {
            const QString imagePath = dir.filePath("image.bin");
            QFile out(imagePath);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(image);
            out.close();
            flags << "--image" << imagePath;
        }
        BoxProcess box(flags);
        QVERIFY(box.isRunning());
        {
            QFile out(output());
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        const Run run = runDumper(box.device(), {"-o", output(), "--resume"}, 0, 16 * 512);
        QCOMPARE(run.exitCode, DumpCommandLine::ExitFailure);
        QVERIFY2(run.err.contains("does not match the box at 0x") &&
                     run.err.contains(address.toUtf8()),
                 run.err.constData());
        QCOMPARE(bytesOf(output()), file);
        table.append({QString::fromUtf8(QTest::currentDataTag()) + " --resume",
                      QStringLiteral("refused"),
                      QStringLiteral("refused: ") + QString::fromLocal8Bit(run.err).trimmed(), 0,
                      file.size(), run.ms});
    }

    // The probe says yes exactly when a dump of that console keeps its blocks.
    void probeAgreesWithTheDump_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::newRow("plain") << QStringList{};
        QTest::newRow("paced") << QStringList{"--line", "paced"};
        QTest::newRow("usb") << QStringList{"--line", "usb"};
        QTest::newRow("a prompt right after each reply")
            << QStringList{"--prompt", "\\r\\n> ", "--prompt-ms", "0"};
        QTest::newRow("a prompt 8 ms after each reply")
            << QStringList{"--prompt", "\\r\\n> ", "--prompt-ms", "8"};
        QTest::newRow("every reply sent twice") << QStringList{"--twice-rate", "1"};
        QTest::newRow("every request answered twice") << QStringList{"--answer-twice-rate", "1"};
        QTest::newRow("thinks 1.5 s") << QStringList{"--think", "1500"};
        QTest::newRow("first line hides the address") << QStringList{"--blank-header"};
        QTest::newRow("another layout") << QStringList{"--header-width", "92"};
        QTest::newRow("a byte short in every reply") << QStringList{"--short-rate", "1"};
        QTest::newRow("NULs") << QStringList{"--nul-rate", "0.02"};
        QTest::newRow("an echo") << QStringList{"--echo"};
        QTest::newRow("silent") << QStringList{"--silent"};
    }
    void probeAgreesWithTheDump() {
        QFETCH(QStringList, flags);
        constexpr quint32 end = 8 * 512;
        BoxProcess probed(flags);
        QVERIFY(probed.isRunning());
        const Run probe = runDumper(probed.device(), {"--probe"}, 0, end);
        BoxProcess dumped(flags);
        QVERIFY(dumped.isRunning());
        const Run dump =
            runDumper(dumped.device(), {"-o", output(), "--stall-timeout", "30"}, 0, end);
        const bool identical =
            dump.exitCode == 0 && bytesOf(output()) == BoxProcess::pattern(0, end);
        QVERIFY2((probe.exitCode == 0) == identical,
                 qPrintable(QStringLiteral("probe exit %1, dump exit %2: %3")
                                .arg(probe.exitCode)
                                .arg(dump.exitCode)
                                .arg(QString::fromLocal8Bit(dump.err))));
        if (dump.exitCode == 0)
            QCOMPARE(bytesOf(output()), BoxProcess::pattern(0, end));
    }

    // A run killed while the console still has its requests queued (late replies make the
    // tool ask again), then --resume: the file is identical.
    void killedRunThenResume() {
        constexpr quint32 end = 16 * 512;
        const QStringList flags{"--think",   "5",           "--think-jitter",
                                "35",        "--slow-rate", "0.3",
                                "--slow-ms", "1000-1400",   "--blank-header"};
        for (int attempt = 0; attempt < 3; ++attempt) {
            BoxProcess box(QStringList{"--seed", QString::number(11 + attempt)} + flags);
            QVERIFY(box.isRunning());
            QFile::remove(output());
            QProcess first;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HALVERN_COM1"), box.device());
            first.setProcessEnvironment(env);
            first.start(
                QStringLiteral(HALVERN_DUMP_PATH),
                {"--port", "COM1", "--quiet", "--end", QString::number(end, 16), "-o", output()});
            QVERIFY(first.waitForStarted());
            QTest::qWait(1500 + 700 * attempt);
            first.kill(); // no chance to drain the line or finish a block
            first.waitForFinished();
            const Run resumed = runDumper(
                box.device(), {"-o", output(), "--resume", "--stall-timeout", "30"}, 0, end);
            judge(QStringLiteral("killed after %1 ms, then --resume").arg(1500 + 700 * attempt),
                  resumed, output(), false, QString(), end);
        }
    }

    void fullDisk() {
        BoxProcess box;
        const Run run = runDumper(box.device(), {"-o", output()}, 8 * 512 + 100);
        judge("file-size limit (full disk)", run, output(), true, "File too large");
        QCOMPARE(QFileInfo(output()).size(), 8 * 512);
    }

    void unwritableFolder() {
        BoxProcess box;
        QString path;
        if (geteuid() == 0) {
            path = QStringLiteral("/sys/halvern-fault-test.bin"); // root writes everywhere but here
        } else {
            QDir(dir.path()).mkdir("locked");
            QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
            path = dir.filePath("locked/dump.bin");
        }
        const Run run = runDumper(box.device(), {"-o", path});
        judge("output folder not writable", run, path, true, path);
    }

    void symlinksAreReplacedNotFollowed() {
        BoxProcess box;
        const QString target = dir.filePath("target.txt"),
                      logTarget = dir.filePath("log-target.txt");
        for (const QString& file : {target, logTarget}) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("untouched");
        }
        QVERIFY(QFile::link(target, output()));
        QVERIFY(QFile::link(logTarget, dir.filePath("Log.txt")));
        judge("output and Log.txt are symlinks",
              runDumper(box.device(), {"-o", output(), "--log-txt"}), output(), false);
        QCOMPARE(bytesOf(target), QByteArray("untouched"));
        QCOMPARE(bytesOf(logTarget), QByteArray("untouched"));
        QVERIFY(!QFileInfo(dir.filePath("Log.txt")).isSymLink());
    }

    void portHeldByAnotherProgram() {
        BoxProcess box({"--line", "paced"});
        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVERN_COM1"), box.device());
        holder.setProcessEnvironment(env);
        holder.start(QStringLiteral(HALVERN_DUMP_PATH),
                     {"--port", "COM1", "--quiet", "-o", dir.filePath("holder.bin")});
        QVERIFY(holder.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        while (QFileInfo(dir.filePath("holder.bin")).size() < 512 && clock.elapsed() < 10000)
            QTest::qWait(20);
        judge("port held by another program", runDumper(box.device(), {"-o", output()}), output(),
              true, "COM1");
        holder.terminate();
        QVERIFY(holder.waitForFinished(5000));
        QCOMPARE(holder.exitCode(), 128 + SIGTERM);
    }

    // Noise and dropped characters together can forge a reply of the right length with a wrong
    // byte that no rule of the exchange can see; reading every block twice still gets it right.
    void forgedRepliesAndVerify() {
        const QStringList flags{"--noise-rate", "0.0004", "--drop-rate", "0.0004", "--seed", "21"};
        BoxProcess plainBox(flags);
        const Run plain = runDumper(plainBox.device(), {"-o", output(), "--stall-timeout", "20"});
        const QByteArray plainBytes = bytesOf(output());
        const QByteArray memory = BoxProcess::pattern(0, End);
        qint64 wrong = 0;
        for (qsizetype i = 0; i < qMin(plainBytes.size(), memory.size()); ++i)
            wrong += plainBytes[i] != memory[i];
        table.append({QStringLiteral("noise+drop, plain (forgery possible)"),
                      QStringLiteral("wrong bytes possible"),
                      QStringLiteral("exit %1, %2 wrong bytes").arg(plain.exitCode).arg(wrong),
                      plainBytes.size() - wrong, plainBytes.size(), plain.ms});
        // What a plain dump cannot see is a forged byte here and there: the run completes with
        // every block in its place, never a block shifted (that would be hundreds of bytes).
        QCOMPARE(plain.exitCode, 0);
        QCOMPARE(plainBytes.size(), memory.size());
        QVERIFY2(wrong <= 16, qPrintable(QString::number(wrong)));

        BoxProcess verifyBox(flags);
        const Run verified =
            runDumper(verifyBox.device(), {"-o", output(), "--verify", "--stall-timeout", "20"});
        judge("noise+drop with --verify", verified, output(), false);
    }
};

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
