#include "ConsoleTraits.h"

#include "BlockCompare.h"
#include "ReplyJudge.h"

#include <algorithm>

using namespace MemoryRead;

namespace Exchange {

void ConsoleLatency::learnLateAnswer(Clock::Duration late) {
    if (!m_beforeLateAnswer)
        m_beforeLateAnswer = learnt();
    noteStart(late);
    m_slowestSinceLateAnswer = {};
    m_repliesSinceLateAnswer = 0;
}

void ConsoleLatency::stepProven() {
    // Replies of this console's own, proven in step, that all started in a fraction of the
    // late answer's time: it was not this console's thinking.
    constexpr int RepliesToConfirm = 3;
    if (!m_beforeLateAnswer || m_repliesSinceLateAnswer < RepliesToConfirm)
        return;
    if (withMargin(m_slowestSinceLateAnswer) + LimitRoom < m_slowest / 2) {
        const Clock::Duration since = m_slowestSinceLateAnswer;
        unlearn(*m_beforeLateAnswer);
        noteStart(since);
    }
    m_beforeLateAnswer.reset();
}

void ConsoleLatency::noteStart(Clock::Duration latency) {
    m_slowestSinceLateAnswer = std::max(m_slowestSinceLateAnswer, latency);
    ++m_repliesSinceLateAnswer;
    m_slowestBefore = m_slowest;
    m_slowest = std::max(m_slowest, latency);
    const Clock::Duration wanted = withMargin(latency) + LimitRoom;
    m_limit = std::clamp<Clock::Duration>(wanted, m_limit, LongestFirstCharacterLimit);
}

Clock::Duration ConsoleLatency::settleQuiet() const {
    return std::clamp<Clock::Duration>(withMargin(m_slowest) + SettleRoom, ReplyWait::Silence,
                                       m_limit);
}

void ConsoleLatency::noteReply(Clock::TimePoint sent, Clock::TimePoint first) {
    const Clock::Duration start = first - sent;
    noteStart(start);
    if (!m_missedSince)
        return;
    // A request whose answer did not come in time, then a reply that starts later than this
    // console was ever seen to start: the late answer to the missed request, which shows how
    // slow the console has become. (A reply lost on the link is followed by a reply that starts
    // as soon as ever.)
    if (start > std::max(withMargin(m_slowestBefore), LateAnswerStart) && first > *m_missedSince)
        learnLateAnswer(first - *m_missedSince);
    m_missedSince.reset();
}

void ConsoleLatency::noteDrained(int drained, Clock::TimePoint first) {
    // An answer that came after the wait for it had given up shows how slow this console is.
    // Until one has come, the missed request is remembered (see noteReply).
    if (!m_missedSince || drained < AcceptedReplyLength / 2)
        return;
    // Nothing was asked after the missed request: two replies' worth means that another answer
    // owed from before came first (a killed run's, a copy), whose start says nothing of this
    // console.
    if (drained >= AcceptedReplyLength * 3 / 2) {
        m_missedSince.reset();
        return;
    }
    if (first > *m_missedSince)
        learnLateAnswer(first - *m_missedSince);
    m_missedSince.reset();
}

void Prompt::learn(const QByteArray& reply, quint32 address, const HeaderGuard& header) {
    const int extra = ReplyJudge::extraText(reply);
    if (extra <= 0 || extra > LongestPrompt)
        return;
    // Only the length and the data lines of a reply are known, so which end the extra text is
    // on cannot be read from the first line. A reply ends with its last line's end: text after
    // that is a prompt printed right after the reply; otherwise the prompt of the reply before
    // came in front of this one.
    if (m_trailing.isEmpty() && ReplyJudge::wholeBeforeExtraText(reply)) {
        m_trailing = reply.mid(AcceptedReplyLength);
        return;
    }
    const QByteArray tail = reply.mid(extra);
    if (ReplyJudge::wholeAfterExtraText(reply) && header.passes(tail, address)) {
        m_leading = extra;
        m_misses = 0;
    }
}

void Prompt::expect(Line& link, Clock& clock) {
    if (m_leading == 0)
        return;
    const Clock::Duration left = m_lastReplyEnd + Limit - clock.now();
    const bool came =
        MoreArrives(link, clock, m_leading - 1, std::max(left, Clock::Duration::zero()));
    m_misses = came ? 0 : m_misses + 1;
    if (m_misses >= MissesToForget)
        m_leading = 0; // it was text of a moment, not a prompt
}

Clock::Duration PausesInReplies::silence(Clock::Duration firstCharacterLimit) const {
    if (m_longest == Clock::Duration::zero())
        return ReplyWait::Silence;
    return std::clamp<Clock::Duration>(ConsoleLatency::withMargin(m_longest) +
                                           ConsoleLatency::LimitRoom,
                                       ReplyWait::Silence, firstCharacterLimit);
}

void PausesInReplies::noteDrained(int drained, int owed, Clock::TimePoint first) {
    // A prompt or a stray line end around the rest is still the rest.
    constexpr int Allowance = 16;
    // The rest of a reply cut short came after all: this console pauses inside its replies,
    // and the wait for a reply outlasts such a pause from now on.
    if (owed > 0 && drained + Allowance >= owed && drained <= owed + Allowance &&
        first > m_cutReplyEnd)
        m_longest = std::max(m_longest, first - m_cutReplyEnd);
}

bool Echo::isEchoSoFar(const QByteArray& received, const QByteArray& request) {
    // The console may end the echoed line otherwise than the request did.
    const QByteArray line = request.trimmed();
    if (received.isEmpty())
        return false;
    if (received.size() <= line.size())
        return line.startsWith(received);
    const QByteArray end = received.mid(line.size());
    return received.startsWith(line) && QByteArray("\r\n").startsWith(end.left(2)) &&
           !end.contains(' ') && end.size() <= 2 &&
           (end == "\r" || end == "\n" || end == "\r\n" || end == "\n\r");
}

QByteArray Echo::without(const QByteArray& reply, const QByteArray& request) {
    const QByteArray line = request.trimmed();
    if (line.isEmpty() || !reply.startsWith(line))
        return reply;
    for (const char* end : {"\r\n", "\n\r", "\r", "\n"}) {
        if (reply.mid(line.size()).startsWith(end))
            return reply.mid(line.size() + qsizetype(qstrlen(end)));
    }
    return reply;
}

void HeaderGuard::learn(const QByteArray& reply, quint32 address, bool proven) {
    if (proven && m_state == State::Shows && names(reply, address))
        m_provenNamed = true;
    if (m_state != State::Learning)
        return;
    const QList<int> places = ReplyJudge::placesNaming(reply, address);
    // A reply that names its address nowhere may be stale: only a proven one says the box
    // hides it.
    if (places.isEmpty() && !proven)
        return;
    if (m_firstAddress < 0) {
        m_places = places;
        m_firstAddress = address;
    } else if (address != m_firstAddress) {
        learnFromSecondAddress(places, address, proven);
        return;
    }
    if (m_places.isEmpty())
        m_state = State::Hidden;
}

void HeaderGuard::learnFromSecondAddress(const QList<int>& places, quint32 address, bool proven) {
    QList<int> common = m_places;
    common.removeIf([&](int place) { return !places.contains(place); });
    if (!common.isEmpty()) {
        // Seen for two addresses: not a constant of the layout.
        m_state = State::Shows;
        m_places = common;
        m_provenNamed = proven;
    } else if (proven) {
        m_state = State::Hidden;
    } else {
        // Two unproven replies that disagree: one of them was stale. Start again from this.
        m_places = places;
        m_firstAddress = address;
    }
}

bool HeaderGuard::names(const QByteArray& reply, quint32 address) const {
    return ReplyJudge::namesAt(reply, m_places.value(0, -1), address);
}

void RequestNaming::sent(qint64 during, qint64 first, qint64 question, const QByteArray& kept) {
    m_try = Try{during, first, question, kept, {}, {}};
    ++m_tries;
}

void RequestNaming::judged(qint64 address, const std::optional<QByteArray>& bytes, bool missing) {
    if (!m_try)
        return;
    if (missing)
        m_tries = MostTries;
    Try& t = *m_try;
    if (bytes && address == t.during && t.duringBytes.isEmpty()) {
        t.duringBytes = *bytes;
        return;
    }
    // A copy carries the bytes of the reply before it.
    if (bytes && address == t.first && t.firstBytes.isEmpty() && !t.duringBytes.isEmpty() &&
        !RecentBlocks::nearlyEqual(*bytes, t.duringBytes)) {
        t.firstBytes = *bytes;
        return;
    }
    m_try.reset();
}

bool RequestNaming::answered(const std::optional<QByteArray>& bytes) {
    if (!m_try)
        return true;
    const Try t = *std::exchange(m_try, std::nullopt);
    if (!bytes)
        return true; // no whole answer: nothing learnt
    if (*bytes != t.kept)
        return false;
    if (!t.firstBytes.isEmpty() && !RecentBlocks::nearlyEqual(t.kept, t.firstBytes) &&
        !RecentBlocks::nearlyEqual(t.kept, t.duringBytes))
        m_state = State::Answered;
    return true;
}

void RequestNaming::namedOther(const QByteArray& reply, qint64 address, const HeaderGuard& header) {
    if (m_try && address == m_try->first && header.names(reply, quint32(m_try->question)))
        m_state = State::Newest;
}

} // namespace Exchange
