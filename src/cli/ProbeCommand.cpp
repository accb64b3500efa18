#include "ProbeCommand.h"

#include "PortControl.h"
#include "PortLine.h"
#include "Probe.h"
#include "TAfComPort.h"

namespace DumpCommandLine {

int RunProbe(const Arguments& args, std::FILE* out, std::FILE* err, std::atomic<bool>& stop) {
    TAfComPort com;
    SetUpComPort(com);
    // The port as a dump has it (NULs dropped): the probe judges what a dump would see.
    com.DevicePath = args.device;
    if (!OpenPort(com, args.port)) {
        std::fprintf(err, "halvern-dump: %s\n", qPrintable(LastOpenPortError()));
        return ExitFailure;
    }
    PortLine line(com, args.port);
    SteadyClock clock;
    try {
        const Probe::Finding finding = Probe::Run(line, clock, stop, args.start);
        line.close();
        std::fputs(finding.report.toUtf8().constData(), out);
        if (finding.stopped)
            return ExitInterrupted;
        return finding.accepted ? ExitSuccess : ExitFailure;
    } catch (const std::exception& error) {
        line.close();
        std::fprintf(err, "halvern-dump: %s\n", error.what());
        return ExitFailure;
    }
}

} // namespace DumpCommandLine
