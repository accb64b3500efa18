#pragma once

#include "DumpRun.h"
#include "TAfComPort.h"

#include <atomic>
#include <filesystem>

// The dump engine over a serial port: opens the port, hands the engine its line, clock and fine
// timer, and closes the port however the run ends. The window and halvern-dump both run their
// dumps through here.

// The one stop request of the window: set by CANCEL, by closing the window and by the run's own
// timeout; cleared by the run.
extern std::atomic<bool> CancelRequested;

// Reads [start, end) block by block from port number `port` (opened on `com`) into fileName;
// see DumpReport for how it ended.
DumpReport RunDump(DumpView& view, TAfComPort& com, int port, const std::filesystem::path& fileName,
                   qint32 start, qint32 end, const DumpOptions& options = {});

// True when every block of the range was fetched, accepted and written.
bool DumpRange(DumpView& view, TAfComPort& com, int port, const QString& fileName, qint32 start,
               qint32 end);
