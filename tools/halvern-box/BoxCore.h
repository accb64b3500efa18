#pragma once

// The simulated set-top box: its memory, its reply to a memory read, the faults of a real line,
// and the timing with which a line or a USB adapter delivers a reply. Everything here is pure,
// so tests can check the box without a pseudo-terminal.

#include "ConsoleCommands.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace box {

constexpr std::uint32_t BlockSize = 512;

// Memory as real boxes hold it, where neighbouring 512-byte blocks are often nearly alike, so
// that a block taken for its neighbour differs from the truth in a byte or two:
// - Pattern: a cheap hash of the address, every block unlike every other (the default);
// - Counter: one block's pattern everywhere, with the block's number (32 bits, little-endian)
//   in its first four bytes: neighbours differ in 1 byte, 2 where the count carries;
// - IndexRecords: a record per block, alike but for its 16-bit index (big-endian, after a
//   two-byte tag): neighbours differ in 1 or 2 bytes;
// - ErasedSequence: erased flash (0xFF) with a sequence byte, the block's number, first;
// - Near3, Near8: one block's pattern with 3 (8) bytes spread over it counting up with the block,
//   so that neighbours differ in exactly 3 (8) bytes;
// - FlashLayout: 16 blocks of data, 48 blocks erased but for a marker with a sequence number
//   (1 or 2 bytes apart), 72 erased blocks, then data again.
enum class MemoryKind { Pattern, Counter, IndexRecords, ErasedSequence, Near3, Near8, FlashLayout };
std::optional<MemoryKind> parseMemoryKind(const std::string& name);
const std::vector<std::string>& memoryKindNames();

// [start, end) of the box's addresses.
struct AddressRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool holds(std::uint32_t address) const { return address >= start && address < end; }
};
// "START-END" in hexadecimal (0x allowed), START below END.
std::optional<AddressRange> parseAddressRange(const std::string& text);

// The box's memory: an image file from address 0 (0xFF past its end), or a fixed pattern that
// any test can recompute for any address. A volatile region changes with every read, as a DMA
// buffer or RAM in use does: on the box's r-th read (counted from 1) each of its bytes is the
// stable byte XOR a value from 1 to 255 that changes from read to read, the same value for every
// byte of that read.
class Memory {
public:
    Memory() = default;
    explicit Memory(std::vector<std::uint8_t> image)
        : m_image(std::move(image)), m_hasImage(true) {}
    explicit Memory(MemoryKind kind) : m_kind(kind) {}
    void setVolatile(AddressRange range) { m_volatile = range; }
    std::optional<AddressRange> volatileRange() const { return m_volatile; }
    // As it stands, before any read changes its volatile region.
    std::uint8_t at(std::uint32_t address) const;
    // As the box's `read`-th read sees it; read 0: as it stands.
    std::uint8_t at(std::uint32_t address, std::uint32_t read) const;
    static std::uint8_t pattern(std::uint32_t address);
    static std::uint8_t ofKind(MemoryKind kind, std::uint32_t address);
    // What a read changes the volatile bytes by (XOR); 0 for read 0.
    static std::uint8_t volatileMask(std::uint32_t read);

private:
    std::vector<std::uint8_t> m_image;
    bool m_hasImage = false;
    MemoryKind m_kind = MemoryKind::Pattern;
    std::optional<AddressRange> m_volatile;
};

struct Request {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
};

// "400 <address> <length>" with both numbers in hexadecimal, nothing else on the line.
std::optional<Request> parseRequest(const std::string& line);

// Collects request lines from received characters; CR LF, a lone CR or a lone LF end a line.
class LineSplitter {
public:
    std::vector<std::string> feed(const char* data, std::size_t size);

private:
    std::string m_line;
    bool m_afterCr = false;
};

// The reply to a memory read: a header line padded to 88 characters, then one line of up to
// 16 bytes for every 16 bytes asked for. A 512-byte read gives exactly 1882 characters.
// Uppercase hexadecimal, at least `width` digits.
std::string hex(std::uint32_t value, int width);

constexpr int ReplyHeaderWidth = 88;
// headerWidth other than ReplyHeaderWidth: a box whose layout differs.
std::string formatReply(const Memory& memory, const Request& request,
                        int headerWidth = ReplyHeaderWidth);

// The reply to `request` with the bytes at `from` as the box's `read`-th read finds them: a
// console that answers with another block's bytes under a first line naming the asked one.
std::string formatReply(const Memory& memory, const Request& request, int headerWidth,
                        std::uint32_t from, std::uint32_t read);

// The same reply with a first line that does not show the address, as some consoles print.
std::string withBlankHeader(std::string reply);

// A first line of the console's own, printf-like: literal text, "%%", and at most one
// conversion of the address, %X, %x or %u with an optional 0 flag and width ("0x%08X" gives
// "0x00000600"). Returns what is wrong with the format, or an empty text.
std::string headerFormatProblem(const std::string& format);
std::string formatHeader(const std::string& format, std::uint32_t address);
// The reply with its first line replaced by `header`, padded with spaces to the length the
// first line had (longer when the header is longer).
std::string withHeader(std::string reply, const std::string& header);

// "\r", "\n", "\t" and "\\" in a text given on the command line, as the characters they name.
std::string unescape(const std::string& text);

struct Faults {
    bool silent = false;      // never answer
    int skipFirst = 0;        // leave the first N requests unanswered
    double dropRate = 0;      // each character lost with this chance
    double noiseRate = 0;     // a random character added after each one with this chance
    double nulRate = 0;       // a NUL added after each character with this chance
    double strayLfRate = 0;   // chance per reply that one character becomes a LF
    int pauseAfter = -1;      // pause after this many characters of a reply ...
    int pauseMs = 0;          // ... for this long
    double pauseRate = 1;     // ... in a reply with this chance
    double extraTextRate = 0; // chance per reply of text right after it
    double consoleRate = 0;   // chance per reply of a console line of the box's own after it
    int floodAfter = -1;      // after N replies, output that never pauses
    double shortRate = 0;     // chance per reply of one byte missing, padded to full length
    int hangupAfter = -1;     // close everything after N replies
    // A console's ways: it thinks before each answer, now and then much longer, may answer
    // twice, and may print a prompt after each reply.
    int thinkMs = 1;                  // before the first character of each reply ...
    int thinkJitterMs = 0;            // ... plus up to this much more
    double slowRate = 0;              // chance per reply of starting late ...
    int slowMinMs = 0, slowMaxMs = 0; // ... by this much
    double twiceRate = 0; // chance per reply of the same reply sent again right after it
    int twiceAt = 0;      // the request (counted from 1) whose reply is sent twice
    // The copy of a reply sent twice, or the second answer, comes this long after the reply
    // (after the console's think, for a second answer, when -1).
    int twiceGapMs = -1;
    double answerTwiceRate = 0; // chance per request of answering it twice, thinking between
    int answerTwiceAt = 0;      // the request (counted from 1) answered twice
    int lateAt = 0;             // the request (counted from 1) whose reply starts late ...
    int lateMs = 1400;          // ... by this much
    std::string prompt;         // text after each whole reply ...
    int promptMs = 0;           // ... this long after it
    bool blankHeader = false;   // a first line that does not show the address
};

// What the box puts on the line for one request, after the faults have had their way.
struct Answer {
    std::string text;      // empty: no answer
    std::string afterText; // a console line sent some time after the reply
    int afterDelayMs = 0;
    int pauseAtChar = -1; // pause in the middle of the reply
    int pauseMs = 0;
    int thinkMs = 0;         // before the first character
    bool sentTwice = false;  // the reply again right after it ...
    int againGapMs = 0;      // ... or this long after it
    int secondAnswerMs = -1; // the reply again this long after it; -1: no second answer
    std::string prompt;      // after the reply (and after a second one) ...
    int promptMs = 0;        // ... this long after it
    std::string kind;        // what the log records: reply, silent, skipped, ...
};

class FaultInjector {
public:
    FaultInjector(Faults faults, std::uint64_t seed) : m_faults(faults), m_random(seed) {}
    // The answer to the next request, given the clean reply.
    Answer answer(const std::string& cleanReply);
    // The answer to a line that runs nothing: the console's prompt again, after its think. It
    // counts as no request and draws no chance, so the faults of the replies stay as they were.
    Answer promptOnly() const;
    bool shouldFlood() const {
        return m_faults.floodAfter >= 0 && m_replies >= m_faults.floodAfter;
    }
    bool shouldHangUp() const {
        return m_faults.hangupAfter >= 0 && m_replies >= m_faults.hangupAfter;
    }
    // Characters of a flood: endless console noise.
    std::string floodChunk(std::size_t size);

private:
    bool chance(double rate);
    // The parts of an answer, in the order they draw their chances (a seed gives the same
    // faults whatever flags are added).
    void spoilLength(std::string& text, std::vector<std::string>& kinds);
    void spoilCharacters(std::string& text, std::vector<std::string>& kinds);
    void addConsoleText(std::string& text, Answer& result, std::vector<std::string>& kinds);
    void setTiming(Answer& result, std::vector<std::string>& kinds);
    void setRepeats(Answer& result, std::vector<std::string>& kinds);
    void setPause(Answer& result, std::vector<std::string>& kinds);
    int thinkWithJitter();
    Faults m_faults;
    std::mt19937_64 m_random;
    int m_requests = 0;
    int m_replies = 0;
};

enum class LineMode { Instant, Paced, Usb, Latency };
std::optional<LineMode> parseLineMode(const std::string& name);

// 115200 baud, 8N1: ten bits a character.
constexpr std::chrono::nanoseconds CharacterTime{86806};
constexpr int UsbPacket = 62;
constexpr std::chrono::milliseconds UsbLatencyTimer{16};

// One write of the delivery: this many characters, this long after the reply's first moment.
struct Slice {
    std::chrono::nanoseconds at;
    std::size_t size;
};
// `latency`: the adapter's latency timer (usb and latency modes).
std::vector<Slice> deliverySchedule(LineMode mode, std::size_t characters,
                                    std::chrono::nanoseconds latency = UsbLatencyTimer);

// How the box answers: what its command line sets. halvern-box's main and the tests' simulation of
// it on a virtual clock both take their behaviour from here.
struct Options {
    LineMode mode = LineMode::Instant;
    std::string imagePath;
    std::string linkPath;
    std::string logPath;
    long exitAfter = -1;
    int headerWidth = ReplyHeaderWidth;
    int latencyMs = int(UsbLatencyTimer.count());
    bool echo = false;
    bool headerNewest = false;
    bool deafWhileSending = false;
    int chatterMs = 0;
    std::uint64_t seed = 1;
    MemoryKind memoryKind = MemoryKind::Pattern;
    std::optional<AddressRange> volatileRange;
    std::string headerText;      // a first line of the console's own (formatHeader)
    bool answerPrevious = false; // each reply carries the block asked before it
    // The console the box offers (--console): today's, or one whose commands ConsoleInput reads.
    ConsoleKind console = ConsoleKind::Today;
    std::string consoleName = "400";
    bool bigEndian = false;                   // md.l: the target's byte order
    std::string shellFile = "/dev/mtdblock0"; // what the shell's hexdump and dd read
    Faults faults = defaultFaults();
    static Faults defaultFaults();
};

// The box's memory for these options: `image` when they name an image file, else the kind they
// name, with their volatile region.
Memory memoryFor(const Options& options, std::vector<std::uint8_t> image = {});

// The console's clean reply to each request it takes, in turn, before the line's faults: its
// memory as that read finds it (the box counts its reads), under the first line it prints.
// With answerPrevious every reply carries the bytes of the block asked before it (the first
// one: the block below it) under a first line naming the block asked, as a console whose
// stream lags one reply behind its first lines. The other consoles, whose every line names its
// address, answer each read or checksum with the whole answer to the one before it.
class ReplyMaker {
public:
    ReplyMaker(const Options& options, const Memory& memory);
    std::string next(const Request& request);
    // The reply to any command the console runs: today's request as above, a read or a checksum
    // of the other consoles from memory as this read finds it, an error or a banner as it is.
    std::string next(const Command& command);

private:
    std::uint32_t dataAddress(const Request& request) const;
    std::string firstLineOf(std::string reply, const Request& request) const;
    const Memory& m_memory;
    int m_headerWidth;
    bool m_blankHeader;
    std::string m_headerText;
    bool m_answerPrevious;
    ConsoleKind m_console;
    bool m_bigEndian;
    std::string m_shellFile;
    std::uint32_t m_reads = 0;
    std::optional<Request> m_previous;
    std::optional<Command> m_previousCommand; // the other consoles': the read or checksum before
};

// The command line's flags: those that stand alone, and those that take a value.
const std::vector<std::string>& switchFlags();
const std::vector<std::string>& valueFlags();

// Sets `options` from the flags a command-line parser found: `has` tells whether a flag was
// given, `value` its value. Returns what is wrong with them, or an empty text.
std::string applyFlags(Options& options, const std::function<bool(const std::string&)>& has,
                       const std::function<std::string(const std::string&)>& value);

// One write of an answer's delivery: `text` at `at` after the box takes the request. `from` is
// where the text begins within the part it belongs to.
struct Piece {
    enum class Part { Reply, Again, SecondAnswer, Prompt, ConsoleLine };
    std::chrono::nanoseconds at;
    std::string text;
    Part part;
    std::size_t from;
};

// Everything the box puts on the line for one Answer and when, from the moment it takes the
// request: the think, the reply at the line's speed with its pause, the same reply again, the
// prompt, the second answer and its prompt, the console line after them. The box reads nothing
// while it delivers, except that a first line showing the newest request is made when the
// second answer begins (`secondAnswerAt`). `end` is when the delivery is over.
struct AnswerSchedule {
    std::vector<Piece> pieces;
    std::optional<std::chrono::nanoseconds> secondAnswerAt;
    std::chrono::nanoseconds end{0};
};
AnswerSchedule answerSchedule(const Answer& answer, LineMode mode,
                              std::chrono::nanoseconds latency = UsbLatencyTimer);

// How long the box waits before it hangs up or floods, so that the tool takes the last good
// reply first.
constexpr std::chrono::milliseconds BeforeTheLineGoesBad{200};
// How long the box waits for input before it looks whether to chatter.
constexpr std::chrono::milliseconds InputPoll{100};
// The box reads its input this much at a time.
constexpr std::size_t InputChunk = 512;
// A flood writes this much at a time, at the line's speed.
constexpr std::size_t FloodChunk = 64;
// What a console that chatters prints when it has been idle.
inline const std::string ChatterLine = "log: tuner 0 locked\r\n";

// A first line that shows `newest` as the address, as a console that prints the newest request
// received does.
std::string withNewestInHeader(std::string reply, std::uint32_t newest);

} // namespace box
