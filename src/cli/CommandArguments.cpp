#include "CommandArguments.h"

#include "MemoryRead.h"
#include "NativeFile.h"
#include "OutputFile.h"
#include "PortTable.h"
#include "RunEnding.h"

#include <QCommandLineParser>
#include <QRegularExpression>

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

QString UsageLine() {
    return QStringLiteral("usage: halvern-dump (--port COMn | --device PATH) [--console NAME] "
                          "[--start ADDRESS] [--end ADDRESS] [-o FILE]; --help says more");
}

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
        output{Names{"o", "output"}, {}, "file"}, stall{"stall-timeout", {}, "seconds"},
        console{"console", {}, "name"}, readSize{"read-size", {}, "bytes"},
        byteOrder{"byte-order", {}, "order"}, file{"file", {}, "path"},
        readCommand{"read-command", {}, "template"}, layout{"layout", {}, "layout"};

    void addTo(QCommandLineParser& parser) const {
        parser.addOptions({help,  version, listPorts, probe,     resume, verify,      logTxt,
                           map,   quiet,   port,      device,    start,  end,         output,
                           stall, console, readSize,  byteOrder, file,   readCommand, layout});
    }
};

const QStringList ValueOptions = {
    "--port",   "--device",        "--start",   "--end",       "-o",
    "--output", "--stall-timeout", "--console", "--read-size", "--byte-order",
    "--file",   "--read-command",  "--layout"};

// What is wrong with the words of the command line before any value is read; empty when
// nothing is.
QString wordError(QCommandLineParser& parser, const QStringList& arguments) {
    if (const QString option = missingValue(arguments, ValueOptions); !option.isEmpty())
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
    args.lineNamed = parser.isSet(o.port) || parser.isSet(o.device);
    if (parser.isSet(o.port)) {
        // COMn as the port list names it, in any case; a bare number or "COMCOM1" is a typing
        // slip that must not open some other port.
        const QString v = parser.value(o.port);
        static const QRegularExpression portName(QStringLiteral("^COM([1-9][0-9]?)$"),
                                                 QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch name = portName.match(v);
        const auto n = name.hasMatch() ? numberIn(name.captured(1), 10, PortTable::FirstPort,
                                                  PortTable::LastPort)
                                       : std::nullopt;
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

// --byte-order, --file and --read-size: what a dialect is told of the box.
QString readConsoleValues(const QCommandLineParser& parser, const Options& o, Arguments& args) {
    if (parser.isSet(o.byteOrder)) {
        const QString v = parser.value(o.byteOrder);
        if (v == QLatin1String("big"))
            args.byteOrder = console::ByteOrder::Big;
        else if (v == QLatin1String("little"))
            args.byteOrder = console::ByteOrder::Little;
        else
            return QStringLiteral("--byte-order %1: the target's byte order is big or little")
                .arg(v);
    }
    if (parser.isSet(o.file)) {
        args.file = parser.value(o.file).toUtf8();
        if (args.file.isEmpty())
            return QStringLiteral("--file needs the path of the file the box's shell reads");
    }
    if (parser.isSet(o.readSize)) {
        const QString v = parser.value(o.readSize);
        const auto size = numberIn(v, 10, MemoryRead::BlockSize, console::DefaultMaxLength);
        if (!size || *size % MemoryRead::BlockSize != 0)
            return QStringLiteral("--read-size %1: whole 512-byte blocks, from 512 to %2")
                .arg(v)
                .arg(console::DefaultMaxLength);
        args.readSize = *size;
    }
    return {};
}

// --console, or --read-command with --layout: the dialect the dump speaks.
QString readConsole(const QCommandLineParser& parser, const Options& o, Arguments& args) {
    if (const QString error = readConsoleValues(parser, o, args); !error.isEmpty())
        return error;
    const bool templated = parser.isSet(o.readCommand) || parser.isSet(o.layout);
    if (templated && parser.isSet(o.console))
        return QStringLiteral("--read-command and --console both say how the box is asked: "
                              "give one");
    if (templated && !(parser.isSet(o.readCommand) && parser.isSet(o.layout)))
        return QStringLiteral("--read-command and --layout go together: the request, and the "
                              "lines of its reply (md.b, md.l, dm, dump, hexdump, xxd or od)");
    if (templated) {
        args.console = QStringLiteral("template");
        args.readCommand = parser.value(o.readCommand).toUtf8();
        args.layout = parser.value(o.layout);
    } else if (parser.isSet(o.console)) {
        args.console = parser.value(o.console);
    } else if (args.probe) {
        args.console = QStringLiteral("auto"); // what a probe is for: telling the console
    }
    const bool known = console::DialectNames().contains(args.console) ||
                       args.console == QLatin1String("auto") || templated;
    if (!known)
        return QStringLiteral("--console %1: the consoles are %2 and auto")
            .arg(args.console, console::DialectNames().join(QStringLiteral(", ")));
    if (args.console == QLatin1String("auto"))
        return {}; // the probe tells the dialect, and DialectFor checks it then
    const console::DialectResult made = DialectFor(args.console, args);
    if (!made.dialect)
        return made.error;
    if (args.console != QLatin1String("400"))
        args.dialect = made.dialect;
    return {};
}

// What the options say together: a resume needs a file, a dump a range that is not empty; a
// dump without -o is named as the window names it.
QString completeArguments(Arguments& args) {
    if (args.toStandardOutput && args.resume)
        return QStringLiteral("--resume needs a file: -o - writes to standard output");
    const bool answersAlone = args.help || args.version || args.listPorts;
    const bool dumps = !answersAlone && !args.probe;
    if (dumps && args.start >= args.end)
        return QStringLiteral("--end %1: must be above --start %2")
            .arg(HexText(args.end), HexText(args.start));
    // A run sends requests: over the line the user named, never over one guessed for them
    // (COM1 is /dev/ttyS0 on Linux, on many machines its own console).
    if (!answersAlone && !args.lineNamed)
        return QStringLiteral("a run needs --port COMn or --device PATH; ") + UsageLine();
    if (args.output.isEmpty()) {
        args.output = DefaultOutputName(args.start, args.end);
        args.outputPath = OutputFile::pathFromText(args.output);
    }
    return {};
}

} // namespace

Parsed Parse(const QStringList& arguments, const std::vector<std::string>& raw) {
    if (arguments.isEmpty())
        return {std::nullopt, UsageLine()};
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
        error = readConsole(parser, options, args);
    if (error.isEmpty())
        error = completeArguments(args);
    if (!error.isEmpty())
        return {std::nullopt, error};
    return {args, QString()};
}

console::DialectResult DialectFor(const QString& name, const Arguments& args) {
    console::DialectOptions options;
    options.file = args.file;
    options.byteOrder = args.byteOrder;
    const bool templated = name == QLatin1String("template");
    console::DialectResult made =
        templated ? console::MakeTemplateDialect(args.readCommand, args.layout, options)
                  : console::MakeDialect(name, options);
    const QString said = templated ? QStringLiteral("--read-command '%1' --layout %2")
                                         .arg(QString::fromUtf8(args.readCommand), args.layout)
                                   : QStringLiteral("--console %1").arg(name);
    if (!made.dialect)
        return {std::nullopt, said + QStringLiteral(": ") + made.error};
    const console::Dialect& dialect = *made.dialect;
    if (args.byteOrder != console::ByteOrder::Unknown &&
        !dialect.layouts.contains(console::Layout::UBootWords))
        return {std::nullopt, said + QStringLiteral(": --byte-order is for 32-bit values (md.l); "
                                                    "this console shows bytes")};
    if (args.readSize > 0 && quint64(args.readSize) > dialect.maxLength)
        return {std::nullopt, QStringLiteral("--read-size %1: the %2 console reads at most %3 "
                                             "bytes a request")
                                  .arg(args.readSize)
                                  .arg(dialect.name)
                                  .arg(dialect.maxLength)};
    return made;
}

namespace {

// A word of a command line as a POSIX shell or cmd.exe takes it back.
QString quoted(const QString& word) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=+@%,\\\\-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString inner = word;
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

} // namespace

QString CommandLineFor(const Arguments& args, const QString& dialect) {
    QStringList words{QStringLiteral("halvern-dump")};
    if (!args.device.isEmpty())
        words << QStringLiteral("--device") << quoted(args.device);
    else
        words << QStringLiteral("--port") << QStringLiteral("COM%1").arg(args.port);
    if (dialect == QLatin1String("template"))
        words << QStringLiteral("--read-command") << quoted(QString::fromUtf8(args.readCommand))
              << QStringLiteral("--layout") << args.layout;
    else
        words << QStringLiteral("--console") << dialect;
    if (!args.file.isEmpty())
        words << QStringLiteral("--file") << quoted(QString::fromUtf8(args.file));
    if (args.byteOrder != console::ByteOrder::Unknown)
        words << QStringLiteral("--byte-order")
              << (args.byteOrder == console::ByteOrder::Big ? QStringLiteral("big")
                                                            : QStringLiteral("little"));
    if (args.readSize > 0)
        words << QStringLiteral("--read-size") << QString::number(args.readSize);
    words << QStringLiteral("--start") << HexText(args.start) << QStringLiteral("--end")
          << HexText(args.end) << QStringLiteral("-o")
          << (args.toStandardOutput ? QStringLiteral("-") : quoted(args.output));
    return words.join(QLatin1Char(' '));
}

namespace {

// What differs in the help between the systems, in one place.
struct PlatformWords {
    const char* deviceExample;
    const char* stopping;
    const char* exitCodes;
};

PlatformWords platformWords(HelpPlatform platform) {
    if (platform == HelpPlatform::Windows)
        return {R"(\\.\COM12)",
                "Ctrl-C stops after the current block; the blocks read so far stay in the file. "
                "A second\nCtrl-C ends the program at once.",
                "130 interrupted (Ctrl-C;\n143 by Ctrl-Break, 129 when the console window is "
                "closed)"};
    return {"/dev/ttyUSB0",
            "Ctrl-C stops after the current block; the blocks read so far stay in the file. "
            "A second\nCtrl-C ends the program at once.",
            "130 interrupted (143 by SIGTERM, 129 by SIGHUP)"};
}

const char* const OptionsHelp = R"(Usage: halvern-dump (--port COMn | --device PATH) [options]
Dumps the memory of a set-top box over its serial console into a file.

  --port COMn          the port to use, COM1 to COM10 (see --list-ports); a run needs
                       --port or --device, none is guessed
  --device PATH        use this serial device instead of a port number
  --start ADDRESS      first address, hexadecimal, 0x optional (default 0x0)
  --end ADDRESS        address after the last byte (default 0x100000); both
                       multiples of 0x200, at most 0x100000000
  -o, --output FILE    the dump file (default START-END.bin, as the window names it);
                       - writes the dump to standard output
  --console NAME       how the box's console is asked: 400 (the default), md.b, md.l,
                       dm, dump, hexdump, or auto (--probe tells it first, and says so)
  --read-size BYTES    bytes one request asks for (md.b, md.l, dm, dump, hexdump): whole
                       512-byte blocks up to 4096 (the default, the most); 400: 512
  --byte-order ORDER   md.l: the target's byte order, big or little (otherwise learnt
                       from the ASCII column of the reply, never guessed)
  --file PATH          hexdump: the file the box's shell reads (default /dev/mtdblock0)
  --read-command TEMPLATE  a console not listed: its read request, with %a for the
                       address and %n for the length (see below); with --layout
  --layout NAME        the lines of its reply: md.b, md.l, dm, dump, hexdump, xxd or od
  --resume             go on with an interrupted dump in FILE: once the box is seen to
                       hold its last whole blocks, its whole blocks are kept and a
                       partial last block is dropped
  --verify             read every block twice and keep it only when both reads agree
                       (this halves the speed); where the console has a checksum
                       command, compare every stretch with the box's own checksum
                       instead, and read a stretch again when it differs
  --stall-timeout SEC  give up when no block was accepted for SEC seconds
                       (default 60; 0 waits for Ctrl-C)
  --log-txt            also make the empty Log.txt beside FILE, as the window does
  --map                after the summary, print the map of FILE: its regions of erased
                       flash, zeros, text, compressed and other data, and the known
                       structures in it (for a resume, the whole file)
  -q, --quiet          print nothing but errors
  --list-ports         show the ports, their adapters and whether they can be opened
  --probe              tell which console the box offers from its answers to harmless
                       requests, print the command line that dumps it, and ask for one
                       block (at --start, default 0) as that dump would, with as many
                       requests as a dump learns from; version, help and ? only where
                       the answers to the 400 read did not name the console
  -h, --help           show this text
  --version            show the version

)";

const char* const ConsolesHelp =
    R"(Consoles, and the only commands each is sent (A address, N length; CR ends each line):
  400      400 A 200 (A in uppercase hexadecimal; CR LF), 1882 characters a reply
  md.b     U-Boot: md.b A N; --verify: crc32 A N
  md.l     U-Boot: md.l A N/4 (32-bit values); --verify: crc32 A N
  dm       CFE: dm A N (N in decimal); --verify reads every block twice
  dump     RedBoot: dump -b 0xA -l 0xN; --verify: cksum -b 0xA -l 0xN
  hexdump  a Linux shell: hexdump -v -C -s A -n N FILE (A, N in decimal); --verify:
           dd if=FILE bs=B skip=A/B count=N/B 2>/dev/null | cksum
  --probe and auto first send 400 A 200, then version, help and ? (each ended by CR)
  until an answer names the console; never an empty line, which a bootloader runs as
  the last command again. Nothing a console is sent writes, erases, loads or boots.
A console not listed: --read-command 'TEMPLATE' --layout NAME. The template is the read
request; %a is the address in hexadecimal (%X uppercase, %A with 0x, %d decimal), %n the
length in hexadecimal (%N with 0x, %l decimal, %w in 32-bit values), %f the --file, %% a
percent sign. A template that names a command that writes, erases or boots (mw, erase,
nand write, bootm, go, reset, dd of=, ...) is refused.

)";

} // namespace

QString HelpText(HelpPlatform platform) {
    const PlatformWords words = platformWords(platform);
    return QString::fromLatin1(OptionsHelp) + QString::fromLatin1(ConsolesHelp) +
           QStringLiteral("Without any argument halvern-dump only shows how it is used; it sends "
                          "nothing.\n%1\nExit codes: 0 done (for --probe: a dump would keep the "
                          "block), 1 failed (the message says\nwhy), 2 bad arguments, %2.\n\n"
                          "Examples:\n"
                          "  halvern-dump --port COM1 --start 0 --end 0x1000000 -o box.bin\n"
                          "  halvern-dump --port COM1 --start 0 --end 0x1000000 -o box.bin "
                          "--resume\n"
                          "  halvern-dump --port COM2 --probe\n"
                          "  halvern-dump --port COM2 --console md.b --read-size 4096 --end "
                          "0x800000 --verify\n"
                          "  halvern-dump --device %3 --start 0xBFC00000 --end 0xBFC80000 "
                          "--verify\n"
                          "  halvern-dump --device %3 --read-command 'mem read %a %n' "
                          "--layout md.b\n")
               .arg(QString::fromLatin1(words.stopping), QString::fromLatin1(words.exitCodes),
                    QString::fromLatin1(words.deviceExample));
}

} // namespace DumpCommandLine
