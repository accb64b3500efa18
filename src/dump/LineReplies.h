#pragma once

#include "Checksum.h"
#include "Dialect.h"
#include "MemoryRead.h"
#include "ReplyLines.h"

#include <map>
#include <optional>
#include <QByteArray>
#include <QString>

// Every rule that depends on the layout of a console whose reply lines each name their own
// address (U-Boot's md, CFE's dm, RedBoot's dump, a shell's hexdump, a template the user
// gives): how it is asked, where its reply ends, and what a reply is worth. The rest of the
// exchange (owed replies, the proof, resume, verify, the file) is the same for every console;
// the 400 console's layout lives in ReplyJudge.
namespace Exchange {

// The reasons, without their figures, a reply of such a console is dropped for that say what
// the console did rather than the line: a late or second answer, a reply cut by a pause, a
// command the console says failed.
namespace LineDropKind {
inline constexpr const char* OtherAddresses = "lines for other addresses";
inline constexpr const char* NoPrompt = "no prompt after the reply";
inline constexpr const char* CommandFailed = "the console's command failed";
// md.l values whose byte order was neither given nor shown: the run stops rather than guess.
inline constexpr const char* ByteOrderUnknown = "byte order unknown";
} // namespace LineDropKind

class LineReplies {
public:
    explicit LineReplies(console::Dialect dialect);
    const console::Dialect& dialect() const { return m_dialect; }

    // The request for [address, address + length), with its line end.
    QByteArray request(qint64 address, qint64 length) const;
    QByteArray checksumRequest(qint64 address, qint64 length) const;

    // The silence that ends a reply still short of its prompt. The prompt ends every reply,
    // so a console busy elsewhere for a moment is given longer than a line's lull.
    static constexpr Clock::Duration SilenceBeforePrompt = std::chrono::milliseconds(500);

    // Fewer characters than any whole reply for `length` bytes has: the wait naps through
    // that much of it. And more than any has: a reply that runs past it is not one.
    static int leastCharacters(qint64 length);
    static int mostCharacters(qint64 length);

    // Where the reply for the request ends in what has come: after the first prompt by which
    // every byte of the request has been given. Lines for other addresses before it (the
    // late answer to an earlier request) are passed over; the lines themselves say which
    // request they answer.
    std::optional<qsizetype> wholeEnd(const QByteArray& text, qint64 address, qint64 length) const;
    // Where the checksum's answer ends in what has come: after the prompt that follows it.
    std::optional<qsizetype> checksumEnd(const QByteArray& text, qint64 address,
                                         qint64 length) const;

    // What a reply gives of the request: its bytes, or why it is dropped. A byte order that
    // one reply shows is kept for the rest of the run.
    MemoryRead::Judgement judge(const QByteArray& text, qint64 address, qint64 length);
    // The whole 512-byte blocks of the request that lines of the text give, each line read
    // and no two disagreeing, by address: what a reply the link spoilt elsewhere still gives.
    std::map<qint64, QByteArray> wholeBlocks(const QByteArray& text, qint64 address,
                                             qint64 length) const;
    // Whether every line that reads as data names an address of the request: a reply in
    // step, whatever the link spoilt of it.
    bool inStep(const QByteArray& text, qint64 address, qint64 length) const;
    // The console's checksum answer; nothing when it cannot be read.
    std::optional<console::Checksum> checksum(const QByteArray& text, qint64 address,
                                              qint64 length) const;

private:
    bool endsWithPrompt(const QByteArray& text) const;
    console::Dialect m_dialect;
};

} // namespace Exchange
