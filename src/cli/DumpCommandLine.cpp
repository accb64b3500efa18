#include "DumpCommandLine.h"

#include "PortControl.h"
#include "PortRun.h"
#include "Print.h"
#include "ProbeCommand.h"
#include "RunEnding.h"
#include "TerminalView.h"
#include "VersionInfo.h"

#include <optional>

namespace DumpCommandLine {
namespace {

// --help, --version and --list-ports: answered without a port; nothing when the command is
// another.
std::optional<int> answerWithoutAPort(const Arguments& args, std::FILE* out) {
    if (args.help)
        Print(out, HelpText());
    else if (args.version)
        Print(out, QStringLiteral("halvern-dump %1\n")
                       .arg(QString::fromStdString(VersionInfo::ProgramVersion())));
    else if (args.listPorts)
        Print(out, PortListing());
    else
        return std::nullopt;
    return ExitSuccess;
}

DumpOptions optionsOf(const Arguments& args, std::atomic<bool>& stop) {
    DumpOptions options;
    options.devicePath = args.device;
    options.resume = args.resume;
    options.verify = args.verify;
    options.stallTimeoutMs = args.stallTimeoutSeconds * 1000;
    options.makeLogTxt = args.logTxt;
    options.toStandardOutput = args.toStandardOutput;
    options.stop = &stop;
    options.dialect = args.dialect;
    options.readSize = args.readSize;
    return options;
}

// What a completed run prints on `messages`: the summary and the map; the exit code.
int reportCompleted(std::FILE* messages, const Arguments& args, const DumpReport& report,
                    TerminalView& view) {
    if (args.quiet)
        return ExitSuccess;
    if (args.resume && report.bytesWritten == 0)
        Print(
            messages,
            QStringLiteral("%1 already holds the whole range; nothing to do.\n").arg(args.output));
    else
        PrintSummary(messages, args, report);
    if (args.map)
        for (const QString& line :
             view.mapLines(args, report.resumedBytes + report.bytesWritten, report.unstableBlocks))
            Print(messages, line + QLatin1Char('\n'));
    // A summary nobody could read is a failure, as bytes of the dump that could not be
    // written are; a full disk or a closed pipe shows only once the buffer goes out.
    return std::fflush(messages) == 0 && !std::ferror(messages) ? ExitSuccess : ExitFailure;
}

// The end of a run that did not complete, on standard error; the exit code it makes.
int reportFailure(std::FILE* err, const Arguments& args, const DumpReport& report,
                  const TerminalView& view, int (*stopExitCode)()) {
    // A failure before the run began kept nothing. Once it has begun, the blocks it kept are
    // whole and on disk (a lost port, a full disk): a resume goes on from them.
    const bool resumable =
        !args.toStandardOutput && (report.outcome != DumpOutcome::Failed || view.runBegan());
    Print(err, QStringLiteral("halvern-dump: %1\n")
                   .arg(RunEnding::Reason(report, args.output,
                                          resumable ? RunEnding::GoOn::WithResume
                                                    : RunEnding::GoOn::NotOffered)));
    if (report.outcome != DumpOutcome::Cancelled)
        return ExitFailure;
    return stopExitCode && stopExitCode() != 0 ? stopExitCode() : ExitInterrupted;
}

// A dump over `port`, as the arguments ask for it, and what it prints; the exit code.
int dumpOver(TAfComPort& port, const Arguments& args, std::FILE* out, std::FILE* err,
             bool errIsTerminal, std::atomic<bool>& stop, int (*stopExitCode)()) {
    TerminalView view(err, errIsTerminal, args.quiet);
    if (args.map)
        view.mapBlocks(args.start);
    const DumpReport report = RunDump(view, port, args.port, args.outputPath, args.start, args.end,
                                      optionsOf(args, stop));
    if (report.outcome == DumpOutcome::Completed)
        view.finished(report.elapsedMs);
    view.finishLine();
    if (report.outcome != DumpOutcome::Completed)
        return reportFailure(err, args, report, view, stopExitCode);
    // With the dump on standard output, everything else goes to standard error.
    return reportCompleted(args.toStandardOutput ? err : out, args, report, view);
}

// --console auto: the probe tells the console and says so; `args` then name its dialect.
// Nothing when the dump may go on; otherwise the exit code.
std::optional<int> tellTheConsole(Arguments& args, TAfComPort& port, std::FILE* err,
                                  std::atomic<bool>& stop, int (*stopExitCode)()) {
    const AutoConsole told = TellForDump(args, port, stop);
    if (told.stopped) {
        Print(err,
              QStringLiteral(
                  "halvern-dump: interrupted while telling the console; nothing was dumped\n"));
        return stopExitCode && stopExitCode() != 0 ? stopExitCode() : ExitInterrupted;
    }
    if (told.dialect.isEmpty()) {
        Print(err, QStringLiteral("halvern-dump: %1\n").arg(told.failure));
        return ExitFailure;
    }
    QString error;
    const std::optional<Arguments> dump = ForTheToldConsole(args, told.dialect, error);
    if (!dump) {
        Print(err, QStringLiteral("halvern-dump: %1; %2\n").arg(told.said, error));
        return ExitUsage;
    }
    if (!args.quiet)
        Print(err, QStringLiteral("halvern-dump: %1\n").arg(told.said));
    args = *dump;
    return std::nullopt;
}

} // namespace

int RunHalvernDump(const QStringList& arguments, const std::vector<std::string>& raw,
                   std::FILE* out, std::FILE* err, bool errIsTerminal, std::atomic<bool>& stop,
                   int (*stopExitCode)()) {
    const Parsed parsed = Parse(arguments, raw);
    if (!parsed.arguments) {
        Print(err, QStringLiteral("halvern-dump: %1\n").arg(parsed.error));
        return ExitUsage;
    }
    const Arguments& args = *parsed.arguments;
    if (const std::optional<int> code = answerWithoutAPort(args, out))
        return *code;
    // The one port of the program: the probe and the dump open it as they need it.
    TAfComPort port;
    SetUpComPort(port);
    if (args.probe)
        return RunProbe(args, port, out, err, stop);
    if (args.console != QLatin1String("auto"))
        return dumpOver(port, args, out, err, errIsTerminal, stop, stopExitCode);
    Arguments told = args;
    if (const std::optional<int> code = tellTheConsole(told, port, err, stop, stopExitCode))
        return *code;
    return dumpOver(port, told, out, err, errIsTerminal, stop, stopExitCode);
}

} // namespace DumpCommandLine
