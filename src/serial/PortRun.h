#pragma once

#include "DumpRun.h"
#include "TAfComPort.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <QList>

// The dump engine over a serial port: opens the port, hands the engine its line, clock and fine
// timer, and closes the port however the run ends. The window and halvern-dump both run their
// dumps through here.

// The stop request of DumpRange: set by the run's own timeout, cleared by the run.
extern std::atomic<bool> CancelRequested;

// Reads [start, end) block by block from port number `port` (opened on `com`) into fileName;
// see DumpReport for how it ended.
DumpReport RunDump(DumpView& view, TAfComPort& com, int port, const std::filesystem::path& fileName,
                   qint64 start, qint64 end, const DumpOptions& options = {});

// True when every block of the range was fetched, accepted and written.
bool DumpRange(DumpView& view, TAfComPort& com, int port, const QString& fileName, qint32 start,
               qint32 end);

// A dump as the window asks for one: [start, end) of port number `port` into fileName, obeying
// `stop` (the caller's own stop request, which the run clears when it stops).
using DumpRunner =
    std::function<DumpReport(DumpView& view, int port, const std::filesystem::path& fileName,
                             qint64 start, qint64 end, std::atomic<bool>& stop)>;

// The window's runner: RunDump over a port of its own with the program's settings, with the
// empty Log.txt beside the dump.
DumpRunner PortDumpRunner();

// The port numbers the window offers: the port table is taken anew, and of it the ports that can
// be opened now are offered (one another program holds is not).
QList<int> PortsToOffer();
