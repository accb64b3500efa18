#pragma once

#include "DumpRun.h"

#include <cstdio>
#include <optional>
#include <QString>
#include <QStringList>

// halvern-dump: the dump engine for terminals, scripts and SSH sessions.
namespace DumpCommandLine {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130;

struct Arguments {
    int port = 1;
    QString device;
    qint32 start = 0;
    qint32 end = 0x100000;
    QString output;
    bool resume = false;
    bool verify = false;
    bool quiet = false;
    int stallTimeoutSeconds = 60;
    bool listPorts = false;
    bool help = false;
};

struct Parsed {
    std::optional<Arguments> arguments;
    QString error; // one line naming the argument, when arguments is empty
};

Parsed Parse(const QStringList& arguments);
QString HelpText();

// The name the window would suggest for the range, with ".bin".
QString DefaultOutputName(qint32 start, qint32 end);

// The port table: number, device, description, and whether it can be opened now, or why not.
QString PortListing();

// Runs the whole command; returns the exit code.
int Run(const QStringList& arguments, std::FILE* out, std::FILE* err, bool errIsTerminal);

// The throughput of a line at 115200 baud, 8N1, carrying 512 bytes in 1882 characters.
constexpr double LineLimitBytesPerSecond = 512.0 / (1882 * 10 / 115200.0);

} // namespace DumpCommandLine
