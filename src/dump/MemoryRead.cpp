#include "MemoryRead.h"

EConvertError::EConvertError(const QByteArray& token)
    : std::runtime_error(
          QStringLiteral("the reply holds \"%1\" where a hexadecimal number of 32 bits "
                         "or less belongs")
              .arg(QString::fromLatin1(token))
              .toStdString()),
      m_token(token) {}

QByteArrayList SplitFields(const QByteArray& s, char d) {
    QByteArrayList fields;
    QByteArray current;
    for (char c : s) {
        if (c == d) {
            fields.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        fields.append(current);
    return fields;
}

namespace MemoryRead {
namespace {

QByteArray upperHex(qint64 value, int minimumDigits) {
    return QByteArray::number(value, 16).toUpper().rightJustified(minimumDigits, '0');
}

// One pass from left to right over non-overlapping occurrences; what a replacement makes is
// not looked at again.
QByteArray replaceOnce(const QByteArray& text, const QByteArray& before, const QByteArray& after) {
    QByteArray result;
    result.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype at; (at = text.indexOf(before, from)) >= 0; from = at + before.size())
        result.append(text.constData() + from, at - from).append(after);
    result.append(text.constData() + from, text.size() - from);
    return result;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

QByteArray AddressText(quint32 address) {
    QByteArray text = upperHex(address, 2);
    if (text.startsWith('0'))
        text.remove(0, 1);
    return text;
}

QByteArray RequestText(quint32 address) {
    QByteArray length = upperHex(BlockSize, 4);
    if (length.startsWith('0'))
        length.remove(0, 1);
    return "400 " + AddressText(address) + ' ' + length + "\r\n";
}

bool ReplyLengthAccepted(const QByteArray& reply) {
    return reply.size() == AcceptedReplyLength;
}

Judgement JudgeReply(const QByteArray& reply) {
    Judgement judgement;
    if (!ReplyLengthAccepted(reply)) {
        judgement.problem = Judgement::Problem::Length;
        return judgement;
    }
    try {
        judgement.bytes = DecodeReply(reply);
        if (judgement.bytes.size() != BlockSize)
            judgement.problem = Judgement::Problem::ByteCount;
    } catch (const EConvertError& error) {
        judgement.problem = Judgement::Problem::BadToken;
        judgement.badToken = error.token();
        judgement.badTokenMessage = QString::fromStdString(error.what());
    }
    return judgement;
}

std::optional<quint32> TryHexTokenValue(const QByteArray& token) {
    if (token.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (char c : token) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + quint64(digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return quint32(value);
}

quint32 HexTokenValue(const QByteArray& token) {
    const std::optional<quint32> value = TryHexTokenValue(token);
    if (!value)
        throw EConvertError(token);
    return *value;
}

QByteArray DecodeReply(const QByteArray& reply) {
    const QByteArray text = replaceOnce(replaceOnce(reply, "\r\n", "\r"), "400: ", "");
    const QByteArrayList lines = SplitFields(text, '\r');
    QByteArray bytes;
    bytes.reserve(BlockSize);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype end = line.indexOf(" :");
        if (end <= 0)
            continue;
        for (const QByteArray& token : SplitFields(line.left(end), ' '))
            bytes.append(char(HexTokenValue(token) & 0xFF));
    }
    return bytes;
}

} // namespace MemoryRead
