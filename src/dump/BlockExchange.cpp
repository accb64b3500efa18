#include "BlockExchange.h"

#include "MemoryRead.h"

#include <algorithm>

using namespace std::chrono_literals;
using namespace MemoryRead;

namespace {

constexpr int RecentBlocks = 16;
// A stale reply that noise changed in a few places still must not pass for a new block.
constexpr int NearlyEqualBytes = 4;
// A prompt or a stray line ending between replies is not a reply.
constexpr int StrayAllowance = 16;
// The longest prompt learnt from the text around a reply.
constexpr int LongestTrailer = 64;
constexpr Clock::Duration TrailerLimit = 50ms;
constexpr std::size_t StartsRemembered = 32;

// What the box may still send of a reply that stopped short. A few missing characters were
// lost on the line; a reply short by more than a line was cut by a pause of the box, whose rest
// is still to come.
int owedByCutReply(const QByteArray& reply) {
    constexpr int LineOfReply = 56;
    const int missing = AcceptedReplyLength - int(reply.size());
    return !reply.isEmpty() && missing > LineOfReply ? missing : 0;
}

QByteArrayList firstLineTokens(const QByteArray& reply) {
    qsizetype end = reply.size();
    for (char c : {'\r', '\n'}) {
        const qsizetype at = reply.indexOf(c);
        if (at >= 0)
            end = std::min(end, at);
    }
    QByteArrayList tokens;
    QByteArray token;
    for (qsizetype i = 0; i <= end; ++i) {
        const char c = i < end ? reply[i] : ' ';
        if (c == ' ' || c == '\t' || c == ':') {
            if (!token.isEmpty())
                tokens.append(token);
            token.clear();
        } else {
            token.append(c);
        }
    }
    return tokens;
}

bool tokenIsAddress(const QByteArray& token, qint32 address) {
    try {
        return HexTokenValue(token) == quint32(address);
    } catch (const EConvertError&) {
        return false;
    }
}

} // namespace

BlockExchange::BlockExchange(Line& line, Clock& clock, const std::atomic<bool>& stop)
    : m_line(line), m_clock(clock), m_stop(stop) {}

BlockExchange::Attempt BlockExchange::fetch(qint32 address) {
    prepare();
    // A line that was lost is not a reason to stop here: the send says why it is gone.
    if (m_stop)
        return {Verdict::Missing, {}, QStringLiteral("stopped before the request")};

    const Clock::TimePoint sent = m_clock.now();
    m_line.send(RequestText(address));
    ++m_record.requests;
    const ReplyTiming timing = WaitForReply(m_line, m_clock, sent);
    const QByteArray reply = m_line.read();
    if (reply.isEmpty()) {
        // The console may still answer it: nothing is sent again before the line is quiet.
        ++m_mayOwe;
        m_unsettled = true;
        ++m_record.missing;
        return {Verdict::Missing, {}, QStringLiteral("no reply")};
    }
    noteStart(timing.first - sent);
    ++m_record.lengths[int(reply.size())];

    Judgement judgement = judge(reply);
    switch (judgement.problem) {
    case Judgement::Problem::None:
        break;
    case Judgement::Problem::Length:
        learnTrailer(reply, address);
        return drop(reply,
                    QStringLiteral("%1 characters (%2 expected)")
                        .arg(reply.size())
                        .arg(AcceptedReplyLength),
                    QStringLiteral("another length"));
    case Judgement::Problem::BadToken:
        return drop(reply, judgement.badTokenMessage,
                    QStringLiteral("a token that is not hexadecimal"));
    case Judgement::Problem::ByteCount: {
        const QString why = QStringLiteral("%1 bytes decoded (%2 expected)")
                                .arg(judgement.bytes.size())
                                .arg(BlockSize);
        return drop(reply, why, why);
    }
    }
    if (m_header == Header::Shows && !headerNames(reply, address)) {
        const QString why = QStringLiteral("the reply's first line names another address");
        return drop(reply, why, why);
    }
    // A stale reply carries a block already kept; if the console then starts another answer,
    // this one belonged to an earlier request.
    if (m_header != Header::Shows && looksLikeKept(judgement.bytes) &&
        MoreArrives(m_line, m_clock, m_leadingTrailer, watchQuiet())) {
        const QString why = QStringLiteral("another reply followed it: the console was ahead");
        return drop(reply, why, why);
    }
    learnHeader(reply, address);
    if (m_mayOwe > 0) {
        // Every request still unanswered asked for this same block, so these bytes are right;
        // their answers must still be read away before the next block is asked for.
        m_unsettled = true;
        m_mayOwe = 0;
    }
    m_lastReplyEnd = timing.last;
    return {Verdict::Accepted, std::move(judgement.bytes), QString()};
}

void BlockExchange::kept(const QByteArray& bytes) {
    m_record = {};
    m_recent.push_back(bytes);
    if (m_recent.size() > RecentBlocks)
        m_recent.pop_front();
}

void BlockExchange::prepare() {
    if (!m_unsettled && m_leadingTrailer > 0) {
        // This console prints a prompt after each reply; it must not become the start of the
        // next one.
        const Clock::Duration left = m_lastReplyEnd + TrailerLimit - m_clock.now();
        const bool came = MoreArrives(m_line, m_clock, m_leadingTrailer - 1,
                                      std::max(left, Clock::Duration::zero()));
        m_trailerMisses = came ? 0 : m_trailerMisses + 1;
        if (m_trailerMisses >= 2)
            m_leadingTrailer = 0; // it was text of a moment, not a prompt
    }
    if (!m_unsettled) {
        // Input from before the request (console chatter) must not become part of the reply.
        // More than a prompt's worth is the console answering what it was not asked now.
        if (m_line.discard() <= StrayAllowance + m_leadingTrailer)
            return;
    }
    settle();
}

void BlockExchange::settle() {
    const int drained = DrainUntilQuiet(m_line, m_clock, drainQuiet(), ReplyWait::DrainLimit,
                                        m_owedCharacters, m_stop);
    m_mayOwe = std::max(0, m_mayOwe - (drained + AcceptedReplyLength / 2) / AcceptedReplyLength);
    m_owedCharacters = 0;
    m_unsettled = false;
}

Judgement BlockExchange::judge(const QByteArray& reply) const {
    // A prompt learnt to come right after each reply is not part of it.
    if (!m_trailingTrailer.isEmpty() &&
        reply.size() == AcceptedReplyLength + m_trailingTrailer.size() &&
        reply.endsWith(m_trailingTrailer))
        return JudgeReply(reply.left(AcceptedReplyLength));
    return JudgeReply(reply);
}

BlockExchange::Attempt BlockExchange::drop(const QByteArray& reply, const QString& reason,
                                           const QString& kind) {
    m_unsettled = true;
    m_owedCharacters = owedByCutReply(reply);
    ++m_record.dropped[kind];
    return {Verdict::Dropped, {}, reason};
}

QString BlockExchange::describeRecord() const {
    const Record& r = m_record;
    const int replies = r.requests - r.missing;
    if (replies == 0)
        return r.requests == 0 ? QStringLiteral("nothing was asked")
                               : QStringLiteral("no reply to %1 requests").arg(r.requests);
    QList<std::pair<int, int>> lengths; // how many, characters
    for (auto it = r.lengths.cbegin(); it != r.lengths.cend(); ++it)
        lengths.append({it.value(), it.key()});
    std::sort(lengths.begin(), lengths.end(), [](auto a, auto b) { return a.first > b.first; });
    QString text;
    if (lengths.size() == 1) {
        text = QStringLiteral("%1 %2 of %3 characters")
                   .arg(replies)
                   .arg(replies == 1 ? "reply" : "replies")
                   .arg(lengths.first().second);
    } else {
        QStringList parts;
        for (qsizetype i = 0; i < qMin<qsizetype>(3, lengths.size()); ++i)
            parts.append(QStringLiteral("%1 of %2").arg(lengths[i].first).arg(lengths[i].second));
        if (lengths.size() > 3)
            parts.append(QStringLiteral("%1 of other lengths").arg(lengths.size() - 3));
        text = QStringLiteral("%1 replies: %2 characters").arg(replies).arg(parts.join(", "));
    }
    text += QStringLiteral(" (%1 expected)").arg(AcceptedReplyLength);
    if (r.missing > 0)
        text += QStringLiteral(", %1 requests unanswered").arg(r.missing);
    QString commonest;
    int most = 0;
    for (auto it = r.dropped.cbegin(); it != r.dropped.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            commonest = it.key();
        }
    if (!commonest.isEmpty() && commonest != QLatin1String("another length"))
        text += QStringLiteral("; most were dropped for %1").arg(commonest);
    return text;
}

void BlockExchange::learnTrailer(const QByteArray& reply, qint32 address) {
    const int extra = int(reply.size()) - AcceptedReplyLength;
    if (extra <= 0 || extra > LongestTrailer)
        return;
    // Only the length and the data lines of a reply are known, so which end the extra text is
    // on cannot be read from the first line. A reply ends with its last line's end: text after
    // that is a prompt printed right after the reply; otherwise the prompt of the reply before
    // came in front of this one.
    const QByteArray head = reply.left(AcceptedReplyLength);
    if (m_trailingTrailer.isEmpty() && head.endsWith('\n') && judge(head).accepted()) {
        m_trailingTrailer = reply.mid(AcceptedReplyLength);
        return;
    }
    const QByteArray tail = reply.mid(extra);
    if (judge(tail).accepted() && (m_header != Header::Shows || headerNames(tail, address))) {
        m_leadingTrailer = extra;
        m_trailerMisses = 0;
    }
}

void BlockExchange::learnHeader(const QByteArray& reply, qint32 address) {
    if (m_header != Header::Learning)
        return;
    const QByteArrayList tokens = firstLineTokens(reply);
    QList<int> places;
    for (int i = 0; i < tokens.size(); ++i)
        if (tokenIsAddress(tokens[i], address))
            places.append(i);
    if (m_headerFirstAddress < 0) {
        m_headerTokens = places;
        m_headerFirstAddress = address;
    } else {
        m_headerTokens.removeIf([&](int place) { return !places.contains(place); });
    }
    if (m_headerTokens.isEmpty())
        m_header = Header::Hidden;
    else if (address != m_headerFirstAddress)
        m_header = Header::Shows; // seen for two addresses: not a constant of the layout
}

bool BlockExchange::headerNames(const QByteArray& reply, qint32 address) const {
    const QByteArrayList tokens = firstLineTokens(reply);
    const int place = m_headerTokens.value(0, -1);
    return place >= 0 && place < tokens.size() && tokenIsAddress(tokens[place], address);
}

bool BlockExchange::looksLikeKept(const QByteArray& bytes) const {
    for (const QByteArray& block : m_recent) {
        if (block.size() != bytes.size())
            continue;
        int differing = 0;
        for (qsizetype i = 0; i < bytes.size() && differing <= NearlyEqualBytes; ++i)
            differing += bytes[i] != block[i];
        if (differing <= NearlyEqualBytes)
            return true;
    }
    return false;
}

void BlockExchange::noteStart(Clock::Duration latency) {
    m_slowestStart = std::max(m_slowestStart, latency);
    m_recentStarts.push_back(latency);
    if (m_recentStarts.size() > StartsRemembered)
        m_recentStarts.pop_front();
}

Clock::Duration BlockExchange::drainQuiet() const {
    // Longer than the slowest answer seen, so that an answer still to come comes in the drain.
    const Clock::Duration quiet = m_slowestStart * 5 / 4 + 10ms;
    return std::clamp<Clock::Duration>(quiet, ReplyWait::Silence, ReplyWait::DrainLimit);
}

Clock::Duration BlockExchange::watchQuiet() const {
    // How long this console takes to start an answer, from its recent replies.
    Clock::Duration slowest{};
    for (const Clock::Duration start : m_recentStarts)
        slowest = std::max(slowest, start);
    return std::clamp<Clock::Duration>(slowest * 5 / 4 + 5ms, 10ms, ReplyWait::DrainLimit);
}
