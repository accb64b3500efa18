#include "DumpCommandLine.h"

#include "MemoryRead.h"
#include "OutputFile.h"
#include "PortControl.h"
#include "PortTable.h"
#include "SerialDevice.h"
#include "TAfComPort.h"

#include "PortLine.h"
#include "ProbeCommand.h"
#include "Progress.h"
#include "Terminal.h"

#include <cmath>
#include <QCommandLineParser>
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
    void passStarted(const Pass& pass) override {
        m_last = pass;
        m_seen = true;
        draw(pass);
    }
    // The last line of a completed run: the whole range, at 100 %.
    void finished(qint64 elapsedMs) {
        if (m_seen)
            draw(Progress::Finished(m_last, elapsedMs), true);
    }
    void finishLine() {
        if (m_lineOpen)
            std::fputc('\n', m_err);
        m_lineOpen = false;
    }

private:
    void draw(const Pass& pass, bool last = false);

    TAfComPort m_port;
    std::FILE* m_err;
    bool m_terminal;
    bool m_quiet;
    bool m_lineOpen = false;
    int m_lastPercentShown = -1;
    int m_lastLength = 0;
    Pass m_last;
    bool m_seen = false;
};

void TerminalView::draw(const Pass& pass, bool last) {
    if (m_quiet)
        return;
    if (m_terminal) {
        // Asked every time: the terminal may have been resized.
        const QString line = Progress::TerminalLine(pass, Terminal::Columns(m_err));
        const int pad = qMax(0, m_lastLength - int(line.size()));
        m_lastLength = int(line.size());
        std::fputs(("\r" + line + QString(pad, QLatin1Char(' '))).toLocal8Bit().constData(), m_err);
        std::fflush(m_err);
        m_lineOpen = true;
        return;
    }
    const int percent = Progress::Percent(pass);
    if (last || percent / 5 != m_lastPercentShown / 5 || m_lastPercentShown < 0) {
        m_lastPercentShown = percent;
        std::fprintf(m_err, "%s\n", qPrintable(Progress::PlainLine(pass)));
        std::fflush(m_err);
    }
}

void printSummary(std::FILE* out, const Arguments& args, const DumpReport& report) {
    const double seconds = report.elapsedMs / 1000.0;
    const double rate = seconds > 0 ? report.bytesWritten / seconds : 0.0;
    std::fprintf(
        out, "Wrote %lld bytes to %s in %s", static_cast<long long>(report.bytesWritten),
        qPrintable(args.toStandardOutput ? QStringLiteral("standard output") : args.output),
        qPrintable(formatSeconds(seconds)));
    if (report.resumedBytes > 0)
        std::fprintf(out, " (after %lld bytes kept from before)",
                     static_cast<long long>(report.resumedBytes));
    if (rate > LineLimitBytesPerSecond * 1.05)
        std::fprintf(out, "\nThroughput: %.0f B/s; the box was not limited by a serial line\n",
                     rate);
    else
        std::fprintf(out, "\nThroughput: %.0f B/s, %.1f%% of the line limit (%.0f B/s)\n", rate,
                     100.0 * rate / LineLimitBytesPerSecond, LineLimitBytesPerSecond);
    std::fprintf(out, "Replies dropped and asked for again: %d\n", report.droppedReplies);
    if (args.verify)
        std::fprintf(out, "Every block was read twice, and the two reads agreed.\n");
    else if (report.droppedReplies > 0)
        std::fprintf(out, "The line dropped replies: a noisy line can also change a byte without "
                          "changing a reply's length, which no check can see. --verify reads "
                          "every block twice.\n");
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

// The file name of -o or --output as the program got it, byte for byte; the last one given.
std::optional<std::string> rawOutputName(const std::vector<std::string>& raw) {
    std::optional<std::string> name;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::string& arg = raw[i];
        if (arg == "--")
            break;
        if ((arg == "-o" || arg == "--output") && i + 1 < raw.size())
            name = raw[++i];
        else if (arg.rfind("--output=", 0) == 0)
            name = arg.substr(9);
        else if (arg.rfind("-o", 0) == 0 && arg.size() > 2 && arg[1] == 'o')
            name = arg.substr(2);
    }
    return name;
}

} // namespace

Parsed Parse(const QStringList& arguments, const std::vector<std::string>& raw) {
    Arguments args;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    using Names = QStringList;
    const QCommandLineOption help(Names{"h", "help"}), version("version"), listPorts("list-ports"),
        probe("probe"), resume("resume"), verify("verify"), logTxt("log-txt"),
        quiet(Names{"q", "quiet"}), port("port", {}, "port"), device("device", {}, "path"),
        start("start", {}, "address"), end("end", {}, "address"),
        output(Names{"o", "output"}, {}, "file"), stall("stall-timeout", {}, "seconds");
    parser.addOptions({help, version, listPorts, probe, resume, verify, logTxt, quiet, port, device,
                       start, end, output, stall});
    if (!parser.parse(QStringList{QStringLiteral("halvern-dump")} + arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().first();
            return {std::nullopt, QStringLiteral("%1%2: unknown argument (see --help)")
                                      .arg(name.size() == 1 ? "-" : "--", name)};
        }
        return {std::nullopt, parser.errorText()};
    }
    if (!parser.positionalArguments().isEmpty())
        return {std::nullopt, QStringLiteral("%1: unknown argument (see --help)")
                                  .arg(parser.positionalArguments().first())};
    args.help = parser.isSet(help);
    args.version = parser.isSet(version);
    args.listPorts = parser.isSet(listPorts);
    args.probe = parser.isSet(probe);
    args.resume = parser.isSet(resume);
    args.verify = parser.isSet(verify);
    args.logTxt = parser.isSet(logTxt);
    args.quiet = parser.isSet(quiet);
    if (parser.isSet(port)) {
        const QString v = parser.value(port);
        QString number = v;
        number.remove(QStringLiteral("COM"), Qt::CaseInsensitive);
        const auto n = numberIn(number, 10, PortTable::FirstPort, PortTable::LastPort);
        if (!n)
            return {std::nullopt, QStringLiteral("--port %1: a port is COM1 to COM10").arg(v)};
        args.port = int(*n);
    }
    if (parser.isSet(device)) {
        args.device = parser.value(device);
        if (args.device.isEmpty())
            return {std::nullopt, QStringLiteral("--device needs the path of a serial device")};
    }
    for (const auto& [option, target] :
         {std::pair{&start, &args.start}, std::pair{&end, &args.end}}) {
        if (!parser.isSet(*option))
            continue;
        const QString v = parser.value(*option);
        const auto address = numberIn(v, 16, 0, HighestEnd);
        if (!address || *address % MemoryRead::BlockSize != 0)
            return {std::nullopt,
                    QStringLiteral("--%1 %2: an address is hexadecimal, a multiple of 0x200 up "
                                   "to 0x1000000")
                        .arg(option->names().first(), v)};
        *target = qint32(*address);
    }
    if (parser.isSet(output)) {
        args.output = parser.value(output);
        if (args.output.isEmpty())
            return {std::nullopt, QStringLiteral("-o needs a file name")};
        args.toStandardOutput = args.output == QLatin1String("-");
        const auto rawName = rawOutputName(raw);
        args.outputPath =
            rawName ? std::filesystem::path(*rawName) : OutputFile::pathFromText(args.output);
    }
    if (parser.isSet(stall)) {
        const auto seconds = numberIn(parser.value(stall), 10, 0, LongestStallTimeoutSeconds);
        if (!seconds)
            return {std::nullopt, QStringLiteral("--stall-timeout needs a number of seconds "
                                                 "from 0 to %1")
                                      .arg(LongestStallTimeoutSeconds)};
        args.stallTimeoutSeconds = *seconds;
    }
    if (args.toStandardOutput && args.resume)
        return {std::nullopt, QStringLiteral("--resume needs a file: -o - writes to standard "
                                             "output")};
    const bool dumps = !args.help && !args.version && !args.listPorts && !args.probe;
    if (dumps && args.start >= args.end)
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
  -o, --output FILE    the dump file (default START-END.bin, as the window names it);
                       - writes the dump to standard output
  --resume             go on with an interrupted dump in FILE: once the box is seen to
                       hold its last whole block, its whole blocks are kept and a
                       partial last block is dropped
  --verify             read every block twice and keep it only when both reads agree;
                       this halves the speed
  --stall-timeout SEC  give up when no block was accepted for SEC seconds
                       (default 60; 0 waits for Ctrl-C)
  --log-txt            also make the empty Log.txt beside FILE, as the window does
  -q, --quiet          print nothing but errors
  --list-ports         show the ports, their adapters and whether they can be opened
  --probe              send one request (--start, default 0) and show what came back
                       and what Halvern makes of it: for a first contact with a box
  -h, --help           show this text
  --version            show the version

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
        QStringList fields{PortTable::displayName(entry.number), entry.device,
                           entry.description.isEmpty() ? QStringLiteral("-") : entry.description};
        if (!entry.usbIds.isEmpty())
            fields.append(QStringLiteral("usb %1").arg(entry.usbIds) +
                          (entry.serialNumber.isEmpty()
                               ? QString()
                               : QStringLiteral(" serial %1").arg(entry.serialNumber)));
        const SerialDevice::Details details = SerialDevice::DetailsOf(entry.device.toStdString());
        if (details.latencyTimerMs >= 0)
            fields.append(QStringLiteral("latency timer %1 ms").arg(details.latencyTimerMs));
        QString why;
        if (details.lockedByProcess > 0) {
            fields.append(QStringLiteral("in use by %1 (process %2)")
                              .arg(details.lockedByProgram.empty()
                                       ? QStringLiteral("a program")
                                       : QString::fromStdString(details.lockedByProgram))
                              .arg(details.lockedByProcess));
        } else if (DeviceCanBeOpened(entry.device, &why)) {
            fields.append(QStringLiteral("can be opened"));
        } else {
            QString state = QStringLiteral("cannot be opened: ") + why;
            if (why.contains(QLatin1String("ermission")))
                state += QStringLiteral(" (is the user in the dialout group?)");
            fields.append(state);
        }
        text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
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
    if (args.version) {
        std::fprintf(out, "halvern-dump %s\n", HALVERN_VERSION);
        return ExitSuccess;
    }
    if (args.listPorts) {
        std::fputs(qPrintable(PortListing()), out);
        return ExitSuccess;
    }
    if (args.probe)
        return RunProbe(args, out, err, stop);

    DumpOptions options;
    options.devicePath = args.device;
    options.resume = args.resume;
    options.verify = args.verify;
    options.stallTimeoutMs = args.stallTimeoutSeconds * 1000;
    options.makeLogTxt = args.logTxt;
    options.toStandardOutput = args.toStandardOutput;
    options.stop = &stop;
    // With the dump on standard output, everything else goes to standard error.
    std::FILE* const messages = args.toStandardOutput ? err : out;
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
    if (report.outcome == DumpOutcome::Completed)
        view.finished(report.elapsedMs);
    view.finishLine();
    switch (report.outcome) {
    case DumpOutcome::Completed:
        if (args.resume && report.bytesWritten == 0 && !args.quiet) {
            std::fprintf(messages, "%s already holds the whole range; nothing to do.\n",
                         qPrintable(args.output));
            return ExitSuccess;
        }
        if (!args.quiet)
            printSummary(messages, args, report);
        return ExitSuccess;
    case DumpOutcome::Refused:
        std::fprintf(err, "halvern-dump: %s\n", qPrintable(report.reason));
        return ExitFailure;
    case DumpOutcome::TimedOut:
        std::fprintf(err, "halvern-dump: no reply accepted within 5 s: %s; try --probe\n",
                     qPrintable(report.lineReport));
        return ExitFailure;
    case DumpOutcome::Stalled:
        std::fprintf(err,
                     "halvern-dump: %s: %s; %lld bytes are in %s (go on with --resume); "
                     "try --probe\n",
                     qPrintable(report.reason), qPrintable(report.lineReport),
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
