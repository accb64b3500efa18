#pragma once

#include <filesystem>
#include <optional>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

// The command line of halvern-dump: what it says, and what is wrong with it.
namespace DumpCommandLine {

constexpr qint64 LongestStallTimeoutSeconds = 7 * 24 * 3600;
// The end of a 32-bit address space: the highest --start and --end.
constexpr qint64 HighestAddress = 0x100000000;

struct Arguments {
    int port = 1;
    QString device;
    qint64 start = 0;
    qint64 end = 0x100000;
    QString output;                   // as the user reads it
    std::filesystem::path outputPath; // as the system names it: the bytes the user gave
    bool resume = false;
    bool verify = false;
    bool quiet = false;
    bool logTxt = false;
    bool map = false; // the region table after the summary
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
// taken from it as they are, even when they are not valid text. No arguments at all are an
// error: a dump of a port nobody named could send requests to the machine's own console.
Parsed Parse(const QStringList& arguments, const std::vector<std::string>& raw = {});
QString HelpText();

// The name the window would suggest for the range, with ".bin".
QString DefaultOutputName(qint64 start, qint64 end);

} // namespace DumpCommandLine
