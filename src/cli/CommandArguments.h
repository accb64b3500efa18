#pragma once

#include "Dialect.h"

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
    bool lineNamed = false; // --port or --device: a run never guesses the line to the box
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

    // How the box's console is asked. `console` is a dialect's name, "auto" (the probe tells
    // it first) or "template" (--read-command with --layout).
    QString console = QStringLiteral("400");
    QByteArray readCommand; // --read-command, with its placeholders
    QString layout;         // --layout
    QByteArray file;        // --file: what a shell reads
    console::ByteOrder byteOrder = console::ByteOrder::Unknown;
    qint64 readSize = 0; // --read-size; 0: the dialect's largest
    // The dialect a dump hands the engine; none for the 400 console (byte for byte as the
    // window asks) and for "auto" until the probe has told the console.
    std::optional<console::Dialect> dialect;
};

struct Parsed {
    std::optional<Arguments> arguments;
    QString error; // one line naming the argument, when arguments is empty
};

// `raw`, when given, holds the same arguments as the bytes the program got: file names are
// taken from it as they are, even when they are not valid text. No arguments at all are an
// error: a dump of a port nobody named could send requests to the machine's own console.
Parsed Parse(const QStringList& arguments, const std::vector<std::string>& raw = {});
// The systems whose --help differs: the device's example and how a terminal stops a run.
enum class HelpPlatform { Unix, Windows };
#ifdef Q_OS_WIN
constexpr HelpPlatform ThisPlatform = HelpPlatform::Windows;
#else
constexpr HelpPlatform ThisPlatform = HelpPlatform::Unix;
#endif
QString HelpText(HelpPlatform platform = ThisPlatform);

// The dialect called `name` ("md.b", ...) with what the arguments say of it (--file,
// --byte-order, --read-size), or why it cannot be used; for "400" a dialect too, so that its
// limits can be checked. The probe calls it for the console it told.
console::DialectResult DialectFor(const QString& name, const Arguments& args);

// The halvern-dump command line that dumps the console `dialect` names over the same line and
// range into the same file.
QString CommandLineFor(const Arguments& args, const QString& dialect);

// The one line that says how the program is called, for a command line without a run in it.
QString UsageLine();

// The name the window would suggest for the range, with ".bin".
QString DefaultOutputName(qint64 start, qint64 end);

} // namespace DumpCommandLine
