// The engine's run: what it writes, when it stops, what it leaves. Most cases run on a simulated
// console on a virtual clock; the ones that need a real pseudo-terminal (its delivery, a flood
// on it, a device that is lost, a port that cannot be opened) run against halvern-box.
#include "MemoryRead.h"
#include "PortRun.h"
#include "RunEnding.h"
#include "support/BoxProcess.h"
#include "support/FakeConsole.h"
#include "support/PortEnvironment.h"
#include "support/RecordingView.h"
#include "support/SimulatedBox.h"
#include "support/TestFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint32 Block = MemoryRead::BlockSize;

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void useBox(const BoxProcess& box) {
    clearPortVariables();
    namePort(1, box.device());
}

// Every block asked for in order: never one before an earlier block was done. A request for a
// block already done is a question of the run's proof that it is in step.
template <typename Requests>
void verifyRequestsInOrder(const Requests& requests, qint32 start, qint32 end) {
    qint64 expected = start;
    for (const auto& request : requests) {
        QCOMPARE(request.length, quint32(Block));
        if (qint64(request.address) == expected + Block)
            expected += Block; // the previous block was accepted
        if (qint64(request.address) < expected)
            continue;
        QCOMPARE(qint64(request.address), expected);
    }
    QCOMPARE(expected, qint64(end) - Block);
}

// The requests the run sent to a simulated console or box, in the order sent.
struct SentRequest {
    quint32 address = 0;
    quint32 length = 0;
};
QList<SentRequest> requestsSent(const ScriptedLine& line) {
    QList<SentRequest> requests;
    for (const QByteArray& text : line.sent()) {
        const QByteArrayList fields = text.trimmed().split(' ');
        requests.append({fields.value(1).toUInt(nullptr, 16), fields.value(2).toUInt(nullptr, 16)});
    }
    return requests;
}

// The addresses of the requests the run sent to a simulated console.
QList<qint64> requestedAddresses(const FakeConsole& console) {
    QList<qint64> addresses;
    for (const QByteArray& line : console.sent())
        addresses.append(line.split(' ').value(1).toLongLong(nullptr, 16));
    return addresses;
}

// A run of the engine on a simulated console, on the virtual clock.
struct VirtualRun {
    explicit VirtualRun(FakeConsole::Script script = {}) : console(std::move(script)) {}
    DumpReport run(const QString& path, qint64 start, qint64 end, DumpOptions options = {}) {
        console.reopen();
        return RunDumpOn(console, console, view, stop, pathOf(path), start, end, options);
    }
    QByteArray memory(qint64 start, qint64 end) const {
        return console.memory(quint32(start), quint32(end));
    }

    FakeConsole console;
    RecordingView view;
    std::atomic<bool> stop{false};
};

} // namespace

class tst_DumpRun : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString output() const { return dir.filePath("dump.bin"); }
    QString logFile() const { return dir.filePath("Log.txt"); }

private slots:
    void cleanup() {
        QFile::remove(output());
        QFile::remove(logFile());
        CancelRequested = false;
    }

    // How a line or a USB adapter delivers a reply (at once, paced, in bursts) costs no reply:
    // on the simulated box for every mode, and over a real pseudo-terminal for the bursts.
    void everyDeliveryMode_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("overATerminal");
        QTest::newRow("instant") << "instant" << false;
        QTest::newRow("paced") << "paced" << false;
        QTest::newRow("usb") << "usb" << false;
        QTest::newRow("latency") << "latency" << false;
        QTest::newRow("usb, over a pseudo-terminal") << "usb" << true;
    }
    void everyDeliveryMode() {
        QFETCH(QString, mode);
        QFETCH(bool, overATerminal);
        const qint32 start = 0x10000, end = start + 12 * Block;
        // A reply cut short by the adapter's bursts would have been asked for again. The one more
        // is the question asked along with a request to learn how the first line names
        // requests, whose answer stands for the first proof where the first lines then vouch
        // for the first blocks.
        constexpr int Requests = 12 + 1;
        if (overATerminal) {
            BoxProcess box({"--line", mode});
            QVERIFY2(box.isRunning(), qPrintable(box.error()));
            useBox(box);
            RecordingView view;
            QVERIFY(DumpRange(view, view.com, 1, output(), start, end));
            QCOMPARE(readFile(output()), BoxProcess::pattern(start, end));
            QCOMPARE(box.requests().size(), Requests);
            verifyRequestsInOrder(box.requests(), start, end);
            QCOMPARE(view.passFigures.last().offset, end - Block);
            QVERIFY(!view.com.Active());
            QCOMPARE(readFile(logFile()), QByteArray());
            return;
        }
        SimulatedBox box({"--line", mode});
        RecordingView view;
        std::atomic<bool> stop{false};
        const DumpReport report = RunDumpOn(box, box, view, stop, pathOf(output()), start, end);
        QCOMPARE(report.outcome, DumpOutcome::Completed);
        QCOMPARE(readFile(output()), box.memory(start, end));
        QCOMPARE(box.requests().size(), Requests);
        verifyRequestsInOrder(box.requests(), start, end);
        QCOMPARE(report.droppedReplies, 0);
    }

    void firstAndLastStatus() {
        VirtualRun run;
        QCOMPARE(run.run(output(), 0, 0x100000).outcome, DumpOutcome::Completed);
        const RecordingView& view = run.view;
        QCOMPARE(
            StatusText(view.passFigures.first()),
            QStringLiteral("Offset:\t\t00000200\r\nSize:\t\t0 kB\r\nTime elapsed:\t00:00:00\r\n"
                           "Time estimated:\t00:00:00"));
        const QString last = StatusText(view.passFigures.last());
        QVERIFY2(last.startsWith("Offset:\t\t00100000\r\nSize:\t\t1023 kB\r\n"), qPrintable(last));
        QVERIFY(view.passFigures.last().estimateMs > 0);
        QCOMPARE(readFile(output()), run.memory(0, 0x100000));
        // Each block once, and the two questions of the proof the run gives once it has kept a
        // few blocks.
        QCOMPARE(run.console.sent().size(), 2048 + 2);
    }

    void cancelKeepsAcceptedBlocks() {
        VirtualRun run;
        run.view.onEvents = [&](int pass) {
            if (pass == 5)
                run.stop = true;
        };
        const DumpReport report = run.run(output(), 0, 0x100000);
        QCOMPARE(report.outcome, DumpOutcome::Cancelled);
        // The fifth reply was still accepted: the stop comes at the next pass.
        QCOMPARE(readFile(output()), run.memory(0, 5 * Block));
        QCOMPARE(report.bytesWritten, 5 * Block);
        QCOMPARE(report.stoppedAt, 5 * Block);
        QVERIFY(!run.stop);
        QVERIFY(!run.console.isOpen());
        QVERIFY(QFile::exists(logFile()));
        QCOMPARE(readFile(logFile()), QByteArray());
    }

    void cancelInLastPassThenNextRun() {
        VirtualRun run;
        run.view.onEvents = [&](int pass) {
            if (pass == 3)
                run.stop = true;
        };
        // The stop came with the last block: the run is done all the same, and the request is
        // cleared, so the next run on the same request goes on.
        QCOMPARE(run.run(output(), 0, 3 * Block).outcome, DumpOutcome::Completed);
        QVERIFY(!run.stop);
        QCOMPARE(run.run(output(), 0, 2 * Block).outcome, DumpOutcome::Completed);
        // Through the port, the stale request of an earlier run does not stop the next one,
        // which would have replaced the file.
        BoxProcess box;
        QVERIFY(box.isRunning());
        useBox(box);
        CancelRequested = true;
        RecordingView next;
        QVERIFY(DumpRange(next, next.com, 1, output(), 0, 2 * Block));
        QCOMPARE(readFile(output()), BoxProcess::pattern(0, 2 * Block));
    }

    void silentBoxTimesOut() {
        FakeConsole::Script silent;
        silent.unanswered = [](int) { return true; };
        VirtualRun run(silent);
        const DumpReport report = run.run(output(), 0, 0x100000);
        QCOMPARE(report.outcome, DumpOutcome::TimedOut);
        QVERIFY2(run.console.nowMs() >= 5000 && run.console.nowMs() < 7000,
                 qPrintable(QString::number(run.console.nowMs())));
        QVERIFY2(report.lineReport.startsWith("no reply to"), qPrintable(report.lineReport));
        QVERIFY(!run.stop);
        QVERIFY(!run.console.isOpen());
        // A run that kept nothing made no file, and leaves an old one as it was.
        QVERIFY(!QFile::exists(output()));
        writeFile(output(), "an old dump");
        QCOMPARE(run.run(output(), 0, 0x100000).outcome, DumpOutcome::TimedOut);
        QCOMPARE(readFile(output()), QByteArray("an old dump"));
    }

    void refusedRunsTouchNothing_data() {
        QTest::addColumn<bool>("portOpens");
        QTest::addColumn<qint32>("start");
        QTest::addColumn<qint32>("end");
        QTest::newRow("port cannot be opened") << false << 0 << 0x100000;
        QTest::newRow("start equals end") << true << 0x100000 << 0x100000;
        QTest::newRow("start above end") << true << 0x200000 << 0x100000;
    }
    void refusedRunsTouchNothing() {
        QFETCH(bool, portOpens);
        QFETCH(qint32, start);
        QFETCH(qint32, end);
        // The engine itself refuses a range it cannot dump, whoever calls it.
        if (portOpens) {
            VirtualRun run;
            writeFile(output(), QByteArray(4096, 'k'));
            const DumpReport direct = run.run(output(), start, end);
            QCOMPARE(direct.outcome, DumpOutcome::Refused);
            QVERIFY2(direct.reason.contains("empty"), qPrintable(direct.reason));
            QCOMPARE(readFile(output()), QByteArray(4096, 'k'));
            QVERIFY(run.console.sent().isEmpty());
        }
        BoxProcess box;
        QVERIFY(box.isRunning());
        useBox(box);
        if (!portOpens)
            namePort(1, "/nonexistent/tty");
        writeFile(output(), "keep me");
        writeFile(logFile(), "old log");
        RecordingView view;
        const DumpReport report = RunDump(view, view.com, 1, pathOf(output()), start, end);
        QCOMPARE(report.outcome, DumpOutcome::Refused);
        QVERIFY(!report.reason.isEmpty());
        QCOMPARE(readFile(output()), QByteArray("keep me"));
        QCOMPARE(readFile(logFile()), QByteArray("old log"));
        QVERIFY(view.passFigures.isEmpty());
        QVERIFY(!view.com.Active());
    }

    void existingFilesReplacedNotFollowed() {
        VirtualRun run;
        const QString outside = dir.filePath("outside.txt");
        writeFile(outside, "not yours");
        writeFile(output(), QByteArray(5000, 'x'));
        QVERIFY(QFile::link(outside, logFile()));
        QCOMPARE(run.run(output(), 0, 2 * Block).outcome, DumpOutcome::Completed);
        QCOMPARE(readFile(output()), run.memory(0, 2 * Block));
        QVERIFY(!QFileInfo(logFile()).isSymLink());
        QCOMPARE(readFile(logFile()), QByteArray());
        QCOMPARE(readFile(outside), QByteArray("not yours"));
    }

    // Faults of the line that still let blocks through: the dump is right, byte for byte.
    void faultyLine_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::newRow("first requests unanswered") << QStringList{"--skip-first", "3"};
        QTest::newRow("dropped characters") << QStringList{"--drop-rate", "0.0003"};
        QTest::newRow("noise") << QStringList{"--noise-rate", "0.0003"};
        QTest::newRow("NULs") << QStringList{"--nul-rate", "0.01"};
        QTest::newRow("stray LF") << QStringList{"--stray-lf-rate", "0.4"};
        QTest::newRow("short pause") << QStringList{"--pause-after", "900", "--pause-ms", "30"};
        QTest::newRow("long pause, tail mixes into the next reply")
            << QStringList{"--pause-after", "900", "--pause-ms", "300", "--pause-rate", "0.3"};
        QTest::newRow("extra text") << QStringList{"--extra-text-rate", "0.4"};
        QTest::newRow("console lines") << QStringList{"--console-rate", "0.5"};
        QTest::newRow("one byte short, padded") << QStringList{"--short-rate", "0.4"};
    }
    void faultyLine() {
        QFETCH(QStringList, faults);
        SimulatedBox box(QStringList{"--line", "usb", "--seed", "3"} + faults);
        RecordingView view;
        std::atomic<bool> stop{false};
        const qint32 end = 10 * Block;
        const DumpReport report = RunDumpOn(box, box, view, stop, pathOf(output()), 0, end);
        QCOMPARE(report.outcome, DumpOutcome::Completed);
        QCOMPARE(readFile(output()), box.memory(0, end));
        // What the run sent: the box logs a request once its answer has gone out, which may be
        // after the run has taken the reply and ended.
        verifyRequestsInOrder(requestsSent(box), 0, end);
        const auto requests = box.requests();
        const int faulty = int(std::count_if(requests.begin(), requests.end(),
                                             [](const auto& r) { return r.answer != "reply"; }));
        QVERIFY2(faulty > 0, "the fault never happened; the case tests nothing");
        // Every dropped reply was asked for again; a block with a dropped reply is read until
        // two reads agree, which may take more.
        QVERIFY(requests.size() >= 10 + report.droppedReplies);
    }

    // Output that never pauses: every pass still ends within a bound, so a CANCEL is seen.
    void floodNeverStallsTheRun_data() {
        QTest::addColumn<bool>("overATerminal");
        QTest::newRow("simulated") << false;
        QTest::newRow("over a pseudo-terminal") << true;
    }
    void floodNeverStallsTheRun() {
        QFETCH(bool, overATerminal);
        const QStringList flags{"--flood-after", "2"};
        RecordingView view;
        DumpReport report;
        QByteArray memory;
        qint64 longestPass = 0, last = 0;
        if (overATerminal) {
            BoxProcess box(flags);
            QVERIFY(box.isRunning());
            useBox(box);
            QElapsedTimer clock;
            clock.start();
            view.onEvents = [&](int pass) {
                longestPass = qMax(longestPass, clock.elapsed() - last);
                last = clock.elapsed();
                if (pass == 6)
                    CancelRequested = true;
            };
            report = RunDump(view, view.com, 1, pathOf(output()), 0, 0x100000);
            memory = BoxProcess::pattern(0, 2 * Block);
        } else {
            SimulatedBox box(flags);
            std::atomic<bool> stop{false};
            view.onEvents = [&](int pass) {
                const qint64 now = qint64(box.nowMs());
                longestPass = qMax(longestPass, now - last);
                last = now;
                if (pass == 6)
                    stop = true;
            };
            report = RunDumpOn(box, box, view, stop, pathOf(output()), 0, 0x100000);
            QVERIFY(box.flooding());
            memory = box.memory(0, 2 * Block);
        }
        QCOMPARE(report.outcome, DumpOutcome::Cancelled);
        QVERIFY2(longestPass <= 2200, qPrintable(QString::number(longestPass)));
        // The blocks kept before the flood could not be proven at the stop (the line carries
        // nothing but the flood): they were cut, not kept unproven.
        const QByteArray kept = readFile(output(), QByteArray());
        QVERIFY(memory.startsWith(kept));
        QCOMPARE(kept.size() + report.unprovenCutBytes, memory.size());
        QVERIFY(report.keptProven);
    }

    void stallTimeoutEndsARunThatStopsAnswering() {
        FakeConsole::Script stops;
        stops.unanswered = [](int n) { return n >= 1; };
        VirtualRun run(stops);
        DumpOptions options;
        options.stallTimeoutMs = 2000;
        const DumpReport report = run.run(output(), 0, 0x100000, options);
        QCOMPARE(report.outcome, DumpOutcome::Stalled);
        QVERIFY(report.reason.contains("no reply"));
        // The one block kept is a fresh run's first, which a killed run's late answer could
        // have given; no proof could be had from a console that no longer answers.
        const QByteArray kept = readFile(output(), QByteArray());
        QVERIFY(run.memory(0, Block).startsWith(kept));
        QCOMPARE(kept.size() + report.unprovenCutBytes, qint64(Block));
        // It ends soon after the stall timeout and the one try to prove the kept block (6.5 s
        // measured), not later.
        QVERIFY2(run.console.nowMs() >= 2000 && run.console.nowMs() < 8000,
                 qPrintable(QString::number(run.console.nowMs())));
    }

    void hangUpEndsWithAnErrorAndKeepsBlocks() {
        BoxProcess box({"--hangup-after", "3"});
        QVERIFY(box.isRunning());
        useBox(box);
        RecordingView view;
        const DumpReport report = RunDump(view, view.com, 1, pathOf(output()), 0, 0x100000);
        QCOMPARE(report.outcome, DumpOutcome::Failed);
        QVERIFY2(report.reason.contains(output()) && report.reason.contains("lost") &&
                     report.reason.contains("stopped at 0x600 (1536 bytes kept)"),
                 qPrintable(report.reason));
        QCOMPARE(report.stoppedAt, 3 * Block);
        QVERIFY(!view.com.Active());
        QCOMPARE(readFile(output()), BoxProcess::pattern(0, 3 * Block));
    }

    void outputThatCannotBeCreated() {
        VirtualRun run;
        const QString path = dir.filePath("no-such-folder/dump.bin");
        const DumpReport report = run.run(path, 0, Block);
        QCOMPARE(report.outcome, DumpOutcome::Failed);
        QVERIFY2(report.reason.contains(path), qPrintable(report.reason));
        QVERIFY(!run.console.isOpen());
        QVERIFY(run.console.sent().isEmpty());
    }

    void resumeGoesOnFromWholeBlocks() {
        VirtualRun run;
        const qint32 end = 8 * Block;
        // Three whole blocks and part of a fourth from an interrupted run.
        writeFile(output(), run.memory(0, 3 * Block + 100));
        DumpOptions options;
        options.resume = true;
        const DumpReport report = run.run(output(), 0, end, options);
        QCOMPARE(report.outcome, DumpOutcome::Completed);
        QCOMPARE(report.resumedBytes, qint64(3 * Block));
        QCOMPARE(readFile(output()), run.memory(0, end));
        // The kept blocks are compared with the box first, the last one first and the first one
        // last, then the dump goes on.
        const QList<qint64> requests = requestedAddresses(run.console);
        QCOMPARE(requests.first(), 2 * Block);
        const auto goesOn = std::find_if(requests.begin(), requests.end(),
                                         [](qint64 address) { return address >= 3 * Block; });
        QVERIFY(goesOn != requests.end());
        QCOMPARE(*(goesOn - 1), 0);
        QCOMPARE(*goesOn, 3 * Block);

        // A complete file: only the comparison is asked for.
        const qsizetype before = run.console.sent().size();
        const DumpReport done = run.run(output(), 0, end, options);
        QCOMPARE(done.outcome, DumpOutcome::Completed);
        QCOMPARE(done.bytesWritten, 0);
        const QList<qint64> again = requestedAddresses(run.console).mid(before);
        QVERIFY(!again.isEmpty());
        for (qint64 address : again)
            QVERIFY(address < end);
    }

    void verifyReadsEveryBlockTwice() {
        VirtualRun run;
        DumpOptions options;
        options.verify = true;
        QCOMPARE(run.run(output(), 0, 4 * Block, options).outcome, DumpOutcome::Completed);
        QCOMPARE(readFile(output()), run.memory(0, 4 * Block));
        // Upwards, then downwards, group by group.
        QCOMPARE(requestedAddresses(run.console),
                 (QList<qint64>{0, Block, Block, 0, 2 * Block, 3 * Block, 3 * Block, 2 * Block}));
    }

    void durations_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0LL << "00:00:00";
        QTest::newRow("seconds cut") << 999LL << "00:00:00";
        QTest::newRow("65 s") << 65000LL << "00:01:05";
        QTest::newRow("hours") << (3 * 3600 + 25 * 60 + 7) * 1000LL + 500 << "03:25:07";
        QTest::newRow("a day wraps") << (24 * 3600 + 61) * 1000LL << "00:01:01";
        QTest::newRow("negative") << -65000LL << "00:01:05";
    }
    void durations() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(FormatDuration(ms), text);
    }
};

QTEST_GUILESS_MAIN(tst_DumpRun)
#include "tst_dumprun.moc"
