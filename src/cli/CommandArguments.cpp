#include "CommandArguments.h"

#include "MemoryRead.h"
#include "NativeFile.h"
#include "OutputFile.h"
#include "PortTable.h"

#include <QCommandLineParser>

namespace DumpCommandLine {
namespace {

QString hexText(qint64 address) {
    return QStringLiteral("0x") + QString::number(address, 16).toUpper();
}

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
    return hexText(start) + QLatin1Char('-') + hexText(end) + QStringLiteral(".bin");
}

Parsed Parse(const QStringList& arguments, const std::vector<std::string>& raw) {
    if (arguments.isEmpty())
        return {std::nullopt, QStringLiteral("usage: halvern-dump (--port COMn | --device PATH) "
                                             "[--start ADDRESS] [--end ADDRESS] [-o FILE]; "
                                             "--help says more")};
    Arguments args;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    using Names = QStringList;
    const QCommandLineOption help(Names{"h", "help"}), version("version"), listPorts("list-ports"),
        probe("probe"), resume("resume"), verify("verify"), logTxt("log-txt"), map("map"),
        quiet(Names{"q", "quiet"}), port("port", {}, "port"), device("device", {}, "path"),
        start("start", {}, "address"), end("end", {}, "address"),
        output(Names{"o", "output"}, {}, "file"), stall("stall-timeout", {}, "seconds");
    if (const QString option = missingValue(arguments, {"--port", "--device", "--start", "--end",
                                                        "-o", "--output", "--stall-timeout"});
        !option.isEmpty())
        return {std::nullopt, QStringLiteral("%1 needs a value").arg(option)};
    parser.addOptions({help, version, listPorts, probe, resume, verify, logTxt, map, quiet, port,
                       device, start, end, output, stall});
    if (!parser.parse(QStringList{QStringLiteral("halvern-dump")} + arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().first();
            return {std::nullopt, QStringLiteral("%1%2: unknown argument (see --help)")
                                      .arg(name.size() == 1 ? "-" : "--", name)};
        }
        return {std::nullopt, parser.errorText()};
    }
    if (!parser.positionalArguments().isEmpty())
        return {std::nullopt, QStringLiteral("%1: unknown argument (see --help)")
                                  .arg(parser.positionalArguments().first())};
    args.help = parser.isSet(help);
    args.version = parser.isSet(version);
    args.listPorts = parser.isSet(listPorts);
    args.probe = parser.isSet(probe);
    args.resume = parser.isSet(resume);
    args.verify = parser.isSet(verify);
    args.logTxt = parser.isSet(logTxt);
    args.map = parser.isSet(map);
    args.quiet = parser.isSet(quiet);
    if (parser.isSet(port) && parser.isSet(device))
        return {std::nullopt, QStringLiteral("--port and --device both name the line: give one")};
    if (parser.isSet(port)) {
        const QString v = parser.value(port);
        QString number = v;
        number.remove(QStringLiteral("COM"), Qt::CaseInsensitive);
        const auto n = numberIn(number, 10, PortTable::FirstPort, PortTable::LastPort);
        if (!n)
            return {std::nullopt, QStringLiteral("--port %1: a port is COM1 to COM10").arg(v)};
        args.port = int(*n);
    }
    if (parser.isSet(device)) {
        args.device = parser.value(device);
        if (args.device.isEmpty())
            return {std::nullopt, QStringLiteral("--device needs the path of a serial device")};
    }
    for (const auto& [option, target] :
         {std::pair{&start, &args.start}, std::pair{&end, &args.end}}) {
        if (!parser.isSet(*option))
            continue;
        const QString v = parser.value(*option);
        const auto address = numberIn(v, 16, 0, HighestAddress);
        if (!address || *address % MemoryRead::BlockSize != 0)
            return {std::nullopt, QStringLiteral("--%1 %2: an address is hexadecimal, a multiple "
                                                 "of 0x200 up to %3")
                                      .arg(option->names().first(), v, hexText(HighestAddress))};
        *target = *address;
    }
    if (parser.isSet(output)) {
        args.output = parser.value(output);
        if (args.output.isEmpty())
            return {std::nullopt, QStringLiteral("-o needs a file name")};
        args.toStandardOutput = args.output == QLatin1String("-");
        const auto rawName = rawOutputName(raw);
        args.outputPath = rawName ? NativeFile::pathFromArgument(*rawName)
                                  : OutputFile::pathFromText(args.output);
    }
    if (parser.isSet(stall)) {
        const auto seconds = numberIn(parser.value(stall), 10, 0, LongestStallTimeoutSeconds);
        if (!seconds)
            return {std::nullopt, QStringLiteral("--stall-timeout needs a number of seconds "
                                                 "from 0 to %1")
                                      .arg(LongestStallTimeoutSeconds)};
        args.stallTimeoutSeconds = *seconds;
    }
    if (args.toStandardOutput && args.resume)
        return {std::nullopt, QStringLiteral("--resume needs a file: -o - writes to standard "
                                             "output")};
    const bool dumps = !args.help && !args.version && !args.listPorts && !args.probe;
    if (dumps && args.start >= args.end)
        return {std::nullopt, QStringLiteral("--end %1: must be above --start %2")
                                  .arg(hexText(args.end), hexText(args.start))};
    if (args.output.isEmpty()) {
        args.output = DefaultOutputName(args.start, args.end);
        args.outputPath = OutputFile::pathFromText(args.output);
    }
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
