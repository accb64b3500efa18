#include "LinkUpkeep.h"

#include "ReplyJudge.h"

#include <algorithm>

using namespace MemoryRead;

namespace Exchange {

void LinkUpkeep::prepare(const std::function<void()>& answeredSomethingElse) {
    if (!owed.unsettled && !clearForRequest()) {
        answeredSomethingElse();
        owed.unsettled = true;
    }
    if (owed.unsettled)
        settle(m_traits.latency.settleQuiet());
}

bool LinkUpkeep::clearForRequest() {
    // This console prints a prompt after each reply; it must not become the start of the next
    // one.
    m_traits.prompt.expect(m_link, m_clock);
    // Input from before the request (console chatter) must not become part of the reply.
    // More than a prompt's worth is the console answering what it was not asked now.
    return m_link.discard() <= StrayAllowance + m_traits.prompt.leading();
}

bool LinkUpkeep::settledStill(Clock::Duration quiet) {
    return m_requests == m_settledAfterRequests && m_link.waiting() == 0 &&
           owed.owedCharacters == 0 && (quiet <= m_settledQuiet || owed.mayOwe == 0);
}

void LinkUpkeep::settle(Clock::Duration quiet) {
    if (settledStill(quiet)) {
        owed.unsettled = false;
        return;
    }
    Clock::TimePoint first{};
    static const std::atomic<bool> never{false};
    const int drained = DrainUntilQuiet(m_link, m_clock, quiet, quiet + ReplyWait::DrainLimit,
                                        owed.owedCharacters, m_heedStop ? m_stop : never, &first);
    m_traits.pauses.noteDrained(drained, owed.owedCharacters, first);
    m_traits.latency.noteDrained(drained, first);
    // Each reply's worth read away answers one request that never had its answer.
    owed.mayOwe =
        std::max(0, owed.mayOwe - (drained + AcceptedReplyLength / 2) / AcceptedReplyLength);
    owed.owedCharacters = 0;
    owed.unsettled = false;
    m_settledAfterRequests = m_requests;
    m_settledQuiet = quiet;
}

void LinkUpkeep::cutReply(const QByteArray& received, Clock::TimePoint end) {
    cutReply(ReplyJudge::owedByCutReply(received), end);
}

void LinkUpkeep::cutReply(int owedCharacters, Clock::TimePoint end) {
    owed.owedCharacters = owedCharacters;
    m_traits.pauses.cutAt(end);
}

void LinkUpkeep::finish(bool answerSentAheadOwed) {
    if (answerSentAheadOwed)
        owed.unsettled = true;
    // Ctrl-C during a late reply, the stall timeout or a lost reply leave answers owed: the
    // next run should meet a quiet link. Bounded, so that ending never hangs.
    if (owed.unsettled && m_link.isOpen()) {
        static const std::atomic<bool> never{false};
        DrainUntilQuiet(m_link, m_clock, m_traits.latency.settleQuiet(), ReplyWait::DrainLimit,
                        owed.owedCharacters, never);
    }
}

} // namespace Exchange
