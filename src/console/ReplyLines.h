#pragma once

// Reading a console's reply line by line. Every line of a memory display names its own
// address, so the exchange can prove each line in step with what it asked, keep the lines it
// can read, and ask again for what a noisy line lost. The parser never repairs a line: a line
// that is not exactly one of the dialect's layouts, or whose ASCII column disagrees with its
// bytes, is flagged as noise.

#include "Dialect.h"

#include <optional>
#include <QByteArray>
#include <QList>
#include <QString>

namespace console {

struct ReplyLine {
    enum class Kind {
        Data,      // an address and its bytes
        Echo,      // the request, sent back by the console
        Prompt,    // the console's prompt
        EndOffset, // hexdump and od: the offset after the last byte, alone on a line
        Status,    // CFE: "*** command status = N" (see ParsedReply::commandStatus)
        Blank,
        Noise, // a line that could not be read (see problem)
    };
    Kind kind = Kind::Noise;
    QByteArray text;     // the line as it came, without its line end
    quint64 address = 0; // Data and EndOffset: the address the line names
    // Data: its bytes in memory order. Empty while the byte order of md.l values is unknown.
    QByteArray bytes;
    QList<quint32> values;        // md.l: the values as printed
    bool repeated = false;        // Data stood for by a "*" line: the line before, again
    std::optional<Layout> layout; // Data: the layout that read it
    QString problem;              // Noise: why it could not be read
};

struct ParsedReply {
    QList<ReplyLine> lines;
    bool promptSeen = false; // the last line that is not blank is a prompt
    // The order md.l values were read in: given, or shown by an ASCII column. Unknown when no
    // line showed it; then Data lines carry values but no bytes.
    ByteOrder byteOrder = ByteOrder::Unknown;
    bool judgedByMemoryRead = false;  // today's console: nothing is parsed here
    std::optional<int> commandStatus; // the last status line's number
    int count(ReplyLine::Kind kind) const;
};

// Splits text at CR, LF or CR LF and reads every line. (address, length) is the request the
// text answers: its echo is recognised, and "*" lines of hexdump and od are not expanded past
// it.
ParsedReply ParseReply(const Dialect& dialect, const QByteArray& text, quint64 address,
                       quint64 length);

// Where the reply that the text starts with ends: just after the first prompt that follows a
// line of data, so that what comes after it (the echo and lines of the next request, when
// the exchange asks ahead) is left for the next reply. Nothing when no such prompt has come.
std::optional<qsizetype> ReplyEndsAt(const Dialect& dialect, const QByteArray& text);

// Whether a reply gives every byte of (address, length).
struct Coverage {
    bool covered = false; // every address in the range given by a Data line
    bool promptSeen = false;
    bool byteOrderKnown = true;
    QByteArray bytes; // the range, when covered
    std::optional<quint64> firstMissing;
    std::optional<quint64> firstConflict; // two lines give this address different bytes
    int noisyLines = 0;
    int linesOutside = 0;       // Data lines for no address of the range: a stale or other reply
    QString problem;            // the first reason it is not complete, naming the address
    bool commandFailed = false; // the console's status line says the command failed
    bool complete() const { return covered && promptSeen && !firstConflict && !commandFailed; }
};
Coverage CheckReply(const ParsedReply& reply, quint64 address, quint64 length);

} // namespace console
