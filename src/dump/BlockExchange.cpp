#include "BlockExchange.h"

#include "DumpError.h"

#include "MemoryRead.h"

#include <algorithm>

using namespace MemoryRead;
using namespace Exchange;

namespace {

BlockExchange::Attempt attemptOf(BlockExchange::Verdict verdict, QByteArray bytes, QString reason) {
    BlockExchange::Attempt attempt;
    attempt.verdict = verdict;
    attempt.bytes = std::move(bytes);
    attempt.reason = std::move(reason);
    return attempt;
}

} // namespace

BlockExchange::BlockExchange(Line& link, Clock& clock, const std::atomic<bool>& stop,
                             KeptBlocks* kept)
    : m_link(link), m_clock(clock), m_stop(stop), m_kept(kept),
      m_upkeep(link, clock, stop, m_traits),
      m_prover(m_upkeep, m_traits, m_history, kept, stop, *this) {}

void BlockExchange::startFresh() {
    // Where the run keeps blocks it can ask about again, it asks at once, after the line's
    // usual short settle: a killed run's late answer taken for a first block is found by the
    // first proof, which asks the first block again, and the run then reads its first blocks
    // again. Where nothing kept can ever prove the step (the probe, the standard output), or
    // where the reads' order is to prove them and no proof asks the first block again
    // (--verify), only a quiet longer than any start the console may take shows that nothing
    // is owed. Where every line names its address, a queued answer names another one (or
    // gives this block's own bytes): the usual settle is enough, and the first block is
    // proven by its lines.
    const bool proofToCome = m_kept != nullptr && !m_orderProvesReads;
    const bool shortSettle = proofToCome || m_lines.has_value();
    m_upkeep.settle(shortSettle ? m_traits.latency.settleQuiet() : m_traits.latency.longQuiet());
    m_prover.startFresh(m_orderProvesReads || m_lines.has_value(), !shortSettle);
}

BlockExchange::Attempt BlockExchange::fetch(qint64 address, qint64 next, Stretch stretch) {
    // Lines that name their addresses cannot be put together out of order from a tail and a
    // later reply, so a reply after a dropped one needs no second read.
    if (m_lines)
        return fetchLines(address, stretch);
    Attempt attempt = fetchOnce(address, next);
    // A question asked with this block's request is answered right after its reply.
    const bool questionNext = m_ahead.question && !m_ahead.address;
    const bool accepted = attempt.verdict == Verdict::Accepted;
    m_traits.naming.judged(address,
                           accepted ? std::optional<QByteArray>(attempt.bytes) : std::nullopt,
                           attempt.verdict == Verdict::Missing);
    if (questionNext)
        readQuestionAnswer(accepted, next);
    m_prover.dischargeByNaming();
    return confirmed(std::move(attempt), address);
}

void BlockExchange::readQuestionAnswer(bool inStep, qint64 next) {
    const qint64 question = *m_ahead.question;
    if (!inStep) {
        pauseAskingAhead();
        return;
    }
    m_ahead.question.reset();
    // The block after the one just read goes out ahead while this answer comes.
    Read read = request(question, next, true);
    std::optional<QByteArray> bytes;
    if (!read.received.isEmpty()) {
        Judgement judgement = ReplyJudge::judge(read, m_traits.prompt);
        if (judgement.accepted() && m_traits.header.names(read.reply, quint32(question)))
            bytes = std::move(judgement.bytes);
    }
    if (!bytes)
        m_upkeep.owed.unsettled = true; // whatever is left of it is read away first
    else
        m_traits.prompt.noteReplyEnd(read.timing.last);
    // The kept block's own bytes under its address: the first line names what a reply holds.
    if (bytes && *bytes == m_kept->keptBlock(question))
        m_traits.header.learn(read.reply, quint32(question), true);
    if (!m_traits.naming.answered(bytes)) {
        // It named the kept block and gave other bytes: the stream is out of step, or the
        // console gives other bytes than the ones its first line names.
        m_traits.naming.giveUp();
        m_prover.event();
    }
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
    if (++m_agreement.reads >= ReadAgreement::MostReads) {
        m_agreement = {};
        attempt.unstable = true;
        return std::move(attempt);
    }
    // Two reads that disagree: the stream may be out of step, or the link noisy.
    if (sameBlock)
        m_prover.event();
    m_agreement.address = address;
    m_agreement.firstRead = attempt.bytes;
    attempt.verdict = Verdict::Unconfirmed;
    attempt.reason = sameBlock ? QStringLiteral("two reads of the block disagree")
                               : QStringLiteral("read after a dropped reply, to be read again");
    attempt.bytes.clear();
    return std::move(attempt);
}

BlockExchange::Attempt BlockExchange::fetchOnce(qint64 address, qint64 next) {
    // The request for this block may have gone out ahead, and its reply be on the link.
    const bool sentAhead =
        m_ahead.address == address && !m_upkeep.owed.unsettled && !m_prover.state.needed;
    if (m_ahead.address && !sentAhead)
        stopAskingAhead();
    if (sentAhead)
        return judgeFetched(request(address, next, true), address);
    m_prover.prepare();
    if (auto stopped = notAsked())
        return std::move(*stopped);
    if (auto proof = proveIfDue())
        return std::move(*proof);
    return judgeFetched(request(address, next), address);
}

std::optional<BlockExchange::Attempt> BlockExchange::notAsked() const {
    // A link that was lost is not a reason to stop here: the send says why it is gone.
    if (m_stop)
        return attemptOf(Verdict::Missing, {}, QStringLiteral("stopped before the request"));
    if (m_deadline && m_clock.now() >= *m_deadline)
        return attemptOf(Verdict::Missing, {}, QStringLiteral("the run's time is up"));
    return std::nullopt;
}

std::optional<BlockExchange::Attempt> BlockExchange::proveIfDue(bool early) {
    if (!m_prover.state.needed && !(early && m_prover.earlyProofDue()))
        return std::nullopt;
    switch (m_prover.prove({})) {
    case Proof::Failed:
        return outOfStep({});
    case Proof::Unanswered:
        return missing({});
    case Proof::Proven:
    case Proof::QuietOnly:
        break;
    }
    m_prover.prepare();
    return std::nullopt;
}

BlockExchange::Attempt BlockExchange::judgeFetched(Read&& read, qint64 address) {
    // Right after a quiet link, a reply answers the request just sent.
    const bool afterQuiet = m_prover.takeAfterQuiet();
    if (read.received.isEmpty())
        return missing(std::move(read));
    // A request sent ahead waited for the reply before it as well. A reply that turns out to
    // be a copy of an earlier one says nothing of how long this console takes to start.
    const ConsoleLatency::Learnt latencyBefore = m_traits.latency.learnt();
    if (!read.aheadOfTime)
        m_traits.latency.noteReply(read.sent, read.timing.first);
    ++m_record.lengths[int(read.received.size())];

    Judgement judgement = ReplyJudge::judge(read, m_traits.prompt);
    if (const auto reason = ReplyJudge::reasonFor(judgement, read.received.size())) {
        if (judgement.problem == Judgement::Problem::Length)
            m_traits.prompt.learn(read.reply, quint32(address), m_traits.header);
        return drop(std::move(read), *reason);
    }
    if (!m_traits.header.passes(read.reply, quint32(address))) {
        m_traits.naming.namedOther(read.reply, address, m_traits.header);
        m_traits.latency.unlearn(latencyBefore); // an answer to another request
        return drop(std::move(read), ReplyJudge::namesAnotherAddress());
    }
    // What the first line shows is learnt before the reply is judged: a reply that names its own
    // request where the one before named its own is no stale one.
    const bool shownBefore = m_traits.header.shows();
    m_traits.header.learn(read.reply, quint32(address), false);
    if (auto verdict = judgeResemblance(read, judgement.bytes, address, afterQuiet, latencyBefore))
        return std::move(*verdict);
    return accept(std::move(read), std::move(judgement.bytes), address, shownBefore);
}

std::optional<BlockExchange::Attempt>
BlockExchange::judgeResemblance(Read& read, const QByteArray& bytes, qint64 address,
                                bool afterQuiet, const ConsoleLatency::Learnt& before) {
    // A stale reply carries a block the console sent not long ago. In a run of equal blocks
    // every reply looks so: there the proof waits for the run's end, or for the deferral limit
    // of replies, and whatever was taken meanwhile is read again if it fails.
    Resemblance seen = m_history.compare(bytes, address, m_orderProvesReads);
    StepProof& proof = m_prover.state;
    // Where the first line names the request a reply answers, a reply that names this one is
    // its answer, however alike it is to another: no copy and no shifted stream can be so named.
    // (A run of alike blocks begun before that was learnt ends as it began.)
    if (m_traits.naming.namesAnswered() && m_traits.header.provenShows() && !m_orderProvesReads &&
        proof.deferred == 0)
        return std::nullopt;
    // Until that is learnt, such a reply is taken as doubtful where the naming may vouch for it;
    // where the box hides the address, where one proof within a stretch of blocks may.
    const bool awaitProof =
        !m_orderProvesReads && (m_prover.namingMayVouch() || m_prover.doubtWaitsForWindow());
    // Where the first line was proven to name each request, a reply that names this one is
    // no stale answer to another. What a first line filled in from the newest request line
    // would still pass is a copy of the reply just before (a request answered twice): a reply
    // like that one, or like the last kept block, is judged as ever. A block like an older
    // one only is its own.
    if (m_traits.header.provenShows() && !m_orderProvesReads && seen.suspect &&
        !seen.likeLastReply && !seen.likeLastKept)
        seen.suspect = false;
    // A reply like a recent block may be a copy that came late: its start teaches nothing.
    if (seen.suspect)
        m_traits.latency.unlearn(before);
    if (seen.suspect && seen.continuesRun && proof.deferred < proof.deferralLimit) {
        ++proof.deferred;
        if (awaitProof)
            m_prover.runGoesOn(address);
        // Inside a run of equal blocks a shifted stream still carries the right bytes; a block
        // that differs from the one before it, if only in a counter, may be that one's copy.
        if (m_history.unlikeLastKept(bytes) && !m_orderProvesReads)
            m_prover.markDoubtful(address);
        return std::nullopt;
    }
    // (A run of alike blocks past the deferral limit is proven as ever. Where the address is
    // hidden, a reply like the one before it that the next does not go on with is as likely a
    // copy as a run of two: it is proven now, as a copy among unlike blocks is.)
    const bool pastLimit = seen.suspect && seen.continuesRun && !m_prover.namingMayVouch();
    const bool copyEnds = awaitProof && !seen.continuesRun && !m_prover.namingMayVouch() &&
                          m_prover.copyNotGoneOn(address);
    if (awaitProof && !pastLimit && !copyEnds && (seen.suspect || proof.deferred > 0)) {
        m_prover.takeAsDoubtful(address, seen.suspect, seen.likeLastReply);
        return std::nullopt;
    }
    if (seen.suspect && afterQuiet) {
        // Right after a proof a reply answers the request just sent, unless a copy of an
        // earlier one came after the proof's quiet: it is kept, and asked again before anything
        // after it is trusted.
        if (!m_orderProvesReads) {
            m_prover.markDoubtful(address);
            proof.needed = true;
            pauseAskingAhead();
        }
        return std::nullopt;
    }
    if (!seen.suspect && proof.deferred == 0 && !copyEnds)
        return std::nullopt;
    // A run of equal blocks that ends here: its last blocks are doubtful.
    const bool runEnds = proof.deferred > 0 && m_kept && !seen.continuesRun;
    if (runEnds)
        m_prover.markRunEnd();
    // The proof reads the link away first, the answer to a request sent ahead with it.
    pauseAskingAhead();
    switch (m_prover.prove(bytes)) {
    case Proof::Failed:
        return outOfStep(std::move(read));
    case Proof::Unanswered:
        return missing(std::move(read));
    case Proof::Proven:
        // A stream shifted inside the run gives its last blocks the run's bytes and this reply
        // a block of the run: this one is like none, so where the run's last blocks were asked
        // and came back as kept, it answers its own request (named in its first line).
        if (runEnds && !seen.suspect && m_traits.header.provenShows() && !m_prover.pending())
            return std::nullopt;
        break;
    case Proof::QuietOnly:
        break;
    }
    // The proof read the link away first, which says nothing of a reply that came before
    // it: the block is asked for again, on a link now in step.
    m_askedAgain = {address, bytes};
    Attempt again = attemptOf(Verdict::AskAgain, {},
                              QStringLiteral("a reply like a recent block, asked again"));
    again.received = std::move(read.received);
    return again;
}

BlockExchange::Attempt BlockExchange::accept(Read&& read, QByteArray&& bytes, qint64 address,
                                             bool shownBefore) {
    // A block asked again whose reply now differs: what was taken for it was a copy of another
    // reply, which came right after that one.
    if (m_askedAgain.first == address && m_askedAgain.second != bytes)
        m_quietEndsReplies = true;
    m_askedAgain = {-1, {}};
    if (m_upkeep.owed.mayOwe > 0) {
        // Every request still unanswered asked for this same block, so these bytes are right;
        // their answers must still be read away before the next block is asked for.
        m_upkeep.owed.unsettled = true;
        m_upkeep.owed.mayOwe = 0;
    }
    if (read.reply.size() != read.received.size())
        m_traits.echo.seen = true;
    // A reply taken before the first line was known to show the address.
    if (!shownBefore)
        m_prover.acceptedUnchecked(address, read.reply);
    m_traits.prompt.noteReplyEnd(read.timing.last);
    Attempt attempt = attemptOf(Verdict::Accepted, std::move(bytes), QString());
    attempt.received = std::move(read.received);
    attempt.firstCharacterMs = Clock::millisecondsBetween(read.sent, read.timing.first);
    return attempt;
}

void BlockExchange::noteFirstAnswer(const QByteArray& received) {
    constexpr int Kept = 4096; // enough for a console's error and its prompt
    if (m_firstAnswer.isEmpty())
        m_firstAnswer = received.left(Kept);
}

void BlockExchange::kept(qint64 address, const QByteArray& bytes) {
    m_record = {};
    m_record.expectedLength = m_lines ? 0 : AcceptedReplyLength;
    m_history.kept(address, bytes);
}

void BlockExchange::rewound(qint64 to) {
    // What was read beyond `to` is read again: it is neither a question nor a recent block.
    m_history.rewound(to);
    m_agreement.firstRead.clear();
    m_prover.rewound(to);
}

bool BlockExchange::mayAskAhead() const {
    // Equal blocks are no reason to stop: on such a console each of their replies is proven by
    // the request its first line names. A reply that was wrong holds it until a proof.
    return firstLineEndsReplies() && !m_traits.echo.seen && !promptSeen() &&
           !m_prover.state.needed && !m_prover.askingAheadHeld();
}

bool BlockExchange::firstLineEndsReplies() const {
    // Before any reply was proven, the question that learns how the first line names requests
    // may go out as soon as the first line was seen to show the address: its answer, a kept
    // block's own bytes under its address, proves that it does, and the run's first proof is
    // then not needed where the first lines vouch for the first blocks.
    const HeaderGuard& header = m_traits.header;
    return header.provenShows() ||
           (header.shows() && (m_ahead.question || m_traits.naming.wanted()));
}

void BlockExchange::stopAskingAhead() {
    // Called where a reply was not what it should be (another address, cut or spoilt, none,
    // text around it): the summary says so.
    if (m_ahead.used) {
        m_ahead.stopped = true;
        m_prover.holdAskingAhead();
    }
    pauseAskingAhead();
}

void BlockExchange::pauseAskingAhead() {
    // Its answer is on its way: it is read away before the next request.
    if (m_ahead.address || m_ahead.question)
        m_upkeep.owed.unsettled = true;
    if (m_ahead.question)
        m_traits.naming.answered(std::nullopt); // the try ends unanswered
    m_ahead.address.reset();
    m_ahead.question.reset();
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
        m_link.send(RequestText(quint32(address)));
    }
    m_mostAsked = BlockSize;
    awaitReply(read, watchFor(read, next));
    // The question sent with this request is answered after it: its wait begins where this
    // reply ends.
    if (sentAhead && m_ahead.question)
        m_ahead.sent = std::max(m_ahead.sent, read.timing.last);
    // A whole reply is taken and no more: what follows it is the start of the next reply.
    read.received = read.timing.whole ? m_link.read(AcceptedReplyLength) : m_link.read();
    noteFirstAnswer(read.received);
    read.reply = Echo::without(read.received, RequestText(quint32(address)));
    // The early end judged exactly what was taken, unless an echo came off its front.
    if (!read.timing.whole || read.reply.size() != read.received.size())
        read.judgedWhole.reset();
    return read;
}

void BlockExchange::awaitReply(Read& read, const ReplyWatch& watch) {
    // The first request of a run may find the console slower than the usual limit: it is
    // given longer, so that a console that thinks long is learnt from its first answer.
    const bool first = m_upkeep.requestsSent() == 0;
    read.timing = WaitForReply(
        m_link, m_clock, read.sent,
        first ? ConsoleLatency::FirstRequestLimit : m_traits.latency.firstCharacterLimit(), watch);
    m_upkeep.noteRequest();
    ++m_record.requests;
}

ReplyWatch BlockExchange::watchFor(Read& read, qint64 next) {
    const qint64 address = read.address;
    ReplyWatch watch;
    const QByteArray echo = RequestText(quint32(address));
    watch.onlyEcho = [this, echo](int count) {
        return count <= echo.size() + 1 && Echo::isEchoSoFar(m_link.peek(count), echo);
    };
    watch.shortSilence = m_traits.pauses.silence(m_traits.latency.firstCharacterLimit());
    // Where the first line was proven to name the request, a reply of exactly the accepted
    // length that names this one and decodes is whole: nothing is gained by waiting for quiet.
    // More than a reply waiting is the start of another, unless it was asked for ahead. Where
    // the box was learnt from proven replies to hide the address, one that decodes is whole as
    // well, until the console was seen to send more than asked: text that comes right after a
    // reply then stands in front of the next one and spoils it, and a copy that comes right
    // after is like the reply before, which the proof of the step judges; from then on the
    // quiet after a reply shows whether more of it comes.
    const bool named = firstLineEndsReplies();
    const bool hidden =
        m_traits.header.state() == HeaderGuard::State::Hidden && !m_quietEndsReplies;
    if ((named || hidden) && !m_traits.echo.seen && m_traits.prompt.trailing().isEmpty())
        watch.whole = [this, &read, address](const QByteArray& head) {
            if (m_link.waiting() > AcceptedReplyLength && !m_ahead.address && !m_ahead.question)
                return false;
            read.judgedWhole = ReplyJudge::judgeWholeEarly(head, m_traits.header, quint32(address));
            return read.judgedWhole.has_value();
        };
    if (next >= 0 && mayAskAhead())
        watch.progress = [this, address, next](int count) {
            if (!m_ahead.address && !m_ahead.question)
                askAheadOnceNamed(m_link.peek(count), address, next);
        };
    return watch;
}

// Once the first line has named this request, the next one goes out: the console queues it
// and starts its reply as soon as this one is out. Until the run knows how the console's first
// line names requests, a question for a kept block goes with it (see RequestNaming).
void BlockExchange::askAheadOnceNamed(const QByteArray& head, qint64 address, qint64 next) {
    if (!ReplyJudge::firstLineEnded(head) || !m_traits.header.names(head, quint32(address)))
        return;
    const auto question = m_traits.naming.wanted() ? m_prover.keptQuestion() : std::nullopt;
    // Until a reply was proven, only a request that carries the question goes out ahead.
    if (!question && !m_traits.header.provenShows())
        return;
    m_ahead.sent = m_clock.now();
    m_ahead.address = next;
    m_ahead.used = true;
    if (!question) {
        m_link.send(RequestText(quint32(next)));
        return;
    }
    m_link.send(RequestText(quint32(next)) + RequestText(quint32(question->first)));
    m_ahead.question = question->first;
    m_traits.naming.sent(address, next, question->first, question->second);
}

BlockExchange::Attempt BlockExchange::drop(Read&& read, const DropReason& reason) {
    stopAskingAhead();
    m_quietEndsReplies = true;
    // A reply whose first line names the request it answers (where the box was seen to show
    // it), or whose every line does, was in step however the link spoilt the rest: the link
    // is read away, no more. Lines for other addresses are answers to other requests.
    // Where every line names its address, no reply can be taken for another request's, so
    // nothing a drop leaves owed needs a proof by questions.
    const bool inStep = m_lines || (m_traits.header.shows() &&
                                    m_traits.header.names(read.reply, quint32(read.address)));
    if (inStep)
        m_upkeep.owed.unsettled = true;
    else
        m_prover.event();
    if (m_lines)
        m_upkeep.cutReply(0, read.timing.last);
    else
        m_upkeep.cutReply(read.received, read.timing.last);
    ++m_record.dropped[reason.kind];
    Attempt attempt = attemptOf(Verdict::Dropped, {}, reason.why);
    attempt.kind = reason.kind;
    attempt.firstCharacterMs = Clock::millisecondsBetween(read.sent, read.timing.first);
    attempt.received = std::move(read.received);
    return attempt;
}

BlockExchange::Attempt BlockExchange::missing(Read&& read) {
    stopAskingAhead();
    m_quietEndsReplies = true;
    // The console may still answer it: nothing is sent again before the link is quiet, and
    // the step is proven before the next block is taken.
    ++m_record.missing;
    if (m_lines)
        m_upkeep.owed.unsettled = true; // a late answer names its address
    else
        m_prover.event();
    if (read.sent != Clock::TimePoint{}) {
        ++m_upkeep.owed.mayOwe;
        m_traits.latency.missed(read.sent);
    }
    return attemptOf(Verdict::Missing, {}, QStringLiteral("no reply"));
}

BlockExchange::Attempt BlockExchange::outOfStep(Read&& read) {
    stopAskingAhead();
    m_quietEndsReplies = true;
    ++m_record.dropped[QStringLiteral("out of step")];
    Attempt attempt = attemptOf(Verdict::OutOfStep, {},
                                QStringLiteral("the console was out of step with the requests"));
    attempt.rewindTo = m_prover.state.provenEnd;
    attempt.received = std::move(read.received);
    return attempt;
}

void BlockExchange::setDialect(const console::Dialect& dialect, qint64 readSize) {
    m_dialect = dialect;
    // The 400 console is judged by its length, as it always was.
    if (dialect.judgedByMemoryRead()) {
        m_lines.reset();
        m_readSize = BlockSize;
        return;
    }
    m_lines.emplace(dialect);
    m_traits.naming.giveUp(); // every line names its address: nothing to learn
    m_record.expectedLength = 0;
    const qint64 most = qint64(dialect.fixedLength ? dialect.fixedLength : dialect.maxLength);
    const qint64 wanted = readSize > 0 ? std::min(readSize, most) : most;
    m_readSize = std::max<qint64>(BlockSize, wanted / BlockSize * BlockSize);
    m_readNow = m_readSize;
}

// The spare blocks serve the fetches that follow the one that read them; the first fetch they
// cannot serve clears them. So a block --verify reads twice is never given twice from one
// reply (its second read comes after the last block of the first read, and misses), and a
// stretch read again after a rewind (a checksum that differed, a proof that failed) is asked
// anew: every spare block lies above the block the run rewinds to.
std::optional<BlockExchange::Attempt> BlockExchange::spareBlock(qint64 address) {
    const auto it = m_spare.find(address);
    if (it == m_spare.end()) {
        m_spare.clear();
        return std::nullopt;
    }
    Attempt attempt = attemptOf(Verdict::Accepted, std::move(it->second), QString());
    m_spare.erase(it);
    return attempt;
}

BlockExchange::Attempt BlockExchange::fetchLines(qint64 address, Stretch stretch) {
    // The rest of a stretch read is the console's answer as much as its first block.
    if (auto spare = spareBlock(address))
        return std::move(*spare);
    m_prover.prepare();
    if (auto stopped = notAsked())
        return std::move(*stopped);
    // A killed run's answers still on their way name their own addresses: no early proof.
    if (auto proof = proveIfDue(false))
        return std::move(*proof);
    // The stretch begins before the block where --verify reads it downwards; one request
    // still reads no more than the read size allows.
    const bool fromStretch =
        stretch.from >= 0 && stretch.from <= address && address < stretch.from + m_readNow;
    const qint64 from = fromStretch ? stretch.from : address;
    const qint64 to = std::max(address + BlockSize, std::min(stretch.to, from + m_readNow));
    Read read = requestLines(from, to - from);
    // The console's echo of the request and nothing more: it has not answered (yet).
    if (read.received.isEmpty() ||
        Echo::isEchoSoFar(read.received, m_lines->request(from, to - from)))
        return missing(std::move(read));
    m_traits.latency.noteReply(read.sent, read.timing.first);
    ++m_record.lengths[int(read.received.size())];
    const Judgement& judgement = *read.judgedWhole;
    // A line that spoils one reply in so many asks for shorter ones; whole replies for longer.
    if (judgement.accepted()) {
        m_readNow = std::min(m_readSize, 2 * m_readNow);
        return acceptLines(std::move(read), address);
    }
    m_readNow = std::max<qint64>(BlockSize, m_readNow / 2 / BlockSize * BlockSize);
    // A long reply the link spoilt in one line still gives the blocks its other lines do:
    // each line names its address. What is missing is asked for again.
    std::map<qint64, QByteArray> whole = m_lines->wholeBlocks(read.received, from, to - from);
    if (whole.count(address)) {
        Attempt attempt = drop(std::move(read), DropReason{judgement.why, judgement.kind});
        attempt.verdict = Verdict::Accepted;
        attempt.bytes = std::move(whole[address]);
        whole.erase(address);
        m_spare = std::move(whole);
        return attempt;
    }
    // Lines of this request, however spoilt, are the box answering.
    const bool answered = m_lines->inStep(read.received, from, to - from);
    Attempt attempt = drop(std::move(read), DropReason{judgement.why, judgement.kind});
    attempt.answered = answered;
    return attempt;
}

BlockExchange::Attempt BlockExchange::acceptLines(Read&& read, qint64 address) {
    QByteArray bytes = std::move(read.judgedWhole->bytes);
    const qint64 from = read.address;
    for (qint64 at = from; at < from + bytes.size(); at += BlockSize)
        if (at != address)
            m_spare[at] = bytes.mid(at - from, BlockSize);
    const QByteArray request = m_lines->request(from, bytes.size());
    if (Echo::isEchoSoFar(read.received.left(request.size() + 1), request))
        m_traits.echo.seen = true;
    m_upkeep.owed.mayOwe = 0;
    Attempt attempt = attemptOf(Verdict::Accepted, bytes.mid(address - from, BlockSize), QString());
    attempt.received = std::move(read.received);
    attempt.firstCharacterMs = Clock::millisecondsBetween(read.sent, read.timing.first);
    return attempt;
}

MemoryRead::ReplyWatch BlockExchange::watchForLines(
    const QByteArray& request, qint64& wholeEnd,
    const std::function<std::optional<qsizetype>(const QByteArray&)>& endOf) {
    ReplyWatch watch;
    watch.onlyEcho = [this, request](int count) {
        return count <= request.size() + 1 && Echo::isEchoSoFar(m_link.peek(count), request);
    };
    watch.shortSilence = std::max(m_traits.pauses.silence(m_traits.latency.firstCharacterLimit()),
                                  LineReplies::SilenceBeforePrompt);
    watch.endsWithPrompt = true;
    watch.whole = [&wholeEnd, endOf](const QByteArray& head) {
        const std::optional<qsizetype> end = endOf(head);
        wholeEnd = end.value_or(-1);
        return end.has_value();
    };
    return watch;
}

BlockExchange::Read BlockExchange::requestLines(qint64 address, qint64 length) {
    const QByteArray request = m_lines->request(address, length);
    if (request.isEmpty())
        throw DumpError(
            console::RequestProblem(m_lines->dialect(), quint64(address), quint64(length)));
    m_mostAsked = std::max(m_mostAsked, length);
    Read read;
    read.address = address;
    read.length = length;
    qint64 wholeEnd = -1;
    ReplyWatch watch = watchForLines(request, wholeEnd, [this, address, length](const auto& t) {
        return m_lines->wholeEnd(t, address, length);
    });
    watch.leastLength = LineReplies::leastCharacters(length);
    watch.longestRead = LineReplies::mostCharacters(length);
    // The reply takes its time on the line: a long one is not cut by the usual bound.
    watch.replyLimit = ReplyWait::ReplyLimit + std::chrono::duration_cast<Clock::Duration>(
                                                   ReplyWait::CharacterTime * watch.longestRead);
    read.sent = m_clock.now();
    m_link.send(request);
    awaitReply(read, watch);
    // A whole reply is taken up to its prompt: what follows is another request's.
    read.received = read.timing.whole ? m_link.read(wholeEnd) : m_link.read();
    noteFirstAnswer(read.received);
    read.reply = read.received;
    read.judgedWhole = m_lines->judge(read.received, address, length);
    return read;
}

std::optional<console::Checksum> BlockExchange::askChecksum(qint64 address, qint64 length) {
    const QByteArray request = m_lines ? m_lines->checksumRequest(address, length) : QByteArray();
    if (request.isEmpty())
        return std::nullopt;
    m_prover.prepare();
    if (m_stop && m_upkeep.stopHeeded())
        return std::nullopt;
    qint64 wholeEnd = -1;
    ReplyWatch watch = watchForLines(request, wholeEnd, [this, address, length](const auto& t) {
        return m_lines->checksumEnd(t, address, length);
    });
    const Clock::TimePoint sent = m_clock.now();
    m_link.send(request);
    // The console reads the whole stretch before it answers: it may think longer than for a
    // reply, and no longer than the longest start this exchange allows.
    const MemoryRead::ReplyTiming timing =
        WaitForReply(m_link, m_clock, sent, ConsoleLatency::LongestFirstCharacterLimit, watch);
    m_upkeep.noteRequest();
    ++m_record.requests;
    const QByteArray received = timing.whole ? m_link.read(wholeEnd) : m_link.read();
    std::optional<console::Checksum> answer = m_lines->checksum(received, address, length);
    if (!answer || !timing.whole)
        m_upkeep.owed.unsettled = true; // whatever it still sends is read away first
    return answer;
}
