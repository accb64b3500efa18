#include "LineReplies.h"

#include <algorithm>

using namespace MemoryRead;

namespace Exchange {

namespace {

// The drop reasons, without their figures, that count replies dropped alike.
QString kindOf(const console::Coverage& c, const console::ParsedReply& reply) {
    if (c.commandFailed)
        return QLatin1String(LineDropKind::CommandFailed);
    if (!c.byteOrderKnown)
        return QLatin1String(LineDropKind::ByteOrderUnknown);
    if (c.firstConflict)
        return QStringLiteral("two lines disagree");
    if (c.noisyLines > 0 && !c.covered)
        return QStringLiteral("a line that could not be read");
    if (c.firstMissing && reply.count(console::ReplyLine::Kind::Data) == 0)
        return c.linesOutside > 0 ? QString::fromLatin1(LineDropKind::OtherAddresses)
                                  : QStringLiteral("no line of memory");
    if (c.firstMissing)
        return QStringLiteral("lines missing");
    return QLatin1String(LineDropKind::NoPrompt);
}

QByteArray rightTrimmed(QByteArray text) {
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.chop(1);
    return text;
}

} // namespace

LineReplies::LineReplies(console::Dialect dialect) : m_dialect(std::move(dialect)) {}

QByteArray LineReplies::request(qint64 address, qint64 length) const {
    return console::RequestText(m_dialect, quint64(address), quint64(length));
}

QByteArray LineReplies::checksumRequest(qint64 address, qint64 length) const {
    return console::ChecksumRequestText(m_dialect, quint64(address), quint64(length));
}

int LineReplies::leastCharacters(qint64 length) {
    // md.l, the densest layout, gives 8 digits and a space for 4 bytes and an ASCII
    // character each: more than 3 characters a byte.
    return int(std::min<qint64>(length * 3, std::numeric_limits<int>::max() / 2));
}

int LineReplies::mostCharacters(qint64 length) {
    // The widest, hexdump -C, gives about 4.3 characters a byte; an echo, a prompt and a
    // status line add a line or two. Twice that is room for a line end of two characters.
    return int(std::min<qint64>(length * 8 + 1024, std::numeric_limits<int>::max() / 2));
}

bool LineReplies::endsWithPrompt(const QByteArray& text) const {
    const QByteArray tail = rightTrimmed(text);
    return std::any_of(m_dialect.prompts.begin(), m_dialect.prompts.end(),
                       [&](const QByteArray& p) { return tail.endsWith(rightTrimmed(p)); });
}

std::optional<qsizetype> LineReplies::wholeEnd(const QByteArray& text, qint64 address,
                                               qint64 length) const {
    // Only a text that stops at a prompt can be a whole reply; what has not stopped there is
    // still coming (or is waited on until the line is quiet).
    if (!endsWithPrompt(text))
        return std::nullopt;
    qsizetype from = 0;
    while (from < text.size()) {
        const std::optional<qsizetype> end = console::ReplyEndsAt(m_dialect, text.mid(from));
        if (!end)
            return std::nullopt;
        const QByteArray reply = text.mid(from, *end);
        from += *end;
        const console::ParsedReply parsed =
            console::ParseReply(m_dialect, text.left(from), quint64(address), quint64(length));
        const console::Coverage c = console::CheckReply(parsed, quint64(address), quint64(length));
        // The prompt after lines of this request ends its reply, whole or spoilt by the link:
        // waiting longer gains nothing.
        if (c.complete() || inStep(reply, address, length))
            return from;
    }
    return std::nullopt;
}

std::optional<qsizetype> LineReplies::checksumEnd(const QByteArray& text, qint64 address,
                                                  qint64 length) const {
    if (!endsWithPrompt(text) || !checksum(text, address, length))
        return std::nullopt;
    return text.size();
}

Judgement LineReplies::judge(const QByteArray& text, qint64 address, qint64 length) {
    const console::ParsedReply parsed =
        console::ParseReply(m_dialect, text, quint64(address), quint64(length));
    const console::Coverage c = console::CheckReply(parsed, quint64(address), quint64(length));
    if (m_dialect.byteOrder == console::ByteOrder::Unknown &&
        parsed.byteOrder != console::ByteOrder::Unknown)
        m_dialect.byteOrder = parsed.byteOrder;
    Judgement judgement;
    if (c.complete()) {
        judgement.bytes = c.bytes;
        return judgement;
    }
    judgement.problem = Judgement::Problem::Lines;
    judgement.why = c.problem;
    judgement.kind = kindOf(c, parsed);
    return judgement;
}

std::map<qint64, QByteArray> LineReplies::wholeBlocks(const QByteArray& text, qint64 address,
                                                      qint64 length) const {
    const console::ParsedReply parsed =
        console::ParseReply(m_dialect, text, quint64(address), quint64(length));
    std::map<qint64, QByteArray> blocks;
    for (qint64 at = address; at + BlockSize <= address + length; at += BlockSize) {
        const console::Coverage c = console::CheckReply(parsed, quint64(at), BlockSize);
        if (c.covered && !c.firstConflict && !c.commandFailed)
            blocks[at] = c.bytes;
    }
    return blocks;
}

bool LineReplies::inStep(const QByteArray& text, qint64 address, qint64 length) const {
    const console::ParsedReply parsed =
        console::ParseReply(m_dialect, text, quint64(address), quint64(length));
    const console::Coverage c = console::CheckReply(parsed, quint64(address), quint64(length));
    return c.linesOutside == 0 && parsed.count(console::ReplyLine::Kind::Data) > 0;
}

std::optional<console::Checksum> LineReplies::checksum(const QByteArray& text, qint64 address,
                                                       qint64 length) const {
    return console::ParseChecksumReply(m_dialect, text, quint64(address), quint64(length)).checksum;
}

} // namespace Exchange
