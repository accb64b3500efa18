#include "DumpCommandLine.h"

#include "PortRun.h"
#include "ProbeCommand.h"
#include "RunEnding.h"
#include "TerminalView.h"
#include "VersionInfo.h"

namespace DumpCommandLine {
namespace {

const QString GoOnWithResume = QStringLiteral(" (go on with --resume)");

// The end of a run that did not complete, on standard error; the exit code it makes.
int reportFailure(std::FILE* err, const Arguments& args, const DumpReport& report) {
    std::fprintf(err, "halvern-dump: %s\n",
                 qPrintable(RunEnding::Reason(report, args.output,
                                              args.toStandardOutput ? QString() : GoOnWithResume)));
    return ExitFailure;
}

} // namespace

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
        std::fprintf(out, "halvern-dump %s\n", VersionInfo::ProgramVersion().c_str());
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
    if (args.map)
        view.mapBlocks(args.start);
    const DumpReport report =
        RunDump(view, view.port(), args.port, args.outputPath, args.start, args.end, options);
    if (report.outcome == DumpOutcome::Failed) {
        view.finishLine();
        // Once the run has begun, the blocks it kept are whole and on disk (a lost line, a full
        // disk): a resume goes on from them.
        const bool canGoOn = view.runBegan() && !args.toStandardOutput;
        std::fprintf(err, "halvern-dump: %s%s\n", report.reason.toUtf8().constData(),
                     canGoOn ? "; go on with --resume" : "");
        return ExitFailure;
    }
    if (report.outcome == DumpOutcome::Completed)
        view.finished(report.elapsedMs);
    view.finishLine();
    switch (report.outcome) {
    case DumpOutcome::Completed:
        if (args.quiet)
            return ExitSuccess;
        if (args.resume && report.bytesWritten == 0)
            std::fprintf(messages, "%s already holds the whole range; nothing to do.\n",
                         qPrintable(args.output));
        else
            PrintSummary(messages, args, report);
        if (args.map)
            for (const QString& line :
                 view.mapLines(args, report.resumedBytes + report.bytesWritten))
                std::fprintf(messages, "%s\n", qPrintable(line));
        // A summary nobody could read is a failure, as bytes of the dump that could not be
        // written are; a full disk or a closed pipe shows only once the buffer goes out.
        return std::fflush(messages) == 0 && !std::ferror(messages) ? ExitSuccess : ExitFailure;
    case DumpOutcome::Refused:
    case DumpOutcome::Failed:
    case DumpOutcome::TimedOut:
    case DumpOutcome::Stalled:
        return reportFailure(err, args, report);
    case DumpOutcome::Cancelled:
        reportFailure(err, args, report);
        return stopExitCode && stopExitCode() != 0 ? stopExitCode() : ExitInterrupted;
    }
    return ExitFailure;
}

} // namespace DumpCommandLine
