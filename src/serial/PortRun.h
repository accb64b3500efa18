#pragma once

#include "DumpRun.h"
#include "DumpRunner.h"
#include "PortControl.h"
#include "PortLink.h"
#include "TAfComPort.h"
#include "TimerResolution.h"

#include <atomic>
#include <filesystem>
#include <QList>

// The dump engine over a serial port: opens the port, hands the engine its Line, clock and fine
// timer, and closes the port however the run ends. The window and halvern-dump both run their
// dumps through here.

// A port opened for one run, as a dump and halvern-dump --probe both open it: port number
// `port` (or devicePath, when given) at the program's port settings, the engine's Line over it,
// and the fine timer the reply wait's short naps need on Windows. The port closes when this goes.
class PortForRun {
public:
    PortForRun(TAfComPort& com, int port, const QString& devicePath);
    ~PortForRun();
    PortForRun(const PortForRun&) = delete;
    PortForRun& operator=(const PortForRun&) = delete;

    // Whether the port opened, and if not why.
    const PortResult& opened() const { return m_opened; }
    Line& link() { return m_link; }

private:
    PortResult m_opened;
    PortLink m_link;
    const FineTimer m_fineTimer;
};

// The stop request of DumpRange: set by the run's own timeout, cleared by the run.
extern std::atomic<bool> CancelRequested;

// Reads [start, end) block by block from port number `port` (opened on `com`) into fileName;
// see DumpReport for how it ended.
DumpReport RunDump(DumpView& view, TAfComPort& com, int port, const std::filesystem::path& fileName,
                   qint64 start, qint64 end, const DumpOptions& options = {});

// True when every block of the range was fetched, accepted and written.
bool DumpRange(DumpView& view, TAfComPort& com, int port, const QString& fileName, qint32 start,
               qint32 end);

// How long a run goes on without keeping a block before it gives up, unless told otherwise: a
// box whose replies keep coming but are never kept (out of step, another layout) would
// otherwise show the same offset for ever. halvern-dump's --stall-timeout and the window
// share it.
constexpr qint64 DefaultStallTimeoutMs = 60'000;

// The window's runner: RunDump over a port of its own with the program's settings, with the
// empty Log.txt beside the dump, giving up after stallTimeoutMs without a block kept.
DumpRunner PortDumpRunner(qint64 stallTimeoutMs = DefaultStallTimeoutMs);

// The port numbers the window offers: the port table is taken anew, and of it the ports that can
// be opened now are offered (one another program holds is not).
QList<int> PortsToOffer();
