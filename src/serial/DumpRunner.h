#pragma once

#include "DumpRun.h"

#include <atomic>
#include <filesystem>
#include <functional>

// A dump as the window asks for one: [start, end) of port number `port` into fileName, obeying
// `stop` (the caller's own stop request, which the run clears when it stops). Kept apart from
// the port code, so that the window and its tests need nothing of serial ports to name it:
// main() hands the window the one over a port, tests hand it fakes.
using DumpRunner =
    std::function<DumpReport(DumpView& view, int port, const std::filesystem::path& fileName,
                             qint64 start, qint64 end, std::atomic<bool>& stop)>;
