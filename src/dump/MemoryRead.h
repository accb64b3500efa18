#pragma once

#include <chrono>
#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <stdexcept>

class TAfComPort;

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

// When the box has finished a reply. Its characters come in bursts on USB adapters (packets
// every 5.4 ms, the last part up to 16 ms later), so a short lull does not end a reply that is
// still short; a long silence or the overall limit always ends the wait.
namespace ReplyWait {
constexpr std::chrono::milliseconds FirstPause{10};
constexpr std::chrono::milliseconds QuietAfterFullReply{5};
constexpr std::chrono::milliseconds Silence{50};
constexpr std::chrono::milliseconds Limit{1000};
// One character at 115200 baud, 8N1: ten bits.
constexpr std::chrono::nanoseconds CharacterTime{86806};
// While a reply is still short, the longest sleep between two looks at the count.
constexpr std::chrono::milliseconds LongestNap{20};
// After a dropped reply, how long the rest of what the box still sends may be read away.
constexpr std::chrono::milliseconds DrainLimit{1000};
} // namespace ReplyWait

// The address as the request writes it: uppercase hexadecimal without leading zeros.
QByteArray AddressText(qint32 address);
// "400 <address> 200" and CR LF.
QByteArray RequestText(qint32 address);
// Every character that a reply must have.
bool ReplyLengthAccepted(const QByteArray& reply);
// The bytes of a reply in order; throws EConvertError at the first bad token.
QByteArray DecodeReply(const QByteArray& reply);
// Reads one token as hexadecimal; throws EConvertError.
quint32 HexTokenValue(const QByteArray& token);

// Reads away what the box still sends until the line has been silent for ReplyWait::Silence,
// and until the owed characters have come (the rest of a reply that was cut short), at most
// ReplyWait::DrainLimit. A request sent while the box still owes a reply is only answered
// after it, and a tail of one reply with the start of the next can look like a whole reply.
void DiscardUntilQuiet(TAfComPort& port, int owed);

// Waits until the box has stopped sending, counting from the moment the request was sent.
void WaitForReply(TAfComPort& port, std::chrono::steady_clock::time_point sent);

} // namespace MemoryRead

// Splits s at every d. A delimiter at the start or two in a row give an empty field; a trailing
// delimiter adds no empty last field; an empty text gives no fields.
QByteArrayList SplitFields(const QByteArray& s, char d);
