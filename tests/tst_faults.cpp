// Every fault of the line and of the machine ends in one of two ways only: a dump identical to
// the box's memory, or a clear failure that names its cause with every accepted block on disk.
// Never a hang, never a wrong byte. The table of outcomes is printed at the end.
//
// The tests named virtual* run the engine against SimulatedBox, halvern-box with the same flags
// on a virtual clock: every fault of the console and the line, in a fraction of its real time.
// The tests named e2e* run halvern-dump against the halvern-box process over a pseudo-terminal,
// for what only they show: the program's exit codes and messages, a real terminal's buffering,
// kill -9, a hung-up device, the file system's faults and a port held by another program.
#include "BoxFlags.h"
#include "Dialect.h"
#include "DumpCommandLine.h"
#include "PortRun.h"
#include "Probe.h"
#include "RunEnding.h"
#include "support/BoxProcess.h"
#include "support/PortEnvironment.h"
#include "support/RecordingView.h"
#include "support/SimulatedBox.h"
#include "support/TestFiles.h"

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/resource.h>
#include <thread>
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
    bool pastBound = false; // killed at its wall-clock bound
};

Run runDumper(const QString& device, const QStringList& arguments, qint64 fileLimit = 0,
              quint32 end = End, int boundMs = 60000) {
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
    if (!process.waitForFinished(boundMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, "hung", clock.elapsed(), true};
    }
    return {process.exitCode(), process.readAllStandardError(), clock.elapsed()};
}

// halvern-dump started on the box's terminal, to be stopped while it runs: a plain dump of
// [0, end) into `output`.
void startDumper(QProcess& process, const QString& device, quint32 end, const QString& output) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HALVERN_COM1"), device);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(HALVERN_DUMP_PATH),
                  {"--port", "COM1", "--quiet", "--end", QString::number(end, 16), "-o", output});
}

// halvern-dump started on the box's terminal and sent `signal` while the console still owes it
// the reply to a request: `answered` requests answered, then 300 ms into the next. The
// program's exit code (128 + the signal when it killed it); -1 when it never got that far.
int stopDumperDuringAReply(const BoxProcess& box, quint32 end, const QString& output, int signal,
                           int answered = 5) {
    QProcess first;
    startDumper(first, box.device(), end, output);
    if (!first.waitForStarted())
        return -1;
    QElapsedTimer clock;
    clock.start();
    while (box.requests().size() < answered) {
        if (clock.elapsed() > 15000) {
            first.kill();
            first.waitForFinished();
            return -1;
        }
        QTest::qWait(10);
    }
    QTest::qWait(300);
    ::kill(pid_t(first.processId()), signal);
    if (!first.waitForFinished(10000))
        return -1;
    return first.exitStatus() == QProcess::NormalExit ? first.exitCode() : 128 + signal;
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

// A view for a run on the virtual clock: it shows nothing and lets nothing wait.
class QuietView : public DumpView {
public:
    void passStarted(const Pass&) override {}
    void processEvents() override {}
};

struct VirtualRun {
    DumpReport report;
    qint64 ms = 0;          // virtual
    bool pastBound = false; // stopped at its bound
};

// The engine's run against the simulated box, as halvern-dump makes it (--stall-timeout as
// given), on the box's virtual clock.
VirtualRun runVirtually(SimulatedBox& box, const QString& path, quint32 end, DumpOptions options,
                        std::atomic<bool>* stopRequest = nullptr) {
    QuietView view;
    std::atomic<bool> ownStop{false};
    std::atomic<bool>& stop = stopRequest ? *stopRequest : ownStop;
    options.makeLogTxt = false;
    if (options.stallTimeoutMs == 0)
        options.stallTimeoutMs = 6000;
    const double started = box.nowMs();
    VirtualRun run;
    run.report = RunDumpOn(box, box, view, stop, pathOf(path), 0, end, options);
    run.ms = qint64(box.nowMs() - started);
    return run;
}

// --- the consoles every row runs on ------------------------------------------------------------

// A console a row dumps: today's 400 console as the window dumps it, or one of the dialects,
// with the flags that make halvern-box play it and the dialect the run is given.
struct ConsoleCase {
    QString name; // the row's prefix; empty for today's console, whose rows keep their names
    QStringList flags;
    std::optional<console::Dialect> dialect;
    box::ConsoleKind kind = box::ConsoleKind::Today;
};

console::Dialect dialectOf(const QString& name, console::ByteOrder order) {
    console::DialectOptions options;
    options.byteOrder = order;
    const console::DialectResult made = console::MakeDialect(name, options);
    if (!made.dialect)
        qFatal("no dialect %s: %s", qPrintable(name), qPrintable(made.error));
    return *made.dialect;
}

// Every console halvern-box plays; md.l on a little- and a big-endian target, each told to the
// run as the user gives it.
const QList<ConsoleCase>& everyConsole() {
    using console::ByteOrder;
    static const QList<ConsoleCase> consoles{
        {QString(), {}, std::nullopt, box::ConsoleKind::Today},
        {"md.b",
         {"--console", "md.b"},
         dialectOf("md.b", ByteOrder::Unknown),
         box::ConsoleKind::UBoot},
        {"md.l little-endian",
         {"--console", "md.l", "--byte-order", "little"},
         dialectOf("md.l", ByteOrder::Little),
         box::ConsoleKind::UBoot},
        {"md.l big-endian",
         {"--console", "md.l", "--byte-order", "big"},
         dialectOf("md.l", ByteOrder::Big),
         box::ConsoleKind::UBoot},
        {"dm", {"--console", "dm"}, dialectOf("dm", ByteOrder::Unknown), box::ConsoleKind::Cfe},
        {"dump",
         {"--console", "dump"},
         dialectOf("dump", ByteOrder::Unknown),
         box::ConsoleKind::RedBoot},
        {"hexdump",
         {"--console", "hexdump"},
         dialectOf("hexdump", ByteOrder::Unknown),
         box::ConsoleKind::Shell},
    };
    return consoles;
}

QList<ConsoleCase> theDialects() {
    return everyConsole().mid(1);
}

// md.l told no byte order: the run learns it from the ASCII column, where the bytes there show
// printable characters, and never guesses it.
const QList<ConsoleCase>& byteOrderLearnt() {
    static const QList<ConsoleCase> consoles{
        {"md.l, order learnt, little-endian target",
         {"--console", "md.l", "--byte-order", "little"},
         dialectOf("md.l", console::ByteOrder::Unknown),
         box::ConsoleKind::UBoot},
        {"md.l, order learnt, big-endian target",
         {"--console", "md.l", "--byte-order", "big"},
         dialectOf("md.l", console::ByteOrder::Unknown),
         box::ConsoleKind::UBoot},
    };
    return consoles;
}

const ConsoleCase& consoleNamed(const QString& name) {
    for (const QList<ConsoleCase>* consoles : {&everyConsole(), &byteOrderLearnt()})
        for (const ConsoleCase& console : *consoles)
            if (console.name == name)
                return console;
    qFatal("no console %s", qPrintable(name));
}

// A row's name on a console: today's rows keep the names they always had.
QString onConsole(const QString& console, const QString& row) {
    return console.isEmpty() ? row : console + QStringLiteral(": ") + row;
}

// The flags of a 400 row as a dialect's row: the first line the 400 console may hide or shape
// is not a dialect's (each of its lines names its address), and its prompt is the console's
// own. Nothing where the row is about that first line or that length.
std::optional<QStringList> dialectFlags(const QStringList& flags) {
    QStringList kept;
    for (qsizetype i = 0; i < flags.size(); ++i) {
        const QString& flag = flags[i];
        if (flag == QLatin1String("--header-newest") || flag == QLatin1String("--header-text") ||
            flag == QLatin1String("--header-width") || flag == QLatin1String("--short-rate"))
            return std::nullopt;
        if (flag == QLatin1String("--prompt"))
            ++i; // and its text
        else if (flag != QLatin1String("--blank-header"))
            kept.append(flag);
    }
    return kept;
}

// The run's options for a console: its dialect, and `readSize` bytes a request where the
// dialect takes any count (0: its largest).
DumpOptions optionsOn(const ConsoleCase& console, qint64 readSize, DumpOptions options = {}) {
    options.dialect = console.dialect;
    if (console.dialect)
        options.readSize = readSize;
    return options;
}

// The simulated box, keeping every character the engine sent it.
class WireRecordingBox : public SimulatedBox {
public:
    using SimulatedBox::SimulatedBox;
    void send(const QByteArray& text) override {
        SimulatedBox::send(text);
        m_sent += text;
    }
    QByteArray sent() const { return m_sent; }

private:
    QByteArray m_sent;
};

// Every line a run sent, as the console reads it, is one of its dialect's reads or checksums of
// [0, end): never an empty line (U-Boot runs it as the last command again), never a word the
// console takes for another command, never a range past the dump's. Today's console: every
// line is a 400 request.
QString requestsProblem(const ConsoleCase& console, const QByteArray& sent, quint32 end) {
    const std::string file = console.dialect ? console.dialect->file.toStdString() : std::string();
    if (!console.dialect) {
        box::LineSplitter lines;
        for (const std::string& line : lines.feed(sent.constData(), std::size_t(sent.size())))
            if (!box::parseRequest(line))
                return QStringLiteral("sent \"%1\"").arg(QString::fromStdString(line));
        return {};
    }
    box::ConsoleInput input(console.kind, false, file);
    const auto taken = input.feed(sent.constData(), std::size_t(sent.size()));
    for (const box::Command& command : taken.commands) {
        const QString line = QString::fromStdString(command.line);
        if (command.kind != box::Command::Kind::Read &&
            command.kind != box::Command::Kind::Checksum)
            return QStringLiteral("sent \"%1\", which the console takes for no read").arg(line);
        if (command.line.empty())
            return QStringLiteral("sent an empty line, which the console runs as the last "
                                  "command again");
        if (quint64(command.address) + command.length > end)
            return QStringLiteral("sent \"%1\", past the end of the dump").arg(line);
    }
    if (taken.commands.empty())
        return QStringLiteral("sent no request the console reads");
    return {};
}

// --- rows judged against the memory the box was started with --------------------------------

// What a dump is judged against: the box's memory, where bytes of a volatile region may hold
// any one read of them.
struct Truth {
    QByteArray memory; // [0, end) as it stands
    std::optional<box::AddressRange> changing;
};

Truth truthOf(const QStringList& flags, quint32 end) {
    const box::Memory memory = BoxProcess::memoryOf(flags);
    return {BoxProcess::bytesOf(memory, 0, end), memory.volatileRange()};
}

// The first blocks of the box's memory as an earlier run kept them: its volatile region as the
// box's first read gave it.
QByteArray keptBytes(const QStringList& flags, int blocks) {
    const box::Memory memory = BoxProcess::memoryOf(flags);
    QByteArray bytes;
    for (quint32 a = 0; a < quint32(blocks) * 512; ++a)
        bytes.append(char(memory.at(a, 1)));
    return bytes;
}

// Whether the block at `offset` is one the box could have sent for its address: its stable bytes
// as the box holds them, its volatile ones all changed by the one value of one read.
bool blockRight(const Truth& truth, const QByteArray& bytes, qsizetype offset) {
    const qsizetype size = qMin<qsizetype>(512, bytes.size() - offset);
    if (offset + size > truth.memory.size())
        return false;
    std::optional<char> readMask;
    for (qsizetype i = offset; i < offset + size; ++i) {
        const char difference = char(bytes[i] ^ truth.memory[i]);
        if (!truth.changing || !truth.changing->holds(quint32(i))) {
            if (difference != 0)
                return false;
        } else if (difference == 0 || (readMask && *readMask != difference)) {
            return false;
        } else {
            readMask = difference;
        }
    }
    return true;
}

struct BlockCount {
    int wrong = 0, total = 0;
    qsizetype firstWrong = -1;
};

BlockCount wrongBlocks(const Truth& truth, const QByteArray& bytes) {
    BlockCount count;
    for (qsizetype offset = 0; offset < bytes.size(); offset += 512) {
        ++count.total;
        if (!blockRight(truth, bytes, offset)) {
            ++count.wrong;
            if (count.firstWrong < 0)
                count.firstWrong = offset;
        }
    }
    return count;
}

// How a run ended, as a row judges it.
struct Ending {
    bool completed = false;
    bool pastBound = false;
    QString message; // a failure's, as the program says it
    QString unclean; // what is wrong with the way it failed; empty when nothing is
    qint64 ms = 0;
};

Ending endingOf(const VirtualRun& run, const QString& path, bool resume) {
    Ending ending{run.report.outcome == DumpOutcome::Completed, run.pastBound, {}, {}, run.ms};
    if (ending.completed)
        return ending;
    ending.message = RunEnding::Reason(run.report, path);
    if (run.report.outcome == DumpOutcome::Cancelled)
        ending.unclean = QStringLiteral("cancelled, though nothing stopped it");
    else if (run.report.outcome == DumpOutcome::Refused && !resume)
        ending.unclean = QStringLiteral("refused a fresh run");
    else if (ending.message.isEmpty() || ending.message.contains(QLatin1Char('\n')))
        ending.unclean = QStringLiteral("not one line of message: ") + ending.message;
    return ending;
}

Ending endingOf(const Run& run) {
    Ending ending{
        run.exitCode == 0, run.pastBound, QString::fromLocal8Bit(run.err).trimmed(), {}, run.ms};
    if (ending.completed || ending.pastBound)
        return ending;
    if (run.exitCode != DumpCommandLine::ExitFailure)
        ending.unclean = QStringLiteral("exit code %1").arg(run.exitCode);
    else if (!run.err.startsWith("halvern-dump: ") || run.err.count('\n') != 1)
        ending.unclean = QStringLiteral("not one line on stderr: ") + ending.message;
    return ending;
}

// The rule of every row: the dump is identical to the box's memory, or the run fails cleanly
// (one line naming the cause, only right whole blocks on disk) where the row allows it; never
// wrong bytes reported as success, and never a run past its bound.
void judgeAgainst(const QString& fault, const Ending& ending, const QString& path,
                  const Truth& truth, bool mayFail, qint64 boundMs) {
    const QByteArray bytes = bytesOf(path);
    const BlockCount blocks = wrongBlocks(truth, bytes);
    const bool identical = blocks.wrong == 0 && bytes.size() == truth.memory.size();
    const bool rightPrefix = blocks.wrong == 0 && bytes.size() % 512 == 0;
    Row row{
        fault,        mayFail ? QStringLiteral("identical or fails") : QStringLiteral("identical"),
        QString(),    qint64(blocks.total - blocks.wrong) * 512,
        bytes.size(), ending.ms};
    if (ending.pastBound)
        row.outcome = QStringLiteral("ran past its bound of %1 s").arg(double(boundMs) / 1000);
    else if (ending.completed && !identical)
        row.outcome = QStringLiteral("completed with %1 of %2 blocks wrong (the first at 0x%3)")
                          .arg(blocks.wrong)
                          .arg(truth.memory.size() / 512)
                          .arg(blocks.firstWrong < 0 ? bytes.size() : blocks.firstWrong, 0, 16);
    else if (ending.completed)
        row.outcome = QStringLiteral("identical");
    else if (!rightPrefix)
        row.outcome = QStringLiteral("failed with %1 of %2 blocks on disk wrong: %3")
                          .arg(blocks.wrong)
                          .arg(blocks.total)
                          .arg(ending.message);
    else
        row.outcome = QStringLiteral("failed: ") + ending.message;
    table.append(row);
    const QString said = fault + QStringLiteral(": ") + row.outcome;
    QVERIFY2(!ending.pastBound, qPrintable(said));
    if (ending.completed) {
        QVERIFY2(identical, qPrintable(said));
        return;
    }
    QVERIFY2(mayFail, qPrintable(said));
    QVERIFY2(ending.unclean.isEmpty(), qPrintable(said + QStringLiteral(": ") + ending.unclean));
    QVERIFY2(rightPrefix, qPrintable(said));
}

// How long a run on this console may take at most: four times what the console takes for each
// block, once more what it takes for its slow, late and repeated replies, two seconds for a
// fresh run's wait for a quiet line, and the stall timeout, after which a run that keeps no
// block gives up. A console once seen that slow (a late copy, a killed run's answer) is waited
// for that long before each question from then on, and among nearly alike blocks every block
// is asked again: each block may cost one such wait more.
qint64 boundFor(const QStringList& flags, quint32 end, qint64 stallTimeoutMs) {
    const box::Options box = ParseBoxFlags(flags).options;
    const box::Faults& faults = box.faults;
    const double lineMs = box.mode == box::LineMode::Instant ? 0 : 1882 * 10 / 115.2 + 20;
    const double pauseMs = faults.pauseAfter >= 0 ? faults.pauseMs : 0;
    const double blockMs = faults.thinkMs + faults.thinkJitterMs + lineMs + pauseMs + 30;
    const bool repeats = faults.twiceAt > 0 || faults.twiceRate > 0 || faults.answerTwiceAt > 0 ||
                         faults.answerTwiceRate > 0;
    const double onceMs = (faults.lateAt > 0 ? faults.lateMs : 0) +
                          (faults.slowRate > 0 ? faults.slowMaxMs : 0) +
                          (repeats ? std::max(faults.twiceGapMs, 0) : 0);
    return qint64((4 * blockMs + 1.25 * onceMs + 100) * (end / 512) + 3 * onceMs + 2000) +
           stallTimeoutMs;
}

// A run on the virtual clock stopped at `boundMs` of virtual time, or after a minute of real
// time where virtual time stands still: the program is killed there, so that no loop of the
// engine can outlive it.
VirtualRun runVirtuallyWithin(SimulatedBox& box, const QString& path, quint32 end,
                              DumpOptions options, qint64 boundMs) {
    struct Bound {
        std::atomic<bool> stop{false}, realTimeRanOut{false};
        bool armed = true, reached = false;
    };
    const auto bound = std::make_shared<Bound>();
    box.at(box.nowMs() + double(boundMs), [bound, &box] {
        if (!bound->armed)
            return;
        bound->reached = true;
        bound->stop = true;
        box.killTheProgram();
    });
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, std::chrono::minutes(1), [&] { return finished; })) {
            bound->realTimeRanOut = true;
            bound->stop = true;
        }
    });
    VirtualRun run = runVirtually(box, path, end, options, &bound->stop);
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_one();
    watchdog.join();
    bound->armed = false;
    run.pastBound = bound->reached || bound->realTimeRanOut || run.ms > boundMs;
    if (bound->reached) // killed while it waited past the bound
        run.ms = std::max(run.ms, boundMs);
    return run;
}

// The same two allowed ends for a run on the virtual clock: identical, or a failure whose
// message (as halvern-dump prints it) names its cause, with only right whole blocks on disk.
void judgeVirtual(const QString& fault, const VirtualRun& run, const QString& path, bool mayFail,
                  const QString& cause = QString(), quint32 end = End) {
    const QByteArray bytes = bytesOf(path);
    const QByteArray memory = BoxProcess::pattern(0, end);
    const bool prefixRight = memory.startsWith(bytes) && bytes.size() % 512 == 0;
    const QString expected = mayFail ? QStringLiteral("may fail") : QStringLiteral("identical");
    Row row{QStringLiteral("virtual: ") + fault, expected,     QString(),
            prefixRight ? bytes.size() : 0,      bytes.size(), run.ms};
    table.append(row);
    Row& added = table.last();
    if (run.report.outcome == DumpOutcome::Completed) {
        added.outcome = QStringLiteral("identical");
        QCOMPARE(bytes, memory);
        return;
    }
    const QString message = RunEnding::Reason(run.report, path);
    added.outcome = QStringLiteral("failed: ") + message;
    QVERIFY2(mayFail, qPrintable(added.outcome));
    QVERIFY2(run.report.outcome != DumpOutcome::Cancelled &&
                 run.report.outcome != DumpOutcome::Refused,
             qPrintable(message));
    QVERIFY2(!message.isEmpty() && !message.contains(QLatin1Char('\n')), qPrintable(message));
    if (!cause.isEmpty())
        QVERIFY2(message.contains(cause), qPrintable(message));
    QVERIFY2(prefixRight, "the file holds a wrong byte or a partial block");
}

// How a row dumps: plain, --verify, or --resume of a file that holds the first blocks right.
struct DumpMode {
    QString name; // "", "--verify" or "--resume"
    int keptBlocks = 0;
    QStringList arguments() const { return name.isEmpty() ? QStringList{} : QStringList{name}; }
    DumpOptions options() const {
        DumpOptions options;
        options.verify = name == QLatin1String("--verify");
        options.resume = name == QLatin1String("--resume");
        return options;
    }
};

const QList<DumpMode> PlainAndVerify{{QString(), 0}, {QStringLiteral("--verify"), 0}};

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

QString rowName(const QString& fault, const QStringList& flags, const DumpMode& mode) {
    QString name = fault + QStringLiteral(" [") + flags.join(QLatin1Char(' ')) + QLatin1Char(']');
    if (!mode.name.isEmpty())
        name += QLatin1Char(' ') + mode.name;
    if (mode.keptBlocks > 0)
        name += QStringLiteral(" from %1 blocks").arg(mode.keptBlocks);
    return name;
}

// A dump of [0, end) from the box these flags make, on the virtual clock within its bound,
// judged against the box's memory.
void dumpVirtually(const QString& fault, const QStringList& flags, quint32 end,
                   const DumpMode& mode, bool mayFail, const QString& path,
                   const ConsoleCase& on = everyConsole().front()) {
    const Truth truth = truthOf(flags, end);
    QFile::remove(path);
    if (mode.keptBlocks > 0)
        QVERIFY(writeFile(path, keptBytes(flags, mode.keptBlocks)));
    WireRecordingBox box(flags);
    DumpOptions options = optionsOn(on, 512, mode.options());
    options.stallTimeoutMs = 6000;
    // A resume first compares kept blocks with the box, each after a quiet of up to a second
    // and, where the answer differs, a second try.
    const qint64 boundMs = boundFor(flags, end, options.stallTimeoutMs) +
                           (options.resume ? 2 * 1100 * std::min(mode.keptBlocks, 26) : 0);
    const VirtualRun run = runVirtuallyWithin(box, path, end, options, boundMs);
    judgeAgainst(QStringLiteral("virtual: ") + rowName(fault, flags, mode),
                 endingOf(run, path, options.resume), path, truth, mayFail, boundMs);
    const QString problem = requestsProblem(on, box.sent(), end);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The same through halvern-dump and the halvern-box process, within a wall-clock bound.
void dumpThroughTheProgram(const QString& fault, const QStringList& flags, quint32 end,
                           const DumpMode& mode, bool mayFail, const QString& path) {
    const Truth truth = truthOf(flags, end);
    QFile::remove(path);
    if (mode.keptBlocks > 0)
        QVERIFY(writeFile(path, keptBytes(flags, mode.keptBlocks)));
    BoxProcess box(flags);
    QVERIFY2(box.isRunning(), qPrintable(box.error()));
    // The program's own start and end, and a loaded machine, beside the console's time.
    const qint64 boundMs = boundFor(flags, end, 6000) + 5000;
    const Run run =
        runDumper(box.device(), QStringList{"-o", path} + mode.arguments(), 0, end, int(boundMs));
    judgeAgainst(QStringLiteral("e2e: ") + rowName(fault, flags, mode), endingOf(run), path, truth,
                 mayFail, boundMs);
}

// The consoles of the rows below, on memory whose neighbouring blocks are nearly alike.
const QStringList AddressHidden{"--blank-header"};
const QStringList AddressShown{};
const QStringList AddressUnread{"--header-text", "0x%08X"};

// The first lines a row's console is played with: a dialect's name their address, always.
QList<QStringList> firstLinesOf(const ConsoleCase& on, const QList<QStringList>& todays) {
    return on.dialect ? QList<QStringList>{AddressShown} : todays;
}

// Adds the rows of a table (columns: console, flags) for every console: today's under their
// names, a dialect's as dialectFlags makes them, after the flags that make the box play it; a
// row that is another's on a dialect is left out there.
void addRowsOnEveryConsole(const QList<std::pair<QString, QStringList>>& rows) {
    for (const ConsoleCase& console : everyConsole()) {
        QList<QStringList> added;
        for (const auto& [name, rowFlags] : rows) {
            const auto flags = console.dialect ? dialectFlags(rowFlags) : rowFlags;
            if (!flags || added.contains(*flags))
                continue;
            added.append(*flags);
            QTest::newRow(qPrintable(onConsole(console.name, name)))
                << console.name << console.flags + *flags;
        }
    }
}

// A run stopped (Ctrl-C) or killed `stopAfterMs` after the box answered its `answered`-th
// request, then the next run as `next` says, within its bound, judged against the box's memory.
void stopThenRunAgain(const QStringList& console, bool killed, const DumpMode& next, int answered,
                      double stopAfterMs, quint32 end, const QString& path,
                      const ConsoleCase& on = everyConsole().front()) {
    WireRecordingBox box(console);
    QFile::remove(path);
    std::atomic<bool> stop{false};
    box.afterRequests(answered, stopAfterMs, [&] {
        if (killed)
            box.killTheProgram();
        else
            stop = true;
    });
    const VirtualRun first = runVirtually(box, path, end, optionsOn(on, 512), &stop);
    QVERIFY(first.report.outcome != DumpOutcome::Completed);
    // The program ends and the next one starts a moment later.
    box.sleepFor(std::chrono::milliseconds(100));
    box.openAgain();
    if (!next.options().resume)
        QFile::remove(path);
    DumpOptions options = optionsOn(on, 512, next.options());
    options.stallTimeoutMs = 6000;
    const qint64 boundMs = boundFor(console, end, options.stallTimeoutMs);
    const VirtualRun run = runVirtuallyWithin(box, path, end, options, boundMs);
    judgeAgainst(QStringLiteral("virtual: %1 [%2], stopped %3 ms after reply %4, then %5")
                     .arg(killed ? "kill -9" : "Ctrl-C", console.join(' '))
                     .arg(stopAfterMs)
                     .arg(answered)
                     .arg(next.name.isEmpty() ? QStringLiteral("the same command") : next.name),
                 endingOf(run, path, options.resume), path, truthOf(console, end), true, boundMs);
    const QString problem = requestsProblem(on, box.sent(), end);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// Whether this build of halvern-dump takes `option`, as its --help lists it.
bool dumperTakes(const QString& option) {
    QProcess help;
    help.start(QStringLiteral(HALVERN_DUMP_PATH), {"--help"});
    return help.waitForFinished(10000) && help.readAllStandardOutput().contains(option.toUtf8());
}

// halvern-dump's options for a console: none for today's.
QStringList consoleArguments(const ConsoleCase& on) {
    if (!on.dialect)
        return {};
    QStringList arguments{"--console", on.dialect->name};
    if (on.dialect->byteOrder != console::ByteOrder::Unknown)
        arguments << "--byte-order"
                  << (on.dialect->byteOrder == console::ByteOrder::Big ? "big" : "little");
    return arguments;
}

// The same rule as requestsProblem, over the lines halvern-box logged.
QString loggedRequestsProblem(const ConsoleCase& on, const QList<BoxProcess::LoggedRequest>& log,
                              quint32 end) {
    if (log.isEmpty())
        return QStringLiteral("the box logged no request");
    for (const BoxProcess::LoggedRequest& request : log) {
        const QString line = QString::fromLatin1(request.line);
        if (request.command != QLatin1String("read") &&
            request.command != QLatin1String("checksum"))
            return QStringLiteral("sent \"%1\", which the console took for %2")
                .arg(line, request.command);
        if (on.dialect && request.line.isEmpty())
            return QStringLiteral("sent an empty line, which the console ran as the last "
                                  "command again");
        if (quint64(request.address) + request.length > end)
            return QStringLiteral("sent \"%1\", past the end of the dump").arg(line);
    }
    return {};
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

    // Every fault of the line on the virtual clock: the engine ends identical or with a clear
    // failure, and the line is closed at its end.
    void virtualLineFaults_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<bool>("mayFail");
        QTest::addColumn<QString>("cause");
        struct Fault {
            const char* name;
            QStringList flags;
            bool mayFail;
            const char* cause;
        };
        const QList<Fault> faults{
            {"--silent", {"--silent"}, true, "no reply to"},
            {"--skip-first 3", {"--skip-first", "3"}, false, ""},
            {"--drop-rate 0.0005", {"--drop-rate", "0.0005"}, false, ""},
            {"--noise-rate 0.0005", {"--noise-rate", "0.0005"}, false, ""},
            {"--nul-rate 0.01", {"--nul-rate", "0.01"}, false, ""},
            {"--stray-lf-rate 0.4", {"--stray-lf-rate", "0.4"}, false, ""},
            {"--pause-after 900 --pause-ms 30",
             {"--pause-after", "900", "--pause-ms", "30"},
             false,
             ""},
            {"--pause-after 900 --pause-ms 300",
             {"--pause-after", "900", "--pause-ms", "300"},
             true,
             ""},
            {"--extra-text-rate 0.4", {"--extra-text-rate", "0.4"}, false, ""},
            {"--console-rate 0.5", {"--console-rate", "0.5"}, false, ""},
            {"--flood-after 4", {"--flood-after", "4"}, true, "no reply"},
            {"--short-rate 0.4", {"--short-rate", "0.4"}, false, ""},
            {"--hangup-after 5 (unplugged)", {"--hangup-after", "5"}, true, "lost"},
            {"--line usb --drop-rate 0.0005",
             {"--line", "usb", "--drop-rate", "0.0005"},
             false,
             ""},
            {"--line latency --console-rate 0.3",
             {"--line", "latency", "--console-rate", "0.3"},
             false,
             ""},
            {"--line paced --noise-rate 0.0005 --nul-rate 0.01",
             {"--line", "paced", "--noise-rate", "0.0005", "--nul-rate", "0.01"},
             false,
             ""},
            {"--chatter-ms 80 --think 40", {"--chatter-ms", "80", "--think", "40"}, false, ""},
            {"--echo --deaf-while-sending --line paced",
             {"--echo", "--deaf-while-sending", "--line", "paced"},
             false,
             ""},
        };
        for (const ConsoleCase& console : everyConsole())
            for (const Fault& fault : faults) {
                const auto flags = console.dialect ? dialectFlags(fault.flags) : fault.flags;
                if (flags)
                    QTest::newRow(qPrintable(onConsole(console.name, fault.name)))
                        << console.name << console.flags + *flags << fault.mayFail
                        << QString::fromLatin1(fault.cause);
            }
    }
    void virtualLineFaults() {
        QFETCH(QString, console);
        QFETCH(QStringList, flags);
        QFETCH(bool, mayFail);
        QFETCH(QString, cause);
        const ConsoleCase& on = consoleNamed(console);
        // A reply of 4 KiB is some 19000 characters: a character's faults spoil nearly every one,
        // and only its lines, each naming its address, get through.
        const QList<qint64> readSizes = on.dialect ? QList<qint64>{512, 0} : QList<qint64>{512};
        // Each row with several seeds: the virtual clock makes them cheap, and each draws other
        // faults at other places.
        for (const qint64 readSize : readSizes)
            for (const int seed : {5, 6, 7}) {
                WireRecordingBox box(QStringList{"--seed", QString::number(seed)} + flags);
                QFile::remove(output());
                const VirtualRun run = runVirtually(box, output(), End, optionsOn(on, readSize));
                const QString row =
                    QStringLiteral("%1 (seed %2)%3")
                        .arg(QTest::currentDataTag())
                        .arg(seed)
                        .arg(readSize == 0 ? QStringLiteral(" 4 KiB reads") : QString());
                judgeVirtual(row, run, output(), mayFail, cause);
                // A failure tells what the line carried in the console's own terms: a dialect's
                // replies have no fixed length to fall short of.
                const QString message = RunEnding::Reason(run.report, output());
                QVERIFY2(!on.dialect || !message.contains("1882 expected"), qPrintable(message));
                QVERIFY(!box.isOpen());
                const QString problem = requestsProblem(on, box.sent(), End);
                QVERIFY2(problem.isEmpty(), qPrintable(row + ": " + problem));
            }
    }

    // What only the program over a real terminal shows: its exit code and its one line on
    // stderr for a silent box, a hung-up device and a flood; a USB line's packets through a
    // real terminal's buffering. Where the run fails, the engine fails the same way over the
    // real port, and is ready for the next run with the port closed.
    void e2eLineFaults_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<bool>("mayFail");
        QTest::addColumn<QString>("cause");
        QTest::newRow("--silent") << QStringList{"--silent"} << true << "no reply to";
        QTest::newRow("--flood-after 4") << QStringList{"--flood-after", "4"} << true << "no reply";
        QTest::newRow("--hangup-after 5 (unplugged)")
            << QStringList{"--hangup-after", "5"} << true << "lost";
        QTest::newRow("--line usb --drop-rate 0.0005")
            << QStringList{"--line", "usb", "--drop-rate", "0.0005"} << false << "";
    }
    void e2eLineFaults() {
        QFETCH(QStringList, flags);
        QFETCH(bool, mayFail);
        QFETCH(QString, cause);
        BoxProcess box(QStringList{"--seed", "5"} + flags);
        QVERIFY(box.isRunning());
        judge(QStringLiteral("e2e: ") + QTest::currentDataTag(),
              runDumper(box.device(), {"-o", output()}), output(), mayFail, cause);
        if (!mayFail)
            return;

        RecordingView view;
        namePort(1, box.device());
        DumpOptions options;
        options.stallTimeoutMs = 6000;
        const DumpReport report = RunDump(view, view.com, 1, pathOf(output()), 0, End, options);
        if (report.outcome == DumpOutcome::Completed)
            QCOMPARE(bytesOf(output()), BoxProcess::pattern(0, End));
        else
            QVERIFY2(mayFail, qPrintable(report.reason));
        QVERIFY(!view.com.Active());
        BoxProcess good;
        namePort(1, good.device());
        QVERIFY(DumpRange(view, view.com, 1, output(), 0, 2 * 512));
    }

    // Consoles that think, queue, answer late or twice, or print a prompt: plain and --verify
    // dumps are identical to the box's memory.
    void virtualConsoleWays_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QByteArray>("lineEnd"); // empty: the dialect's own
        const QStringList thinks{"--think", "5", "--think-jitter", "35"};
        const QList<std::pair<const char*, QStringList>> ways{
            {"thinks 5-40 ms", thinks},
            {"every reply starts after 300 ms", {"--think", "300"}},
            {"late replies of 120-1500 ms",
             thinks + QStringList{"--slow-rate", "0.2", "--slow-ms", "120-1500", "--blank-header"}},
            {"replies sent twice", thinks + QStringList{"--twice-rate", "0.2", "--blank-header"}},
            {"requests answered twice",
             thinks + QStringList{"--answer-twice-rate", "0.2", "--blank-header"}},
            {"requests answered twice, address shown",
             thinks + QStringList{"--answer-twice-rate", "0.2"}},
            {"a prompt 8 ms after each reply",
             thinks + QStringList{"--prompt", "\\r\\n", "--prompt-ms", "8", "--blank-header"}},
            {"a prompt 12 ms after each reply",
             thinks + QStringList{"--prompt", "\\r\\n> ", "--prompt-ms", "12", "--blank-header"}},
            {"first line shows the newest request, answered twice",
             thinks + QStringList{"--header-newest", "--answer-twice-rate", "0.2"}},
            {"an echo, late replies",
             thinks + QStringList{"--echo", "--slow-rate", "0.2", "--slow-ms", "120-1500"}},
            {"deaf while sending, paced",
             thinks + QStringList{"--deaf-while-sending", "--line", "paced"}},
        };
        for (const ConsoleCase& console : everyConsole())
            for (const auto& [name, wayFlags] : ways) {
                const auto flags = console.dialect ? dialectFlags(wayFlags) : wayFlags;
                if (flags)
                    QTest::newRow(qPrintable(onConsole(console.name, name)))
                        << console.name << console.flags + *flags << QByteArray();
            }
        // What only the consoles with a prompt do: not echo, chatter between the replies, and
        // U-Boot's empty line, which a request ended by CR LF sends after every request: the
        // console answers it again with the next stretch.
        for (const ConsoleCase& console : theDialects()) {
            QTest::newRow(qPrintable(onConsole(console.name, "no echo, answered twice")))
                << console.name
                << console.flags + thinks + QStringList{"--no-echo", "--answer-twice-rate", "0.2"}
                << QByteArray();
            QTest::newRow(qPrintable(onConsole(console.name, "chatter every 30 ms, late replies")))
                << console.name
                << console.flags + thinks + QStringList{"--chatter-ms", "30",        "--slow-rate",
                                                        "0.2",          "--slow-ms", "120-600"}
                << QByteArray();
        }
        for (const char* name : {"md.b", "md.l big-endian"})
            QTest::newRow(qPrintable(onConsole(name, "requests ended by CR LF")))
                << QString::fromLatin1(name) << consoleNamed(name).flags + thinks
                << QByteArray("\r\n");
        for (const ConsoleCase& console : byteOrderLearnt())
            for (const auto& [name, wayFlags] : ways)
                if (const auto flags = dialectFlags(wayFlags))
                    QTest::newRow(qPrintable(onConsole(console.name, name)))
                        << console.name << console.flags + *flags << QByteArray();
    }
    void virtualConsoleWays() {
        QFETCH(QString, console);
        QFETCH(QStringList, flags);
        QFETCH(QByteArray, lineEnd);
        ConsoleCase on = consoleNamed(console);
        if (!lineEnd.isEmpty())
            on.dialect->lineEnd = lineEnd; // as a template the user wrote might end it
        constexpr quint32 end = 12 * 512;
        // A dialect reads a block a request, and as much as it takes (4 KiB).
        const QList<qint64> readSizes = on.dialect ? QList<qint64>{512, 0} : QList<qint64>{512};
        for (const int seed : {7, 8, 9})
            for (const bool verify : {false, true})
                for (const qint64 readSize : readSizes) {
                    WireRecordingBox box(QStringList{"--seed", QString::number(seed)} + flags);
                    QFile::remove(output());
                    DumpOptions options;
                    options.stallTimeoutMs = 30000;
                    options.verify = verify;
                    const VirtualRun run =
                        runVirtually(box, output(), end, optionsOn(on, readSize, options));
                    const QString row =
                        QStringLiteral("%1 (seed %2)%3%4")
                            .arg(QTest::currentDataTag())
                            .arg(seed)
                            .arg(verify ? QStringLiteral(" --verify") : QString())
                            .arg(readSize == 0 ? QStringLiteral(" 4 KiB reads") : QString());
                    // Requests ended by CR LF may fail, as long as they fail cleanly.
                    judgeVirtual(row, run, output(), !lineEnd.isEmpty(), QString(), end);
                    if (lineEnd.isEmpty()) {
                        const QString problem = requestsProblem(on, box.sent(), end);
                        QVERIFY2(problem.isEmpty(), qPrintable(row + ": " + problem));
                    }
                }
    }

    // One console way through the program and a real terminal, plain and --verify, on every
    // console: the box's log shows every line the program sent, each a read or a checksum.
    void e2eConsoleWays_data() {
        QTest::addColumn<QString>("console");
        for (const ConsoleCase& console : everyConsole())
            QTest::newRow(qPrintable(console.name.isEmpty() ? QStringLiteral("400") : console.name))
                << console.name;
    }
    void e2eConsoleWays() {
        QFETCH(QString, console);
        const ConsoleCase& on = consoleNamed(console);
        if (on.dialect && !dumperTakes("--console"))
            QSKIP("this halvern-dump takes no --console");
        constexpr quint32 end = 12 * 512;
        const QStringList flags =
            on.flags + QStringList{"--think", "5", "--think-jitter", "35", "--twice-rate", "0.2"} +
            (on.dialect ? QStringList{} : QStringList{"--blank-header"});
        for (const QString& mode : {QString(), QStringLiteral("--verify")}) {
            BoxProcess box(QStringList{"--seed", "7"} + flags);
            QVERIFY(box.isRunning());
            QFile::remove(output());
            QStringList arguments{"-o", output(), "--stall-timeout", "30"};
            arguments << consoleArguments(on);
            if (!mode.isEmpty())
                arguments << mode;
            const Run run = runDumper(box.device(), arguments, 0, end);
            judge(QStringLiteral("e2e: %1replies sent twice %2")
                      .arg(on.name.isEmpty() ? QString() : on.name + QStringLiteral(": "), mode),
                  run, output(), false, QString(), end);
            box.stop(); // every answer out, every line logged
            const QString problem = loggedRequestsProblem(on, box.requests(), end);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
    }

    // A run stopped (Ctrl-C) or killed (kill -9) while the console still owes it a reply, then
    // a fresh run of the same range (not --resume): the fresh run must not take the owed reply
    // for its first block, which would shift every block after it.
    void virtualStoppedRunThenAFreshRun_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<bool>("killed");
        QTest::addColumn<bool>("verify");
        const QStringList late{"--late-at", "6", "--late-ms", "1400"};
        struct Stop {
            const char* name;
            QStringList flags;
            bool killed, verify;
        };
        const QList<Stop> stops{
            {"Ctrl-C during a reply 1.4 s late, then a fresh run",
             late + QStringList{"--blank-header"}, false, false},
            {"Ctrl-C during a reply 1.4 s late, address shown, then a fresh run", late, false,
             false},
            {"Ctrl-C during a reply 1.4 s late, then a fresh --verify run",
             late + QStringList{"--blank-header"}, false, true},
            {"Ctrl-C, first line shows the newest request, then a fresh run",
             late + QStringList{"--header-newest"}, false, false},
            {"Ctrl-C during a reply 1.4 s late, echo, then a fresh run",
             late + QStringList{"--echo", "--blank-header"}, false, false},
            {"killed during a reply 1.4 s late, then a fresh run",
             late + QStringList{"--blank-header"}, true, false},
            {"killed during a reply 1.4 s late, address shown, then a fresh run", late, true,
             false},
            {"killed during a reply 1.4 s late, then a fresh --verify run",
             late + QStringList{"--blank-header"}, true, true},
            {"killed, first line shows the newest request, then a fresh run",
             late + QStringList{"--header-newest"}, true, false},
        };
        for (const ConsoleCase& console : everyConsole())
            for (const Stop& stop : stops) {
                const auto flags = console.dialect ? dialectFlags(stop.flags) : stop.flags;
                // A dialect's first line always names its address: one row of each pair.
                if (flags && !(console.dialect && stop.flags.contains("--blank-header") &&
                               !stop.flags.contains("--echo") && !stop.verify))
                    QTest::newRow(qPrintable(onConsole(console.name, stop.name)))
                        << console.name << console.flags + *flags << stop.killed << stop.verify;
            }
    }
    void virtualStoppedRunThenAFreshRun() {
        QFETCH(QString, console);
        QFETCH(QStringList, flags);
        QFETCH(bool, killed);
        QFETCH(bool, verify);
        const ConsoleCase& on = consoleNamed(console);
        constexpr quint32 end = 16 * 512;
        // Stopped at several moments of the late reply: 300 ms into it, and later.
        for (const double stopAfterMs : {300.0, 700.0, 1200.0}) {
            WireRecordingBox box(QStringList{"--think", "20"} + flags);
            QFile::remove(output());
            std::atomic<bool> stop{false};
            // Five requests answered; the sixth is in the console, its reply on the way.
            qsizetype answeredAtTheStop = -1;
            box.afterRequests(5, stopAfterMs, [&] {
                if (killed)
                    box.killTheProgram();
                else
                    stop = true;
                answeredAtTheStop = box.requests().size();
            });
            const VirtualRun first = runVirtually(box, output(), end, optionsOn(on, 512), &stop);
            QVERIFY(first.report.outcome != DumpOutcome::Completed);
            if (!killed)
                QCOMPARE(first.report.outcome, DumpOutcome::Cancelled);
            QCOMPARE(answeredAtTheStop, qsizetype(5)); // the late reply was still owed
            QVERIFY(!box.isOpen());
            // The program ends and the next one starts a moment later.
            box.sleepFor(std::chrono::milliseconds(100));
            box.openAgain();
            QFile::remove(output());
            DumpOptions options;
            options.verify = verify;
            const VirtualRun fresh = runVirtually(box, output(), end, optionsOn(on, 512, options));
            judgeVirtual(QStringLiteral("%1 (stopped %2 ms after the 5th reply)")
                             .arg(QTest::currentDataTag())
                             .arg(stopAfterMs),
                         fresh, output(), false, QString(), end);
            const QString problem = requestsProblem(on, box.sent(), end);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
    }

    // A run killed while the console still has its requests queued (late replies make the
    // tool ask again), then --resume: the file is identical.
    void virtualKilledRunThenResume_data() {
        QTest::addColumn<QString>("console");
        for (const ConsoleCase& console : everyConsole())
            QTest::newRow(qPrintable(console.name.isEmpty() ? QStringLiteral("400") : console.name))
                << console.name;
    }
    void virtualKilledRunThenResume() {
        QFETCH(QString, console);
        const ConsoleCase& on = consoleNamed(console);
        constexpr quint32 end = 16 * 512;
        const QStringList flags = on.flags +
                                  QStringList{"--think",     "5",   "--think-jitter", "35",
                                              "--slow-rate", "0.3", "--slow-ms",      "1000-1400"} +
                                  (on.dialect ? QStringList{} : QStringList{"--blank-header"});
        for (int attempt = 0; attempt < 12; ++attempt) {
            WireRecordingBox box(QStringList{"--seed", QString::number(11 + attempt % 3)} + flags);
            QFile::remove(output());
            const double killAtMs = 1500 + 350 * attempt;
            bool firstRunOver = false;
            box.at(killAtMs, [&] {
                if (!firstRunOver)
                    box.killTheProgram();
            });
            const VirtualRun first = runVirtually(box, output(), end, optionsOn(on, 512));
            firstRunOver = true;
            if (first.report.outcome == DumpOutcome::Completed)
                continue; // done before the kill came: nothing to resume
            box.sleepFor(std::chrono::milliseconds(100));
            box.openAgain();
            DumpOptions options;
            options.resume = true;
            options.stallTimeoutMs = 30000;
            const VirtualRun resumed =
                runVirtually(box, output(), end, optionsOn(on, 512, options));
            judgeVirtual(onConsole(on.name, QStringLiteral("killed after %1 ms (seed %2), then "
                                                           "--resume")
                                                .arg(killAtMs)
                                                .arg(11 + attempt % 3)),
                         resumed, output(),
                         // A run killed before it kept a block leaves nothing to resume.
                         first.report.bytesWritten == 0, QString(), end);
            const QString problem = requestsProblem(on, box.sent(), end);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
    }

    // kill -9 leaves the console's queue as it was and no chance to read the line away: only a
    // process can be killed so.
    void e2eKilledRunThenAFreshRun_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QStringList>("fresh");
        const QStringList late{"--late-at", "6", "--late-ms", "1400"};
        QTest::newRow("kill -9 during a reply 1.4 s late, then a fresh run")
            << late + QStringList{"--blank-header"} << QStringList{};
        QTest::newRow("kill -9 during a reply 1.4 s late, then a fresh --verify run")
            << late + QStringList{"--blank-header"} << QStringList{"--verify"};
        QTest::newRow("kill -9, first line shows the newest request, then a fresh run")
            << late + QStringList{"--header-newest"} << QStringList{};
    }
    void e2eKilledRunThenAFreshRun() {
        QFETCH(QStringList, flags);
        QFETCH(QStringList, fresh);
        constexpr quint32 end = 16 * 512;
        BoxProcess box(QStringList{"--think", "20"} + flags);
        QVERIFY(box.isRunning());
        QCOMPARE(stopDumperDuringAReply(box, end, output(), SIGKILL), 128 + SIGKILL);
        const Run run = runDumper(box.device(), QStringList{"-o", output()} + fresh, 0, end);
        judge(QStringLiteral("e2e: ") + QString::fromUtf8(QTest::currentDataTag()), run, output(),
              false, QString(), end);
    }

    // Ctrl-C through the program: it exits 130, and the fresh run after it is identical.
    void e2eInterruptedRunThenAFreshRun() {
        constexpr quint32 end = 16 * 512;
        BoxProcess box({"--think", "20", "--late-at", "6", "--late-ms", "1400", "--blank-header"});
        QVERIFY(box.isRunning());
        QCOMPARE(stopDumperDuringAReply(box, end, output(), SIGINT),
                 DumpCommandLine::ExitInterrupted);
        const Run run = runDumper(box.device(), {"-o", output()}, 0, end);
        judge(QStringLiteral("e2e: Ctrl-C during a reply 1.4 s late, then a fresh run"), run,
              output(), false, QString(), end);
    }

    // --resume proves more than the last block: a file with a wrong block in the middle, or
    // one shifted by a block that ends in erased memory (whose last block is right by chance),
    // is refused and left as it was.
    void virtualResumeRefusesAWrongFile_data() {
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
        // Between the blocks spread over a long file, where a stopped run's last blocks were
        // taken without a proof.
        const QByteArray longMemory = BoxProcess::pattern(0, 64 * 512);
        QByteArray tail = longMemory;
        tail.replace(61 * 512, 512, longMemory.mid(60 * 512, 512));
        QTest::newRow("the third block from the end holds its neighbour's bytes")
            << QByteArray() << tail << "0x7A00";
    }
    void virtualResumeRefusesAWrongFile() {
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
        for (const QStringList& console :
             {QStringList{}, QStringList{"--think", "5", "--think-jitter", "35", "--blank-header"},
              QStringList{"--answer-twice-rate", "0.3", "--echo"}}) {
            SimulatedBox box(flags + console);
            {
                QFile out(output());
                QVERIFY(out.open(QIODevice::WriteOnly));
                out.write(file);
            }
            DumpOptions options;
            options.resume = true;
            const VirtualRun run = runVirtually(box, output(), 64 * 512, options);
            const QString message = RunEnding::Reason(run.report, output());
            table.append({QStringLiteral("virtual: %1 %2--resume")
                              .arg(QString::fromUtf8(QTest::currentDataTag()),
                                   console.isEmpty() ? QString() : console.join(' ') + ' '),
                          QStringLiteral("refused"), QStringLiteral("refused: ") + message, 0,
                          file.size(), run.ms});
            QVERIFY2(run.report.outcome != DumpOutcome::Completed, qPrintable(message));
            QVERIFY2(message.contains("does not match the box at 0x") && message.contains(address),
                     qPrintable(message));
            QCOMPARE(bytesOf(output()), file);
        }
    }

    // The probe says yes exactly when a dump of that console keeps its blocks.
    void virtualProbeAgreesWithTheDump_data() {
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
        // On the virtual clock a seed makes the same faults every time. Where noise spoils every
        // reply, neither keeps a block; where it spoils a few, both do. (A fault that spoils
        // most replies but not all, as a stray LF in every reply does, is not in the table: a
        // dump asks until one gets through, the probe three times.)
        QTest::newRow("noise in every reply") << QStringList{"--noise-rate", "0.01"};
        QTest::newRow("noise now and then") << QStringList{"--noise-rate", "0.0003"};
        QTest::newRow("an echo") << QStringList{"--echo"};
        QTest::newRow("silent") << QStringList{"--silent"};
        QTest::newRow("chatter every 80 ms") << QStringList{"--chatter-ms", "80"};
        QTest::newRow("first line shows the newest request") << QStringList{"--header-newest"};
        QTest::newRow("deaf while sending") << QStringList{"--deaf-while-sending"};
    }
    void virtualProbeAgreesWithTheDump() {
        QFETCH(QStringList, flags);
        constexpr quint32 end = 8 * 512;
        SimulatedBox probed(flags);
        const std::atomic<bool> stop{false};
        Probe::Finding finding;
        try {
            finding = Probe::AskForOneBlock(probed, probed, stop, 0);
        } catch (const std::exception& error) {
            finding.report = QString::fromUtf8(error.what()); // as the program says it, refused
        }
        SimulatedBox dumped(flags);
        DumpOptions options;
        options.stallTimeoutMs = 30000;
        const VirtualRun dump = runVirtually(dumped, output(), end, options);
        const bool identical = dump.report.outcome == DumpOutcome::Completed &&
                               bytesOf(output()) == BoxProcess::pattern(0, end);
        QVERIFY2(finding.accepted == identical,
                 qPrintable(QStringLiteral("probe %1, dump %2: %3\n%4")
                                .arg(finding.accepted ? "accepts" : "refuses")
                                .arg(identical ? "identical" : "not identical")
                                .arg(RunEnding::Reason(dump.report, output()), finding.report)));
        if (dump.report.outcome == DumpOutcome::Completed)
            QCOMPARE(bytesOf(output()), BoxProcess::pattern(0, end));
    }

    // The probe through the program: its exit code says yes and no.
    void e2eProbeAgreesWithTheDump_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::newRow("usb") << QStringList{"--line", "usb"};
        QTest::newRow("silent") << QStringList{"--silent"};
    }
    void e2eProbeAgreesWithTheDump() {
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
        QCOMPARE(probe.exitCode == 0 ? 0 : DumpCommandLine::ExitFailure, probe.exitCode);
    }

    // A run killed while the console still has its requests queued (late replies make the
    // tool ask again), then --resume: the file is identical.
    void e2eKilledRunThenResume() {
        constexpr quint32 end = 16 * 512;
        const QStringList flags{"--think",   "5",           "--think-jitter",
                                "35",        "--slow-rate", "0.3",
                                "--slow-ms", "1000-1400",   "--blank-header"};
        for (int attempt = 0; attempt < 3; ++attempt) {
            BoxProcess box(QStringList{"--seed", QString::number(11 + attempt)} + flags);
            QVERIFY(box.isRunning());
            QFile::remove(output());
            QProcess first;
            startDumper(first, box.device(), end, output());
            QVERIFY(first.waitForStarted());
            QTest::qWait(1500 + 700 * attempt);
            first.kill(); // no chance to drain the line or finish a block
            first.waitForFinished();
            const Run resumed = runDumper(
                box.device(), {"-o", output(), "--resume", "--stall-timeout", "30"}, 0, end);
            judge(
                QStringLiteral("e2e: killed after %1 ms, then --resume").arg(1500 + 700 * attempt),
                resumed, output(), false, QString(), end);
        }
    }

    void e2eFullDisk() {
        BoxProcess box;
        const Run run = runDumper(box.device(), {"-o", output()}, 8 * 512 + 100);
        judge("e2e: file-size limit (full disk)", run, output(), true, "File too large");
        QCOMPARE(QFileInfo(output()).size(), 8 * 512);
    }

    void e2eUnwritableFolder() {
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
        judge("e2e: output folder not writable", run, path, true, path);
    }

    void e2eSymlinksAreReplacedNotFollowed() {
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
        judge("e2e: output and Log.txt are symlinks",
              runDumper(box.device(), {"-o", output(), "--log-txt"}), output(), false);
        QCOMPARE(bytesOf(target), QByteArray("untouched"));
        QCOMPARE(bytesOf(logTarget), QByteArray("untouched"));
        QVERIFY(!QFileInfo(dir.filePath("Log.txt")).isSymLink());
    }

    void e2ePortHeldByAnotherProgram() {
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
        judge("e2e: port held by another program", runDumper(box.device(), {"-o", output()}),
              output(), true, "COM1");
        holder.terminate();
        QVERIFY(holder.waitForFinished(5000));
        QCOMPARE(holder.exitCode(), 128 + SIGTERM);
    }

    // Noise and dropped characters together can forge a reply of the right length with a wrong
    // byte that no rule of the exchange can see; reading every block twice still gets it right.
    void virtualForgedRepliesAndVerify() {
        const QStringList flags{"--noise-rate", "0.0004", "--drop-rate", "0.0004"};
        const QByteArray memory = BoxProcess::pattern(0, End);
        for (const int seed : {21, 22, 23, 24}) {
            const QStringList seeded = flags + QStringList{"--seed", QString::number(seed)};
            SimulatedBox plainBox(seeded);
            QFile::remove(output());
            DumpOptions options;
            options.stallTimeoutMs = 20000;
            const VirtualRun plain = runVirtually(plainBox, output(), End, options);
            const QByteArray plainBytes = bytesOf(output());
            qint64 wrong = 0;
            for (qsizetype i = 0; i < qMin(plainBytes.size(), memory.size()); ++i)
                wrong += plainBytes[i] != memory[i];
            table.append({QStringLiteral("virtual: noise+drop (seed %1), plain (forgery possible)")
                              .arg(seed),
                          QStringLiteral("wrong bytes possible"),
                          QStringLiteral("%1, %2 wrong bytes")
                              .arg(plain.report.outcome == DumpOutcome::Completed
                                       ? QStringLiteral("completed")
                                       : RunEnding::Reason(plain.report, output()))
                              .arg(wrong),
                          plainBytes.size() - wrong, plainBytes.size(), plain.ms});
            // What a plain dump cannot see is a forged byte here and there: the run completes
            // with every block in its place, never a block shifted (hundreds of bytes).
            QCOMPARE(plain.report.outcome, DumpOutcome::Completed);
            QCOMPARE(plainBytes.size(), memory.size());
            QVERIFY2(wrong <= 16, qPrintable(QString::number(wrong)));

            SimulatedBox verifyBox(seeded);
            QFile::remove(output());
            options.verify = true;
            judgeVirtual(QStringLiteral("noise+drop (seed %1) with --verify").arg(seed),
                         runVirtually(verifyBox, output(), End, options), output(), false);
        }
    }

    // --verify through the program and a real terminal.
    void e2eForgedRepliesAndVerify() {
        BoxProcess verifyBox({"--noise-rate", "0.0004", "--drop-rate", "0.0004", "--seed", "21"});
        const Run verified =
            runDumper(verifyBox.device(), {"-o", output(), "--verify", "--stall-timeout", "20"});
        judge("e2e: noise+drop with --verify", verified, output(), false);
    }

    // A reply sent twice, or a request answered twice, where each block differs from its
    // neighbour in a byte or a few: a reply taken for the next request is nearly right, and
    // only the proof of the step can tell. With the address hidden and shown, plain and
    // --verify.
    void virtualRepliesTwiceOnNearlyAlikeMemory_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<int>("blocks");
        QList<std::tuple<QString, QStringList, int>> rows;
        // A console that thinks 20 ms: time enough for a second answer to meet the next request.
        for (const char* kind : {"counter", "index-records", "erased-sequence"}) {
            const QString k = QString::fromLatin1(kind);
            const QStringList memory{"--memory", kind, "--think", "20"};
            rows.append(
                {k + ", one reply sent twice", memory + QStringList{"--twice-at", "10"}, 32});
            rows.append({k + ", one request answered twice",
                         memory + QStringList{"--answer-twice-at", "10"}, 32});
            rows.append({k + ", replies sent twice now and then",
                         memory + QStringList{"--twice-rate", "0.1", "--seed", "3"}, 32});
            rows.append({k + ", requests answered twice now and then, thinks 5-40 ms",
                         QStringList{"--memory", kind, "--answer-twice-rate", "0.1", "--think", "5",
                                     "--think-jitter", "35", "--seed", "4"},
                         32});
            rows.append({k + ", one request answered twice, thinks 1 ms",
                         QStringList{"--memory", kind, "--answer-twice-at", "10"}, 32});
        }
        for (const char* kind : {"near3", "near8"}) {
            const QString k = QString::fromLatin1(kind);
            const QStringList memory{"--memory", kind, "--think", "20"};
            rows.append({k + ", one request answered twice",
                         memory + QStringList{"--answer-twice-at", "10"}, 96});
            rows.append(
                {k + ", one reply sent twice", memory + QStringList{"--twice-at", "40"}, 96});
        }
        const QStringList flash{"--memory", "flash-layout", "--think", "20"};
        rows.append({"flash layout, one request answered twice in the marked blocks",
                     flash + QStringList{"--answer-twice-at", "30"}, 160});
        rows.append({"flash layout, one reply sent twice at the end of the erased blocks",
                     flash + QStringList{"--twice-at", "137"}, 160});
        rows.append({"flash layout, requests answered twice now and then",
                     flash + QStringList{"--answer-twice-rate", "0.05", "--seed", "5"}, 160});
        // A console that does not hear what comes while it sends loses the request after a
        // second answer: the stream, shifted by the copy, is in step again, and the block kept
        // between (the first after a run of erased blocks, with a run's bytes) is wrong though
        // every later proof passes.
        rows.append({"flash layout, deaf while it sends, requests answered twice now and then",
                     QStringList{"--memory", "flash-layout", "--think", "5", "--deaf-while-sending",
                                 "--answer-twice-rate", "0.1", "--seed", "2"},
                     96});
        for (const ConsoleCase& console : everyConsole())
            for (const auto& [name, flags, blocks] : rows)
                QTest::newRow(qPrintable(onConsole(console.name, name)))
                    << console.name << console.flags + flags << blocks;
    }
    void virtualRepliesTwiceOnNearlyAlikeMemory() {
        QFETCH(QString, console);
        QFETCH(QStringList, flags);
        QFETCH(int, blocks);
        const ConsoleCase& on = consoleNamed(console);
        for (const QStringList& header : firstLinesOf(on, {AddressHidden, AddressShown}))
            for (const DumpMode& mode : PlainAndVerify)
                dumpVirtually(QString::fromUtf8(QTest::currentDataTag()), flags + header,
                              quint32(blocks) * 512, mode, true, output(), on);
    }

    // The copy of a reply comes 80 or 900 ms after it, after the quiet that follows a proof:
    // to a tool that no longer waits for it, it looks like the next block's reply, nearly
    // right. With the address hidden, shown and in a first line the tool does not read.
    void virtualACopyAfterAGap_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<QStringList>("flags");
        const QStringList counter{"--memory", "counter", "--think", "20"};
        for (const ConsoleCase& console : everyConsole())
            for (const char* gap : {"80", "900"}) {
                const QString ms = QString::fromLatin1(gap);
                QTest::newRow(
                    qPrintable(onConsole(console.name, "a reply sent again " + ms + " ms later")))
                    << console.name
                    << console.flags + counter + QStringList{"--twice-gap-ms", gap, "--twice-at"};
                QTest::newRow(qPrintable(
                    onConsole(console.name, "a request answered again " + ms + " ms later")))
                    << console.name
                    << console.flags + counter +
                           QStringList{"--twice-gap-ms", gap, "--answer-twice-at"};
            }
    }
    void virtualACopyAfterAGap() {
        QFETCH(QString, console);
        QFETCH(QStringList, flags);
        const ConsoleCase& on = consoleNamed(console);
        // Requests around the first proofs of a fresh run and a block in the middle.
        for (const char* at : {"4", "5", "6", "7", "8", "12"})
            for (const QStringList& header :
                 firstLinesOf(on, {AddressHidden, AddressUnread, AddressShown}))
                for (const DumpMode& mode : PlainAndVerify)
                    dumpVirtually(QString::fromUtf8(QTest::currentDataTag()),
                                  flags + QStringList{at} + header, 32 * 512, mode, true, output(),
                                  on);
    }

    // Replies sent twice now and then, their copies late; and a --resume whose check's answer
    // is sent twice, late or not.
    void virtualCopiesNowAndThenAndResume_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<int>("keptBlocks");
        const QStringList counter{"--memory", "counter", "--think", "20"};
        QList<std::tuple<QString, QStringList, int>> rows;
        for (const char* seed : {"1", "2", "3"})
            rows.append({QStringLiteral("3 %% of replies sent again 80 ms later (seed %1)")
                             .arg(seed)
                             .replace("%%", "%"),
                         counter + QStringList{"--twice-rate", "0.03", "--twice-gap-ms", "80",
                                               "--seed", seed},
                         0});
        // A resume from 8 blocks checks the last kept block, blocks spread over the file and
        // the first: a copy of any of their answers.
        for (const char* at : {"1", "2", "4", "6", "8", "10"}) {
            const QString request = QString::fromLatin1(at);
            rows.append({"--resume, request " + request + "'s answer sent twice",
                         counter + QStringList{"--twice-at", at}, 8});
            rows.append({"--resume, request " + request + "'s answer sent again 80 ms later",
                         counter + QStringList{"--twice-at", at, "--twice-gap-ms", "80"}, 8});
            rows.append({"--resume, request " + request + "'s answer sent again 900 ms later",
                         counter + QStringList{"--twice-at", at, "--twice-gap-ms", "900"}, 8});
            rows.append({"--resume, request " + request + " answered twice",
                         counter + QStringList{"--answer-twice-at", at}, 8});
        }
        for (const ConsoleCase& console : everyConsole())
            for (const auto& [name, flags, keptBlocks] : rows)
                QTest::newRow(qPrintable(onConsole(console.name, name)))
                    << console.name << console.flags + flags << keptBlocks;
    }
    void virtualCopiesNowAndThenAndResume() {
        QFETCH(QString, console);
        QFETCH(QStringList, flags);
        QFETCH(int, keptBlocks);
        const ConsoleCase& on = consoleNamed(console);
        const QList<DumpMode> modes =
            keptBlocks > 0 ? QList<DumpMode>{{QStringLiteral("--resume"), keptBlocks}}
                           : PlainAndVerify;
        for (const QStringList& header :
             firstLinesOf(on, {AddressHidden, AddressUnread, AddressShown}))
            for (const DumpMode& mode : modes)
                dumpVirtually(QString::fromUtf8(QTest::currentDataTag()), flags + header, 32 * 512,
                              mode, true, output(), on);
    }

    // A run stopped (Ctrl-C) or killed (kill -9) while the console owes it a reply 1.2 to
    // 2.6 s late, on memory whose neighbours are a byte apart; then a fresh run, the same with
    // --verify, or --resume: the owed reply must not become the next run's first block.
    void virtualStoppedDuringALateReplyOnNearlyAlikeMemory_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<bool>("killed");
        QTest::addColumn<QString>("next");
        for (const ConsoleCase& console : everyConsole())
            for (const bool killed : {false, true})
                for (const QString& next :
                     {QString(), QStringLiteral("--verify"), QStringLiteral("--resume")})
                    for (const QStringList& header :
                         firstLinesOf(console, {AddressHidden, AddressShown})) {
                        const QString row =
                            QStringLiteral("%1, address %2, then %3")
                                .arg(killed ? "kill -9" : "Ctrl-C",
                                     header.isEmpty() ? "shown" : "hidden",
                                     next.isEmpty() ? QStringLiteral("the same command again")
                                                    : next);
                        QTest::newRow(qPrintable(onConsole(console.name, row)))
                            << console.name << console.flags + header << killed << next;
                    }
    }
    void virtualStoppedDuringALateReplyOnNearlyAlikeMemory() {
        QFETCH(QString, console);
        QFETCH(QStringList, flags);
        QFETCH(bool, killed);
        QFETCH(QString, next);
        const ConsoleCase& on = consoleNamed(console);
        constexpr quint32 end = 16 * 512;
        // The late reply is owed to several requests of the first run, for 1.2 to 2.6 s, and
        // the stop comes early in it or just before it.
        for (const int lateAt : {3, 5, 6, 7})
            for (const int lateMs : {1200, 2000, 2600})
                for (const double stopAfterMs : {300.0, lateMs - 200.0}) {
                    const QStringList played = QStringList{"--memory",  "counter",
                                                           "--think",   "20",
                                                           "--late-at", QString::number(lateAt),
                                                           "--late-ms", QString::number(lateMs)} +
                                               flags;
                    stopThenRunAgain(played, killed, DumpMode{next}, lateAt - 1, stopAfterMs, end,
                                     output(), on);
                }
    }

    // Consoles no dump can agree with: every reply carries the block asked before it under a
    // first line naming the one asked, or memory changes between reads. The run must end, with
    // the blocks it could prove or a clear failure, and never run on past its stall bound.
    void virtualStreamsThatNeverAgree_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<QStringList>("flags");
        addRowsOnEveryConsole({
            {"every reply the block asked before, address shown", {"--answer-previous"}},
            {"every reply the block asked before, address hidden",
             {"--answer-previous", "--blank-header"}},
            {"every reply the block asked before, nearly alike memory, thinks 20 ms",
             {"--answer-previous", "--memory", "counter", "--think", "20"}},
            {"a region that changes on every read", {"--volatile", "1000-1400"}},
            {"a region that changes on every read, address hidden",
             {"--volatile", "1000-1400", "--blank-header"}},
            {"a counter region in nearly alike memory, thinks 20 ms",
             {"--volatile", "1000-1010", "--memory", "counter", "--think", "20"}},
            {"all of it changes on every read", {"--volatile", "0-3000"}},
        });
    }
    void virtualStreamsThatNeverAgree() {
        QFETCH(QString, console);
        QFETCH(QStringList, flags);
        for (const DumpMode& mode : PlainAndVerify + QList<DumpMode>{{"--resume", 12}})
            dumpVirtually(QString::fromUtf8(QTest::currentDataTag()), flags, 24 * 512, mode, true,
                          output(), consoleNamed(console));
    }

    // md.l told no byte order, on memory whose ASCII column shows no printable byte (erased
    // flash but for a sequence byte) and on memory that shows some: identical, or a failure
    // that names the byte order; never the words turned round.
    void virtualByteOrderIsNeverGuessed_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<bool>("learnable");
        for (const ConsoleCase& console : byteOrderLearnt()) {
            QTest::newRow(qPrintable(onConsole(console.name, "erased flash")))
                << console.name << console.flags + QStringList{"--memory", "erased-sequence"}
                << false;
            QTest::newRow(qPrintable(onConsole(console.name, "records alike but for an index")))
                << console.name << console.flags + QStringList{"--memory", "index-records"} << true;
        }
    }
    void virtualByteOrderIsNeverGuessed() {
        QFETCH(QString, console);
        QFETCH(QStringList, flags);
        QFETCH(bool, learnable);
        const ConsoleCase& on = consoleNamed(console);
        constexpr quint32 end = 24 * 512;
        for (const DumpMode& mode : PlainAndVerify) {
            WireRecordingBox box(flags);
            QFile::remove(output());
            DumpOptions options = optionsOn(on, 512, mode.options());
            options.stallTimeoutMs = 6000;
            const qint64 boundMs = boundFor(flags, end, options.stallTimeoutMs);
            const VirtualRun run = runVirtuallyWithin(box, output(), end, options, boundMs);
            const Ending ending = endingOf(run, output(), false);
            judgeAgainst(QStringLiteral("virtual: ") +
                             rowName(QTest::currentDataTag(), flags, mode),
                         ending, output(), truthOf(flags, end), !learnable, boundMs);
            QVERIFY2(ending.completed || ending.message.contains("byte order"),
                     qPrintable(ending.message));
        }
    }

    // Consoles a dump must get through: one that echoes and thinks 60 ms or more, one that
    // pauses inside its reply. They are identical, plain and with --verify.
    void virtualSlowConsolesAreDumped_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<QStringList>("flags");
        addRowsOnEveryConsole({
            {"echo, thinks 60 ms", {"--echo", "--think", "60"}},
            {"echo, thinks 150 ms", {"--echo", "--think", "150"}},
            {"echo, thinks 60 ms, paced", {"--echo", "--think", "60", "--line", "paced"}},
            {"a 60 ms pause after 1000 characters", {"--pause-after", "1000", "--pause-ms", "60"}},
            {"a 300 ms pause after 900 characters", {"--pause-after", "900", "--pause-ms", "300"}},
            {"a 60 ms pause after 1000 characters, address hidden, paced",
             {"--pause-after", "1000", "--pause-ms", "60", "--blank-header", "--line", "paced"}},
        });
    }
    void virtualSlowConsolesAreDumped() {
        QFETCH(QString, console);
        QFETCH(QStringList, flags);
        for (const DumpMode& mode : PlainAndVerify)
            dumpVirtually(QString::fromUtf8(QTest::currentDataTag()), flags, 24 * 512, mode, false,
                          output(), consoleNamed(console));
    }

    // A few of the consoles above through the program and a real terminal.
    void e2eConsolesThatFoolTheDump_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("mayFail");
        QTest::addColumn<int>("keptBlocks"); // for --resume
        // Consoles that think 20 ms, time enough for a second answer to meet the next request.
        QTest::newRow("counter memory, one request answered twice, address hidden")
            << QStringList{"--memory",          "counter", "--think",       "20",
                           "--answer-twice-at", "10",      "--blank-header"}
            << QString() << true << 0;
        QTest::newRow("index records, one reply sent twice, address shown, --verify")
            << QStringList{"--memory", "index-records", "--think", "20", "--twice-at", "10"}
            << "--verify" << true << 0;
        QTest::newRow("counter memory, a copy 80 ms later, a first line not read")
            << QStringList{"--memory",       "counter", "--think",       "20",    "--twice-at", "6",
                           "--twice-gap-ms", "80",      "--header-text", "0x%08X"}
            << QString() << true << 0;
        QTest::newRow("counter memory, a copy 80 ms later, address hidden, --verify")
            << QStringList{"--memory",       "counter", "--think",       "20", "--twice-at", "6",
                           "--twice-gap-ms", "80",      "--blank-header"}
            << "--verify" << true << 0;
        QTest::newRow("every reply the block asked before")
            << QStringList{"--answer-previous"} << QString() << true << 0;
        QTest::newRow("a region that changes on every read, --verify")
            << QStringList{"--volatile", "1000-1400"} << "--verify" << true << 0;
        QTest::newRow("echo, thinks 60 ms")
            << QStringList{"--echo", "--think", "60"} << QString() << false << 0;
        QTest::newRow("a 300 ms pause after 900 characters")
            << QStringList{"--pause-after", "900", "--pause-ms", "300"} << QString() << false << 0;
        QTest::newRow("a 60 ms pause after 1000 characters, --verify")
            << QStringList{"--pause-after", "1000", "--pause-ms", "60"} << "--verify" << false << 0;
        QTest::newRow("counter memory, --resume whose check's answer comes again 80 ms later")
            << QStringList{"--memory",       "counter", "--think",       "20", "--twice-at", "8",
                           "--twice-gap-ms", "80",      "--blank-header"}
            << "--resume" << true << 8;
    }
    void e2eConsolesThatFoolTheDump() {
        QFETCH(QStringList, flags);
        QFETCH(QString, mode);
        QFETCH(bool, mayFail);
        QFETCH(int, keptBlocks);
        dumpThroughTheProgram(QString::fromUtf8(QTest::currentDataTag()), flags, 32 * 512,
                              DumpMode{mode, keptBlocks}, mayFail, output());
    }

    // kill -9 or Ctrl-C through the program while the console owes a reply 2.6 s late, on
    // memory whose neighbours are a byte apart; then the same command again, or --resume.
    void e2eStoppedDuringALateReplyOnNearlyAlikeMemory_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("next");
        QTest::newRow("kill -9, address shown, then the same command again")
            << AddressShown << int(SIGKILL) << QString();
        QTest::newRow("kill -9, address hidden, then --verify")
            << AddressHidden << int(SIGKILL) << "--verify";
        QTest::newRow("Ctrl-C, address hidden, then --resume")
            << AddressHidden << int(SIGINT) << "--resume";
    }
    void e2eStoppedDuringALateReplyOnNearlyAlikeMemory() {
        QFETCH(QStringList, flags);
        QFETCH(int, signal);
        QFETCH(QString, next);
        constexpr quint32 end = 16 * 512;
        // The fifth request's reply is owed 2.6 s: four answered, then 300 ms into the fifth.
        const QStringList console = QStringList{"--memory",  "counter", "--think",   "20",
                                                "--late-at", "5",       "--late-ms", "2600"} +
                                    flags;
        BoxProcess box(console);
        QVERIFY2(box.isRunning(), qPrintable(box.error()));
        QFile::remove(output());
        const int stopped = stopDumperDuringAReply(box, end, output(), signal, 4);
        QCOMPARE(stopped, signal == SIGINT ? DumpCommandLine::ExitInterrupted : 128 + signal);
        const DumpMode mode{next};
        if (!mode.options().resume)
            QFile::remove(output());
        const qint64 boundMs = boundFor(console, end, 6000) + 5000;
        const Run run = runDumper(box.device(), QStringList{"-o", output()} + mode.arguments(), 0,
                                  end, int(boundMs));
        judgeAgainst(QStringLiteral("e2e: ") + QString::fromUtf8(QTest::currentDataTag()),
                     endingOf(run), output(), truthOf(console, end), true, boundMs);
    }
};

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
