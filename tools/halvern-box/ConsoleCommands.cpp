#include "ConsoleCommands.h"

#include "BoxCore.h"
#include "Checksum.h"
#include "Dialect.h"
#include "DialectFormat.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>

namespace box {

const std::vector<std::string>& consoleNames() {
    static const std::vector<std::string> names{"400", "md.b", "md.l", "dm", "dump", "hexdump"};
    return names;
}

const char* commandKindName(Command::Kind kind) {
    switch (kind) {
    case Command::Kind::Read:
        return "read";
    case Command::Kind::Checksum:
        return "checksum";
    case Command::Kind::Text:
        return "text";
    case Command::Kind::Empty:
        break;
    }
    return "empty";
}

std::string logField(const std::string& line) {
    static const char digits[] = "0123456789ABCDEF";
    std::string field;
    for (const char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\\')
            field += c;
        else
            field += std::string("\\x") + digits[u >> 4] + digits[u & 15];
    }
    return field;
}

std::optional<ConsoleKind> consoleKindOf(const std::string& name) {
    if (name == "400")
        return ConsoleKind::Today;
    if (name == "md.b" || name == "md.l")
        return ConsoleKind::UBoot; // one U-Boot answers both
    if (name == "dm")
        return ConsoleKind::Cfe;
    if (name == "dump")
        return ConsoleKind::RedBoot;
    if (name == "hexdump")
        return ConsoleKind::Shell;
    return std::nullopt;
}

std::string usualPrompt(ConsoleKind kind) {
    switch (kind) {
    case ConsoleKind::Today:
        break;
    case ConsoleKind::UBoot:
        return "=> ";
    case ConsoleKind::Cfe:
        return "CFE> ";
    case ConsoleKind::RedBoot:
        return "RedBoot> ";
    case ConsoleKind::Shell:
        return "# ";
    }
    return {};
}

namespace {

// No console here shows more than this in one command: a length past it is a typing error.
constexpr std::uint64_t LongestShow = 16u << 20;
constexpr std::size_t LongestLine = 256; // U-Boot's and RedBoot's line buffers

std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line + ' ') {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

std::optional<std::uint64_t> digitsOf(const std::string& text, int base) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

bool hexPrefixed(const std::string& text) {
    return text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
}

// U-Boot reads its numbers in hexadecimal, with or without "0x".
std::optional<std::uint64_t> hexNumber(const std::string& text) {
    return digitsOf(hexPrefixed(text) ? text.substr(2) : text, 16);
}

// RedBoot, CFE's lengths and the shell read decimal unless the number starts with "0x".
std::optional<std::uint64_t> decimalOrHex(const std::string& text) {
    return hexPrefixed(text) ? digitsOf(text.substr(2), 16) : digitsOf(text, 10);
}

// A range the box can show: in its 32-bit address space and of a sane length.
std::optional<Command> rangeCommand(Command::Kind kind, std::optional<std::uint64_t> address,
                                    std::optional<std::uint64_t> length) {
    if (!address || !length || *address > 0xFFFFFFFFu || *length > LongestShow ||
        *address + *length > 0x100000000u)
        return std::nullopt;
    Command command;
    command.kind = *length == 0 ? Command::Kind::Empty : kind;
    command.address = std::uint32_t(*address);
    command.length = std::uint32_t(*length);
    return command;
}

Command textCommand(std::string text) {
    Command command;
    command.kind = Command::Kind::Text;
    command.text = std::move(text);
    return command;
}

// CFE closes every command with its status.
std::string withCfeStatus(const std::string& text, int status) {
    return text + "*** command status = " + std::to_string(status) + "\r\n";
}

using OptionValues = std::vector<std::pair<char, std::string>>;

// The values of `-x VALUE` among RedBoot's or the shell's words (after the command's name);
// false when a word is neither one of `options` nor of `switches`, or lacks its value.
bool optionValues(const std::vector<std::string>& words, const std::string& options,
                  const std::string& switches, OptionValues& out) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.size() != 2 || w[0] != '-')
            return false;
        if (switches.find(w[1]) != std::string::npos)
            continue;
        if (options.find(w[1]) == std::string::npos || i + 1 == words.size())
            return false;
        out.emplace_back(w[1], words[++i]);
    }
    return true;
}

std::optional<std::uint64_t> valueOf(const OptionValues& values, char option) {
    for (const auto& [name, value] : values)
        if (name == option)
            return decimalOrHex(value);
    return std::nullopt;
}

} // namespace

ConsoleInput::ConsoleInput(ConsoleKind kind, bool echo, std::string shellFile)
    : m_kind(kind), m_echo(echo), m_shellFile(std::move(shellFile)) {}

ConsoleInput::Taken ConsoleInput::feed(const char* data, std::size_t size) {
    Taken taken;
    const bool today = m_kind == ConsoleKind::Today;
    if (m_echo && today)
        taken.echo.assign(data, size); // as it came: today's console echoes raw
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        const bool end = c == '\r' || c == '\n';
        // Today's console takes CR LF as one line end; the others, as a terminal's line
        // discipline and U-Boot's readline do, end a line at each of them.
        if (today && c == '\n' && m_afterCr) {
            m_afterCr = false;
            continue;
        }
        m_afterCr = c == '\r';
        if (m_echo && !today)
            taken.echo += end ? std::string("\r\n") : std::string(1, c);
        if (!end) {
            if (m_line.size() < LongestLine)
                m_line += c;
            continue;
        }
        const std::string line = std::move(m_line);
        m_line.clear();
        if (auto command = commandOf(line)) {
            command->line = line;
            taken.commands.push_back(std::move(*command));
        }
    }
    return taken;
}

std::optional<Command> ConsoleInput::commandOf(const std::string& line) {
    const std::vector<std::string> words = wordsOf(line);
    switch (m_kind) {
    case ConsoleKind::Today:
        return todays(line);
    case ConsoleKind::UBoot:
        return uboot(words);
    case ConsoleKind::Cfe:
        return cfe(words);
    case ConsoleKind::RedBoot:
        return redboot(words);
    case ConsoleKind::Shell:
        return shell(line, words);
    }
    return std::nullopt;
}

std::optional<Command> ConsoleInput::todays(const std::string& line) const {
    const auto request = parseRequest(line);
    if (!request)
        return std::nullopt;
    Command command;
    command.kind = Command::Kind::Read;
    command.address = request->address;
    command.length = request->length;
    return command;
}

Command ConsoleInput::unknown(const std::string& word) const {
    switch (m_kind) {
    case ConsoleKind::Today:
        break;
    case ConsoleKind::UBoot:
        return textCommand("Unknown command '" + word + "' - try 'help'\r\n");
    case ConsoleKind::Cfe:
        return textCommand(withCfeStatus(
            "Invalid command: \"" + word + "\"\r\nAvailable commands: dm, help, version\r\n", -1));
    case ConsoleKind::RedBoot:
        return textCommand("** Error: Illegal command: \"" + word + "\"\r\n");
    case ConsoleKind::Shell:
        return textCommand("sh: " + word + ": not found\r\n");
    }
    return {};
}

namespace {

const char* const UBootHelp = "?         - alias for 'help'\r\n"
                              "crc32     - checksum calculation\r\n"
                              "help      - print command description/usage\r\n"
                              "md        - memory display\r\n"
                              "version   - print monitor, compiler and linker version\r\n";
const char* const UBootVersion =
    "\r\nU-Boot 2020.01 (Dec 25 2026 - 04:00:00 +0000) halvern-box\r\n";
const char* const CfeHelp = "Available commands:\r\n\r\n"
                            "dm                  Dump memory or registers.\r\n"
                            "help                Obtain help for CFE commands\r\n"
                            "version             Display version information.\r\n"
                            "\r\n"
                            "For more information about a command, enter 'help command-name'\r\n";
const char* const CfeVersion = "CFE version 1.0.37 for BCM7xxx (32bit,SP,LE) halvern-box\r\n";
const char* const RedBootHelp =
    "Compute a 32bit checksum [POSIX algorithm] for a range of memory\r\n"
    "   cksum -b <location> -l <length>\r\n"
    "Display (hex dump) a range of memory\r\n"
    "   dump -b <location> [-l <length>]\r\n"
    "Help about help?\r\n"
    "   help [<topic>]\r\n";
const char* const RedBootVersion = "RedBoot(tm) bootstrap and debug environment [ROM]\r\n"
                                   "Release, version 2.04 - halvern-box\r\n";
const char* const ShellHelp = "Built-in commands:\r\n------------------\r\n"
                              "\t. : [ [[ cd echo exit help pwd read test type\r\n";

} // namespace

Command ConsoleInput::banner(const std::string& word) const {
    const bool help = word != "version";
    switch (m_kind) {
    case ConsoleKind::Today:
        break;
    case ConsoleKind::UBoot:
        return textCommand(help ? UBootHelp : UBootVersion);
    case ConsoleKind::Cfe:
        return textCommand(withCfeStatus(help ? CfeHelp : CfeVersion, 0));
    case ConsoleKind::RedBoot:
        return textCommand(help ? RedBootHelp : RedBootVersion);
    case ConsoleKind::Shell:
        // A shell has no `version`: it is a command it cannot find, as any other.
        return help ? textCommand(ShellHelp) : unknown(word);
    }
    return {};
}

Command ConsoleInput::uboot(const std::vector<std::string>& words) {
    if (words.empty()) {
        // An empty line runs the last command again; md goes on to the next stretch.
        if (!m_repeatable)
            return Command{};
        Command again = *m_repeatable;
        if (again.kind == Command::Kind::Read &&
            std::uint64_t(again.address) + 2 * std::uint64_t(again.length) <= 0x100000000u)
            again.address += again.length;
        m_repeatable = again;
        return again;
    }
    m_repeatable.reset(); // a command that fails or is not repeatable is not run again
    const std::string& name = words[0];
    if (name == "version" || name == "help" || name == "?")
        return banner(name);
    const bool md = name == "md" || name == "md.b" || name == "md.l";
    // crc32 with a third word stores the sum in memory: the box never writes.
    const bool crc = name == "crc32" && words.size() == 3;
    if (!md && !crc)
        return unknown(name);
    const bool words32 = md && name != "md.b"; // md alone shows 32-bit values, as md.l
    const auto count = words.size() > 2 ? hexNumber(words[2]) : std::optional<std::uint64_t>(0x40);
    const auto length = count ? std::optional<std::uint64_t>(*count * (words32 ? 4 : 1)) : count;
    auto command = rangeCommand(md ? Command::Kind::Read : Command::Kind::Checksum,
                                words.size() > 1 ? hexNumber(words[1]) : std::nullopt, length);
    if (!command || words.size() > 3)
        return textCommand(md ? "md - memory display\r\n\r\nUsage:\r\nmd [.b, .w, .l] address "
                                "[# of objects]\r\n"
                              : "crc32 - checksum calculation\r\n\r\nUsage:\r\ncrc32 address "
                                "count\r\n");
    command->shows = words32 ? Command::Shows::Words : Command::Shows::Bytes;
    if (command->kind != Command::Kind::Empty)
        m_repeatable = command;
    return *command;
}

Command ConsoleInput::cfe(const std::vector<std::string>& words) const {
    if (words.empty())
        return Command{};
    const std::string& name = words[0];
    if (name == "version" || name == "help")
        return banner(name);
    if (name != "dm")
        return unknown(name);
    std::vector<std::string> operands(words.begin() + 1, words.end());
    if (!operands.empty() && operands[0] == "-b")
        operands.erase(operands.begin()); // bytes, as dm shows by default
    const auto address = operands.empty() ? std::nullopt : hexNumber(operands[0]);
    const auto length =
        operands.size() > 1 ? decimalOrHex(operands[1]) : std::optional<std::uint64_t>(256);
    auto command = rangeCommand(Command::Kind::Read, address, length);
    if (!command || operands.size() > 2)
        return textCommand(
            withCfeStatus("Invalid argument\r\nUsage: dm [-b] addr [length]\r\n", -2));
    return *command;
}

Command ConsoleInput::redboot(const std::vector<std::string>& words) const {
    if (words.empty())
        return Command{};
    const std::string& name = words[0];
    if (name == "version" || name == "help")
        return banner(name);
    if (name != "dump" && name != "cksum")
        return unknown(name);
    const bool dump = name == "dump";
    OptionValues values;
    const bool read = optionValues(words, "bl", dump ? "1" : "", values);
    auto length = valueOf(values, 'l');
    if (!length && dump)
        length = 32; // dump's default
    auto command = rangeCommand(dump ? Command::Kind::Read : Command::Kind::Checksum,
                                valueOf(values, 'b'), length);
    if (!read || !command)
        return textCommand(dump ? "usage: dump -b <location> [-l <length>]\r\n"
                                : "usage: cksum -b <location> -l <length>\r\n");
    return *command;
}

namespace {

// "dd if=FILE bs=B skip=S count=C 2>/dev/null" reading `file`: the bytes it reads.
std::optional<Command> ddRange(const std::vector<std::string>& words, const std::string& file) {
    std::optional<std::uint64_t> bs = 512, skip = 0, count;
    bool fromFile = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        const auto is = w.find('=');
        const std::string key = w.substr(0, is);
        const std::string value = is == std::string::npos ? "" : w.substr(is + 1);
        if (w == "2>/dev/null")
            continue;
        if (key == "if" && value == file)
            fromFile = true;
        else if (key == "bs")
            bs = decimalOrHex(value);
        else if (key == "skip")
            skip = decimalOrHex(value);
        else if (key == "count")
            count = decimalOrHex(value);
        else
            return std::nullopt; // of=, seek=, conv=: not a plain read
    }
    if (!fromFile || !bs || !skip || !count || *bs == 0 || *bs > LongestShow ||
        *skip > 0xFFFFFFFFu || *count > LongestShow)
        return std::nullopt;
    return rangeCommand(Command::Kind::Checksum, *bs * *skip, *bs * *count);
}

} // namespace

Command ConsoleInput::shell(const std::string& line, const std::vector<std::string>& words) const {
    if (words.empty())
        return Command{};
    const std::string& name = words[0];
    if (name == "version" || name == "help")
        return banner(name);
    const auto bar = line.find('|');
    if (name == "dd" && bar != std::string::npos && line.find('|', bar + 1) == std::string::npos) {
        const std::vector<std::string> sum = wordsOf(line.substr(bar + 1));
        auto command = ddRange(wordsOf(line.substr(0, bar)), m_shellFile);
        if (command && sum.size() == 1 && (sum[0] == "cksum" || sum[0] == "md5sum")) {
            command->md5 = sum[0] == "md5sum";
            return *command;
        }
    }
    // Only a plain hexdump runs: nothing chained, piped, redirected or expanded.
    if (name != "hexdump" || line.find_first_of("|;&<>`$") != std::string::npos)
        return unknown(name);
    if (words.size() < 2 || words.back() != m_shellFile)
        return textCommand("hexdump: " + (words.size() < 2 ? std::string("-") : words.back()) +
                           ": No such file or directory\r\n");
    const std::vector<std::string> options(words.begin(), words.end() - 1);
    OptionValues values;
    // Only the canonical layout (-C) is one the tool reads.
    const bool canonical = std::find(options.begin(), options.end(), "-C") != options.end();
    const bool plain = optionValues(options, "sn", "vC", values) && canonical;
    auto command = rangeCommand(Command::Kind::Read, valueOf(values, 's'), valueOf(values, 'n'));
    if (!plain || !command)
        return textCommand("Usage: hexdump [-bcCdovx] [-n LEN] [-s OFS] [FILE]...\r\n");
    return *command;
}

namespace {

console::Dialect dialectFor(ConsoleKind kind, const Command& command, const std::string& file) {
    const char* name = kind == ConsoleKind::UBoot
                           ? (command.shows == Command::Shows::Words ? "md.l" : "md.b")
                       : kind == ConsoleKind::Cfe     ? "dm"
                       : kind == ConsoleKind::RedBoot ? "dump"
                                                      : "hexdump";
    console::DialectOptions options;
    if (kind == ConsoleKind::Shell)
        options.file = QByteArray::fromStdString(file);
    console::Dialect dialect = *console::MakeDialect(QString::fromLatin1(name), options).dialect;
    dialect.maxLength = LongestShow; // the box shows what it is asked; the tool keeps it short
    return dialect;
}

console::ChecksumKind checksumOf(ConsoleKind kind, bool md5) {
    switch (kind) {
    case ConsoleKind::UBoot:
        return console::ChecksumKind::UBootCrc32;
    case ConsoleKind::RedBoot:
        return console::ChecksumKind::RedBootCksum;
    case ConsoleKind::Shell:
        return md5 ? console::ChecksumKind::Md5 : console::ChecksumKind::PosixCksum;
    default:
        return console::ChecksumKind::None;
    }
}

} // namespace

namespace {

// RedBoot's dump as its diagnostic dump prints it: the address, every byte as "%02X " (no gap
// at the half), a missing one as three spaces, then the ASCII column between bars, padded with
// spaces to sixteen places. Made here, not by the dialect library, so that the tool's reading of
// RedBoot is tried against the console's own lines.
std::string redBootDump(const std::function<std::uint8_t(std::uint64_t)>& byteAt,
                        std::uint64_t address, std::uint64_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string reply;
    for (std::uint64_t line = address; line < address + length; line += 16) {
        std::string hexes, ascii;
        for (std::uint64_t at = line; at < line + 16; ++at) {
            if (at >= address + length) {
                hexes += "   ";
                ascii += ' ';
                continue;
            }
            const std::uint8_t b = byteAt(at);
            hexes += {digits[b >> 4], digits[b & 15], ' '};
            ascii += b >= 0x20 && b < 0x7F ? char(b) : '.';
        }
        char head[24]; // 16 digits at most, ": " and the NUL
        std::snprintf(head, sizeof head, "%08llX: ", static_cast<unsigned long long>(line));
        reply += head + hexes + "|" + ascii + "|\r\n";
    }
    return reply;
}

} // namespace

std::string commandReply(const ReplySource& source, const Command& command) {
    if (command.kind == Command::Kind::Text)
        return command.text;
    if (command.kind == Command::Kind::Empty)
        return {};
    // The bytes the read finds: from `from` on, as that read sees a volatile region.
    const auto byteAt = [&](quint64 at) {
        return source.memory.at(std::uint32_t(at - command.address + source.from), source.read);
    };
    if (command.kind == Command::Kind::Checksum) {
        QByteArray bytes;
        bytes.reserve(qsizetype(command.length));
        for (std::uint64_t i = 0; i < command.length; ++i)
            bytes.append(char(byteAt(command.address + i)));
        const console::ChecksumKind kind = checksumOf(source.kind, command.md5);
        return console::FormatChecksumAnswer(kind, bytes, command.address).toStdString() + "\r\n";
    }
    if (source.kind == ConsoleKind::RedBoot)
        return redBootDump(byteAt, command.address, command.length);
    console::FormatOptions options;
    options.echo = false;   // the console echoed the line as it read it
    options.prompt = false; // the prompt comes after the reply, with its own delay
    options.byteOrder = source.bigEndian ? console::ByteOrder::Big : console::ByteOrder::Little;
    const console::Dialect dialect = dialectFor(source.kind, command, source.shellFile);
    const std::string reply =
        console::FormatDialectReply(dialect, byteAt, command.address, command.length, options)
            .toStdString();
    return source.kind == ConsoleKind::Cfe ? withCfeStatus(reply, 0) : reply;
}

} // namespace box
