#include "BlockExchange.h"

#include "MemoryRead.h"

#include <algorithm>

using namespace std::chrono_literals;
using namespace MemoryRead;

namespace {

// A prompt or a stray line ending between replies is not a reply.
constexpr int StrayAllowance = 16;

// Requests between two askings of one pair of questions.
constexpr int PairReuseDistance = 64;
// Tries at one block of a resume before it is given up as not answered.
constexpr int ResumeAttempts = 8;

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

bool tokenIsAddress(const QByteArray& token, quint32 address) {
    try {
        return HexTokenValue(token) == address;
    } catch (const EConvertError&) {
        return false;
    }
}

BlockExchange::Attempt attemptOf(BlockExchange::Verdict verdict, QByteArray bytes, QString reason) {
    BlockExchange::Attempt attempt;
    attempt.verdict = verdict;
    attempt.bytes = std::move(bytes);
    attempt.reason = std::move(reason);
    return attempt;
}

double millisecondsBetween(Clock::TimePoint from, Clock::TimePoint to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

namespace Exchange {

void ConsoleLatency::noteStart(Clock::Duration latency) {
    m_slowestBefore = m_slowest;
    m_slowest = std::max(m_slowest, latency);
    const Clock::Duration wanted = latency * 5 / 4 + LimitRoom;
    m_limit = std::clamp<Clock::Duration>(wanted, m_limit, LongestFirstCharacterLimit);
}

Clock::Duration ConsoleLatency::settleQuiet() const {
    return std::clamp<Clock::Duration>(m_slowest * 5 / 4 + SettleRoom, ReplyWait::Silence, m_limit);
}

int OwedReplies::owedByCutReply(const QByteArray& reply) {
    constexpr int LineOfReply = 56;
    const int missing = AcceptedReplyLength - int(reply.size());
    return !reply.isEmpty() && missing > LineOfReply ? missing : 0;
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

Clock::Duration PausesInReplies::silence(Clock::Duration firstCharacterLimit) const {
    if (m_longest == Clock::Duration::zero())
        return ReplyWait::Silence;
    return std::clamp<Clock::Duration>(m_longest * 5 / 4 + ConsoleLatency::LimitRoom,
                                       ReplyWait::Silence, firstCharacterLimit);
}

void PausesInReplies::note(Clock::Duration pause) {
    m_longest = std::max(m_longest, pause);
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
    const QByteArrayList tokens = firstLineTokens(reply);
    QList<int> places;
    for (int i = 0; i < tokens.size(); ++i)
        if (tokenIsAddress(tokens[i], address))
            places.append(i);
    // A reply that names its address nowhere may be stale: only a proven one says the box
    // hides it.
    if (places.isEmpty() && !proven)
        return;
    if (m_firstAddress < 0) {
        m_places = places;
        m_firstAddress = address;
    } else if (address != m_firstAddress) {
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
        return;
    }
    if (m_places.isEmpty())
        m_state = State::Hidden;
}

bool HeaderGuard::names(const QByteArray& reply, quint32 address) const {
    const QByteArrayList tokens = firstLineTokens(reply);
    const int place = m_places.value(0, -1);
    return place >= 0 && place < tokens.size() && tokenIsAddress(tokens[place], address);
}

void RecentBlocks::add(const QByteArray& bytes) {
    m_blocks.push_back(bytes);
    if (m_blocks.size() > Remembered)
        m_blocks.pop_front();
}

bool RecentBlocks::resembles(const QByteArray& bytes) const {
    return std::any_of(m_blocks.begin(), m_blocks.end(),
                       [&](const QByteArray& block) { return nearlyEqual(block, bytes); });
}

bool RecentBlocks::holds(const QByteArray& bytes) const {
    return std::find(m_blocks.begin(), m_blocks.end(), bytes) != m_blocks.end();
}

bool RecentBlocks::distinctFromAll(const QByteArray& bytes, const QList<QByteArray>& others) const {
    // (A block with the very same bytes, the question's own among the recent ones, answers
    // as the question does: no answer can tell the two apart, noise or not.)
    const auto distinct = [&](const QByteArray& other) {
        const int differing = differingBytes(bytes, other, DistinctBytes + 1);
        return other.isEmpty() || differing == 0 || differing > DistinctBytes;
    };
    return std::all_of(m_blocks.begin(), m_blocks.end(), distinct) &&
           std::all_of(others.begin(), others.end(), distinct);
}

bool RecentBlocks::nearlyEqual(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() && differingBytes(a, b, NoiseBytes + 1) <= NoiseBytes;
}

int RecentBlocks::differingBytes(const QByteArray& a, const QByteArray& b, int enough) {
    int differing = int(qAbs(a.size() - b.size()));
    for (qsizetype i = 0; i < std::min(a.size(), b.size()) && differing < enough; ++i)
        differing += a[i] != b[i];
    return differing;
}

} // namespace Exchange

BlockExchange::BlockExchange(Line& line, Clock& clock, const std::atomic<bool>& stop,
                             KeptBlocks* kept)
    : m_line(line), m_clock(clock), m_stop(stop), m_kept(kept) {
    if (m_kept)
        m_proof.provenEnd = m_kept->keptEnd();
}

void BlockExchange::startFresh() {
    // Nothing kept can prove the step yet: a quiet longer than any start the console may take
    // shows that no request of an earlier run is still queued.
    settle(m_latency.longQuiet());
    m_afterQuiet = true;
    m_proof.needed = false;
    if (m_kept) {
        m_proof.provenEnd = m_kept->keptEnd();
        // A console slower than the quiet may still answer a killed run's last request: the
        // first block is asked again once a proof can be given.
        m_proof.firstBlockDoubtful = !m_orderProvesReads;
    }
}

BlockExchange::Attempt BlockExchange::fetch(qint64 address, qint64 next) {
    return confirmed(fetchOnce(address, next), address);
}

BlockExchange::Attempt BlockExchange::confirmed(Attempt&& attempt, qint64 address) {
    if (attempt.verdict == Verdict::Dropped || attempt.verdict == Verdict::Missing) {
        m_agreement.needed = m_agreementAfterDrops;
        return std::move(attempt);
    }
    if (attempt.verdict != Verdict::Accepted || !m_agreement.needed)
        return std::move(attempt);
    const bool sameBlock = m_agreement.address == address && !m_agreement.firstRead.isEmpty();
    if (sameBlock && attempt.bytes == m_agreement.firstRead) {
        m_agreement = {};
        return std::move(attempt);
    }
    if (!sameBlock)
        m_agreement.reads = 0;
    // Memory that changes between reads (a counter, a buffer the box is filling) never reads
    // the same twice: after so many reads the last is kept, and the block called unstable.
    if (++m_agreement.reads >= Exchange::ReadAgreement::MostReads) {
        m_agreement = {};
        attempt.unstable = true;
        return std::move(attempt);
    }
    // Two reads that disagree: the stream may be out of step, or the line noisy.
    if (sameBlock)
        event();
    m_agreement.address = address;
    m_agreement.firstRead = attempt.bytes;
    attempt.verdict = Verdict::Unconfirmed;
    attempt.reason = sameBlock ? QStringLiteral("two reads of the block disagree")
                               : QStringLiteral("read after a dropped reply, to be read again");
    attempt.bytes.clear();
    return std::move(attempt);
}

BlockExchange::Attempt BlockExchange::fetchOnce(qint64 address, qint64 next) {
    // The request for this block may have gone out ahead, and its reply be on the line.
    const bool sentAhead = m_ahead.address == address && !m_owed.unsettled && !m_proof.needed;
    if (m_ahead.address && !sentAhead)
        stopAskingAhead();
    if (sentAhead)
        return judgeFetched(request(address, next, true), address);
    prepare();
    // A line that was lost is not a reason to stop here: the send says why it is gone.
    if (m_stop)
        return attemptOf(Verdict::Missing, {}, QStringLiteral("stopped before the request"));
    if (m_deadline && m_clock.now() >= *m_deadline)
        return attemptOf(Verdict::Missing, {}, QStringLiteral("the run's time is up"));
    // The first proof of a run comes as soon as the run has kept blocks to ask about.
    // So does the proof of doubtful blocks, as soon as a pair can be asked before them.
    // (Blocks doubtful inside a run of alike blocks wait for the run's end.)
    const bool early =
        (!m_proof.earlyProofDone || (m_proof.doubtfulFrom >= 0 && m_proof.deferred == 0)) &&
        !questions({}).isEmpty();
    if (m_proof.needed || early) {
        switch (prove({})) {
        case Proof::Failed:
            return outOfStep({});
        case Proof::Unanswered:
            return missing({});
        case Proof::Proven:
        case Proof::QuietOnly:
            break;
        }
        prepare();
    }
    return judgeFetched(request(address, next), address);
}

BlockExchange::Attempt BlockExchange::judgeFetched(Read&& read, qint64 address) {
    // Right after a quiet line, a reply answers the request just sent.
    const bool afterQuiet = std::exchange(m_afterQuiet, false);
    if (read.received.isEmpty())
        return missing(std::move(read));
    // A request sent ahead waited for the reply before it as well. A reply that turns out to
    // be a copy of an earlier one says nothing of how long this console takes to start.
    const Exchange::ConsoleLatency latencyBefore = m_latency;
    if (!read.aheadOfTime)
        noteStart(read);
    ++m_record.lengths[int(read.received.size())];

    const QByteArray reply = read.reply;
    Judgement judgement = judge(read);
    switch (judgement.problem) {
    case Judgement::Problem::None:
        break;
    case Judgement::Problem::Length: {
        learnPrompt(reply, address);
        const QString why = QStringLiteral("%1 characters (%2 expected)")
                                .arg(read.received.size())
                                .arg(AcceptedReplyLength);
        return drop(std::move(read), why, QStringLiteral("another length"));
    }
    case Judgement::Problem::BadToken: {
        const QString why = judgement.badTokenMessage;
        return drop(std::move(read), why, QStringLiteral("a token that is not hexadecimal"));
    }
    case Judgement::Problem::ByteCount: {
        const QString why = QStringLiteral("%1 bytes decoded (%2 expected)")
                                .arg(judgement.bytes.size())
                                .arg(BlockSize);
        return drop(std::move(read), why, why);
    }
    case Judgement::Problem::OpenLastLine: {
        const QString why = QStringLiteral("the reply's last line has no line end");
        return drop(std::move(read), why, why);
    }
    }
    if (m_header.shows() && !m_header.names(reply, quint32(address))) {
        m_latency = latencyBefore; // an answer to another request
        const QString why = QStringLiteral("the reply's first line names another address");
        return drop(std::move(read), why, why);
    }
    // A stale reply carries a block the console sent not long ago. In a run of equal blocks
    // every reply looks so: there the proof waits for the run's end, or for LongestDeferral
    // replies, and whatever was taken meanwhile is read again if it fails.
    // The reply before this one, for another block, is as likely: --verify reads a group before
    // it keeps any of it.
    // Where every block is read twice in an order no shift can make agree, only the very bytes
    // of a block seen last can shift the stream unseen: a data block among erased ones that
    // gets the erased bytes in both its reads.
    const auto alike = [this](const QByteArray& a, const QByteArray& b) {
        return m_orderProvesReads ? a == b : Exchange::RecentBlocks::nearlyEqual(a, b);
    };
    const bool likeLastReply = address != m_lastReplyAddress && alike(judgement.bytes, m_lastReply);
    // --verify reads a group before it keeps any of it: there a run goes on in the reads.
    // (Three reads of three blocks: the top block of a group is read twice in a row.)
    const bool continues =
        m_orderProvesReads
            ? !m_replyBefore.isEmpty() && judgement.bytes == m_lastReply &&
                  m_lastReply == m_replyBefore && address != m_lastReplyAddress &&
                  address != m_replyBeforeAddress && m_lastReplyAddress != m_replyBeforeAddress
            : continuesRun(judgement.bytes);
    m_replyBefore = std::exchange(m_lastReply, judgement.bytes);
    m_replyBeforeAddress = std::exchange(m_lastReplyAddress, address);
    const bool suspect =
        likeLastReply || (m_orderProvesReads ? m_recent.holds(judgement.bytes)
                                             : m_recent.resembles(judgement.bytes));
    if (suspect && continues && m_proof.deferred < Exchange::StepProof::LongestDeferral) {
        ++m_proof.deferred;
        // Inside a run of equal blocks a shifted stream still carries the right bytes; a block
        // that differs from the one before it, if only in a counter, may be that one's copy.
        if (judgement.bytes != m_lastKept && !m_orderProvesReads)
            markDoubtful(address);
    } else if (suspect && afterQuiet) {
        // Right after a proof a reply answers the request just sent, unless a copy of an
        // earlier one came after the proof's quiet: it is kept, and asked again before anything
        // after it is trusted.
        if (!m_orderProvesReads) {
            markDoubtful(address);
            m_proof.needed = true;
        }
    } else if (suspect || m_proof.deferred > 0) {
        m_latency = latencyBefore;
        // A run of equal blocks that ends here: its last blocks are doubtful.
        if (m_proof.deferred > 0 && m_kept && !continues)
            markDoubtful(m_kept->keptEnd() -
                         std::min(m_proof.deferred, Exchange::StepProof::RunEndDoubtful) *
                             BlockSize);
        switch (prove(judgement.bytes)) {
        case Proof::Failed:
            return outOfStep(std::move(read));
        case Proof::Unanswered:
            return missing(std::move(read));
        case Proof::Proven:
        case Proof::QuietOnly:
            break;
        }
        // The proof read the line away first, which says nothing of a reply that came before
        // it: the block is asked for again, on a line now in step.
        stopAskingAhead();
        Attempt again = attemptOf(Verdict::AskAgain, {},
                                  QStringLiteral("a reply like a recent block, asked again"));
        again.received = std::move(read.received);
        return again;
    }
    if (m_owed.mayOwe > 0) {
        // Every request still unanswered asked for this same block, so these bytes are right;
        // their answers must still be read away before the next block is asked for.
        m_owed.unsettled = true;
        m_owed.mayOwe = 0;
    }
    if (reply.size() != read.received.size())
        m_echo.seen = true;
    m_header.learn(reply, quint32(address), false);
    m_lastReplyEnd = read.timing.last;
    Attempt attempt = attemptOf(Verdict::Accepted, std::move(judgement.bytes), QString());
    attempt.received = std::move(read.received);
    attempt.firstCharacterMs = millisecondsBetween(read.sent, read.timing.first);
    return attempt;
}

void BlockExchange::kept(qint64 address, const QByteArray& bytes) {
    m_requestsBefore += m_record.requests;
    m_record = {};
    m_recent.add(bytes);
    // The block before this one is a good question when it differs from both its neighbours.
    if (m_lastKeptAddress == address - BlockSize && !m_keptBefore.isEmpty() &&
        m_lastKept != m_keptBefore && m_lastKept != bytes) {
        m_distinct.push_back(m_lastKeptAddress);
        constexpr std::size_t Candidates = 256;
        if (m_distinct.size() > Candidates)
            m_distinct.pop_front();
    }
    m_keptBefore = m_lastKeptAddress == address - BlockSize ? m_lastKept : QByteArray();
    m_lastKept = bytes;
    m_lastKeptAddress = address;
}

void BlockExchange::rewound(qint64 to) {
    // What was read beyond `to` is read again: it is neither a question nor a recent block.
    m_recent.clear();
    m_distinct.erase(std::remove_if(m_distinct.begin(), m_distinct.end(),
                                    [&](qint64 address) { return address + BlockSize >= to; }),
                     m_distinct.end());
    m_lastKept.clear();
    m_keptBefore.clear();
    m_lastKeptAddress = -1;
    m_lastReply.clear();
    m_replyBefore.clear();
    m_replyBeforeAddress = -1;
    m_lastReplyAddress = -1;
    m_agreement.firstRead.clear();
    if (m_proof.doubtfulFrom > to)
        m_proof.doubtfulFrom = to;
}

bool BlockExchange::continuesRun(const QByteArray& bytes) const {
    using Exchange::RecentBlocks;
    return !m_keptBefore.isEmpty() && RecentBlocks::nearlyEqual(bytes, m_lastKept) &&
           RecentBlocks::nearlyEqual(m_lastKept, m_keptBefore);
}

void BlockExchange::finish() {
    if (m_ahead.address)
        m_owed.unsettled = true; // the answer to the request sent ahead
    // Ctrl-C during a late reply, the stall timeout or a lost reply leave answers owed: the
    // next run should meet a quiet line. Bounded, so that ending never hangs.
    if (m_owed.unsettled && m_line.isOpen()) {
        static const std::atomic<bool> never{false};
        DrainUntilQuiet(m_line, m_clock, m_latency.settleQuiet(), ReplyWait::DrainLimit,
                        m_owed.owedCharacters, never);
    }
}

bool BlockExchange::proveNow() {
    if (!proofPending())
        return true;
    prepare();
    const Proof proof = prove({});
    // Where nothing can be asked at all, the doubtful blocks stay as they were read.
    if (proof == Proof::QuietOnly)
        m_proof.doubtfulFrom = -1;
    return proof != Proof::Failed;
}

BlockExchange::StopProof BlockExchange::proveBeforeStop() {
    if (!proofPending() || !m_line.isOpen())
        return StopProof::NothingPending;
    // Once: a second stop request ends the program, not this proof.
    m_provingForStop = true;
    Proof proof = Proof::Unanswered;
    try {
        prepare();
        proof = prove({});
    } catch (...) {
        m_provingForStop = false;
        throw;
    }
    m_provingForStop = false;
    switch (proof) {
    case Proof::Proven:
        return StopProof::Proven;
    case Proof::Failed:
        return StopProof::Failed;
    case Proof::QuietOnly:
    case Proof::Unanswered:
        break;
    }
    return StopProof::NotProven;
}

qint64 BlockExchange::unprovenFrom() const {
    if (!m_kept)
        return 0;
    const qint64 start = m_kept->keptStart(), end = m_kept->keptEnd();
    qint64 from = end;
    if (m_proof.doubtfulFrom >= 0)
        from = std::min(from, m_proof.doubtfulFrom);
    // A run of equal blocks still open: a stream shifted inside it shows only at its end.
    if (m_proof.deferred > 0)
        from = std::min<qint64>(
            from,
            end - std::min(m_proof.deferred, Exchange::StepProof::RunEndDoubtful) * BlockSize);
    if (m_proof.needed && m_proof.foundOutOfStep)
        from = std::min(from, m_proof.provenEnd);
    if (m_proof.firstBlockDoubtful && start < end)
        from = start;
    return std::clamp(from, start, end);
}

void BlockExchange::prepare() {
    if (!m_owed.unsettled && !lineClearForRequest())
        event();
    if (m_owed.unsettled)
        settle(m_latency.settleQuiet());
}

bool BlockExchange::lineClearForRequest() {
    if (m_prompt.leading > 0) {
        // This console prints a prompt after each reply; it must not become the start of the
        // next one.
        const Clock::Duration left = m_lastReplyEnd + Exchange::Prompt::Limit - m_clock.now();
        const bool came = MoreArrives(m_line, m_clock, m_prompt.leading - 1,
                                      std::max(left, Clock::Duration::zero()));
        m_prompt.misses = came ? 0 : m_prompt.misses + 1;
        if (m_prompt.misses >= Exchange::Prompt::MissesToForget)
            m_prompt.leading = 0; // it was text of a moment, not a prompt
    }
    // Input from before the request (console chatter) must not become part of the reply.
    // More than a prompt's worth is the console answering what it was not asked now.
    return m_line.discard() <= StrayAllowance + m_prompt.leading;
}

void BlockExchange::settle(Clock::Duration quiet) {
    // A line read away until quiet, with nothing asked and nothing come since, is settled
    // still.
    const int requests = m_requestsBefore + m_record.requests;
    if (requests == m_settledAfterRequests && m_line.waiting() == 0 && m_owed.owedCharacters == 0 &&
        (quiet <= m_settledQuiet || m_owed.mayOwe == 0)) {
        m_owed.unsettled = false;
        return;
    }
    Clock::TimePoint first{};
    static const std::atomic<bool> never{false};
    const int drained =
        DrainUntilQuiet(m_line, m_clock, quiet, quiet + ReplyWait::DrainLimit,
                        m_owed.owedCharacters, m_provingForStop ? never : m_stop, &first);
    // The rest of a reply cut short came after all: this console pauses inside its replies,
    // and the wait for a reply outlasts such a pause from now on.
    if (m_owed.owedCharacters > 0 && drained + StrayAllowance >= m_owed.owedCharacters &&
        drained <= m_owed.owedCharacters + StrayAllowance && first > m_cutReplyEnd)
        m_pauses.note(first - m_cutReplyEnd);
    // An answer that came after the wait for it had given up shows how slow this console is.
    // Until one has come, the missed request is remembered (see noteStart).
    if (m_missedSince && drained >= AcceptedReplyLength / 2) {
        if (first > *m_missedSince)
            m_latency.noteStart(first - *m_missedSince);
        m_missedSince.reset();
    }
    m_owed.mayOwe =
        std::max(0, m_owed.mayOwe - (drained + AcceptedReplyLength / 2) / AcceptedReplyLength);
    m_owed.owedCharacters = 0;
    m_owed.unsettled = false;
    m_settledAfterRequests = requests;
    m_settledQuiet = quiet;
}

bool BlockExchange::mayAskAhead() const {
    return !m_ahead.stopped && m_header.provenShows() && !m_echo.seen && !promptSeen() &&
           !m_proof.needed && m_proof.deferred == 0;
}

void BlockExchange::stopAskingAhead() {
    m_ahead.stopped = true;
    // Its answer is on its way: it is read away before the next request.
    if (m_ahead.address)
        m_owed.unsettled = true;
    m_ahead.address.reset();
}

BlockExchange::Read BlockExchange::request(qint64 address, qint64 next, bool sentAhead) {
    Read read;
    read.address = address;
    read.aheadOfTime = sentAhead;
    if (sentAhead) {
        read.sent = m_ahead.sent;
        m_ahead.address.reset();
    } else {
        read.sent = m_clock.now();
        m_line.send(RequestText(quint32(address)));
    }
    // The first request of a run may find the console slower than the usual limit: it is
    // given longer, so that a console that thinks long is learnt from its first answer.
    const bool first = m_requestsBefore + m_record.requests == 0;
    // Where the first line was proven to name the request, a reply of exactly the accepted
    // length that names this one and decodes is whole: nothing is gained by waiting for quiet.
    // A reply ends with its last line's end: a character the line added in the middle would
    // leave the first 1882 without it, so a forgery of that kind is never taken early.
    const auto whole = [&](const QByteArray& reply) {
        const bool more = m_line.waiting() > AcceptedReplyLength;
        if ((more && !m_ahead.address) || !reply.endsWith("\r\n") ||
            !m_header.names(reply, quint32(address)))
            return false;
        read.judgedWhole = JudgeReply(reply);
        return read.judgedWhole->accepted();
    };
    const bool wholeKnown = m_header.provenShows() && !m_echo.seen && m_prompt.trailing.isEmpty();
    ReplyWatch watch;
    const QByteArray echo = RequestText(quint32(address));
    watch.onlyEcho = [&](int count) {
        return count <= echo.size() + 1 && Exchange::Echo::isEchoSoFar(m_line.peek(count), echo);
    };
    watch.shortSilence = m_pauses.silence(m_latency.firstCharacterLimit());
    if (wholeKnown)
        watch.whole = whole;
    // Once the first line has named this request, the next one goes out: the console queues
    // it and starts its reply as soon as this one is out.
    if (next >= 0 && mayAskAhead())
        watch.progress = [&](int count) {
            if (m_ahead.address)
                return;
            const QByteArray head = m_line.peek(count);
            if (head.contains('\n') && m_header.names(head, quint32(address))) {
                m_ahead.sent = m_clock.now();
                m_line.send(RequestText(quint32(next)));
                m_ahead.address = next;
                m_ahead.used = true;
            }
        };
    read.timing = WaitForReply(m_line, m_clock, read.sent,
                               first ? Exchange::ConsoleLatency::FirstRequestLimit
                                     : m_latency.firstCharacterLimit(),
                               watch);
    ++m_record.requests;
    // A whole reply is taken and no more: what follows it is the start of the next reply.
    read.received = read.timing.whole ? m_line.read(AcceptedReplyLength) : m_line.read();
    read.reply = Exchange::Echo::without(read.received, RequestText(quint32(address)));
    // The early end judged exactly what was taken, unless an echo came off its front.
    if (!read.timing.whole || read.reply.size() != read.received.size())
        read.judgedWhole.reset();
    return read;
}

Judgement BlockExchange::judge(const Read& read) const {
    // The early end of the wait has judged a whole reply already (no echo, no prompt there).
    if (read.judgedWhole)
        return *read.judgedWhole;
    const QByteArray& reply = read.reply;
    // A console that sends each reply twice, one right after the other: both copies answer
    // this request.
    if (reply.size() == 2 * AcceptedReplyLength &&
        reply.left(AcceptedReplyLength) == reply.mid(AcceptedReplyLength))
        return judgeLines(reply.left(AcceptedReplyLength));
    // A prompt learnt to come right after each reply is not part of it.
    if (!m_prompt.trailing.isEmpty() &&
        reply.size() == AcceptedReplyLength + m_prompt.trailing.size() &&
        reply.endsWith(m_prompt.trailing))
        return judgeLines(reply.left(AcceptedReplyLength));
    return judgeLines(reply);
}

Judgement BlockExchange::judgeLines(const QByteArray& reply) {
    Judgement judgement = JudgeReply(reply);
    // A reply ends with its last line's end. The rest of a reply the box paused in, with the
    // start of the next reply, can make 1882 characters that decode to 512 bytes with its
    // lines out of order; where the pause came between a line's " :" and its end, only the
    // open last line shows it.
    if (judgement.accepted() && !reply.endsWith("\r\n")) {
        judgement.problem = Judgement::Problem::OpenLastLine;
        judgement.bytes.clear();
    }
    return judgement;
}

void BlockExchange::event() {
    m_owed.unsettled = true;
    // Until now every reply was proven or in a segment a proof began: what was kept stands,
    // but for the blocks still doubtful.
    if (m_proof.segmentProven && !m_proof.needed && m_proof.deferred == 0 && m_kept)
        m_proof.provenEnd = std::max(m_proof.provenEnd, provenUpTo());
    m_proof.needed = true;
}

BlockExchange::Attempt BlockExchange::drop(Read&& read, const QString& reason,
                                           const QString& kind) {
    stopAskingAhead();
    // A reply whose first line names the request it answers (where the box was seen to show
    // it) was in step however the line spoilt the rest: the line is read away, no more.
    if (m_header.shows() && m_header.names(read.reply, quint32(read.address)))
        m_owed.unsettled = true;
    else
        event();
    m_owed.owedCharacters = Exchange::OwedReplies::owedByCutReply(read.received);
    m_cutReplyEnd = read.timing.last;
    ++m_record.dropped[kind];
    Attempt attempt = attemptOf(Verdict::Dropped, {}, reason);
    attempt.kind = kind;
    attempt.firstCharacterMs = millisecondsBetween(read.sent, read.timing.first);
    attempt.received = std::move(read.received);
    return attempt;
}

BlockExchange::Attempt BlockExchange::missing(Read&& read) {
    stopAskingAhead();
    // The console may still answer it: nothing is sent again before the line is quiet, and
    // the step is proven before the next block is taken.
    ++m_record.missing;
    event();
    if (read.sent != Clock::TimePoint{}) {
        ++m_owed.mayOwe;
        m_missedSince = read.sent;
    }
    return attemptOf(Verdict::Missing, {}, QStringLiteral("no reply"));
}

BlockExchange::Attempt BlockExchange::outOfStep(Read&& read) {
    stopAskingAhead();
    ++m_record.dropped[QStringLiteral("out of step")];
    Attempt attempt = attemptOf(Verdict::OutOfStep, {},
                                QStringLiteral("the console was out of step with the requests"));
    attempt.rewindTo = m_proof.provenEnd;
    attempt.received = std::move(read.received);
    return attempt;
}

void BlockExchange::learnPrompt(const QByteArray& reply, qint64 address) {
    const int extra = int(reply.size()) - AcceptedReplyLength;
    if (extra <= 0 || extra > Exchange::Prompt::LongestPrompt)
        return;
    // Only the length and the data lines of a reply are known, so which end the extra text is
    // on cannot be read from the first line. A reply ends with its last line's end: text after
    // that is a prompt printed right after the reply; otherwise the prompt of the reply before
    // came in front of this one.
    const QByteArray head = reply.left(AcceptedReplyLength);
    if (m_prompt.trailing.isEmpty() && head.endsWith('\n') && JudgeReply(head).accepted()) {
        m_prompt.trailing = reply.mid(AcceptedReplyLength);
        return;
    }
    const QByteArray tail = reply.mid(extra);
    if (JudgeReply(tail).accepted() &&
        (!m_header.shows() || m_header.names(tail, quint32(address)))) {
        m_prompt.leading = extra;
        m_prompt.misses = 0;
    }
}

// The proof. Two kept blocks are asked for, a block A that differs from both its neighbours
// and then its lower neighbour A − 0x200, and each answer must be what the file holds.
// Suppose the stream is shifted: the reply read for a request answers a request s ≥ 1 places
// earlier. With s = 1 the second answer is the first question's, A's bytes, which differ from
// A − 0x200's. With s ≥ 2 both answers belong to two requests made one after the other before
// the proof, which had to be for blocks holding A's bytes and then A − 0x200's: the run asks
// its blocks upwards, a retry asks the same block again, and no pair is asked twice in a run,
// so only memory holding this pair again, the other way round, could pass. A reply sent twice
// does not help a stale stream either: the suspect reply itself is never like a question.
BlockExchange::Proof BlockExchange::prove(const QByteArray& suspect) {
    ++m_proofsGiven;
    settle(m_latency.settleQuiet());
    QList<Question> asked = questions(suspect);
    const bool byPair = !asked.isEmpty();
    if (!byPair) {
        // Nothing kept can prove the step yet: the line was read away, and the next request is
        // for the same block, so a late answer to the last one carries the right bytes too.
        // After the stream was found out of step, a quiet is not enough: the blocks kept from
        // here on are doubtful.
        if (m_proof.foundOutOfStep && m_kept)
            markDoubtful(m_kept->keptEnd());
        asked = doubtfulBlocks({});
        if (asked.isEmpty()) {
            passed(false);
            return Proof::QuietOnly;
        }
        // Doubtful blocks with no pair to ask first are asked alone, once the line has been
        // quiet for longer than any start the console may take.
        settle(m_latency.longQuiet());
    } else {
        m_proof.used[asked.first().address] = m_record.requests + m_requestsBefore;
    }
    const qsizetype pair = byPair ? asked.size() : 0;
    if (byPair)
        asked += doubtfulBlocks(asked);
    for (qsizetype i = 0; i < asked.size(); ++i) {
        const Question& question = asked[i];
        // A console that answers a line twice must not answer the second question with the
        // first one's bytes: the line is read away before each.
        if (i > 0)
            settle(m_latency.settleQuiet());
        switch (ask(question)) {
        case Answer::Right:
            // Asked once the pair showed the stream in step (or after the long quiet): this
            // block stands, whatever the rest of this proof meets.
            if (i >= pair && question.address >= m_proof.doubtfulFrom && m_proof.doubtfulFrom >= 0)
                m_proof.doubtfulFrom = question.address + BlockSize;
            if (m_kept && question.address == m_kept->keptStart())
                m_proof.firstBlockDoubtful = false;
            continue;
        case Answer::Wrong:
            ++m_proofsFailed;
            ++m_proof.failedInRow;
            m_failedQuestions.insert(question.address);
            // A doubtful block asked on a stream in step holds other bytes than the box: it is
            // read again, and what was kept before it stands.
            m_proof.foundOutOfStep = true;
            event();
            if (i >= pair && byPair)
                m_proof.provenEnd =
                    std::max(m_proof.provenEnd, std::min(question.address, m_kept->keptEnd()));
            return Proof::Failed;
        case Answer::None:
            // No whole answer says nothing of the step: the proof is given again.
            event();
            return Proof::Unanswered;
        }
    }
    if (!byPair) {
        if (!m_kept || m_proof.doubtfulFrom >= m_kept->keptEnd())
            m_proof.doubtfulFrom = -1;
        passed(false);
        // A console that answers a line twice still owes the last question's second answer.
        m_owed.unsettled = true;
        return Proof::QuietOnly;
    }
    passed(true);
    return Proof::Proven;
}

BlockExchange::Heard BlockExchange::askKept(qint64 address) {
    Heard heard{request(address), {}};
    const Read& read = heard.read;
    if (read.received.isEmpty()) {
        m_missedSince = read.sent;
        ++m_owed.mayOwe;
        m_owed.unsettled = true;
        return heard;
    }
    noteStart(read);
    heard.judgement = judge(read);
    if (!heard.judgement.accepted()) {
        m_owed.owedCharacters = Exchange::OwedReplies::owedByCutReply(read.received);
        m_cutReplyEnd = read.timing.last;
        m_owed.unsettled = true;
    }
    return heard;
}

BlockExchange::Answer BlockExchange::ask(const Question& question) {
    if (m_stop && !m_provingForStop)
        return Answer::None;
    if (!lineClearForRequest())
        return Answer::Wrong; // the console was answering something else
    const Heard heard = askKept(question.address);
    if (!heard.whole())
        return Answer::None;
    if (m_header.shows() && !m_header.names(heard.read.reply, quint32(question.address)))
        return Answer::Wrong;
    // A byte or two the line changed is noise, where no block within reach is that close to
    // the question; among nearly alike blocks only the kept bytes themselves are the answer.
    const QByteArray& bytes = heard.judgement.bytes;
    if (bytes != question.bytes)
        return !question.exact && Exchange::RecentBlocks::nearlyEqual(bytes, question.bytes)
                   ? Answer::None
                   : Answer::Wrong;
    // An answer proven to be the question's: what the first line shows can be learnt from it.
    m_header.learn(heard.read.reply, quint32(question.address), true);
    m_recent.add(bytes);
    m_lastReplyEnd = heard.read.timing.last;
    return Answer::Right;
}

QList<BlockExchange::Question> BlockExchange::questions(const QByteArray& suspect) {
    if (!m_kept)
        return {};
    const qint64 start = m_kept->keptStart(), end = m_kept->keptEnd();
    QList<Question> fallback;
    for (auto it = m_distinct.rbegin(); it != m_distinct.rend(); ++it) {
        const qint64 high = *it;
        const qint64 low = high - BlockSize;
        // A pair asked again soon after could be answered by a stream that replays its answers.
        const auto used = m_proof.used.find(high);
        if (low < start || high + BlockSize > end ||
            (used != m_proof.used.end() &&
             m_record.requests + m_requestsBefore - used->second < PairReuseDistance))
            continue;
        if (m_failedQuestions.contains(high) || m_failedQuestions.contains(low))
            continue;
        Question first{high, m_kept->keptBlock(high)};
        Question second{low, m_kept->keptBlock(low)};
        using Exchange::RecentBlocks;
        // A question like the suspect reply would be answered right by it, stale or not.
        if (first.bytes == second.bytes || first.bytes == suspect || second.bytes == suspect)
            continue;
        // A pair that noise cannot make like any answer still owed is the best; where memory
        // is alike everywhere, the first pair whose answers must then be exact.
        first.exact = !m_recent.distinctFromAll(first.bytes, {second.bytes, suspect});
        second.exact = !m_recent.distinctFromAll(second.bytes, {first.bytes, suspect});
        if (!first.exact && !second.exact)
            return {first, second};
        if (fallback.isEmpty())
            fallback = {first, second};
    }
    return fallback;
}

QList<BlockExchange::Question> BlockExchange::doubtfulBlocks(const QList<Question>& asked) {
    QList<Question> doubtful;
    if (!m_kept)
        return doubtful;
    const qint64 start = m_kept->keptStart(), end = m_kept->keptEnd();
    const auto askedAlready = [&](qint64 address) {
        return std::any_of(asked.begin(), asked.end(),
                           [&](const Question& q) { return q.address == address; });
    };
    if (m_proof.firstBlockDoubtful && start < end && !askedAlready(start))
        doubtful.append({start, m_kept->keptBlock(start), true});
    if (m_proof.doubtfulFrom < 0)
        return doubtful;
    for (qint64 address = std::max(m_proof.doubtfulFrom, start);
         address + BlockSize <= end && doubtful.size() < Exchange::StepProof::MostDoubtfulAsked;
         address += BlockSize) {
        if (askedAlready(address) || (m_proof.firstBlockDoubtful && address == start))
            continue;
        // Its kept bytes may be a neighbour's: where a neighbour is as alike as noise, only
        // the very bytes show that they are its own.
        Question question{address, m_kept->keptBlock(address)};
        QList<QByteArray> neighbours;
        if (address > m_kept->keptStart())
            neighbours.append(m_kept->keptBlock(address - BlockSize));
        if (address + 2 * BlockSize <= end)
            neighbours.append(m_kept->keptBlock(address + BlockSize));
        question.exact = !m_recent.distinctFromAll(question.bytes, neighbours);
        doubtful.append(question);
    }
    return doubtful;
}

void BlockExchange::noteStart(const Read& read) {
    const Clock::Duration start = read.timing.first - read.sent;
    m_latency.noteStart(start);
    if (!m_missedSince)
        return;
    // A request whose answer did not come in time, then a reply that starts later than this
    // console was ever seen to start: the late answer to the missed request, which shows how
    // slow the console has become. (A reply lost on the line is followed by a reply that starts
    // as soon as ever.)
    if (start > std::max(m_latency.slowestStartBefore() * 5 / 4,
                         Exchange::ConsoleLatency::LateAnswerStart) &&
        read.timing.first > *m_missedSince)
        m_latency.noteStart(read.timing.first - *m_missedSince);
    m_missedSince.reset();
}

void BlockExchange::markDoubtful(qint64 from) {
    m_proof.doubtfulFrom = m_proof.doubtfulFrom < 0 ? from : std::min(m_proof.doubtfulFrom, from);
}

void BlockExchange::passed(bool byQuestions) {
    m_proof.needed = false;
    m_proof.deferred = 0;
    // What the console may still send of the last question is read away, and the next reply
    // answers the next request.
    m_owed.unsettled = m_owed.unsettled || byQuestions;
    m_afterQuiet = true;
    m_proof.segmentProven = byQuestions;
    if (!byQuestions)
        return;
    // Every event since the run began was met by a proof: the stream was in step throughout.
    m_proof.earlyProofDone = true;
    m_proof.foundOutOfStep = false;
    m_proof.failedInRow = 0;
    if (!m_kept || m_proof.doubtfulFrom >= m_kept->keptEnd())
        m_proof.doubtfulFrom = -1;
    // Doubtful blocks this proof had no room to ask wait for the next one, before the next block.
    if (m_proof.doubtfulFrom >= 0)
        m_proof.needed = true;
    if (m_kept)
        m_proof.provenEnd = provenUpTo();
}

qint64 BlockExchange::provenUpTo() const {
    const qint64 end = m_kept ? m_kept->keptEnd() : 0;
    return m_proof.doubtfulFrom >= 0 ? std::min(m_proof.doubtfulFrom, end) : end;
}

BlockExchange::ResumeResult BlockExchange::proveResume(const QList<qint64>& addresses) {
    settle(m_latency.longQuiet());
    for (const qint64 address : addresses) {
        const QByteArray kept = m_kept->keptBlock(address);
        int differing = 0;
        bool matched = false;
        for (int attempt = 0; attempt < ResumeAttempts && !matched; ++attempt) {
            if (m_stop)
                return {ResumeCheck::Stopped, address};
            if (m_owed.unsettled)
                settle(m_latency.settleQuiet());
            const Heard heard = askKept(address);
            if (!heard.whole() ||
                (m_header.shows() && !m_header.names(heard.read.reply, quint32(address)))) {
                m_owed.unsettled = true;
                continue;
            }
            if (heard.judgement.bytes == kept) {
                m_header.learn(heard.read.reply, quint32(address), true);
                // A copy of this answer may still come, for the run's first block.
                m_recent.add(kept);
                m_lastReply = kept;
                m_lastReplyAddress = address;
                matched = true;
                continue;
            }
            // A reply for another request would differ as well: after a long quiet, a second
            // difference is the box's.
            m_owed.unsettled = true;
            settle(m_latency.longQuiet());
            if (++differing == 2)
                return {ResumeCheck::Differs, address};
        }
        if (!matched)
            return {ResumeCheck::NoReply, address};
    }
    // Questions for the rest of the run come from the blocks just compared.
    for (const qint64 address : addresses)
        if (address - BlockSize >= m_kept->keptStart())
            m_distinct.push_back(address);
    m_lastKeptAddress = m_kept->keptEnd() - BlockSize;
    m_lastKept = m_kept->keptBlock(m_lastKeptAddress);
    passed(true);
    return {ResumeCheck::Matches, -1};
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
    if (lengths.isEmpty()) {
        text = QStringLiteral("%1 requests").arg(r.requests);
    } else if (lengths.size() == 1) {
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
