#include "PortRun.h"

#include "OutputFile.h"
#include "PortTable.h"

#include <memory>

std::atomic<bool> CancelRequested{false};

using Path = std::filesystem::path;

namespace {

PortResult OpenForRun(TAfComPort& com, int port, const QString& devicePath) {
    com.DevicePath = devicePath;
    return TryOpenPort(com, port);
}

} // namespace

PortForRun::PortForRun(TAfComPort& com, int port, const QString& devicePath)
    : m_opened(OpenForRun(com, port, devicePath)), m_link(com, port) {}

PortForRun::~PortForRun() {
    m_link.close();
}

DumpReport RunDump(DumpView& view, TAfComPort& com, int port, const Path& fileName, qint64 start,
                   qint64 end, const DumpOptions& options) {
    std::atomic<bool>& stop = options.stop ? *options.stop : CancelRequested;
    // A CANCEL from after the end of an earlier run must not end this one. A stop request of
    // its own (a signal) is the caller's: it may have come before the run started.
    if (!options.stop)
        CancelRequested = false;
    DumpReport report;
    PortForRun opened(com, port, options.devicePath);
    if (!opened.opened().ok) {
        report.reason = opened.opened().reason;
        return report;
    }
    if (start >= end) {
        report.reason = QStringLiteral("the range is empty");
        return report;
    }
    SteadyClock clock;
    return RunDumpOn(opened.link(), clock, view, stop, fileName, start, end, options);
}

bool DumpRange(DumpView& view, TAfComPort& com, int port, const QString& fileName, qint32 start,
               qint32 end) {
    return RunDump(view, com, port, OutputFile::pathFromText(fileName), start, end).outcome ==
           DumpOutcome::Completed;
}

DumpRunner PortDumpRunner(qint64 stallTimeoutMs) {
    // Shared, so that copies of the runner use one port.
    auto com = std::make_shared<TAfComPort>();
    SetUpComPort(*com);
    return [com, stallTimeoutMs](DumpView& view, int port, const Path& fileName, qint64 start,
                                 qint64 end, std::atomic<bool>& stop) {
        DumpOptions options;
        options.stop = &stop;
        options.stallTimeoutMs = stallTimeoutMs;
        return RunDump(view, *com, port, fileName, start, end, options);
    };
}

QList<int> PortsToOffer() {
    PortTable::refresh();
    QList<int> ports;
    for (int n = PortTable::FirstPort; n <= PortTable::LastPort; ++n)
        if (PortExists(n))
            ports.append(n);
    return ports;
}
