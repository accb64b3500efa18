#pragma once

// The consoles a box offers besides today's `400`: U-Boot (md.b, md.l), CFE (dm), RedBoot (dump)
// and a Linux shell (hexdump). Each reads its input as a real console does, runs only the
// commands that read (its memory display, its checksum, version and help) and answers
// everything else, a write, an erase or a boot above all, with its own unknown-command error.
// Pure, so that halvern-box and its simulation on a virtual clock read the same lines the same
// way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace box {

enum class ConsoleKind { Today, UBoot, Cfe, RedBoot, Shell };

// The names --console takes: "400", "md.b", "md.l", "dm", "dump", "hexdump".
const std::vector<std::string>& consoleNames();
std::optional<ConsoleKind> consoleKindOf(const std::string& name);
// What the console prints when it waits for a command ("=> ", "CFE> ", ...); today's: nothing.
std::string usualPrompt(ConsoleKind kind);

// One command line as the console runs it.
struct Command {
    enum class Kind {
        Read,     // today's request, or a memory display
        Checksum, // crc32, cksum, dd | cksum, dd | md5sum
        Text,     // an error or a banner: `text` is the console's answer
        Empty,    // nothing to run: the console only prompts again
    };
    enum class Shows { Bytes, Words }; // md.b or md.l
    Kind kind = Kind::Empty;
    std::uint32_t address = 0;
    std::uint32_t length = 0; // in bytes
    Shows shows = Shows::Bytes;
    bool md5 = false; // the shell's checksum: md5sum, not cksum
    std::string text; // Text: the answer, its lines ended by CR LF
    std::string line; // the line as the console read it, for the box's log
};

// "read", "checksum", "text" or "empty", as the box's log names a command.
const char* commandKindName(Command::Kind kind);
// A line as one field of the box's log: a tab, a backslash and any character that is not
// printable ASCII as \xNN, so that the log keeps one line a request whatever was sent.
std::string logField(const std::string& line);

// Reads a console's input: splits it into lines, echoes it when the console echoes, and turns
// each line into the command the console runs.
class ConsoleInput {
public:
    ConsoleInput(ConsoleKind kind, bool echo, std::string shellFile);

    struct Taken {
        std::string echo; // what the console sends back of the characters, at once
        std::vector<Command> commands;
    };
    Taken feed(const char* data, std::size_t size);
    // The command `line` runs, as its console reads it; nothing when today's console takes it
    // for no request (it ignores such lines).
    std::optional<Command> commandOf(const std::string& line);

private:
    std::optional<Command> todays(const std::string& line) const;
    Command uboot(const std::vector<std::string>& words);
    Command cfe(const std::vector<std::string>& words) const;
    Command redboot(const std::vector<std::string>& words) const;
    Command shell(const std::string& line, const std::vector<std::string>& words) const;
    Command unknown(const std::string& word) const;
    Command banner(const std::string& word) const;

    ConsoleKind m_kind;
    bool m_echo;
    std::string m_shellFile;
    std::string m_line;
    bool m_afterCr = false;
    // U-Boot: what an empty line runs again, with md's next stretch.
    std::optional<Command> m_repeatable;
};

class Memory;

// What a command's reply is made from: the console, its memory, where the bytes come from (the
// asked address, or the block asked before for a console that lags) and which read of the box
// this is (for a volatile region).
struct ReplySource {
    ConsoleKind kind = ConsoleKind::UBoot;
    const Memory& memory;
    std::uint32_t from = 0;
    std::uint32_t read = 0;
    bool bigEndian = false; // md.l: the target's byte order
    std::string shellFile;
};
// The console's answer to a command other than today's request, without the prompt after it.
std::string commandReply(const ReplySource& source, const Command& command);

} // namespace box
