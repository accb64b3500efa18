#pragma once

// A console dialect: how one kind of box console is asked for memory and how it answers. The
// exchange sends RequestText, reads until the reply ends (its length, or the prompt after it),
// and hands the text to ParseReply (ReplyLines.h). Each dialect is a description, not code, so
// a new console is a new table row or a template the user gives.

#include <optional>
#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>

namespace console {

// The order of the bytes of a 32-bit value in the target's memory. Unknown: not given, and
// not yet shown by a reply (see ReplyLines.h); the parser never guesses.
enum class ByteOrder { Unknown, Little, Big };

// How one line of a reply lays out its address and bytes.
enum class Layout {
    UBootBytes, // md.b:    "80000000: 27 05 19 56 ... 30    '..V....0"
    UBootWords, // md.l:    "80000000: 56190527 2e934fa5 ...    '..V...."
    CfeBytes,   // dm:      "b8000000: 10 00 02 7f ...    ........"
    RedBoot,    // dump:    "00100000: CE FA AD DE ...  CE FA ...  |........|"
    HexdumpC,   // hexdump -C: "00000000  68 65 6c 6c 6f 20 77 6f  72 6c ...  |hello world.|"
    Xxd,        // xxd:     "00000000: 6865 6c6c 6f20 ...  hello wo"
    Od,         // od -A x -t x1[z]: "000000 68 65 6c 6c ... [ >hello<]"
};

// How the exchange knows a reply has ended.
enum class ReplyEnd {
    Length, // a fixed number of characters (today's console)
    Prompt, // the console's prompt after the last line
};

// What the console sends back of the request before answering it.
enum class Echo {
    Learnt,      // maybe, maybe not: the exchange learns it (today's console)
    RequestLine, // the request line itself, then a line end
};

enum class ChecksumKind {
    None,
    UBootCrc32,   // "crc32 <a> <n>" -> "crc32 for aaaaaaaa ... bbbbbbbb ==> cccccccc"
    PosixCksum,   // a shell's "... | cksum" -> "<crc> <length>"
    RedBootCksum, // "cksum -b <a> -l <n>" -> "POSIX cksum = <crc> <length> (0x... 0x...)"
    Md5,          // a shell's "... | md5sum" -> "<32 hex digits>  -"
};

struct Dialect {
    QString name; // "400", "md.b", "md.l", "dm", "dump", "hexdump" or "template"
    // The request with its placeholders (see RequestText), without its line end.
    QByteArray requestTemplate;
    QByteArray lineEnd;
    quint64 maxLength = 0;      // the most bytes one request may ask for
    quint64 fixedLength = 0;    // when not 0, every request asks for exactly this many
    quint64 lengthMultiple = 1; // md.l counts 32-bit values
    // The layouts a reply's lines may take; empty for today's console, whose replies are
    // judged by MemoryRead::JudgeReply.
    QList<Layout> layouts;
    ReplyEnd replyEnd = ReplyEnd::Prompt;
    int replyLength = 0; // ReplyEnd::Length: characters of a whole reply
    QByteArrayList prompts;
    // A line the console prints after every command, before its prompt, with the command's
    // status after it (CFE: "*** command status = 0"); empty when there is none.
    QByteArray statusPrefix;
    Echo echo = Echo::RequestLine;
    ByteOrder byteOrder = ByteOrder::Unknown; // only UBootWords depends on it
    QByteArray file;                          // what a shell reads (%f)
    ChecksumKind checksum = ChecksumKind::None;
    QByteArray checksumTemplate; // with the same placeholders, without its line end
    bool judgedByMemoryRead() const { return layouts.isEmpty(); }
};

// What the user may change of a built-in dialect. Empty or zero fields keep the default.
struct DialectOptions {
    QByteArray file; // hexdump: default /dev/mtdblock0
    ByteOrder byteOrder = ByteOrder::Unknown;
    quint64 maxLength = 0;  // default 4 KiB (today's console: always 512)
    QByteArray lineEnd;     // default CR (today's console: CR LF)
    QByteArrayList prompts; // replaces the usual prompts
    ChecksumKind shellChecksum = ChecksumKind::PosixCksum; // or Md5
};

struct DialectResult {
    std::optional<Dialect> dialect;
    QString error; // why there is none, naming the cause
};

constexpr quint64 DefaultMaxLength = 4096;
constexpr const char* DefaultShellFile = "/dev/mtdblock0";

// The names MakeDialect knows: "400", "md.b", "md.l", "dm", "dump", "hexdump".
QStringList DialectNames();
DialectResult MakeDialect(const QString& name, const DialectOptions& options = {});

// A request the user writes, such as "mem read %a %n", whose reply has the lines of
// layoutName ("md.b", "md.l", "dm", "dump", "hexdump", "xxd" or "od"). Refused, naming the
// word or character, when it is not plainly a read (see ReadOnlyCommand.h).
DialectResult MakeTemplateDialect(const QByteArray& requestTemplate, const QString& layoutName,
                                  const DialectOptions& options = {});

std::optional<Layout> LayoutNamed(const QString& name);
QString LayoutName(Layout layout);

// Placeholders of a template: %a address in lowercase hex, %X in uppercase hex, %A with "0x",
// %d in decimal; %n length in lowercase hex, %N with "0x", %l in decimal, %w in 32-bit values
// (hex); %f the file; %% a percent sign.

// Why a request for (address, length) cannot be sent; empty when it can.
QString RequestProblem(const Dialect& dialect, quint64 address, quint64 length);
// The request and its line end; empty when RequestProblem is not.
QByteArray RequestText(const Dialect& dialect, quint64 address, quint64 length);
// The checksum request and its line end; empty when the dialect has no checksum command or
// the range cannot be asked.
QByteArray ChecksumRequestText(const Dialect& dialect, quint64 address, quint64 length);

// Expands the placeholders of text; false (and `error`) on an unknown one.
bool ExpandPlaceholders(const QByteArray& text, const Dialect& dialect, quint64 address,
                        quint64 length, QByteArray& out, QString* error = nullptr);

} // namespace console
