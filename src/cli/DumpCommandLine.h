#pragma once

#include "CommandArguments.h"
#include "PortListing.h"

#include <atomic>
#include <cstdio>
#include <QStringList>
#include <string>
#include <vector>

// halvern-dump: the dump engine for terminals, scripts and SSH sessions.
namespace DumpCommandLine {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130; // Ctrl-C; SIGTERM gives 143 and SIGHUP 129

// Runs the whole command; returns the exit code. `stop` is the program's stop request (set by
// a signal, possibly before the run starts); `stopExitCode` tells the exit code it stands for.
int RunHalvernDump(const QStringList& arguments, const std::vector<std::string>& raw,
                   std::FILE* out, std::FILE* err, bool errIsTerminal, std::atomic<bool>& stop,
                   int (*stopExitCode)() = nullptr);

// The throughput of a serial port at 115200 baud, 8N1, carrying 512 bytes in 1882 characters.
constexpr double PortLimitBytesPerSecond = 512.0 / (1882 * 10 / 115200.0);

} // namespace DumpCommandLine
