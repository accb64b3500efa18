#pragma once

#include "PortRun.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

// halvern-dump: the dump engine for terminals, scripts and SSH sessions.
namespace DumpCommandLine {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130; // Ctrl-C; SIGTERM gives 143 and SIGHUP 129
constexpr qint64 LongestStallTimeoutSeconds = 7 * 24 * 3600;

struct Arguments {
    int port = 1;
    QString device;
    qint32 start = 0;
    qint32 end = 0x100000;
    QString output;                   // as the user reads it
    std::filesystem::path outputPath; // as the system names it: the bytes the user gave
    bool resume = false;
    bool verify = false;
    bool quiet = false;
    bool logTxt = false;
    qint64 stallTimeoutSeconds = 60;
    bool listPorts = false;
    bool probe = false;
    bool help = false;
    bool version = false;
    bool toStandardOutput = false; // -o -
};

struct Parsed {
    std::optional<Arguments> arguments;
    QString error; // one line naming the argument, when arguments is empty
};

// `raw`, when given, holds the same arguments as the bytes the program got: file names are
// taken from it as they are, even when they are not valid text.
Parsed Parse(const QStringList& arguments, const std::vector<std::string>& raw = {});
QString HelpText();

// The name the window would suggest for the range, with ".bin".
QString DefaultOutputName(qint32 start, qint32 end);

// The port table: number, device, description, and whether it can be opened now, or why not.
QString PortListing();

// Runs the whole command; returns the exit code. `stop` is the program's stop request (set by
// a signal, possibly before the run starts); `stopExitCode` tells the exit code it stands for.
int Run(const QStringList& arguments, const std::vector<std::string>& raw, std::FILE* out,
        std::FILE* err, bool errIsTerminal, std::atomic<bool>& stop,
        int (*stopExitCode)() = nullptr);

// The throughput of a line at 115200 baud, 8N1, carrying 512 bytes in 1882 characters.
constexpr double LineLimitBytesPerSecond = 512.0 / (1882 * 10 / 115200.0);

} // namespace DumpCommandLine
