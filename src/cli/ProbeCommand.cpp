#include "ProbeCommand.h"

#include "PortRun.h"
#include "Probe.h"

#include <variant>

namespace DumpCommandLine {
namespace {

// What the probe found, with the port closed again; or why there is nothing to show.
std::variant<Probe::Finding, QString> probeOver(TAfComPort& com, const Arguments& args,
                                                std::atomic<bool>& stop) {
    // The port as a dump opens it (NULs dropped, the fine timer): the probe judges what a dump
    // would see.
    PortForRun opened(com, args.port, args.device);
    if (!opened.opened().ok)
        return opened.opened().reason;
    SteadyClock clock;
    try {
        return Probe::AskForOneBlock(opened.link(), clock, stop, args.start);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

} // namespace

int RunProbe(const Arguments& args, TAfComPort& com, std::FILE* out, std::FILE* err,
             std::atomic<bool>& stop) {
    const auto probed = probeOver(com, args, stop);
    if (const QString* failure = std::get_if<QString>(&probed)) {
        std::fprintf(err, "halvern-dump: %s\n", failure->toUtf8().constData());
        return ExitFailure;
    }
    const Probe::Finding& finding = std::get<Probe::Finding>(probed);
    std::fputs(finding.report.toUtf8().constData(), out);
    if (finding.stopped)
        return ExitInterrupted;
    return finding.accepted ? ExitSuccess : ExitFailure;
}

} // namespace DumpCommandLine
