// The exchange's timing, on a virtual clock: when the wait for a reply ends, and that over any
// console that thinks, queues, answers late or twice, or prints a prompt, a dump ends identical
// to the box's memory or fails cleanly with whole right blocks, never with a wrong byte.
#include "BlockExchange.h"
#include "BoxCore.h"
#include "DumpRun.h"
#include "MemoryRead.h"
#include "Probe.h"
#include "RecordText.h"
#include "support/FakeConsole.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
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
    void passStarted(const Pass& pass) override {
        passes.append(pass);
        if (clock)
            passAtMs.append(clock->nowMs());
    }
    // The virtual time of each pass, from the run's very start, where the line is given.
    const ScriptedLine* clock = nullptr;
    QList<double> passAtMs;
    QList<Pass> passes;
    // A block's mean time in steady state: from block 8 to the last of `blocks`.
    double steadyBlockMs(int blocks, int from = 8) const {
        const auto at = [&](int block) {
            for (const Pass& pass : passes)
                if (pass.offset == block * MemoryRead::BlockSize)
                    return double(pass.elapsedMs);
            return -1.0;
        };
        return (at(blocks - 1) - at(from)) / (blocks - 1 - from);
    }
    // After `stopAfter` exchanges the stop request comes, as Ctrl-C would.
    void processEvents() override {
        if (stop && ++exchanges == stopAfter)
            *stop = true;
    }
    int stopAfter = 0, exchanges = 0;
    std::atomic<bool>* stop = nullptr;
};

using ConsoleChange = std::function<void(FakeConsole::Script&)>;

// A console that prints `prompt` `ms` after each reply.
ConsoleChange promptAfterEachReply(const QByteArray& prompt, int ms) {
    return [prompt, ms](FakeConsole::Script& s) {
        s.prompt = prompt;
        s.promptMs = ms;
    };
}

// Kept blocks in memory, from address 0.
class MemoryBlocks : public KeptBlocks {
public:
    qint64 keptStart() const override { return 0; }
    qint64 keptEnd() const override { return m_bytes.size(); }
    QByteArray keptBlock(qint64 address) override { return m_bytes.mid(address, BlockSize); }
    void add(qint64 address, const QByteArray& bytes) {
        QCOMPARE(address, qint64(m_bytes.size()));
        m_bytes += bytes;
    }
    void cut(qint64 end) { m_bytes.truncate(end); }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// A dump of `blocks` from address 0 of a console into `file`.
DumpReport dumpWhole(FakeConsole& console, QuietView& view, const QString& file, int blocks) {
    std::atomic<bool> stop{false};
    QFile::remove(file);
    return RunDumpOn(console, console, view, stop, pathOf(file), 0, blocks * BlockSize);
}

// What a dump cost against the same console's dump of memory with no blocks alike.
QString costAgainstPlain(qsizetype requests, double ms, qsizetype plainRequests, double plainMs) {
    return QStringLiteral("%1 requests, %2 ms; no blocks alike: %3, %4 ms")
        .arg(requests)
        .arg(ms)
        .arg(plainRequests)
        .arg(plainMs);
}

// A whole dump from a console of `script` whose file must be the console's memory: its report,
// the requests the console was sent and the virtual time it took.
struct CheckedDump {
    DumpReport report;
    qsizetype requests = 0;
    double ms = 0;
};
CheckedDump dumpChecked(const FakeConsole::Script& script, const QString& file, int blocks) {
    FakeConsole console(script);
    QuietView view;
    const DumpReport report = dumpWhole(console, view, file, blocks);
    [&] {
        QVERIFY2(report.outcome == DumpOutcome::Completed, qPrintable(report.reason));
        QCOMPARE(readFile(file), console.memory(0, blocks * BlockSize));
    }();
    return {report, console.sent().size(), console.nowMs()};
}

// Memory whose neighbouring blocks are nearly alike: one 512-byte record repeated, but for
// `differing` bytes that count the blocks (a counter, records alike but for an index).
std::function<std::uint8_t(std::uint32_t)> recordsWithAnIndex(int differing, bool erased = false) {
    return [differing, erased](std::uint32_t a) {
        const std::uint32_t offset = a % 512;
        if (offset % 37 == 0 && int(offset / 37) < differing)
            return std::uint8_t(a / 512 * 7 + offset);
        return erased ? std::uint8_t(0xFF) : box::Memory::pattern(offset + 0x5000);
    };
}

// Flash as it often is: data, records alike but for a sequence byte, erased blocks, data.
std::uint8_t flashLayout(std::uint32_t a) {
    const std::uint32_t block = a / 512;
    if (block < 6 || block >= 36)
        return box::Memory::pattern(a);
    if (block < 18)
        return recordsWithAnIndex(1)(a);
    return 0xFF;
}

// A set-top box's flash as it often is, in every 12 blocks: 4 erased, 1 of zeros, 1 of the same
// text lines every time, 6 of data.
std::uint8_t firmwareLike(std::uint32_t a) {
    const std::uint32_t block = a / 512 % 12;
    if (block < 4)
        return 0xFF;
    if (block == 4)
        return 0;
    if (block == 5)
        return std::uint8_t("boot: starting kernel\r\n"[a % 512 % 23]);
    return box::Memory::pattern(a);
}

// For every kind of nearly alike memory, the ways a console sends a reply it was not asked for:
// a request answered twice, a reply's copy that comes right after it or after a gap, and
// copies now and then.
template <typename Row, typename AfterKill, typename AfterStop>
void nearlyAlikeRows(const Row& row, const AfterKill& afterKill, const AfterStop& afterStop) {
    using Memory = std::function<std::uint8_t(std::uint32_t)>;
    const QList<std::pair<QByteArray, Memory>> memories = {
        {"blocks 1 byte apart", recordsWithAnIndex(1)},
        {"blocks 2 bytes apart", recordsWithAnIndex(2)},
        {"blocks 3 bytes apart", recordsWithAnIndex(3)},
        {"blocks 8 bytes apart", recordsWithAnIndex(8)},
        {"blocks 14 bytes apart", recordsWithAnIndex(14)},
        {"erased blocks with a sequence byte", recordsWithAnIndex(1, true)},
        {"data, indexed records, erased, data", flashLayout},
    };
    using Fault = std::function<void(FakeConsole::Script&)>;
    const QList<std::pair<QByteArray, Fault>> faults = {
        {"request 6 answered twice",
         [](FakeConsole::Script& s) { s.answeredTwice = [](int n) { return n == 6; }; }},
        {"reply 6 sent again 80 ms later",
         [](FakeConsole::Script& s) {
             s.sentTwice = [](int n) { return n == 6; };
             s.twiceGapMs = 80;
         }},
        {"reply 9 sent again 900 ms later",
         [](FakeConsole::Script& s) {
             s.sentTwice = [](int n) { return n == 9; };
             s.twiceGapMs = 900;
         }},
        {"one reply in 37 sent again 80 ms later", [](FakeConsole::Script& s) {
             s.sentTwice = [](int n) { return n % 37 == 20; };
             s.twiceGapMs = 80;
         }}};
    for (const auto& [memoryName, memory] : memories) {
        for (const bool shown : {false, true}) {
            for (const auto& [faultName, fault] : faults) {
                const QByteArray name =
                    memoryName + ", " + faultName + (shown ? ", first line shows the address" : "");
                row(
                    name.constData(),
                    [=](FakeConsole::Script& s) {
                        s.memory = memory;
                        s.headerShowsAddress = shown;
                        fault(s);
                    },
                    48);
            }
            const auto late = [=](int ms) {
                return [=](FakeConsole::Script& s) {
                    s.memory = memory;
                    s.headerShowsAddress = shown;
                    s.lateMs = [ms](int n) { return n == 0 ? ms : 0; };
                };
            };
            const QByteArray where = shown ? ", first line shows the address" : "";
            for (const int ms : {1200, 2000, 2600}) {
                const QByteArray name = "killed run, its request answered " +
                                        QByteArray::number(ms) + " ms late, " + memoryName + where;
                afterKill(name.constData(), late(ms), {0x2000, 0x2200});
            }
            const QByteArray name = "Ctrl-C during a reply 1.9 s late, " + memoryName + where;
            afterStop(
                name.constData(),
                [=](FakeConsole::Script& s) {
                    s.memory = memory;
                    s.headerShowsAddress = shown;
                    s.lateMs = [](int n) { return n == 5 ? 1900 : 0; };
                },
                6);
        }
    }
}

// What a console saw of a run and what the run wrote, one line for each row and mode: the row,
// the mode, how many requests went out, and the SHA-256 of the requests in order and of the file.
// tests/data/exchange-wire.txt holds these lines as the exchange made them; a change that alters
// a single request on the wire changes a line. Where a change of the wire is meant, the file is
// made again by
//   HALVERN_WRITE_GOLDEN=$PWD/tests/data/exchange-wire.txt <build>/tests/tst_exchange consoles
// and the change of the file is reviewed with the change of the exchange.
class WireRecord {
public:
    static QByteArray lineFor(const QByteArray& row, bool verify, const QList<QByteArray>& sent,
                              const QByteArray& file) {
        QCryptographicHash requests(QCryptographicHash::Sha256);
        for (const QByteArray& request : sent)
            requests.addData(request);
        return row + '\t' + (verify ? "verify" : "plain") + '\t' + QByteArray::number(sent.size()) +
               '\t' + requests.result().toHex() + '\t' +
               QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex();
    }
    // Where the lines are written instead of compared, or empty.
    static QString writePath() { return qEnvironmentVariable("HALVERN_WRITE_GOLDEN"); }
    // The checked-in line for a row and mode (its first two fields), or empty when none is.
    QByteArray expected(const QByteArray& key) {
        if (!m_loaded) {
            m_loaded = true;
            QFile file(QFINDTESTDATA("data/exchange-wire.txt"));
            if (file.open(QIODevice::ReadOnly))
                for (const QByteArray& line : file.readAll().split('\n'))
                    m_expected.insert(keyOf(line), line);
        }
        return m_expected.value(key);
    }
    static QByteArray keyOf(const QByteArray& line) {
        const QByteArrayList fields = line.split('\t');
        return fields.size() < 2 ? QByteArray() : fields[0] + '\t' + fields[1];
    }
    void record(const QByteArray& line) { m_written.append(line); }
    // Writes the lines recorded, in the order the rows ran.
    void write() const {
        if (writePath().isEmpty() || m_written.isEmpty())
            return;
        QFile file(writePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s: %s", qPrintable(writePath()), qPrintable(file.errorString()));
        file.write(m_written.join('\n') + '\n');
    }

private:
    bool m_loaded = false;
    QMap<QByteArray, QByteArray> m_expected;
    QByteArrayList m_written;
};
} // namespace

Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(QList<quint32>)
Q_DECLARE_METATYPE(ConsoleChange)
Q_DECLARE_METATYPE(std::function<std::uint8_t(std::uint32_t)>)
Q_DECLARE_METATYPE(DropCause)

class tst_Exchange : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    WireRecord wire;

    // Every request of the run and the file it wrote are what they were when the lines were
    // made: a change inside the exchange that a console could see shows here.
    void compareWire(bool verify, const QList<QByteArray>& sent, const QByteArray& bytes) {
        const QByteArray line = WireRecord::lineFor(QTest::currentDataTag(), verify, sent, bytes);
        if (!WireRecord::writePath().isEmpty()) {
            wire.record(line);
            return;
        }
        QCOMPARE(QString::fromUtf8(line),
                 QString::fromUtf8(wire.expected(WireRecord::keyOf(line))));
    }

private slots:
    void cleanupTestCase() { wire.write(); }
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
        QTest::addColumn<QList<quint32>>("stale");
        QTest::addColumn<int>("stopAfter");
        const auto row = [](const char* name, ConsoleChange change, int blocks = 24,
                            bool mayFail = false) {
            QTest::newRow(name) << change << blocks << mayFail << QList<quint32>() << 0;
        };
        // A run killed (kill -9, a pulled cable) while requests were queued in the console.
        const auto afterKill = [](const char* name, ConsoleChange change, QList<quint32> stale) {
            QTest::newRow(name) << change << 16 << false << stale << 0;
        };
        // A run stopped (Ctrl-C) after `stopAfter` exchanges, then a fresh run of the range.
        const auto afterStop = [](const char* name, ConsoleChange change, int stopAfter) {
            QTest::newRow(name) << change << 16 << false << QList<quint32>() << stopAfter;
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
        // One data block in every 16, erased memory around it: a request answered twice inside
        // the erased run shifts the stream unseen, and the data block gets the erased bytes
        // of the block before it, taken as the run going on.
        for (int twice : {2, 5, 7, 14, 20}) {
            const QByteArray name = "a data block in every 16 of erased memory, request " +
                                    QByteArray::number(twice) + " answered twice";
            row(
                name.constData(),
                [twice](FakeConsole::Script& s) {
                    s.answeredTwice = [twice](int n) { return n == twice; };
                    s.memory = [](std::uint32_t a) {
                        return a / 512 % 16 == 7 ? box::Memory::pattern(a) : std::uint8_t(0xFF);
                    };
                },
                32);
        }
        row("answered twice, first line shows the address", [](FakeConsole::Script& s) {
            s.headerShowsAddress = true;
            s.answeredTwice = [](int n) { return n == 4 || n == 9; };
        });
        row("late and twice, first line shows the address", [](FakeConsole::Script& s) {
            s.headerShowsAddress = true;
            s.lateMs = [](int n) { return n == 6 ? 1500 : 0; };
            s.sentTwice = [](int n) { return n == 12; };
        });
        row("a prompt 8 ms after each reply", promptAfterEachReply("\r\n", 8));
        row("a prompt 12 ms after each reply", promptAfterEachReply("\r\n> ", 12));
        row("a prompt right after each reply", promptAfterEachReply("\r\nbox> ", 1));
        row("a prompt, and a request answered twice", [](FakeConsole::Script& s) {
            s.prompt = "\r\n";
            s.promptMs = 8;
            s.answeredTwice = [](int n) { return n == 6; };
        });
        afterKill("requests of a killed run still queued", [](FakeConsole::Script&) {},
                  {0x4000, 0x4000, 0x4200});
        const auto firstLate = [](int ms, bool header) {
            return [ms, header](FakeConsole::Script& s) {
                s.headerShowsAddress = header;
                s.lateMs = [ms](int n) { return n == 0 ? ms : 0; };
            };
        };
        const auto thinks = [](int ms, bool header) {
            return [ms, header](FakeConsole::Script& s) {
                s.thinkMinMs = s.thinkMaxMs = ms;
                s.headerShowsAddress = header;
            };
        };
        afterKill("killed run, think 150 ms, one request queued", thinks(150, false), {0x1000});
        afterKill("killed run, think 150 ms, two requests queued", thinks(150, false),
                  {0x600, 0x800});
        afterKill("killed run, think 150 ms, first line shows the address", thinks(150, true),
                  {0x1000, 0x1200});
        afterKill("killed run, its request answered 1.4 s late", firstLate(1400, false),
                  {0x4000, 0x4200});
        afterKill("killed run, its request answered 1.4 s late, first line shows the address",
                  firstLate(1400, true), {0x4000, 0x4200});
        afterKill("killed run, two requests owed, the first 1.2 s late", firstLate(1200, false),
                  {0x600, 0x800});
        afterKill("killed run, first line shows the newest request",
                  [](FakeConsole::Script& s) {
                      s.headerShowsNewest = true;
                      s.lateMs = [](int n) { return n == 0 ? 1300 : 0; };
                  },
                  {0x1000, 0x1200});
        afterStop(
            "Ctrl-C during a reply 1.4 s late, then a fresh run",
            [](FakeConsole::Script& s) { s.lateMs = [](int n) { return n == 5 ? 1400 : 0; }; }, 6);
        afterStop(
            "Ctrl-C during a reply 1.4 s late, first line shows the address",
            [](FakeConsole::Script& s) {
                s.headerShowsAddress = true;
                s.lateMs = [](int n) { return n == 5 ? 1400 : 0; };
            },
            6);
        for (const int late : {20, 60, 100}) {
            for (const int think : {5, 20}) {
                const QByteArray name = "answered twice, the next reply late by " +
                                        QByteArray::number(late) + " ms, think " +
                                        QByteArray::number(think) + " ms";
                row(name.constData(), [late, think](FakeConsole::Script& s) {
                    s.thinkMinMs = s.thinkMaxMs = think;
                    s.answeredTwice = [](int n) { return n == 4; };
                    s.lateMs = [late](int n) { return n == 5 ? late : 0; };
                });
            }
        }
        row(
            "memory that drifts 6 bytes a block, answered twice, the next late",
            [](FakeConsole::Script& s) {
                s.thinkMinMs = s.thinkMaxMs = 10;
                s.memory = [](std::uint32_t a) {
                    return std::uint8_t(a % 512 < 6 * (a / 512) ? 0xAA : 0x55);
                };
                s.answeredTwice = [](int n) { return n == 4; };
                s.lateMs = [](int n) { return n == 5 ? 60 : 0; };
            },
            64);
        row("first line shows the newest request, answered twice, the next late",
            [](FakeConsole::Script& s) {
                s.headerShowsNewest = true;
                s.thinkMinMs = s.thinkMaxMs = 10;
                s.answeredTwice = [](int n) { return n == 4 || n == 11; };
                s.lateMs = [](int n) { return n == 5 || n == 12 ? 60 : 0; };
            });
        row(
            "erased memory, answered twice, the next late, then data",
            [](FakeConsole::Script& s) {
                s.thinkMinMs = s.thinkMaxMs = 10;
                s.memory = [](std::uint32_t a) {
                    return a < 40 * 512 ? std::uint8_t(0xFF) : box::Memory::pattern(a);
                };
                s.answeredTwice = [](int n) { return n == 8; };
                s.lateMs = [](int n) { return n == 9 ? 60 : 0; };
            },
            48);
        nearlyAlikeRows(row, afterKill, afterStop);
        row(
            "one answer behind, first line names the request",
            [](FakeConsole::Script& s) {
                s.headerShowsAddress = true;
                s.oneBehind = true;
            },
            24, true);
        row(
            "one answer behind, first line hides the address",
            [](FakeConsole::Script& s) { s.oneBehind = true; }, 24, true);
        row("an echo, thinks 60 ms", [](FakeConsole::Script& s) {
            s.echo = true;
            s.thinkMinMs = s.thinkMaxMs = 60;
        });
        row(
            "an echo, thinks 300 ms",
            [](FakeConsole::Script& s) {
                s.echo = true;
                s.thinkMinMs = s.thinkMaxMs = 300;
            },
            12);
        for (const int ms : {60, 300, 700}) {
            const QByteArray name =
                "every reply pauses " + QByteArray::number(ms) + " ms after 1000 characters";
            row(
                name.constData(),
                [ms](FakeConsole::Script& s) {
                    s.pauseInReply = [ms](int) { return FakeConsole::Script::Pause{1000, ms}; };
                },
                12);
        }
        row(
            "chatter every 80 ms, inside replies too",
            [](FakeConsole::Script& s) { s.chatterMs = 80; }, 8, true);
        row("a console that echoes", [](FakeConsole::Script& s) { s.echo = true; });
        row("every reply sent twice",
            [](FakeConsole::Script& s) { s.sentTwice = [](int) { return true; }; });
        row("first line shows the address, deaf while it sends", [](FakeConsole::Script& s) {
            s.headerShowsAddress = true;
            s.deafWhileSending = true;
        });
        row("first line shows the address, names a wrong one in the middle of the run",
            [](FakeConsole::Script& s) {
                s.headerShowsAddress = true;
                s.thinkMinMs = s.thinkMaxMs = 20;
                s.answeredTwice = [](int n) { return n == 10; };
            });
        row("first line shows the address, a reply cut short", [](FakeConsole::Script& s) {
            s.headerShowsAddress = true;
            s.thinkMinMs = s.thinkMaxMs = 20;
            s.unanswered = [](int n) { return n == 9; };
        });
        row(
            "a console that thinks 1.5 s",
            [](FakeConsole::Script& s) { s.thinkMinMs = s.thinkMaxMs = 1500; }, 4);
        row(
            "a console that stops answering",
            [](FakeConsole::Script& s) { s.unanswered = [](int n) { return n >= 3; }; }, 8, true);
    }
    void consoles() {
        QFETCH(ConsoleChange, change);
        QFETCH(int, blocks);
        QFETCH(bool, mayFail);
        QFETCH(QList<quint32>, stale);
        QFETCH(int, stopAfter);
        for (const bool verify : {false, true}) {
            FakeConsole::Script script;
            change(script);
            FakeConsole console(script);
            for (const quint32 address : stale)
                console.queueStale(address);
            const std::uint32_t end = std::uint32_t(blocks) * BlockSize;
            const QString file = dir.filePath(QStringLiteral("dump-%1.bin").arg(verify));
            QFile::remove(file);
            std::atomic<bool> stop{false};
            DumpOptions options;
            options.verify = verify;
            options.stallTimeoutMs = 20000;
            if (stopAfter > 0) {
                QuietView interrupted;
                interrupted.stopAfter = stopAfter;
                interrupted.stop = &stop;
                const DumpReport first =
                    RunDumpOn(console, console, interrupted, stop, pathOf(file), 0, end, options);
                QCOMPARE(first.outcome, DumpOutcome::Cancelled);
                console.reopen();
            }
            // A run that goes on far longer than any fault can cost is stopped, and fails the
            // row: every run ends by itself.
            QuietView view;
            view.stop = &stop;
            view.stopAfter = 40 * blocks + 400;
            const DumpReport report =
                RunDumpOn(console, console, view, stop, pathOf(file), 0, end, options);
            QVERIFY2(view.exchanges < view.stopAfter,
                     qPrintable(QStringLiteral("still running after %1 exchanges, %2 s")
                                    .arg(view.exchanges)
                                    .arg(console.nowMs() / 1000, 0, 'f', 1)));
            // A run that kept nothing made no file.
            const QByteArray bytes = readFile(file, QByteArray());
            const QByteArray memory = console.memory(0, end);
            const QString what = QStringLiteral("%1, %2 requests, %3 s, outcome %4 %5")
                                     .arg(verify ? "verify" : "plain")
                                     .arg(console.sent().size())
                                     .arg(console.nowMs() / 1000, 0, 'f', 1)
                                     .arg(int(report.outcome))
                                     .arg(report.reason);
            if (report.outcome == DumpOutcome::Completed) {
                QVERIFY2(bytes == memory, qPrintable("wrong bytes: " + what));
            } else {
                QVERIFY2(mayFail, qPrintable("did not complete: " + what));
                QVERIFY2(bytes.size() % BlockSize == 0 && memory.startsWith(bytes),
                         qPrintable("wrong prefix: " + what));
            }
            QVERIFY(!console.isOpen());
            compareWire(verify, console.sent(), bytes);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Memory that never reads the same twice (a counter, a buffer the box is filling): the run
    // gives such a block up after a bounded number of reads, keeps the last, reports it, and
    // goes on; every other block is the box's. Plain, after a dropped reply, and --verify.
    void memoryThatChangesBetweenReads_data() {
        QTest::addColumn<bool>("verify");
        QTest::addColumn<bool>("dropBefore");
        QTest::newRow("plain, a reply of it dropped first") << false << true;
        QTest::newRow("--verify") << true << false;
    }
    void memoryThatChangesBetweenReads() {
        QFETCH(bool, verify);
        QFETCH(bool, dropBefore);
        constexpr std::uint32_t Changing = 5 * BlockSize;
        FakeConsole::Script script;
        script.changes = [](std::uint32_t a) { return a == Changing; };
        // The first reply of the changing block is cut short (the 8th request: blocks 0 to 2,
        // the run's first proof, blocks 3 and 4): it must then be read until two reads agree.
        script.pauseInReply = [dropBefore](int n) {
            return dropBefore && n == 7 ? FakeConsole::Script::Pause{900, 1500}
                                        : FakeConsole::Script::Pause{};
        };
        FakeConsole console(script);
        QuietView view;
        std::atomic<bool> stop{false};
        view.stop = &stop;
        view.stopAfter = 400;
        DumpOptions options;
        options.verify = verify;
        const QString file = dir.filePath("changing.bin");
        QFile::remove(file);
        const DumpReport report =
            RunDumpOn(console, console, view, stop, pathOf(file), 0, 16 * BlockSize, options);
        QVERIFY2(view.exchanges < view.stopAfter, "the run did not end by itself");
        QCOMPARE(report.outcome, DumpOutcome::Completed);
        QCOMPARE(report.unstableBlocks, QList<qint64>{Changing});
        QVERIFY(!dropBefore || report.droppedReplies > 0);
        const QByteArray bytes = readFile(file);
        const QByteArray memory = console.memory(0, 16 * BlockSize);
        QCOMPARE(bytes.left(Changing), memory.left(Changing));
        QCOMPARE(bytes.mid(Changing + 4), memory.mid(Changing + 4));
        QVERIFY2(console.nowMs() < 30000, qPrintable(QString::number(console.nowMs())));
    }

    // --resume over a console that answers late: the comparison of the kept blocks may meet the
    // late answers of its own tries, and what follows must still be in step.
    void resumeOverALateConsole_data() {
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<bool>("headerShowsAddress");
        for (int late : {1900, 2118, 2500})
            for (bool header : {false, true})
                QTest::addRow("every reply %d ms late%s", late, header ? ", address shown" : "")
                    << late << header;
    }
    void resumeOverALateConsole() {
        QFETCH(int, lateMs);
        QFETCH(bool, headerShowsAddress);
        FakeConsole::Script script;
        script.headerShowsAddress = headerShowsAddress;
        script.lateMs = [lateMs](int) { return lateMs; };
        script.memory = [](std::uint32_t a) { return std::uint8_t(a / 512 % 3 + a % 7); };
        FakeConsole console(script);
        constexpr std::uint32_t end = 13 * BlockSize;
        const QString file = dir.filePath(QStringLiteral("resumed.bin"));
        {
            QFile kept(file);
            QVERIFY(kept.open(QIODevice::WriteOnly));
            kept.write(console.memory(0, BlockSize));
        }
        std::atomic<bool> stop{false};
        DumpOptions options;
        options.resume = true;
        options.stallTimeoutMs = 30000;
        QuietView view;
        const DumpReport report =
            RunDumpOn(console, console, view, stop, pathOf(file), 0, end, options);
        const QString what = QStringLiteral("%1 requests, %2 s, outcome %3 %4")
                                 .arg(console.sent().size())
                                 .arg(console.nowMs() / 1000, 0, 'f', 1)
                                 .arg(int(report.outcome))
                                 .arg(report.reason);
        const QByteArray bytes = readFile(file, QByteArray());
        if (report.outcome == DumpOutcome::Completed)
            QVERIFY2(bytes == console.memory(0, end), qPrintable("wrong bytes: " + what));
        else
            QVERIFY2(console.memory(0, end).startsWith(bytes), qPrintable("wrong prefix: " + what));
    }

    // On a console whose first line was proven to name each request, the next request goes out
    // while a reply still comes and the wait ends on the whole reply: a block costs the reply
    // and the console's think, not the request's characters or a quiet after it.
    // A console that thinks less than the quiet that otherwise ends a reply starts the reply
    // asked ahead before that quiet: only the early end on the whole reply keeps the two apart.
    void askAheadOnAProvenConsole_data() {
        QTest::addColumn<int>("thinkMs");
        QTest::newRow("think 20 ms") << 20;
        QTest::newRow("think 2 ms") << 2;
    }
    void askAheadOnAProvenConsole() {
        QFETCH(int, thinkMs);
        FakeConsole::Script script;
        script.headerShowsAddress = true;
        script.thinkMinMs = script.thinkMaxMs = thinkMs;
        FakeConsole console(script);
        QuietView view;
        const DumpReport report = dumpWhole(console, view, dir.filePath("ahead.bin"), 64);
        QCOMPARE(report.outcome, DumpOutcome::Completed);
        QCOMPARE(readFile(dir.filePath("ahead.bin")), console.memory(0, 64 * BlockSize));
        QVERIFY(report.console.askedAhead);
        QVERIFY(!report.console.stoppedAskingAhead);
        // The blocks and the question asked with a request to learn how the first line names
        // requests; its answer vouches for the first blocks, so no first proof is given.
        QCOMPARE(console.sent().size(), 64 + 1);
        const double perBlockMs = view.steadyBlockMs(64);
        QVERIFY2(perBlockMs < 1882 * CharacterMs + thinkMs + 0.3,
                 qPrintable(QString::number(perBlockMs)));
    }

    // Equal blocks are no fault. On a console whose first line was proven to name each
    // request, asking ahead goes on through erased, zero and repeated text blocks as laid out in
    // flash, a block like an older one costs no proof, and the summary says nothing of a
    // reply that was not what it should be. A request answered twice, a reply sent twice, on
    // such memory and where the first line shows the newest request instead, still leave the
    // box's bytes. Costs are over the same console's dump of memory with no blocks alike.
    void equalBlocksOnANamingConsole_data() {
        using Memory = std::function<std::uint8_t(std::uint32_t)>;
        QTest::addColumn<Memory>("memory");
        QTest::addColumn<ConsoleChange>("change");
        QTest::addColumn<bool>("clean");
        QTest::addColumn<int>("extraRequests"); // over the dump of memory with no blocks alike
        QTest::addColumn<double>("costRatio");  // ... and the virtual time's ratio to it
        const auto thinks = [](int ms) {
            return ConsoleChange(
                [ms](FakeConsole::Script& s) { s.thinkMinMs = s.thinkMaxMs = ms; });
        };
        const Memory erasedRegion = [](std::uint32_t a) {
            return a / 512 % 48 < 40 ? std::uint8_t(0xFF) : box::Memory::pattern(a);
        };
        // Once the run has learnt that the first line names the request each reply answers (two
        // requests sent together ahead, early in the run), a run of equal blocks costs nothing:
        // no proof where it begins or ends, and the blocks taken before that was learnt need no
        // asking again (98 requests, as for memory with no blocks alike, and 1.001 times its
        // time; 40 erased blocks in 48: 98 and 1.013). Before, a first line filled in from the
        // newest request line passed a copy that shifted the stream inside a run, so each run
        // cost a proof where it began and one where it ended (194 requests, 2.2 times the time;
        // 116 and 1.23), and that console is still dumped so (the rows below).
        QTest::newRow("firmware-like, think 20 ms")
            << Memory(firmwareLike) << thinks(20) << true << 0 << 1.005;
        QTest::newRow("firmware-like, think 2 ms")
            << Memory(firmwareLike) << thinks(2) << true << 0 << 1.005;
        QTest::newRow("40 erased blocks in every 48, think 20 ms")
            << erasedRegion << thinks(20) << true << 0 << 1.02;
        const auto withFault = [](std::function<void(FakeConsole::Script&)> fault, bool newest) {
            return ConsoleChange([=](FakeConsole::Script& s) {
                s.thinkMinMs = s.thinkMaxMs = 10;
                s.headerShowsNewest = newest;
                fault(s);
            });
        };
        for (const bool newest : {false, true}) {
            const QByteArray where = newest ? ", first line shows the newest request" : "";
            const auto faultRow = [&](const char* name, std::function<void(FakeConsole::Script&)> f,
                                      const Memory& memory) {
                QTest::newRow((name + where).constData())
                    << memory << withFault(f, newest) << false << 0 << 0.0;
            };
            for (const int n : {14, 26, 40})
                faultRow(
                    qPrintable(QStringLiteral("firmware-like, request %1 answered twice").arg(n)),
                    [n](FakeConsole::Script& s) {
                        s.answeredTwice = [n](int i) { return i == n; };
                    },
                    firmwareLike);
            faultRow(
                "firmware-like, one reply in 9 sent twice",
                [](FakeConsole::Script& s) { s.sentTwice = [](int i) { return i % 9 == 4; }; },
                firmwareLike);
            faultRow(
                "40 erased blocks in every 48, two requests in the run answered twice",
                [](FakeConsole::Script& s) {
                    s.answeredTwice = [](int i) { return i == 20 || i == 30; };
                },
                erasedRegion);
        }
    }
    void equalBlocksOnANamingConsole() {
        using Memory = std::function<std::uint8_t(std::uint32_t)>;
        QFETCH(Memory, memory);
        QFETCH(ConsoleChange, change);
        QFETCH(bool, clean);
        QFETCH(int, extraRequests);
        QFETCH(double, costRatio);
        constexpr int Blocks = 96;
        const auto dump = [&](const Memory& bytes) {
            FakeConsole::Script script;
            script.headerShowsAddress = true;
            change(script);
            if (bytes)
                script.memory = bytes;
            const CheckedDump run = dumpChecked(script, dir.filePath("equal-blocks.bin"), Blocks);
            return std::make_tuple(run.report, run.requests, run.ms);
        };
        const auto [plain, plainRequests, plainMs] = dump({});
        const auto [report, requests, ms] = dump(memory);
        if (QTest::currentTestFailed())
            return;
        const QString what = costAgainstPlain(requests, ms, plainRequests, plainMs);
        if (!clean)
            return;
        QVERIFY2(report.console.askedAhead && !report.console.stoppedAskingAhead, qPrintable(what));
        QVERIFY2(requests <= plainRequests + extraRequests, qPrintable(what));
        QVERIFY2(ms <= plainMs * costRatio, qPrintable(what));
    }

    // A killed run's last request answered in place of this run's first, on a console whose
    // first line names each request: the first block holds another block's bytes under another
    // address, taken before the first line was known to show it. Erased, it is in no proof's
    // pair; the naming, once learnt, must not vouch for it, so it is asked again and read again.
    void aKilledRunsAnswerInPlaceOfTheFirstBlock() {
        FakeConsole::Script script;
        script.headerShowsAddress = true;
        script.thinkMinMs = script.thinkMaxMs = 10;
        script.memory = firmwareLike;
        script.lateMs = [](int n) { return n == 0 ? 300 : 0; }; // after this run's settle
        script.unanswered = [](int n) { return n == 1; };       // this run's first request
        FakeConsole console(script);
        console.queueStale(138 * BlockSize); // a block of data
        QuietView view;
        constexpr int Blocks = 48;
        const QString file = dir.filePath("killed-in-place.bin");
        const DumpReport report = dumpWhole(console, view, file, Blocks);
        QVERIFY2(report.outcome == DumpOutcome::Completed, qPrintable(report.reason));
        QCOMPARE(readFile(file), console.memory(0, Blocks * BlockSize));
    }

    // Where the first line hides the address, a run of equal blocks is proven every so many
    // replies: rarely on a console that gives no trouble, so that a long erased region costs
    // next to nothing over random memory, and soon again after an event. A request answered
    // twice inside the region still leaves the box's bytes, at the cost of the blocks since
    // the last proof.
    void erasedRegionOnAHiddenConsole_data() {
        QTest::addColumn<ConsoleChange>("fault");
        QTest::addColumn<int>("extraRequests"); // over the dump of memory with no blocks alike
        QTest::addColumn<int>("readAgainBlocks");
        // Before, a proof every 64 replies: 38 requests more.
        QTest::newRow("clean") << ConsoleChange([](FakeConsole::Script&) {}) << 20 << 0;
        QTest::newRow("a request answered twice in the region")
            << ConsoleChange(
                   [](FakeConsole::Script& s) { s.answeredTwice = [](int n) { return n == 300; }; })
            << 40 << 64;
        QTest::newRow("a reply lost in the region, then one answered twice")
            << ConsoleChange([](FakeConsole::Script& s) {
                   s.replyLost = [](int n) { return n == 200; };
                   s.answeredTwice = [](int n) { return n == 260; };
               })
            << 40 << 64;
    }
    void erasedRegionOnAHiddenConsole() {
        QFETCH(ConsoleChange, fault);
        QFETCH(int, extraRequests);
        QFETCH(int, readAgainBlocks);
        constexpr int Blocks = 640;
        const auto dump = [&](bool erased, const ConsoleChange& change) {
            FakeConsole::Script script;
            script.thinkMinMs = script.thinkMaxMs = 2;
            change(script);
            if (erased)
                script.memory = [](std::uint32_t a) {
                    return a / 512 >= 8 && a / 512 < 600 ? std::uint8_t(0xFF)
                                                         : box::Memory::pattern(a);
                };
            FakeConsole console(script);
            QuietView view;
            const QString file = dir.filePath("erased-hidden.bin");
            const DumpReport report = dumpWhole(console, view, file, Blocks);
            [&] {
                QVERIFY2(report.outcome == DumpOutcome::Completed, qPrintable(report.reason));
                QCOMPARE(readFile(file), console.memory(0, Blocks * BlockSize));
            }();
            return std::make_pair(report, console.sent().size());
        };
        const auto [plain, plainRequests] = dump(false, [](FakeConsole::Script&) {});
        const auto [report, requests] = dump(true, fault);
        if (QTest::currentTestFailed())
            return;
        const QString what = QStringLiteral("%1 requests (no blocks alike: %2), %3 proofs, %4 "
                                            "bytes read again")
                                 .arg(requests)
                                 .arg(plainRequests)
                                 .arg(report.console.proofs)
                                 .arg(report.console.readAgainBytes);
        QVERIFY2(requests <= plainRequests + extraRequests, qPrintable(what));
        QVERIFY2(report.console.readAgainBytes <= readAgainBlocks * BlockSize, qPrintable(what));
    }

    // A reply that was in fact wrong holds asking ahead, and the summary says so; after the
    // next proof, on a console whose first line still names each request, it goes on, and the
    // last blocks cost the reply and the console's think again.
    void askingAheadComesBackAfterAProof_data() {
        QTest::addColumn<ConsoleChange>("fault");
        QTest::newRow("a request answered twice") << ConsoleChange(
            [](FakeConsole::Script& s) { s.answeredTwice = [](int n) { return n == 12; }; });
        QTest::newRow("a reply lost on the line") << ConsoleChange(
            [](FakeConsole::Script& s) { s.replyLost = [](int n) { return n == 12; }; });
        QTest::newRow("a reply cut short") << ConsoleChange([](FakeConsole::Script& s) {
            s.pauseInReply = [](int n) {
                return n == 12 ? FakeConsole::Script::Pause{900, 1500}
                               : FakeConsole::Script::Pause{};
            };
        });
    }
    void askingAheadComesBackAfterAProof() {
        QFETCH(ConsoleChange, fault);
        FakeConsole::Script script;
        script.headerShowsAddress = true;
        script.thinkMinMs = script.thinkMaxMs = 20;
        fault(script);
        FakeConsole console(script);
        QuietView view;
        constexpr int Blocks = 96;
        const DumpReport report = dumpWhole(console, view, dir.filePath("ahead-again.bin"), Blocks);
        QCOMPARE(report.outcome, DumpOutcome::Completed);
        QCOMPARE(readFile(dir.filePath("ahead-again.bin")), console.memory(0, Blocks * BlockSize));
        QVERIFY(report.console.askedAhead);
        QVERIFY(report.console.stoppedAskingAhead);
        const auto at = [&](int block) {
            for (const DumpView::Pass& pass : view.passes)
                if (pass.offset == block * BlockSize)
                    return double(pass.elapsedMs);
            return -1.0;
        };
        const double lastBlocksMs = (at(Blocks - 1) - at(Blocks - 33)) / 32;
        QVERIFY2(lastBlocksMs < 1882 * CharacterMs + 20 + 0.3,
                 qPrintable(QString::number(lastBlocksMs)));
    }

    // Where the first line hides the address, a reply like a recent block may be a stale one,
    // and only the proof by questions tells: on firmware-like memory the proof waits for a
    // stretch of blocks, and asks the last block of each run of erased blocks that ended
    // there, rather than a proof where each run begins and ends (112 requests against 98 for
    // memory with no blocks alike, 1.19 times its time; before: 202 requests, 2.4 times).
    void firmwareOnAHiddenConsole() {
        constexpr int Blocks = 96;
        const auto dump = [&](bool firmware) {
            FakeConsole::Script script;
            script.thinkMinMs = script.thinkMaxMs = 5;
            if (firmware)
                script.memory = firmwareLike;
            const CheckedDump run =
                dumpChecked(script, dir.filePath("firmware-hidden.bin"), Blocks);
            return std::make_pair(run.requests, run.ms);
        };
        const auto [plainRequests, plainMs] = dump(false);
        const auto [requests, ms] = dump(true);
        if (QTest::currentTestFailed())
            return;
        const QString what = costAgainstPlain(requests, ms, plainRequests, plainMs);
        // A question for each run's end (8 runs), and the pairs of the first proof and of those
        // the doubt waits for (after 32 blocks, then 64, ...).
        QVERIFY2(requests <= plainRequests + Blocks / 12 + 8, qPrintable(what));
        QVERIFY2(ms <= plainMs * 1.2, qPrintable(what));
    }

    // A console that does not hear what comes while it sends loses the request that arrives
    // during a second answer: the stream the copy shifted is in step again at once. Where the copy
    // fell at the end of a run of erased blocks, the block kept in between holds the run's bytes
    // though every later proof passes. With the address hidden, on firmware-like memory, a
    // request answered twice anywhere in the first groups of blocks still leaves the box's bytes.
    void aDeafConsoleAnswersTwice_data() {
        QTest::addColumn<int>("twiceAt");
        for (int n = 2; n < 40; ++n)
            QTest::newRow(qPrintable(QStringLiteral("request %1 answered twice").arg(n))) << n;
    }
    void aDeafConsoleAnswersTwice() {
        QFETCH(int, twiceAt);
        FakeConsole::Script script;
        script.thinkMinMs = script.thinkMaxMs = 5;
        script.memory = firmwareLike;
        script.deafWhileSending = true;
        script.answeredTwice = [twiceAt](int n) { return n == twiceAt; };
        dumpChecked(script, dir.filePath("deaf-twice.bin"), 48);
    }

    // Where the first line hides the address, a whole reply that decodes ends the wait: a block
    // costs the request, the console's think and the reply, and no quiet after it. A console that
    // sends more than asked (every reply twice, text after a reply) brings the quiet back, and
    // its dump is still the box's memory at about what it cost before.
    void aHiddenAddressEndsOnTheWholeReply_data() {
        QTest::addColumn<ConsoleChange>("change");
        QTest::addColumn<double>("mostBlockMs"); // in steady state, over the box's own time
        QTest::addColumn<int>("mostRequests");
        QTest::newRow("a clean console") << ConsoleChange([](FakeConsole::Script&) {}) << 0.3 << 67;
        // (Each copy takes a reply's time on the line.)
        QTest::newRow("every reply sent twice")
            << ConsoleChange([](FakeConsole::Script& s) { s.sentTwice = [](int) { return true; }; })
            << 1882 * CharacterMs + 6 << 76;
        QTest::newRow("a prompt right after each reply")
            << ConsoleChange([](FakeConsole::Script& s) { s.prompt = "\r\n> "; }) << 6.0 << 70;
    }
    void aHiddenAddressEndsOnTheWholeReply() {
        QFETCH(ConsoleChange, change);
        QFETCH(double, mostBlockMs);
        QFETCH(int, mostRequests);
        FakeConsole::Script script;
        script.thinkMinMs = script.thinkMaxMs = 2;
        change(script);
        FakeConsole console(script);
        QuietView view;
        constexpr int Blocks = 64;
        const QString file = dir.filePath("hidden.bin");
        const DumpReport report = dumpWhole(console, view, file, Blocks);
        QCOMPARE(report.outcome, DumpOutcome::Completed);
        QCOMPARE(readFile(file), console.memory(0, Blocks * BlockSize));
        const double boxMs = (13 + 1882) * CharacterMs + 2;
        // (From the 17th block: the proofs after the console was first seen to send more than
        // asked come within its first blocks.)
        const double steadyMs = view.steadyBlockMs(Blocks, 16);
        const QString what = QStringLiteral("%1 ms a block over the box's own time, %2 requests")
                                 .arg(steadyMs - boxMs)
                                 .arg(console.sent().size());
        QVERIFY2(steadyMs - boxMs < mostBlockMs, qPrintable(what));
        QVERIFY2(console.sent().size() <= mostRequests, qPrintable(what));
    }

    // A stop while a request sent ahead is still owed: the run ends after the reply in
    // progress, and the next run starts on a line whose owed answer is read away.
    void stopDuringAReadAhead() {
        FakeConsole::Script script;
        script.headerShowsAddress = true;
        script.thinkMinMs = script.thinkMaxMs = 20;
        FakeConsole console(script);
        const QString file = dir.filePath("stopped-ahead.bin");
        std::atomic<bool> stop{false};
        QuietView interrupted;
        interrupted.stopAfter = 12;
        interrupted.stop = &stop;
        const DumpReport first =
            RunDumpOn(console, console, interrupted, stop, pathOf(file), 0, 32 * BlockSize);
        QCOMPARE(first.outcome, DumpOutcome::Cancelled);
        QVERIFY(first.console.askedAhead);
        QVERIFY(console.memory(0, 32 * BlockSize).startsWith(readFile(file)));
        console.reopen();
        QuietView view;
        const DumpReport again =
            RunDumpOn(console, console, view, stop, pathOf(file), 0, 32 * BlockSize);
        QCOMPARE(again.outcome, DumpOutcome::Completed);
        QCOMPARE(readFile(file), console.memory(0, 32 * BlockSize));
    }

    // What a console adds around its replies is learnt once and then costs nothing: no reply
    // after the first few is dropped for it.
    void learntWaysCostNoRetries_data() {
        QTest::addColumn<ConsoleChange>("change");
        QTest::addColumn<int>("mostRequests"); // for 24 blocks
        QTest::newRow("a prompt 8 ms after each reply")
            << promptAfterEachReply("\r\n", 8) << 24 + 12;
        QTest::newRow("a prompt 12 ms after each reply")
            << promptAfterEachReply("\r\n> ", 12) << 24 + 12;
        QTest::newRow("a prompt right after each reply")
            << promptAfterEachReply("\r\nbox> ", 1) << 24 + 12;
        QTest::newRow("a console that echoes")
            << ConsoleChange([](FakeConsole::Script& s) { s.echo = true; }) << 24 + 2;
    }
    void learntWaysCostNoRetries() {
        QFETCH(ConsoleChange, change);
        QFETCH(int, mostRequests);
        FakeConsole::Script script;
        change(script);
        FakeConsole console(script);
        QuietView view;
        std::atomic<bool> stop{false};
        const QString file = dir.filePath("learnt.bin");
        QFile::remove(file);
        const DumpReport report =
            RunDumpOn(console, console, view, stop, pathOf(file), 0, 24 * BlockSize);
        QCOMPARE(report.outcome, DumpOutcome::Completed);
        QCOMPARE(readFile(file), console.memory(0, 24 * BlockSize));
        QVERIFY2(console.sent().size() <= mostRequests,
                 qPrintable(QString::number(console.sent().size())));
    }

    // What a fault of the console costs a whole dump (of 24 blocks unless the row says), which
    // still ends as the box's memory: the requests and the virtual time are bounded. Each bound is
    // what the exchange took when it was written, with room; a console that costs far more shows an
    // exchange that no longer reads owed answers away in time, and so proves, drops and asks again.
    void consoleFaultsCostBounded_data() {
        QTest::addColumn<ConsoleChange>("change");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<int>("mostRequests");
        QTest::addColumn<double>("mostSeconds");
        QTest::addColumn<int>("blocks");
        const auto row = [](const char* name, ConsoleChange change, bool verify, int requests,
                            double seconds, int blocks = 24) {
            QTest::newRow(name) << change << verify << requests << seconds << blocks;
        };
        // Slower than the first request's wait: learnt from the late answer to a missed request.
        row(
            "every reply starts after 2500 ms",
            [](FakeConsole::Script& s) { s.thinkMinMs = s.thinkMaxMs = 2500; }, false, 22, 75,
            13); // 17 requests, 57.3 s measured
        row(
            "every reply 2500 ms late, blocks unlike their neighbours",
            [](FakeConsole::Script& s) {
                s.lateMs = [](int) { return 2500; };
                s.memory = [](std::uint32_t a) { return std::uint8_t(a / 512 % 3 + a % 7); };
            },
            false, 22, 75, 13); // 17 requests, 57.8 s measured
        // A clean console over erased memory with a data block in every 64: each end of a run
        // of erased blocks has its last blocks asked again, which must stay a small part of
        // the run.
        row(
            "clean, erased memory with a data block in every 64",
            [](FakeConsole::Script& s) {
                s.memory = [](std::uint32_t a) {
                    return a / 512 % 64 == 63 ? box::Memory::pattern(a) : std::uint8_t(0xFF);
                };
            },
            // 598 requests, 121.8 s measured: the first block of a run after a proof is asked
            // again too, as a reply's copy that came after the proof's quiet could be it (566
            // requests before, 550 without asking any block again).
            false, 620, 130, 512);
        // Thinks 5-40 ms, then `ms` longer for every request from the `from`-th on (0-based): a
        // box that got busy. Its first late answer comes after the wait for it gave up.
        const auto slowFrom = [](int from, int ms, bool header = false) {
            return [=](FakeConsole::Script& s) {
                s.headerShowsAddress = header;
                s.lateMs = [=](int n) { return n >= from ? ms : 0; };
            };
        };
        // The reply to every `every`-th request (from the 4th) stops after 900 characters and
        // its rest follows `ms` later.
        const auto pausesInReplies = [](int every, int ms, int thinkMs, bool header) {
            return [=](FakeConsole::Script& s) {
                s.headerShowsAddress = header;
                s.thinkMinMs = thinkMs;
                s.thinkMaxMs = thinkMs + 30;
                s.pauseInReply = [=](int n) {
                    return n % every == 3 ? FakeConsole::Script::Pause{900, ms}
                                          : FakeConsole::Script::Pause{};
                };
            };
        };
        // A missing answer may still come: the line is read away until quiet, and so the late
        // start is learnt, before anything is asked again.
        row("turns slow: 1.3 s more from the 7th request", slowFrom(6, 1300), false, 40, 55);
        row("turns slow: 1.3 s more from the 7th request, --verify", slowFrom(6, 1300), true, 64,
            95);
        // (The request and the question the run sends together to learn how the first line
        // names requests go out just before the turn: the question's late answer costs more.)
        row("turns slow: 1.1 s more from the 7th request, first line shows the address",
            slowFrom(6, 1100, true), false, 46, 58);
        // A request asked again while the first answer was still owed: the answer taken may be
        // the first one, and the other is read away before the next block is asked for.
        row("turns slow: 1.1 s more from the 5th request, --verify", slowFrom(4, 1100), true, 62,
            85);
        row("turns slow: 1.1 s more from the 7th request, --verify", slowFrom(6, 1100), true, 62,
            85);
        // The rest of a cut reply is waited for before the line counts as quiet.
        row("every 7th reply pauses 400 ms, first line shows the address",
            pausesInReplies(7, 400, 70, true), false, 44, 18);
        row("every 7th reply pauses 400 ms, first line shows the address, --verify",
            pausesInReplies(7, 400, 70, true), true, 68, 27);
        row("every 4th reply pauses 950 ms", pausesInReplies(4, 950, 0, false), false, 115, 65);
        // A reply stalls for 1.5 s after 984 characters, the middle of its 16th line just before
        // that line's end, and the next one for 20 ms at the same place: the rest of the first
        // and the start of the second make 1882 characters of whole lines, the block's own lines
        // out of order. In a short range no proof can be given: a second read must agree.
        const auto stallsInLine16 = [](bool everyReply) {
            return [=](FakeConsole::Script& s) {
                s.pauseInReply = [=](int n) {
                    const int ms = n == 1 ? 1500 : n == 2 || everyReply ? 20 : 0;
                    return FakeConsole::Script::Pause{984, ms};
                };
            };
        };
        row("a reply stalls 1.5 s inside its 16th line, the next 20 ms there",
            stallsInLine16(false), false, 10, 6, 3);
        // Where every reply stalls there, the two reads agree on the same lines out of order.
        row("every reply stalls inside its 16th line, once for 1.5 s", stallsInLine16(true), false,
            10, 6, 3);
        row(
            "a reply lost on the line",
            [](FakeConsole::Script& s) { s.replyLost = [](int n) { return n == 5; }; }, false, 30,
            10);
        // A box busy from its 4th request on: the early proof finds the stream out of step
        // before anything is kept, and what is read again from the start must not be a stale
        // answer (29 requests, 48.5 s measured; 49 and 90 s before the late answer to a missed
        // request showed how slow the box had become).
        row("turns slow: 1.3 s more from the 4th request", slowFrom(3, 1300), false, 60, 110);
    }
    void consoleFaultsCostBounded() {
        QFETCH(ConsoleChange, change);
        QFETCH(bool, verify);
        QFETCH(int, mostRequests);
        QFETCH(double, mostSeconds);
        QFETCH(int, blocks);
        FakeConsole::Script script;
        change(script);
        FakeConsole console(script);
        std::atomic<bool> stop{false};
        // A run that goes on far past its bound is stopped, so that it fails soon.
        QuietView view;
        view.stop = &stop;
        view.stopAfter = 4 * mostRequests;
        const QString file = dir.filePath(QStringLiteral("fault-cost.bin"));
        QFile::remove(file);
        DumpOptions options;
        options.verify = verify;
        const std::uint32_t end = std::uint32_t(blocks) * BlockSize;
        const DumpReport report =
            RunDumpOn(console, console, view, stop, pathOf(file), 0, end, options);
        const QString what = QStringLiteral("%1 requests, %2 s, %3 proofs, %4 failed")
                                 .arg(console.sent().size())
                                 .arg(console.nowMs() / 1000, 0, 'f', 1)
                                 .arg(report.console.proofs)
                                 .arg(report.console.proofsFailed);
        QVERIFY2(report.outcome == DumpOutcome::Completed, qPrintable("did not complete: " + what));
        QVERIFY2(readFile(file) == console.memory(0, end), qPrintable("wrong bytes: " + what));
        QVERIFY2(console.sent().size() <= mostRequests, qPrintable(what));
        QVERIFY2(console.nowMs() <= mostSeconds * 1000, qPrintable(what));
    }

    // A fresh run asks for its first block at once: what a killed run left queued is found by
    // the first proof, which asks the first block again, and the first blocks are read again.
    // Such a run writes the box's bytes and costs at most the blocks it read again, and a run
    // without leftovers keeps its first block a reply's time after the start.
    void aFreshRunStartsAtOnce_data() {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("thinkMs");
        QTest::addColumn<QList<quint32>>("stale");
        QTest::addColumn<int>("lateMs"); // the first stale answer's extra think
        for (const bool shown : {false, true}) {
            const QByteArray where = shown ? ", first line shows the address" : "";
            const auto row = [&](const char* name, int think, QList<quint32> stale, int late) {
                QTest::newRow((name + where).constData()) << shown << think << stale << late;
            };
            row("nothing queued", 20, {}, 0);
            row("nothing queued, think 150 ms", 150, {}, 0);
            row("one request queued, think 150 ms", 150, {0x1000}, 0);
            row("two requests queued, think 150 ms", 150, {0x600, 0x800}, 0);
            row("one request queued, answered 1.4 s late", 20, {0x4000}, 1400);
            row("one request queued, answered 2.6 s late", 20, {0x4000}, 2600);
        }
    }
    void aFreshRunStartsAtOnce() {
        QFETCH(bool, shown);
        QFETCH(int, thinkMs);
        QFETCH(QList<quint32>, stale);
        QFETCH(int, lateMs);
        constexpr int Blocks = 16;
        const auto dump = [&](const QList<quint32>& queued, QuietView& view) {
            FakeConsole::Script script;
            script.headerShowsAddress = shown;
            script.thinkMinMs = script.thinkMaxMs = thinkMs;
            // The first request the console answers is the killed run's, when one is queued.
            if (!queued.isEmpty())
                script.lateMs = [lateMs](int n) { return n == 0 ? lateMs : 0; };
            FakeConsole console(script);
            for (const quint32 address : queued)
                console.queueStale(address);
            view.clock = &console;
            const QString file = dir.filePath("fresh-start.bin");
            const DumpReport report = dumpWhole(console, view, file, Blocks);
            [&] {
                QCOMPARE(report.outcome, DumpOutcome::Completed);
                QCOMPARE(readFile(file), console.memory(0, Blocks * BlockSize));
            }();
            return std::make_tuple(report, console.sent().size(), console.nowMs());
        };
        QuietView cleanView, view;
        const auto [clean, cleanRequests, cleanMs] = dump({}, cleanView);
        if (QTest::currentTestFailed())
            return;
        // The first block of a run without leftovers: its request, the console's think and
        // its reply, and no more than the line's short settle besides.
        const double replyMs = thinkMs + (13 + 1882) * CharacterMs;
        const double firstKeptMs = cleanView.passAtMs.value(1);
        QVERIFY2(firstKeptMs <= replyMs + 300, qPrintable(QString::number(firstKeptMs)));
        const auto [report, requests, ms] = dump(stale, view);
        if (QTest::currentTestFailed())
            return;
        // The blocks read again, the first block asked again and a proof that failed; and the
        // first proof's pair, where the clean run's first lines vouched for its first blocks.
        const int readAgain = int(report.console.readAgainBytes / BlockSize);
        const int firstPair = clean.console.proofs == 0 ? 2 : 0;
        const int extra = 4 + firstPair;
        const QString what = QStringLiteral("%1 requests, %2 ms (clean: %3, %4 ms), %5 read again")
                                 .arg(requests)
                                 .arg(ms)
                                 .arg(cleanRequests)
                                 .arg(cleanMs)
                                 .arg(readAgain);
        QVERIFY2(requests <= cleanRequests + readAgain + extra, qPrintable(what));
        // A late answer is waited for once when it comes instead of the first, and once by the
        // quiet that reads it away. One later than the first request's wait is taken for this
        // console's time, until the first proof shows the replies in step: the quiets of that
        // proof wait as long.
        const bool pastFirstWait = lateMs > 2000;
        // (Each question of a proof waits first for a quiet longer than the console's think.)
        QVERIFY2(ms <= cleanMs + (readAgain + extra) * (replyMs + 60) + firstPair * thinkMs +
                           (pastFirstWait ? 7 : 2) * lateMs + 1100,
                 qPrintable(what));
        // A run that read its first blocks again says that its stream was out of step.
        QVERIFY2(readAgain == 0 || report.console.proofsFailed > 0, qPrintable(what));
    }

    // The room the exchange leaves over the slowest start it has seen: a console a little
    // slower than ever before is still waited for, and the quiet that reads the link away
    // outlasts an answer a little later than any start, so neither costs a retry or a proof
    // that fails. (Without the room the first row misses its slower replies and proves again,
    // the second meets the late answer inside its proof.)
    void roomOverTheSlowestStart_data() {
        QTest::addColumn<ConsoleChange>("change");
        QTest::addColumn<int>("mostRequests"); // for 24 blocks
        QTest::newRow("think 1000 ms, from the 9th request a quarter slower")
            << ConsoleChange([](FakeConsole::Script& s) {
                   s.thinkMinMs = s.thinkMaxMs = 1000;
                   s.lateMs = [](int n) { return n >= 8 ? 250 : 0; };
               })
            << 24 + 2;
        QTest::newRow("think 300 ms, one answer 1050 ms late")
            << ConsoleChange([](FakeConsole::Script& s) {
                   s.thinkMinMs = s.thinkMaxMs = 300;
                   s.lateMs = [](int n) { return n == 8 ? 1050 : 0; };
               })
            << 24 + 6;
    }
    void roomOverTheSlowestStart() {
        QFETCH(ConsoleChange, change);
        QFETCH(int, mostRequests);
        FakeConsole::Script script;
        change(script);
        FakeConsole console(script);
        QuietView view;
        const QString file = dir.filePath("room.bin");
        const DumpReport report = dumpWhole(console, view, file, 24);
        const QString what = QStringLiteral("%1 requests, %2 proofs, %3 failed")
                                 .arg(console.sent().size())
                                 .arg(report.console.proofs)
                                 .arg(report.console.proofsFailed);
        QCOMPARE(report.outcome, DumpOutcome::Completed);
        QCOMPARE(readFile(file), console.memory(0, 24 * BlockSize));
        QVERIFY2(report.console.proofsFailed == 0, qPrintable(what));
        QVERIFY2(console.sent().size() <= mostRequests, qPrintable(what));
    }

    // Blocks that differ in a few bytes more than noise could change are told apart from each
    // other: a clean console over them costs no more than over any memory.
    void cleanConsoleCostsNoExtraRequest_data() {
        using Memory = std::function<std::uint8_t(std::uint32_t)>;
        QTest::addColumn<Memory>("memory");
        QTest::newRow("the box's pattern") << Memory();
        QTest::newRow("blocks 3 bytes apart") << Memory(recordsWithAnIndex(3));
        QTest::newRow("blocks 8 bytes apart") << Memory(recordsWithAnIndex(8));
        QTest::newRow("blocks 14 bytes apart") << Memory(recordsWithAnIndex(14));
    }
    void cleanConsoleCostsNoExtraRequest() {
        QFETCH(std::function<std::uint8_t(std::uint32_t)>, memory);
        FakeConsole::Script script;
        script.thinkMinMs = script.thinkMaxMs = 1;
        if (memory)
            script.memory = memory;
        FakeConsole console(script);
        QuietView view;
        const DumpReport report = dumpWhole(console, view, dir.filePath("clean.bin"), 64);
        QCOMPARE(report.outcome, DumpOutcome::Completed);
        QCOMPARE(readFile(dir.filePath("clean.bin")), console.memory(0, 64 * BlockSize));
        // The blocks, and the two questions of the proof every run gives once it has kept a
        // few blocks; nothing more.
        QCOMPARE(console.sent().size(), 64 + 2);
        QCOMPARE(report.droppedReplies, 0);
        // In steady state a block costs the request and the reply on the line, the console's
        // think and the 5 ms quiet; nothing more.
        const double perBlockMs = view.steadyBlockMs(64);
        const double requestMs = RequestText(0x7E00).size() * CharacterMs;
        QVERIFY2(perBlockMs < requestMs + 1882 * CharacterMs + 1 + 5 + 0.2,
                 qPrintable(QString::number(perBlockMs)));
    }

    // A question's answer a byte off, where no block within reach is that alike, is noise:
    // the proof is given again, and nothing is taken for out of step or read again.
    void aNoisyAnswerIsNoAnswer() {
        FakeConsole::Script script;
        // Blocks 0 to 2, then the run's first proof: its first question is the 4th request.
        script.digitChanged = [](int n) { return n == 3; };
        FakeConsole console(script);
        QuietView view;
        const DumpReport report = dumpWhole(console, view, dir.filePath("noisy-answer.bin"), 16);
        QCOMPARE(report.outcome, DumpOutcome::Completed);
        QCOMPARE(readFile(dir.filePath("noisy-answer.bin")), console.memory(0, 16 * BlockSize));
        QVERIFY(report.console.proofs >= 2);
        QCOMPARE(report.console.proofsFailed, 0);
        QCOMPARE(report.console.readAgainBytes, 0);
    }

    // The probe asks the exchange a dump uses: it accepts exactly what a dump would keep, after
    // the requests a dump learns from, and ends within a bound whatever the console sends.
    void probeJudgesAsADump_data() {
        QTest::addColumn<ConsoleChange>("change");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("mostRequests");
        QTest::addColumn<QString>("says");
        const auto row = [](const char* name, ConsoleChange change, bool accepted, int requests,
                            const char* says) {
            QTest::newRow(name) << change << accepted << requests << QString::fromUtf8(says);
        };
        row(
            "a clean console", [](FakeConsole::Script&) {}, true, 1, "would accept");
        // Learnt from the first reply, which was not kept: the second is read again to agree.
        row("a prompt right after each reply", promptAfterEachReply("\r\nbox> ", 1), true, 3,
            "prints a prompt");
        row(
            "every reply sent twice",
            [](FakeConsole::Script& s) { s.sentTwice = [](int) { return true; }; }, true, 3,
            "would accept");
        row(
            "a console that thinks 1.5 s",
            [](FakeConsole::Script& s) { s.thinkMinMs = s.thinkMaxMs = 1500; }, true, 1,
            "about 1.5 s to start each reply");
        row(
            "a console that echoes", [](FakeConsole::Script& s) { s.echo = true; }, true, 1,
            "echoes each request");
        row(
            "a console that answers nothing",
            [](FakeConsole::Script& s) { s.unanswered = [](int) { return true; }; }, false, 3,
            "Nothing came back");
        row(
            "chatter every 80 ms, inside replies too",
            [](FakeConsole::Script& s) { s.chatterMs = 80; }, false, 3, "would not keep it");
    }
    void probeJudgesAsADump() {
        QFETCH(ConsoleChange, change);
        QFETCH(bool, accepted);
        QFETCH(int, mostRequests);
        QFETCH(QString, says);
        FakeConsole::Script script;
        change(script);
        FakeConsole console(script);
        std::atomic<bool> stop{false};
        const Probe::Finding finding = Probe::AskForOneBlock(console, console, stop, 0x600);
        QVERIFY2(finding.accepted == accepted, qPrintable(finding.report));
        QVERIFY2(finding.report.contains(says), qPrintable(finding.report));
        QVERIFY2(console.sent().size() <= mostRequests, qPrintable(finding.report));
        // A few seconds at most, however much the console says.
        QVERIFY2(console.nowMs() < 12000, qPrintable(QString::number(console.nowMs())));
        QVERIFY(console.waiting() <= ReplyWait::LongestRead);
    }

    void probeStopsAtTheStopRequest() {
        FakeConsole::Script script;
        script.chatterMs = 80;
        FakeConsole console(script);
        std::atomic<bool> stop{true};
        const Probe::Finding finding = Probe::AskForOneBlock(console, console, stop, 0);
        QVERIFY(finding.stopped);
        QVERIFY(!finding.accepted);
        QVERIFY(console.sent().isEmpty());
    }

    // A dropped reply is put down to what it carried, as the probe names it: the console's own
    // doing (a second answer, its own lines, a prompt, a pause), and the line only for a reply
    // spoilt in its content. (A reply whose first line hides the address, with the words
    // "memory read" in it, as the 400 console's often does.)
    void dropCauses_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<DropCause>("cause");
        const FakeConsole console{FakeConsole::Script{}};
        const QByteArray reply = console.replyFor(0x600);
        const QByteArray next = console.replyFor(0x800);
        const QString length = QStringLiteral("another length");
        const qsizetype lineEnd = reply.indexOf('\n', 700) + 1;
        QTest::newRow("a request answered twice")
            << length << reply + reply << DropCause::AnsweredTwice;
        QTest::newRow("the answer before, then this one")
            << length << next + reply << DropCause::AnsweredTwice;
        QTest::newRow("a reply naming another request")
            << QStringLiteral("the reply's first line names another address") << reply
            << DropCause::AnsweredTwice;
        QTest::newRow("a prompt after the reply")
            << length << reply + "\r\nbox> " << DropCause::Prompt;
        QTest::newRow("a prompt in front of the reply")
            << length << "=> " + reply << DropCause::Prompt;
        QTest::newRow("a console line after the reply") << length << reply + "log: link up\r\n"
                                                        << DropCause::OwnLines;
        QTest::newRow("a console line inside the reply")
            << length << reply.left(lineEnd) + "log: link up\r\n" + reply.mid(lineEnd)
            << DropCause::OwnLines;
        QTest::newRow("a console line and NULs inside the reply")
            << length
            << reply.left(lineEnd) + QByteArray("log:\0 link up\r\n", 15) + reply.mid(lineEnd)
            << DropCause::OwnLines;
        QTest::newRow("cut short by a pause") << length << reply.left(900) << DropCause::CutShort;
        QTest::newRow("a character lost")
            << length << reply.left(1000) + reply.mid(1001) << DropCause::Noise;
        QTest::newRow("a character added")
            << length << reply.left(1000) + "Z" + reply.mid(1000) << DropCause::Noise;
        QByteArray changed = reply;
        changed[lineEnd + 12] = 'q';
        QTest::newRow("a digit changed into a letter")
            << QStringLiteral("a token that is not hexadecimal") << changed << DropCause::Noise;
        QTest::newRow("a line end lost") << QStringLiteral("the reply's last line has no line end")
                                         << reply.left(1881) << DropCause::Noise;
    }
    void dropCauses() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, received);
        QFETCH(DropCause, cause);
        QCOMPARE(int(CauseOfDrop(kind, received)), int(cause));
    }

    // The summary's words for the causes: the line is blamed only where replies were spoilt in
    // their content, and --verify is offered only where it was not given.
    void dropCausesInWords() {
        DropCauses console;
        console.add(DropCause::AnsweredTwice);
        console.add(DropCause::AnsweredTwice);
        console.add(DropCause::Prompt);
        const QString consoleOnly = DescribeDropCauses(console, false);
        QVERIFY2(consoleOnly.contains("answered a request twice (2 replies) and printed a prompt "
                                      "(1 reply)"),
                 qPrintable(consoleOnly));
        QVERIFY2(!consoleOnly.contains("line") && !consoleOnly.contains("--verify"),
                 qPrintable(consoleOnly));
        DropCauses mixed = console;
        mixed.add(DropCause::Noise);
        const QString both = DescribeDropCauses(mixed, false);
        QVERIFY2(both.startsWith(consoleOnly) && both.contains("The line spoilt 1 reply") &&
                     both.contains("--verify reads every block twice"),
                 qPrintable(both));
        const QString verified = DescribeDropCauses(mixed, true);
        QVERIFY2(verified.contains("both reads agreed") && !verified.contains("--verify"),
                 qPrintable(verified));
        QVERIFY(DescribeDropCauses({}, false).isEmpty());
    }

    // The first line's address is learnt from the answers to the run's first proof, which are
    // in step, never from the first replies, which may be stale. No startFresh here: the stale
    // reply of an earlier run reaches the exchange itself. Where the console thinks long, it
    // comes alone, whole, and is taken for the first block until the proof finds it out; a
    // stale reply names another address (or none), and must not teach that the box hides it.
    void firstLineGuardIsLearntFromProvenReplies_data() {
        QTest::addColumn<bool>("shows");
        QTest::addColumn<int>("thinkMs");
        for (const bool shows : {true, false}) {
            const char* where = shows ? "first line shows the address" : "address hidden";
            QTest::addRow("stale reply run together with the first, %s", where) << shows << 5;
            QTest::addRow("stale reply alone, think 150 ms, %s", where) << shows << 150;
        }
    }
    void firstLineGuardIsLearntFromProvenReplies() {
        QFETCH(bool, shows);
        QFETCH(int, thinkMs);
        FakeConsole::Script script;
        script.headerShowsAddress = shows;
        script.thinkMinMs = script.thinkMaxMs = thinkMs;
        FakeConsole console(script);
        // A reply of an earlier run, for another address, comes first.
        console.queueStale(0x8000);
        std::atomic<bool> stop{false};
        MemoryBlocks kept;
        BlockExchange exchange(console, console, stop, &kept);
        for (qint64 a = 0; a < 8 * BlockSize; a += BlockSize) {
            const auto attempt = exchange.fetch(a);
            if (attempt.verdict == BlockExchange::Verdict::OutOfStep) {
                kept.cut(attempt.rewindTo);
                a = attempt.rewindTo - BlockSize;
                continue;
            }
            QCOMPARE(int(attempt.verdict), int(BlockExchange::Verdict::Accepted));
            kept.add(a, attempt.bytes);
            exchange.kept(a, attempt.bytes);
        }
        QVERIFY(exchange.proveNow());
        QCOMPARE(exchange.headerShowsAddress(), shows);
        QCOMPARE(kept.bytes(), console.memory(0, 8 * BlockSize));
    }
};

QTEST_GUILESS_MAIN(tst_Exchange)
#include "tst_exchange.moc"
