#pragma once

#include "Line.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <stdexcept>

// A token of a reply that is not a hexadecimal number of at most 32 bits.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QByteArray& token);
    QByteArray token() const { return m_token; }

private:
    QByteArray m_token;
};

namespace MemoryRead {

constexpr int BlockSize = 0x200;
constexpr int AcceptedReplyLength = 1882;

// When the box has finished a reply. A console thinks before it answers, sometimes for most of
// a second, so the first character may take up to FirstCharacterLimit; after it, a silence
// between characters or the overall limit ends the wait, so a chattering box cannot hang a run.
// Its characters come in bursts on USB adapters (packets every 5.4 ms, the last part up to
// 16 ms later), so a short lull does not end a reply that is still short.
namespace ReplyWait {
constexpr std::chrono::milliseconds QuietAfterFullReply{5};
constexpr std::chrono::milliseconds Silence{50};
constexpr std::chrono::milliseconds FirstCharacterLimit{1000};
constexpr std::chrono::milliseconds ReplyLimit{1000};
// One character at 115200 baud, 8N1: ten bits.
constexpr std::chrono::nanoseconds CharacterTime{86806};
// While a reply is still short, the longest sleep between two looks at the count.
constexpr std::chrono::milliseconds LongestNap{20};
// The last characters of a reply are watched as they come rather than napped through, so the
// quiet after them is measured from their arrival. More than one burst of a USB adapter.
constexpr int WatchedTail = 256;
// After a dropped or missing reply, the longest the link is read away before the next request.
constexpr std::chrono::milliseconds DrainLimit{1000};
// A wait ends once this much has come, whatever the box still sends: a flood from a device
// faster than any serial link must not grow the run's memory.
constexpr int LongestRead = 16 * 1024;
} // namespace ReplyWait

// The address as the request writes it: uppercase hexadecimal without leading zeros.
QByteArray AddressText(quint32 address);
// "400 <address> 200" and CR LF.
QByteArray RequestText(quint32 address);
// Every character that a reply must have.
bool ReplyLengthAccepted(const QByteArray& reply);

// What the rules of the exchange make of a reply: the right length, tokens that decode, one
// whole block.
struct Judgement {
    // OpenLastLine: the exchange's own judgement, never JudgeReply's (see BlockExchange).
    // Lines: a console whose lines name their addresses gave no whole reply (see LineReplies).
    enum class Problem { None, Length, BadToken, ByteCount, OpenLastLine, Lines };
    Problem problem = Problem::None;
    QByteArray bytes;    // the block when accepted; what was decoded on Problem::ByteCount
    QByteArray badToken; // on Problem::BadToken
    QString badTokenMessage;
    QString why, kind; // on Problem::Lines: why, and the same without its figures
    bool accepted() const { return problem == Problem::None; }
};
Judgement JudgeReply(const QByteArray& reply);
// The bytes of a reply in order; throws EConvertError at the first bad token.
QByteArray DecodeReply(const QByteArray& reply);
// Reads one token as hexadecimal; throws EConvertError.
quint32 HexTokenValue(const QByteArray& token);
// The same for a token that may well be no number (a word of a reply's first line): nothing
// where HexTokenValue would throw.
std::optional<quint32> TryHexTokenValue(const QByteArray& token);

// How the characters of one reply came.
struct ReplyTiming {
    int count = 0;            // characters waiting when the wait ended
    Clock::TimePoint first{}; // arrival of the first of them
    Clock::TimePoint last{};  // arrival of the last of them
    bool whole = false;       // the wait ended on a whole reply: its first AcceptedReplyLength
};

// What the exchange watches while a reply comes.
struct ReplyWatch {
    // Asked once AcceptedReplyLength characters or more have come, with the first
    // AcceptedReplyLength of them: true when they prove themselves a whole reply, which ends
    // the wait at once rather than after the quiet that otherwise ends a reply.
    std::function<bool(const QByteArray&)> whole;
    // Told how many characters have come, whenever more have.
    std::function<void(int)> progress;
    // True while the characters that have come are only the console's echo of the request:
    // the reply itself has not started, however long the console then thinks.
    std::function<bool(int)> onlyEcho;
    // The silence that ends a reply still short of AcceptedReplyLength: longer for a console
    // seen to pause inside its replies.
    Clock::Duration shortSilence = ReplyWait::Silence;
    // A console whose replies end with a prompt rather than a length: `whole` is asked with
    // everything that has come whenever more has, the wait naps through `leastLength`
    // characters, and a reply may run `longestRead` characters and take `replyLimit`.
    bool endsWithPrompt = false;
    int leastLength = AcceptedReplyLength;
    int longestRead = ReplyWait::LongestRead;
    Clock::Duration replyLimit = ReplyWait::ReplyLimit;
};

// Waits until the box has stopped sending, counting from the moment the request was sent.
// The first character may take up to firstCharacterLimit.
ReplyTiming WaitForReply(Line& link, Clock& clock, Clock::TimePoint sent,
                         Clock::Duration firstCharacterLimit = ReplyWait::FirstCharacterLimit,
                         const ReplyWatch& watch = {});

// Reads away what the box still sends until the link has been quiet for `quiet`, and until
// `owed` characters have come (the rest of a reply that was cut short), at most `limit`, or
// until stop is set. The number of characters read away.
// `firstArrival`, when given, is set to when the first character came.
int DrainUntilQuiet(Line& link, Clock& clock, Clock::Duration quiet, Clock::Duration limit,
                    int owed, const std::atomic<bool>& stop,
                    Clock::TimePoint* firstArrival = nullptr);

// True when more than `expected` characters are waiting within `within`; nothing is read.
bool MoreArrives(Line& link, Clock& clock, int expected, Clock::Duration within);

} // namespace MemoryRead

// Splits s at every d. A delimiter at the start or two in a row give an empty field; a trailing
// delimiter adds no empty last field; an empty text gives no fields.
QByteArrayList SplitFields(const QByteArray& s, char d);
