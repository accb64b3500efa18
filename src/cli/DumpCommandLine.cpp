#include "DumpCommandLine.h"

#include "MemoryRead.h"
#include "OutputFile.h"
#include "PortControl.h"
#include "PortTable.h"
#include "TAfComPort.h"

#include <cmath>
#include <QCoreApplication>

namespace DumpCommandLine {
namespace {

constexpr qint64 HighestEnd = 0x1000000;

QString rangeText(qint64 address) {
    return QStringLiteral("0x") + QString::number(address, 16).toUpper();
}

QString formatSeconds(double seconds) {
    return FormatDuration(qint64(seconds * 1000));
}

// Draws the progress of a run on the terminal, or as plain lines for logs and pipes.
class TerminalView : public DumpView {
public:
    TerminalView(std::FILE* err, bool terminal, bool quiet)
        : m_err(err), m_terminal(terminal), m_quiet(quiet) {
        SetUpComPort(m_port);
    }
    ~TerminalView() override { finishLine(); }

    TAfComPort& port() { return m_port; }
    void setStatusText(const QString&) override {}
    void setProgressRange(int, int) override {}
    void setProgressPosition(int) override {}
    void processEvents() override { QCoreApplication::processEvents(); }
    void passStarted(const Pass& pass) override;
    void finishLine() {
        if (m_lineOpen)
            std::fputc('\n', m_err);
        m_lineOpen = false;
    }

private:
    TAfComPort m_port;
    std::FILE* m_err;
    bool m_terminal;
    bool m_quiet;
    bool m_lineOpen = false;
    int m_lastPercentShown = -1;
};

void TerminalView::passStarted(const Pass& pass) {
    if (m_quiet)
        return;
    const qint64 total = pass.end - pass.start;
    const qint64 done = pass.offset - pass.start;
    const qint64 doneThisRun = pass.offset - pass.runStart;
    const int percent = int(done * 100 / qMax<qint64>(total, 1));
    // From the time of the last accepted block, so that a retried block does not move it.
    const double secondsPerByte =
        doneThisRun > 0 ? pass.elapsedAtLastBlockMs / 1000.0 / double(doneThisRun) : 0.0;
    const double left = double(pass.end - pass.offset) * secondsPerByte;
    const double rate = pass.elapsedMs > 0 ? doneThisRun * 1000.0 / pass.elapsedMs : 0.0;
    const QString leftText = doneThisRun > 0 ? formatSeconds(left) : QStringLiteral("--:--:--");
    if (m_terminal) {
        constexpr int Width = 24;
        const int filled = int(done * Width / qMax<qint64>(total, 1));
        const QString bar =
            QString(filled, QLatin1Char('#')) + QString(Width - filled, QLatin1Char('.'));
        const QString line =
            QStringLiteral("\r[%1] %2%  0x%3  %4 kB  elapsed %5  left %6  %7 B/s  dropped %8 ")
                .arg(bar)
                .arg(percent, 3)
                .arg(QString::number(pass.offset, 16).toUpper(), 7, QLatin1Char('0'))
                .arg(done / 1024)
                .arg(formatSeconds(pass.elapsedMs / 1000.0), leftText)
                .arg(qRound(rate))
                .arg(pass.droppedReplies);
        std::fputs(line.toLocal8Bit().constData(), m_err);
        std::fflush(m_err);
        m_lineOpen = true;
    } else if (percent / 5 != m_lastPercentShown / 5 || m_lastPercentShown < 0) {
        m_lastPercentShown = percent;
        std::fprintf(m_err, "%3d%%  offset 0x%llX  %lld kB  elapsed %s  left %s  dropped %d\n",
                     percent, static_cast<unsigned long long>(pass.offset),
                     static_cast<long long>(done / 1024),
                     qPrintable(formatSeconds(pass.elapsedMs / 1000.0)), qPrintable(leftText),
                     pass.droppedReplies);
        std::fflush(m_err);
    }
}

void printSummary(std::FILE* out, const Arguments& args, const DumpReport& report) {
    const double seconds = report.elapsedMs / 1000.0;
    const double rate = seconds > 0 ? report.bytesWritten / seconds : 0.0;
    std::fprintf(out, "Wrote %lld bytes to %s in %s", static_cast<long long>(report.bytesWritten),
                 qPrintable(args.output), qPrintable(formatSeconds(seconds)));
    if (report.resumedBytes > 0)
        std::fprintf(out, " (after %lld bytes kept from before)",
                     static_cast<long long>(report.resumedBytes));
    std::fprintf(out, "\nThroughput: %.0f B/s, %.1f%% of the line limit (%.0f B/s)\n", rate,
                 100.0 * rate / LineLimitBytesPerSecond, LineLimitBytesPerSecond);
    std::fprintf(out, "Replies dropped and asked for again: %d\n", report.droppedReplies);
    std::fprintf(out, "SHA-256: %s\n", report.sha256.toHex().constData());
}

} // namespace

QString DefaultOutputName(qint32 start, qint32 end) {
    return rangeText(start) + QLatin1Char('-') + rangeText(end) + QStringLiteral(".bin");
}

namespace {

// Every number of the command line is read here, with its range.
std::optional<qint64> numberIn(const QString& text, int base, qint64 lowest, qint64 highest) {
    QString digits = text;
    if (base == 16 && digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits.remove(0, 2);
    if (digits.isEmpty() || digits.startsWith(QLatin1Char('-')) ||
        digits.startsWith(QLatin1Char('+')))
        return std::nullopt;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, base);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

} // namespace

Parsed Parse(const QStringList& arguments, const std::vector<std::string>& raw) {
    Arguments args;
    const auto pathOf = [&](qsizetype i) {
        if (std::size_t(i) < raw.size())
            return std::filesystem::path(raw[std::size_t(i)]);
        return OutputFile::pathFromText(arguments[i]);
    };

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        const auto value = [&](QString* out) -> bool {
            if (i + 1 >= arguments.size())
                return false;
            *out = arguments[++i];
            return true;
        };
        QString v;
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            args.help = true;
        } else if (arg == QLatin1String("--list-ports")) {
            args.listPorts = true;
        } else if (arg == QLatin1String("--resume")) {
            args.resume = true;
        } else if (arg == QLatin1String("--verify")) {
            args.verify = true;
        } else if (arg == QLatin1String("--log-txt")) {
            args.logTxt = true;
        } else if (arg == QLatin1String("--quiet") || arg == QLatin1String("-q")) {
            args.quiet = true;
        } else if (arg == QLatin1String("--port")) {
            if (!value(&v))
                return {std::nullopt, QStringLiteral("--port needs a port, for example COM1")};
            QString number = v;
            number.remove(QStringLiteral("COM"), Qt::CaseInsensitive);
            const auto port = numberIn(number, 10, PortTable::FirstPort, PortTable::LastPort);
            if (!port)
                return {std::nullopt, QStringLiteral("--port %1: a port is COM1 to COM10").arg(v)};
            args.port = int(*port);
        } else if (arg == QLatin1String("--device")) {
            if (!value(&v) || v.isEmpty())
                return {std::nullopt, QStringLiteral("--device needs the path of a serial device")};
            args.device = v;
        } else if (arg == QLatin1String("--start") || arg == QLatin1String("--end")) {
            if (!value(&v))
                return {std::nullopt,
                        QStringLiteral("%1 needs an address in hexadecimal").arg(arg)};
            const auto address = numberIn(v, 16, 0, HighestEnd);
            if (!address || *address % MemoryRead::BlockSize != 0)
                return {
                    std::nullopt,
                    QStringLiteral("%1 %2: an address is hexadecimal, a multiple of 0x200 up to "
                                   "0x1000000")
                        .arg(arg, v)};
            (arg == QLatin1String("--start") ? args.start : args.end) = qint32(*address);
        } else if (arg == QLatin1String("-o") || arg == QLatin1String("--output")) {
            if (!value(&v) || v.isEmpty())
                return {std::nullopt, QStringLiteral("%1 needs a file name").arg(arg)};
            args.output = v;
            args.outputPath = pathOf(i);
        } else if (arg == QLatin1String("--stall-timeout")) {
            const auto seconds =
                value(&v) ? numberIn(v, 10, 0, LongestStallTimeoutSeconds) : std::nullopt;
            if (!seconds)
                return {std::nullopt, QStringLiteral("--stall-timeout needs a number of seconds "
                                                     "from 0 to %1")
                                          .arg(LongestStallTimeoutSeconds)};
            args.stallTimeoutSeconds = *seconds;
        } else {
            return {std::nullopt, QStringLiteral("%1: unknown argument (see --help)").arg(arg)};
        }
    }
    if (!args.help && !args.listPorts && args.start >= args.end)
        return {std::nullopt, QStringLiteral("--end %1: must be above --start %2")
                                  .arg(rangeText(args.end), rangeText(args.start))};
    if (args.output.isEmpty()) {
        args.output = DefaultOutputName(args.start, args.end);
        args.outputPath = OutputFile::pathFromText(args.output);
    }
    return {args, QString()};
}

QString HelpText() {
    return QStringLiteral(R"(Usage: halvern-dump [options]
Dumps the memory of a set-top box over its serial console into a file.

  --port COMn          the port to use (default COM1); see --list-ports
  --device PATH        use this serial device instead of a port number
  --start ADDRESS      first address, hexadecimal, 0x optional (default 0x0)
  --end ADDRESS        address after the last byte (default 0x100000); both
                       multiples of 0x200, at most 0x1000000
  -o, --output FILE    the dump file (default START-END.bin, as the window names it)
  --resume             go on with an interrupted dump in FILE: once the box is seen to
                       hold its last whole block, its whole blocks are kept and a
                       partial last block is dropped
  --verify             read every block twice and keep it only when both reads agree;
                       this halves the speed
  --stall-timeout SEC  give up when no block was accepted for SEC seconds
                       (default 60; 0 waits for Ctrl-C)
  --log-txt            also make the empty Log.txt beside FILE, as the window does
  -q, --quiet          print nothing but errors
  --list-ports         show the ports and whether they can be opened now
  -h, --help           show this text

Ctrl-C stops after the current block; the blocks read so far stay in the file. A second
Ctrl-C ends the program at once.
Exit codes: 0 done, 1 failed (the message says why), 2 bad arguments, 130 interrupted
(143 by SIGTERM, 129 by SIGHUP).

Examples:
  halvern-dump --port COM1 --start 0 --end 0x1000000 -o box.bin
  halvern-dump --port COM1 --start 0 --end 0x1000000 -o box.bin --resume
  halvern-dump --device /dev/ttyUSB0 --end 0x200000 --verify
)");
}

QString PortListing() {
    QString text;
    const auto entries = PortTable::entries();
    if (entries.isEmpty())
        return QStringLiteral("No serial ports found.\n");
    for (const PortTable::Entry& entry : entries) {
        QString why;
        const bool opens = DeviceCanBeOpened(entry.device, &why);
        QString state =
            opens ? QStringLiteral("can be opened") : QStringLiteral("cannot be opened: ") + why;
        if (!opens && why.contains(QLatin1String("ermission")))
            state += QStringLiteral(" (is the user in the dialout group?)");
        text +=
            QStringLiteral("%1\t%2\t%3\t%4\n")
                .arg(PortTable::displayName(entry.number), entry.device,
                     entry.description.isEmpty() ? QStringLiteral("-") : entry.description, state);
    }
    return text;
}

int Run(const QStringList& arguments, const std::vector<std::string>& raw, std::FILE* out,
        std::FILE* err, bool errIsTerminal, std::atomic<bool>& stop, int (*stopExitCode)()) {
    const Parsed parsed = Parse(arguments, raw);
    if (!parsed.arguments) {
        std::fprintf(err, "halvern-dump: %s\n", qPrintable(parsed.error));
        return ExitUsage;
    }
    const Arguments& args = *parsed.arguments;
    if (args.help) {
        std::fputs(qPrintable(HelpText()), out);
        return ExitSuccess;
    }
    if (args.listPorts) {
        std::fputs(qPrintable(PortListing()), out);
        return ExitSuccess;
    }

    DumpOptions options;
    options.devicePath = args.device;
    options.resume = args.resume;
    options.verify = args.verify;
    options.stallTimeoutMs = args.stallTimeoutSeconds * 1000;
    options.makeLogTxt = args.logTxt;
    options.stop = &stop;
    TerminalView view(err, errIsTerminal, args.quiet);
    DumpReport report;
    try {
        report =
            RunDump(view, view.port(), args.port, args.outputPath, args.start, args.end, options);
    } catch (const std::exception& error) {
        view.finishLine();
        std::fprintf(err, "halvern-dump: %s\n", error.what());
        return ExitFailure;
    }
    view.finishLine();
    switch (report.outcome) {
    case DumpOutcome::Completed:
        if (args.resume && report.bytesWritten == 0 && !args.quiet) {
            std::fprintf(out, "%s already holds the whole range; nothing to do.\n",
                         qPrintable(args.output));
            return ExitSuccess;
        }
        if (!args.quiet)
            printSummary(out, args, report);
        return ExitSuccess;
    case DumpOutcome::Refused:
        std::fprintf(err, "halvern-dump: %s\n", qPrintable(report.reason));
        return ExitFailure;
    case DumpOutcome::TimedOut:
        std::fprintf(err, "halvern-dump: timeout: the box gave no usable reply within 5 seconds\n");
        return ExitFailure;
    case DumpOutcome::Stalled:
        std::fprintf(err, "halvern-dump: %s; %lld bytes are in %s (go on with --resume)\n",
                     qPrintable(report.reason),
                     static_cast<long long>(report.resumedBytes + report.bytesWritten),
                     qPrintable(args.output));
        return ExitFailure;
    case DumpOutcome::Cancelled:
        std::fprintf(err, "halvern-dump: interrupted; %lld bytes are in %s (go on with --resume)\n",
                     static_cast<long long>(report.resumedBytes + report.bytesWritten),
                     qPrintable(args.output));
        return stopExitCode && stopExitCode() != 0 ? stopExitCode() : ExitInterrupted;
    }
    return ExitFailure;
}

} // namespace DumpCommandLine
