#include "RecordText.h"

#include "LineReplies.h"
#include "LinkUpkeep.h"
#include "MemoryRead.h"
#include "ReplyJudge.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <QList>
#include <QStringList>

namespace {

// The lengths of the replies, the commonest first.
QString lengthsText(const ExchangeRecord& r, int replies) {
    QList<std::pair<int, int>> lengths; // how many, characters
    for (auto it = r.lengths.cbegin(); it != r.lengths.cend(); ++it)
        lengths.append({it.value(), it.key()});
    std::sort(lengths.begin(), lengths.end(), [](auto a, auto b) { return a.first > b.first; });
    if (lengths.isEmpty())
        return QStringLiteral("%1 requests").arg(r.requests);
    if (lengths.size() == 1)
        return QStringLiteral("%1 %2 of %3 characters")
            .arg(replies)
            .arg(replies == 1 ? "reply" : "replies")
            .arg(lengths.first().second);
    QStringList parts;
    for (qsizetype i = 0; i < qMin<qsizetype>(3, lengths.size()); ++i)
        parts.append(QStringLiteral("%1 of %2").arg(lengths[i].first).arg(lengths[i].second));
    if (lengths.size() > 3)
        parts.append(QStringLiteral("%1 of other lengths").arg(lengths.size() - 3));
    return QStringLiteral("%1 replies: %2 characters").arg(replies).arg(parts.join(", "));
}

QString commonestDrop(const ExchangeRecord& r) {
    QString commonest;
    int most = 0;
    for (auto it = r.dropped.cbegin(); it != r.dropped.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            commonest = it.key();
        }
    return commonest;
}

} // namespace

QString DescribeRecord(const ExchangeRecord& r) {
    const int replies = r.requests - r.missing;
    if (replies == 0)
        return r.requests == 0 ? QStringLiteral("nothing was asked")
                               : QStringLiteral("no reply to %1 requests").arg(r.requests);
    QString text = lengthsText(r, replies);
    if (r.expectedLength > 0)
        text += QStringLiteral(" (%1 expected)").arg(r.expectedLength);
    if (r.missing > 0)
        text += QStringLiteral(", %1 requests unanswered").arg(r.missing);
    const QString commonest = commonestDrop(r);
    // Another length is what the figures above say already.
    if (!commonest.isEmpty() && commonest != QLatin1String("another length"))
        text += QStringLiteral("; most were dropped for %1").arg(commonest);
    return text;
}

namespace {

using MemoryRead::AcceptedReplyLength;

// A line of text no reply has: shorter than a reply's first line (whose words are the
// console's), with more characters than noise adds to a line that are neither hexadecimal
// digits nor the spaces, colons and line ends of a data line.
bool isOwnLine(const QByteArray& line) {
    constexpr int MostNoiseInALine = 2;
    constexpr int ShortestFirstLine = 80;
    if (line.size() >= ShortestFirstLine)
        return false;
    int foreign = 0;
    for (const char c : line)
        foreign += !(std::isxdigit(static_cast<unsigned char>(c)) || c == ' ' || c == ':' ||
                     c == '\r' || c == '\n' || c == '\0');
    return foreign > MostNoiseInALine;
}

// Whether a whole line (one that ends with its line end: a prompt does not) is such a line.
bool carriesOwnLines(const QByteArray& received) {
    QByteArrayList lines = received.split('\n');
    lines.removeLast(); // what follows the last line end
    return std::any_of(lines.begin(), lines.end(), isOwnLine);
}

// A whole reply and the start of another, or all of it.
bool wholeReplyTwice(const QByteArray& reply) {
    return Exchange::ReplyJudge::extraText(reply) >=
               AcceptedReplyLength - Exchange::LinkUpkeep::StrayAllowance &&
           MemoryRead::JudgeReply(reply.left(AcceptedReplyLength)).accepted();
}

// A whole reply with some text around it.
std::optional<DropCause> wholeReplyAndMore(const QByteArray& reply) {
    using Exchange::ReplyJudge;
    const int extra = ReplyJudge::extraText(reply);
    if (extra <= 0)
        return std::nullopt;
    if (wholeReplyTwice(reply))
        return DropCause::AnsweredTwice;
    const bool after = ReplyJudge::wholeBeforeExtraText(reply);
    if (!after && !ReplyJudge::wholeAfterExtraText(reply))
        return std::nullopt;
    // A prompt is short and ends no line of words ("box> ", "\r\n=> "); a line of the
    // console's own ends with its line end.
    const QByteArray text = after ? reply.mid(AcceptedReplyLength) : reply.left(extra);
    return extra <= Exchange::Prompt::LongestPrompt && !carriesOwnLines(text) ? DropCause::Prompt
                                                                              : DropCause::OwnLines;
}

} // namespace

DropCause CauseOfDrop(const QString& kind, const QByteArray& received) {
    QByteArray reply = received;
    reply.removeIf([](char c) { return c == '\0'; });
    if (kind == Exchange::ReplyJudge::namesAnotherAddress().kind)
        return DropCause::AnsweredTwice;
    // A console whose lines name their addresses says what went wrong by its lines.
    if (kind == QLatin1String(Exchange::LineDropKind::OtherAddresses))
        return DropCause::AnsweredTwice;
    if (kind == QLatin1String(Exchange::LineDropKind::NoPrompt))
        return DropCause::CutShort;
    if (kind == QLatin1String(Exchange::LineDropKind::CommandFailed))
        return DropCause::OwnLines;
    if (carriesOwnLines(reply) && !wholeReplyTwice(reply))
        return DropCause::OwnLines;
    if (const auto around = wholeReplyAndMore(reply))
        return *around;
    if (Exchange::ReplyJudge::owedByCutReply(reply) > 0)
        return DropCause::CutShort;
    return DropCause::Noise;
}

QString DescribeDropCauses(const DropCauses& causes, bool verified) {
    return DescribeDropCauses(causes, verified ? Vouched::ReadTwice : Vouched::NotVerified);
}

namespace {

// What --verify did about a line that spoils replies, after "The line spoilt N replies".
QString noiseVouchedFor(Vouched vouched, const QString& checksumName) {
    switch (vouched) {
    case Vouched::ReadTwice:
        return QStringLiteral("; every block was read twice, and both reads agreed.");
    case Vouched::ReadTwiceSomeChanged:
        return QStringLiteral("; every block was read twice, and both reads agreed but for the "
                              "blocks named as changed between reads.");
    case Vouched::ByChecksum:
        return QStringLiteral("; every stretch was compared with the box's own %1.")
            .arg(checksumName);
    case Vouched::NotVerified:
        break;
    }
    return QStringLiteral(": a noisy line can also change a byte without changing a reply's "
                          "length, which no check can see. --verify reads every block twice.");
}

} // namespace

QString DescribeDropCauses(const DropCauses& causes, Vouched vouched, const QString& checksumName) {
    const QList<std::pair<DropCause, const char*>> consoleWords = {
        {DropCause::AnsweredTwice, "answered a request twice"},
        {DropCause::OwnLines, "printed lines of its own"},
        {DropCause::Prompt, "printed a prompt"},
        {DropCause::CutShort, "paused inside a reply"},
    };
    QStringList console;
    for (const auto& [cause, words] : consoleWords)
        if (const int count = causes.of(cause))
            console << QStringLiteral("%1 (%2 %3)")
                           .arg(QLatin1String(words))
                           .arg(count)
                           .arg(count == 1 ? "reply" : "replies");
    QStringList sentences;
    if (!console.isEmpty()) {
        const QString last = console.takeLast();
        const QString all = console.isEmpty() ? last : console.join(", ") + " and " + last;
        sentences << QStringLiteral("Replies were dropped and asked for again because the box %1.")
                         .arg(all);
    }
    if (const int noise = causes.of(DropCause::Noise)) {
        QString text = QStringLiteral("The line spoilt %1 %2 in %3 content")
                           .arg(noise)
                           .arg(noise == 1 ? "reply" : "replies")
                           .arg(noise == 1 ? "its" : "their");
        text += noiseVouchedFor(vouched, checksumName);
        sentences << text;
    }
    return sentences.join(QLatin1Char(' '));
}
