#include "PortRun.h"

#include "OutputFile.h"
#include "PortControl.h"
#include "PortLine.h"
#include "TimerResolution.h"

std::atomic<bool> CancelRequested{false};

using Path = std::filesystem::path;

DumpReport RunDump(DumpView& view, TAfComPort& com, int port, const Path& fileName, qint32 start,
                   qint32 end, const DumpOptions& options) {
    std::atomic<bool>& stop = options.stop ? *options.stop : CancelRequested;
    // A CANCEL from after the end of an earlier run must not end this one. A stop request of
    // its own (a signal) is the caller's: it may have come before the run started.
    if (!options.stop)
        CancelRequested = false;
    DumpReport report;
    com.DevicePath = options.devicePath;
    if (!OpenPort(com, port)) {
        report.reason = LastOpenPortError();
        return report;
    }
    PortLine line(com, port);
    if (start >= end) {
        line.close();
        report.reason = QStringLiteral("the range is empty");
        return report;
    }
    SteadyClock clock;
    const FineTimer fineTimer; // the reply wait's naps are short
    return RunDumpOn(line, clock, view, stop, fileName, start, end, options);
}

bool DumpRange(DumpView& view, TAfComPort& com, int port, const QString& fileName, qint32 start,
               qint32 end) {
    return RunDump(view, com, port, OutputFile::pathFromText(fileName), start, end).outcome ==
           DumpOutcome::Completed;
}
