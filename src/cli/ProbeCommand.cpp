#include "ProbeCommand.h"

#include "MemoryRead.h"
#include "PortControl.h"
#include "PortLine.h"
#include "Probe.h"
#include "TAfComPort.h"

namespace DumpCommandLine {

int RunProbe(const Arguments& args, std::FILE* out, std::FILE* err, std::atomic<bool>& stop) {
    TAfComPort com;
    SetUpComPort(com);
    com.Options = 0; // the NULs the box sends are counted, then dropped as a dump drops them
    com.DevicePath = args.device;
    if (!OpenPort(com, args.port)) {
        std::fprintf(err, "halvern-dump: %s\n", qPrintable(LastOpenPortError()));
        return ExitFailure;
    }
    PortLine line(com, args.port);
    SteadyClock clock;
    using namespace std::chrono_literals;
    try {
        // As a dump begins: whatever the box still says from before is read away first.
        MemoryRead::DrainUntilQuiet(line, clock, MemoryRead::ReplyWait::Silence,
                                    MemoryRead::ReplyWait::DrainLimit, 0, stop);
        const QByteArray request = MemoryRead::RequestText(args.start);
        const Clock::TimePoint sent = clock.now();
        line.send(request);
        const MemoryRead::ReplyTiming timing = MemoryRead::WaitForReply(line, clock, sent);
        const QByteArray received = line.read();
        // A prompt or a console line after the reply.
        QByteArray later;
        while (MemoryRead::MoreArrives(line, clock, 0, 100ms))
            later += line.read();
        line.close();
        const double firstMs =
            std::chrono::duration<double, std::milli>(timing.first - sent).count();
        const Probe::Finding finding = Probe::Describe(received, later, request, firstMs);
        std::fputs(finding.report.toLocal8Bit().constData(), out);
        return finding.accepted ? ExitSuccess : ExitFailure;
    } catch (const std::exception& error) {
        line.close();
        std::fprintf(err, "halvern-dump: %s\n", error.what());
        return ExitFailure;
    }
}

} // namespace DumpCommandLine
