// The exchange's timing, on a virtual clock: when the wait for a reply ends, and that over any
// console that thinks, queues, answers late or twice, or prints a prompt, a dump ends identical
// to the box's memory or fails cleanly with whole right blocks, never with a wrong byte.
#include "BlockExchange.h"
#include "BoxCore.h"
#include "DumpRun.h"
#include "MemoryRead.h"
#include "support/FakeConsole.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace MemoryRead;

namespace {

constexpr double CharacterMs = 10 * 1000.0 / 115200;

struct Burst {
    double atMs = 0;
    int characters = 0;
    bool paced = true; // carried at the line's speed from atMs, or all at once
};
using Script = QList<Burst>;

QByteArray text(int characters) {
    return QByteArray(characters, 'A');
}

class QuietView : public DumpView {
public:
    void setStatusText(const QString& text) override { last = text; }
    void setProgressRange(int, int) override {}
    void setProgressPosition(int) override {}
    void processEvents() override {}
    QString last;
};

using ConsoleChange = std::function<void(FakeConsole::Script&)>;

} // namespace

Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(ConsoleChange)

class tst_Exchange : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void replyWaitEnds_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<double>("endMs");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("toleranceMs");
        const double whole = 1882 * CharacterMs;
        QTest::newRow("whole reply at once: 5 ms after it")
            << Script{{1, 1882, false}} << 6.0 << 1882 << 0.1;
        QTest::newRow("reply at the line's speed: 5 ms after its last character")
            << Script{{3, 1882}} << 3 + whole + 5 << 1882 << 0.1;
        QTest::newRow("first character after 900 ms is waited for")
            << Script{{900, 1882}} << 900 + whole + 5 << 1882 << 0.1;
        QTest::newRow("nothing within the first-character limit")
            << Script{{1200, 1882}} << 1000.0 << 0 << 0.1;
        QTest::newRow("a prompt 8 ms after the reply is not part of it")
            << Script{{3, 1882}, {3 + whole + 8, 2, false}} << 3 + whole + 5 << 1882 << 0.1;
        QTest::newRow("a prompt 3 ms after the reply is")
            << Script{{3, 1882}, {3 + whole + 3, 2, false}} << 3 + whole + 8 << 1884 << 0.1;
        QTest::newRow("a reply that stops short: 50 ms of silence")
            << Script{{3, 1000}} << 3 + 1000 * CharacterMs + 50 << 1000 << 20.0;
        QTest::newRow("a pause of 30 ms inside a reply is not its end")
            << Script{{3, 900}, {3 + 900 * CharacterMs + 30, 982}} << 3 + whole + 30 + 5 << 1882
            << 0.1;
        QTest::newRow("a console that never stops: the reply limit after its first character")
            << Script{{2, 20000}} << 2 + 8 * CharacterMs + 1000 << -1 << 0.5;
        Script usb;
        for (int done = 0; done + 62 <= 1882; done += 62)
            usb.append({(done + 62) * CharacterMs, 62, false});
        usb.append({30 * 62 * CharacterMs + 16, 22, false}); // the adapter's latency timer
        QTest::newRow("USB packets and the latency timer")
            << usb << 30 * 62 * CharacterMs + 16 + 5 << 1882 << 0.1;
    }
    void replyWaitEnds() {
        QFETCH(Script, script);
        QFETCH(double, endMs);
        QFETCH(int, count);
        QFETCH(double, toleranceMs);
        ScriptedLine line;
        for (const Burst& burst : script) {
            if (burst.paced)
                line.carry(burst.atMs, text(burst.characters));
            else
                line.arrive(burst.atMs, text(burst.characters));
        }
        const ReplyTiming timing = WaitForReply(line, line, line.now());
        QVERIFY2(qAbs(line.nowMs() - endMs) <= toleranceMs,
                 qPrintable(QStringLiteral("ended at %1 ms, not %2").arg(line.nowMs()).arg(endMs)));
        if (count >= 0)
            QCOMPARE(timing.count, count);
        QCOMPARE(line.read().size(), qsizetype(timing.count));
    }

    void drainReadsAwayTheRestOfACutReply() {
        ScriptedLine line;
        std::atomic<bool> stop{false};
        // 900 characters came; the box pauses 300 ms and then sends the rest.
        line.carry(300, text(982));
        const int drained =
            DrainUntilQuiet(line, line, ReplyWait::Silence, ReplyWait::DrainLimit, 982, stop);
        QCOMPARE(drained, 982);
        QVERIFY(qAbs(line.nowMs() - (300 + 982 * CharacterMs + 50)) < 0.1);
        // Without owed characters, 50 ms of quiet ends it.
        ScriptedLine quiet;
        QCOMPARE(DrainUntilQuiet(quiet, quiet, ReplyWait::Silence, ReplyWait::DrainLimit, 0, stop),
                 0);
        QCOMPARE(quiet.nowMs(), 50.0);
    }

    // Every console here answers each line it gets, in order, after thinking 5 to 40 ms (unless
    // the row says otherwise); its first line does not show the address unless the row says so.
    void consoles_data() {
        QTest::addColumn<ConsoleChange>("change");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<bool>("mayFail");
        const auto row = [](const char* name, ConsoleChange change, int blocks = 24,
                            bool mayFail = false) {
            QTest::newRow(name) << change << blocks << mayFail;
        };
        const auto firstCharacterAfter = [](int ms) {
            return [ms](FakeConsole::Script& s) { s.thinkMinMs = s.thinkMaxMs = ms; };
        };
        row("clean, thinks 5-40 ms", [](FakeConsole::Script&) {});
        row("first character after 0 ms", firstCharacterAfter(0));
        row("first character after 60 ms", firstCharacterAfter(60));
        row("first character after 300 ms", firstCharacterAfter(300));
        row("first character after 900 ms", firstCharacterAfter(900), 8);
        for (int late : {120, 400, 1500, 3000}) {
            const QByteArray name = "one reply late by " + QByteArray::number(late) + " ms";
            row(name.constData(), [late](FakeConsole::Script& s) {
                s.lateMs = [late](int n) { return n == 5 ? late : 0; };
            });
        }
        row("late replies now and then", [](FakeConsole::Script& s) {
            s.lateMs = [](int n) { return n % 7 == 3 ? 600 + 300 * (n % 3) : 0; };
        });
        row("a reply sent twice",
            [](FakeConsole::Script& s) { s.sentTwice = [](int n) { return n == 4; }; });
        row("a request answered twice",
            [](FakeConsole::Script& s) { s.answeredTwice = [](int n) { return n == 4; }; });
        row(
            "every request answered twice",
            [](FakeConsole::Script& s) { s.answeredTwice = [](int) { return true; }; }, 8);
        row("answered twice in an erased region, then the data", [](FakeConsole::Script& s) {
            s.answeredTwice = [](int n) { return n == 3; };
            s.memory = [](std::uint32_t a) {
                return a < 8 * 512 ? std::uint8_t(0xFF) : box::Memory::pattern(a);
            };
        });
        row("answered twice, first line shows the address", [](FakeConsole::Script& s) {
            s.headerShowsAddress = true;
            s.answeredTwice = [](int n) { return n == 4 || n == 9; };
        });
        row("late and twice, first line shows the address", [](FakeConsole::Script& s) {
            s.headerShowsAddress = true;
            s.lateMs = [](int n) { return n == 6 ? 1500 : 0; };
            s.sentTwice = [](int n) { return n == 12; };
        });
        row("a prompt 8 ms after each reply", [](FakeConsole::Script& s) {
            s.prompt = "\r\n";
            s.promptMs = 8;
        });
        row("a prompt 12 ms after each reply", [](FakeConsole::Script& s) {
            s.prompt = "\r\n> ";
            s.promptMs = 12;
        });
        row("a prompt right after each reply", [](FakeConsole::Script& s) {
            s.prompt = "\r\nbox> ";
            s.promptMs = 1;
        });
        row("a prompt, and a request answered twice", [](FakeConsole::Script& s) {
            s.prompt = "\r\n";
            s.promptMs = 8;
            s.answeredTwice = [](int n) { return n == 6; };
        });
        row("requests of a killed run still queued", [](FakeConsole::Script&) {});
        row(
            "a console that stops answering",
            [](FakeConsole::Script& s) { s.unanswered = [](int n) { return n >= 3; }; }, 8, true);
    }
    void consoles() {
        QFETCH(ConsoleChange, change);
        QFETCH(int, blocks);
        QFETCH(bool, mayFail);
        for (const bool verify : {false, true}) {
            FakeConsole::Script script;
            change(script);
            FakeConsole console(script);
            if (QByteArray(QTest::currentDataTag()).contains("killed run"))
                for (std::uint32_t a : {0x4000u, 0x4000u, 0x4200u})
                    console.queueStale(a);
            const std::uint32_t end = std::uint32_t(blocks) * BlockSize;
            const QString file = dir.filePath(QStringLiteral("dump-%1.bin").arg(verify));
            QuietView view;
            std::atomic<bool> stop{false};
            DumpOptions options;
            options.verify = verify;
            options.stallTimeoutMs = 20000;
            const DumpReport report =
                RunDumpOn(console, console, view, stop, pathOf(file), 0, qint32(end), options);
            const QByteArray bytes = readFile(file);
            const QByteArray memory = console.memory(0, end);
            const QString what = QStringLiteral("%1, %2 requests, %3 s")
                                     .arg(verify ? "verify" : "plain")
                                     .arg(console.sent().size())
                                     .arg(console.nowMs() / 1000, 0, 'f', 1);
            if (report.outcome == DumpOutcome::Completed) {
                QVERIFY2(bytes == memory, qPrintable("wrong bytes: " + what));
            } else {
                QVERIFY2(mayFail, qPrintable("did not complete: " + what));
                QVERIFY2(bytes.size() % BlockSize == 0 && memory.startsWith(bytes),
                         qPrintable("wrong prefix: " + what));
            }
            QVERIFY(!console.isOpen());
        }
    }

    void cleanConsoleCostsNoExtraRequest() {
        FakeConsole::Script script;
        script.thinkMinMs = script.thinkMaxMs = 1;
        FakeConsole console(script);
        QuietView view;
        std::atomic<bool> stop{false};
        const DumpReport report = RunDumpOn(console, console, view, stop,
                                            pathOf(dir.filePath("clean.bin")), 0, 64 * BlockSize);
        QCOMPARE(report.outcome, DumpOutcome::Completed);
        QCOMPARE(console.sent().size(), 64);
        QCOMPARE(report.droppedReplies, 0);
        // The request and the reply on the line, the console's think and the 5 ms quiet, and
        // the quiet the run waits for once before it starts; nothing more.
        const double perBlockMs = (console.nowMs() - 50) / 64;
        const double requestMs = RequestText(0x7E00).size() * CharacterMs;
        QVERIFY2(perBlockMs < requestMs + 1882 * CharacterMs + 1 + 5 + 0.2,
                 qPrintable(QString::number(perBlockMs)));
    }

    void firstLineGuardIsLearnt() {
        FakeConsole::Script shows;
        shows.headerShowsAddress = true;
        FakeConsole console(shows);
        std::atomic<bool> stop{false};
        BlockExchange exchange(console, console, stop);
        for (qint32 a : {0, 0x200, 0x400}) {
            const auto attempt = exchange.fetch(a);
            QCOMPARE(int(attempt.verdict), int(BlockExchange::Verdict::Accepted));
            exchange.kept(attempt.bytes);
        }
        QVERIFY(exchange.headerShowsAddress());

        FakeConsole hidden({});
        BlockExchange other(hidden, hidden, stop);
        for (qint32 a : {0, 0x200, 0x400})
            other.kept(other.fetch(a).bytes);
        QVERIFY(!other.headerShowsAddress());
    }
};

QTEST_GUILESS_MAIN(tst_Exchange)
#include "tst_exchange.moc"
