#include "CommandArguments.h"

#include "MemoryRead.h"
#include "NativeFile.h"
#include "OutputFile.h"
#include "PortTable.h"
#include "RunEnding.h"

#include <QCommandLineParser>

namespace DumpCommandLine {
namespace {

// Every number of the command line is read here, with its range.
std::optional<qint64> numberIn(const QString& text, int base, qint64 lowest, qint64 highest) {
    QString digits = text;
    if (base == 16 && digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits.remove(0, 2);
    if (digits.isEmpty() || digits.startsWith(QLatin1Char('-')) ||
        digits.startsWith(QLatin1Char('+')))
        return std::nullopt;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, base);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// The file name of -o or --output as the program got it, byte for byte; the last one given.
std::optional<std::string> rawOutputName(const std::vector<std::string>& raw) {
    std::optional<std::string> name;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::string& arg = raw[i];
        if (arg == "--")
            break;
        if ((arg == "-o" || arg == "--output") && i + 1 < raw.size())
            name = raw[++i];
        else if (arg.rfind("--output=", 0) == 0)
            name = arg.substr(9);
        else if (arg.rfind("-o", 0) == 0 && arg.size() > 2 && arg[1] == 'o')
            name = arg.substr(2);
    }
    return name;
}

bool looksLikeAnOption(const QString& word) {
    return (word.startsWith(QLatin1String("--")) && word.size() > 2) ||
           (word.size() == 2 && word[0] == QLatin1Char('-') && word[1].isLetter());
}

// The parser would take the next option for the value ("--end -o x.bin" makes "-o" the end
// and "x.bin" an unknown argument); the option without its value is what is wrong.
QString missingValue(const QStringList& arguments, const QStringList& valueOptions) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (word == QLatin1String("--"))
            break;
        if (!valueOptions.contains(word))
            continue;
        if (i + 1 == arguments.size() || looksLikeAnOption(arguments[i + 1]))
            return word;
        ++i;
    }
    return {};
}

} // namespace

QString DefaultOutputName(qint64 start, qint64 end) {
    return HexText(start) + QLatin1Char('-') + HexText(end) + QStringLiteral(".bin");
}

namespace {

// The options of halvern-dump, as the parser knows them.
struct Options {
    using Names = QStringList;
    const QCommandLineOption help{Names{"h", "help"}}, version{"version"}, listPorts{"list-ports"},
        probe{"probe"}, resume{"resume"}, verify{"verify"}, logTxt{"log-txt"}, map{"map"},
        quiet{Names{"q", "quiet"}}, port{"port", {}, "port"}, device{"device", {}, "path"},
        start{"start", {}, "address"}, end{"end", {}, "address"},
        output{Names{"o", "output"}, {}, "file"}, stall{"stall-timeout", {}, "seconds"};

    void addTo(QCommandLineParser& parser) const {
        parser.addOptions({help, version, listPorts, probe, resume, verify, logTxt, map, quiet,
                           port, device, start, end, output, stall});
    }
};

// What is wrong with the words of the command line before any value is read; empty when
// nothing is.
QString wordError(QCommandLineParser& parser, const QStringList& arguments) {
    if (const QString option = missingValue(arguments, {"--port", "--device", "--start", "--end",
                                                        "-o", "--output", "--stall-timeout"});
        !option.isEmpty())
        return QStringLiteral("%1 needs a value").arg(option);
    if (!parser.parse(QStringList{QStringLiteral("halvern-dump")} + arguments)) {
        if (parser.unknownOptionNames().isEmpty())
            return parser.errorText();
        const QString name = parser.unknownOptionNames().first();
        return QStringLiteral("%1%2: unknown argument (see --help)")
            .arg(name.size() == 1 ? "-" : "--", name);
    }
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("%1: unknown argument (see --help)")
            .arg(parser.positionalArguments().first());
    return {};
}

void readSwitches(const QCommandLineParser& parser, const Options& o, Arguments& args) {
    args.help = parser.isSet(o.help);
    args.version = parser.isSet(o.version);
    args.listPorts = parser.isSet(o.listPorts);
    args.probe = parser.isSet(o.probe);
    args.resume = parser.isSet(o.resume);
    args.verify = parser.isSet(o.verify);
    args.logTxt = parser.isSet(o.logTxt);
    args.map = parser.isSet(o.map);
    args.quiet = parser.isSet(o.quiet);
}

// --port or --device: the port to open.
QString readPort(const QCommandLineParser& parser, const Options& o, Arguments& args) {
    if (parser.isSet(o.port) && parser.isSet(o.device))
        return QStringLiteral("--port and --device both name the line: give one");
    if (parser.isSet(o.port)) {
        const QString v = parser.value(o.port);
        QString number = v;
        number.remove(QStringLiteral("COM"), Qt::CaseInsensitive);
        const auto n = numberIn(number, 10, PortTable::FirstPort, PortTable::LastPort);
        if (!n)
            return QStringLiteral("--port %1: a port is COM1 to COM10").arg(v);
        args.port = int(*n);
    }
    if (parser.isSet(o.device)) {
        args.device = parser.value(o.device);
        if (args.device.isEmpty())
            return QStringLiteral("--device needs the path of a serial device");
    }
    return {};
}

QString readRange(const QCommandLineParser& parser, const Options& o, Arguments& args) {
    for (const auto& [option, target] :
         {std::pair{&o.start, &args.start}, std::pair{&o.end, &args.end}}) {
        if (!parser.isSet(*option))
            continue;
        const QString v = parser.value(*option);
        const auto address = numberIn(v, 16, 0, HighestAddress);
        if (!address || *address % MemoryRead::BlockSize != 0)
            return QStringLiteral("--%1 %2: an address is hexadecimal, a multiple of 0x200 up "
                                  "to %3")
                .arg(option->names().first(), v, HexText(HighestAddress));
        *target = *address;
    }
    return {};
}

// -o and --stall-timeout.
QString readOutput(const QCommandLineParser& parser, const Options& o,
                   const std::vector<std::string>& raw, Arguments& args) {
    if (parser.isSet(o.output)) {
        args.output = parser.value(o.output);
        if (args.output.isEmpty())
            return QStringLiteral("-o needs a file name");
        args.toStandardOutput = args.output == QLatin1String("-");
        const auto rawName = rawOutputName(raw);
        args.outputPath = rawName ? NativeFile::pathFromArgument(*rawName)
                                  : OutputFile::pathFromText(args.output);
    }
    if (parser.isSet(o.stall)) {
        const auto seconds = numberIn(parser.value(o.stall), 10, 0, LongestStallTimeoutSeconds);
        if (!seconds)
            return QStringLiteral("--stall-timeout needs a number of seconds from 0 to %1")
                .arg(LongestStallTimeoutSeconds);
        args.stallTimeoutSeconds = *seconds;
    }
    return {};
}

// What the options say together: a resume needs a file, a dump a range that is not empty; a
// dump without -o is named as the window names it.
QString completeArguments(Arguments& args) {
    if (args.toStandardOutput && args.resume)
        return QStringLiteral("--resume needs a file: -o - writes to standard output");
    const bool dumps = !args.help && !args.version && !args.listPorts && !args.probe;
    if (dumps && args.start >= args.end)
        return QStringLiteral("--end %1: must be above --start %2")
            .arg(HexText(args.end), HexText(args.start));
    if (args.output.isEmpty()) {
        args.output = DefaultOutputName(args.start, args.end);
        args.outputPath = OutputFile::pathFromText(args.output);
    }
    return {};
}

} // namespace

Parsed Parse(const QStringList& arguments, const std::vector<std::string>& raw) {
    if (arguments.isEmpty())
        return {std::nullopt, QStringLiteral("usage: halvern-dump (--port COMn | --device PATH) "
                                             "[--start ADDRESS] [--end ADDRESS] [-o FILE]; "
                                             "--help says more")};
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const Options options;
    options.addTo(parser);
    if (const QString error = wordError(parser, arguments); !error.isEmpty())
        return {std::nullopt, error};
    Arguments args;
    readSwitches(parser, options, args);
    // In this order, so that the first wrong value is the one named.
    QString error = readPort(parser, options, args);
    if (error.isEmpty())
        error = readRange(parser, options, args);
    if (error.isEmpty())
        error = readOutput(parser, options, raw, args);
    if (error.isEmpty())
        error = completeArguments(args);
    if (!error.isEmpty())
        return {std::nullopt, error};
    return {args, QString()};
}

QString HelpText() {
    return QStringLiteral(R"(Usage: halvern-dump (--port COMn | --device PATH) [options]
Dumps the memory of a set-top box over its serial console into a file.

  --port COMn          the port to use (default COM1); see --list-ports
  --device PATH        use this serial device instead of a port number
  --start ADDRESS      first address, hexadecimal, 0x optional (default 0x0)
  --end ADDRESS        address after the last byte (default 0x100000); both
                       multiples of 0x200, at most 0x100000000
  -o, --output FILE    the dump file (default START-END.bin, as the window names it);
                       - writes the dump to standard output
  --resume             go on with an interrupted dump in FILE: once the box is seen to
                       hold its last whole block, its whole blocks are kept and a
                       partial last block is dropped
  --verify             read every block twice and keep it only when both reads agree;
                       this halves the speed
  --stall-timeout SEC  give up when no block was accepted for SEC seconds
                       (default 60; 0 waits for Ctrl-C)
  --log-txt            also make the empty Log.txt beside FILE, as the window does
  --map                after the summary, print the map of FILE: its regions of erased
                       flash, zeros, text, compressed and other data, and the known
                       structures in it (for a resume, the whole file)
  -q, --quiet          print nothing but errors
  --list-ports         show the ports, their adapters and whether they can be opened
  --probe              send one request (--start, default 0) and show what came back
                       and what Halvern makes of it: for a first contact with a box
  -h, --help           show this text
  --version            show the version

Without any argument halvern-dump only shows how it is used; it sends nothing.
Ctrl-C stops after the current block; the blocks read so far stay in the file. A second
Ctrl-C ends the program at once.
Exit codes: 0 done, 1 failed (the message says why), 2 bad arguments, 130 interrupted
(143 by SIGTERM, 129 by SIGHUP).

Examples:
  halvern-dump --port COM1 --start 0 --end 0x1000000 -o box.bin
  halvern-dump --port COM1 --start 0 --end 0x1000000 -o box.bin --resume
  halvern-dump --device /dev/ttyUSB0 --start 0xBFC00000 --end 0xBFC80000 --verify
)");
}

} // namespace DumpCommandLine
