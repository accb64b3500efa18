#include "StepProver.h"

#include <algorithm>

using namespace MemoryRead;

namespace Exchange {
namespace {

// Requests between two askings of one pair of questions.
constexpr int PairReuseDistance = 64;
// Blocks taken as doubtful, at most, while the run waits to learn how the first line names
// requests: a doubt longer than this is asked as ever.
constexpr qint64 LongestDoubtForNaming = 32 * BlockSize;
// Blocks kept, at most, from when the first question could be asked, while the first proof waits
// for the naming to be learnt.
constexpr qint64 FirstProofWaitsFor = 8 * BlockSize;
// Blocks, at most, whose doubt from runs of alike blocks waits for one proof where the address
// is hidden: no longer than a failed proof should cost, or a stop that finds no answer should
// cut.
constexpr qint64 LongestWindow = 256 * BlockSize;
// Tries at one block of a resume before it is given up as not answered.
constexpr int ResumeAttempts = 8;
// Blocks kept since the last wrong reply, while asking ahead is held, before a proof is given to
// take it up again (and between two such proofs, where one did not pass).
constexpr qint64 AskAheadHeldFor = 16 * BlockSize;

} // namespace

StepProver::StepProver(LinkUpkeep& upkeep, ConsoleTraits& traits, BlockHistory& history,
                       KeptBlocks* kept, const std::atomic<bool>& stop, KeptRequester& requester)
    : m_upkeep(upkeep), m_traits(traits), m_history(history), m_kept(kept), m_stop(stop),
      m_requester(requester) {
    if (m_kept)
        state.provenEnd = m_kept->keptEnd();
}

void StepProver::startFresh(bool orderProvesReads, bool afterLongQuiet) {
    m_afterQuiet = afterLongQuiet;
    state.needed = false;
    if (m_kept) {
        state.provenEnd = m_kept->keptEnd();
        // A killed run's last request may still be answered, after the first request of this
        // run or in place of it: the first block is asked again once a proof can be given, and
        // where it was another block's, every block from the first is read again.
        state.firstBlockDoubtful = !orderProvesReads;
    }
}

void StepProver::holdAskingAhead() {
    // Counted from the last wrong reply: on a noisy line, where replies are often wrong, the
    // proof waits for the line to be clean again rather than being spoilt as well.
    m_askAheadHeldAt = m_kept ? m_kept->keptEnd() : 0;
    m_askAheadHeld = true;
}

bool StepProver::namingMayVouch() const {
    const auto& naming = m_traits.naming;
    if (!m_kept || !m_traits.header.shows() || state.foundOutOfStep || naming.namesNewest() ||
        m_traits.echo.seen || m_traits.prompt.seen())
        return false;
    if (!naming.namesAnswered() && !naming.mayYetTell())
        return false;
    return state.doubtfulFrom < 0 ||
           m_kept->keptEnd() - state.doubtfulFrom <= LongestDoubtForNaming;
}

void StepProver::acceptedUnchecked(qint64 address, const QByteArray& reply) {
    const qsizetype end = reply.indexOf('\n');
    m_unchecked[address] = end < 0 ? reply : reply.left(end + 1);
}

bool StepProver::dischargeByNaming() {
    if (!m_kept || !m_traits.naming.namesAnswered() || !m_traits.header.provenShows() ||
        !namingMayVouch())
        return false;
    const bool allNamed = std::all_of(m_unchecked.begin(), m_unchecked.end(), [&](const auto& r) {
        return r.first >= m_kept->keptEnd() || m_traits.header.names(r.second, quint32(r.first));
    });
    if (!allNamed) {
        stopWaitingForNaming();
        return false;
    }
    m_unchecked.clear();
    clearDoubt();
    // The first lines vouch for the first blocks as well: a killed run's late answer names its
    // own request. No first proof is needed.
    state.firstBlockDoubtful = false;
    state.earlyProofDone = true;
    // The replies were in step: what they taught of the console's times stands.
    m_latencyAtProof = m_traits.latency.learnt();
    state.deferred = 0;
    if (!state.needed)
        state.provenEnd = std::max(state.provenEnd, m_kept->keptEnd());
    return true;
}

std::optional<std::pair<qint64, QByteArray>> StepProver::keptQuestion() {
    const QList<Question> pair = questions({});
    if (pair.isEmpty())
        return std::nullopt;
    state.used[pair.first().address] = m_upkeep.requestsSent();
    return std::make_pair(pair.first().address, pair.first().bytes);
}

void StepProver::takeAsDoubtful(qint64 address, bool suspect, bool likeLastReply) {
    if (state.deferred > 0) {
        // A run of alike blocks ends: a stream shifted inside it shows in its last blocks (and
        // a reply like an older block may be a late copy of it).
        markRunEnd();
        if (suspect)
            markRunDoubtful(address, address + BlockSize);
        state.deferred = 0;
        m_runStart.reset();
        return;
    }
    m_runStart = RunStart{address, state.doubtfulFrom, likeLastReply};
    markRunDoubtful(address, address + BlockSize);
}

bool StepProver::copyNotGoneOn(qint64 address) {
    const bool copy =
        m_runStart && m_runStart->likeLastReply && m_runStart->address == address - BlockSize;
    if (copy)
        m_runStart.reset();
    return copy;
}

void StepProver::markRunEnd() {
    markRunDoubtful(m_kept->keptEnd() -
                        std::min(state.deferred, StepProof::RunEndDoubtful) * BlockSize,
                    m_kept->keptEnd());
    // A console that does not hear what comes while it sends can put a shifted stream in step
    // again unseen, right after the copy that shifted it: where that was at a run's end, its
    // last block holds the run's bytes, and no pair asked later shows it. It is asked by the
    // next proof wherever it lies.
    if (m_kept->keptEnd() > m_kept->keptStart())
        m_runEnds.insert(m_kept->keptEnd() - BlockSize);
}

void StepProver::markRunDoubtful(qint64 from, qint64 to) {
    if (state.doubtfulFrom < 0)
        m_doubtFromRunsOnly = true;
    for (qint64 address = from; address < to; address += BlockSize)
        m_runSuspects.insert(address);
    state.doubtfulFrom = state.doubtfulFrom < 0 ? from : std::min(state.doubtfulFrom, from);
}

void StepProver::clearDoubt() {
    state.doubtfulFrom = -1;
    m_runSuspects.clear();
    m_runEnds.clear();
    m_doubtFromRunsOnly = true;
}

bool StepProver::doubtWaitsForWindow() const {
    if (!m_kept || m_traits.header.shows() || state.foundOutOfStep || state.needed)
        return false;
    if (state.doubtfulFrom < 0)
        return true;
    // Short at first, so that a stale reply hidden in a run costs little to read again, and
    // longer with every such proof that passes; no more blocks to ask than a proof asks.
    return m_doubtFromRunsOnly && m_kept->keptEnd() - state.doubtfulFrom < m_windowLength &&
           m_runEnds.size() < std::size_t(StepProof::MostDoubtfulAsked / 2);
}

void StepProver::runsProven(const QList<Question>& asked) {
    // The pair vouches for the doubtful blocks below its higher one; those asked came back as
    // kept. What a proof had no room to ask waits for the next.
    m_runSuspects.erase(m_runSuspects.begin(), m_runSuspects.upper_bound(asked.first().address));
    for (const Question& question : asked) {
        m_runSuspects.erase(question.address);
        m_runEnds.erase(question.address);
    }
    m_windowLength = std::min(2 * m_windowLength, LongestWindow);
    std::set<qint64> left = m_runEnds;
    left.insert(m_runSuspects.begin(), m_runSuspects.end());
    if (left.empty())
        clearDoubt();
    else
        state.doubtfulFrom = *left.begin();
}

bool StepProver::pairVouchesForRuns() const {
    return !m_traits.header.shows() && m_doubtFromRunsOnly && state.doubtfulFrom >= 0 &&
           !state.foundOutOfStep;
}

QList<StepProver::Question> StepProver::windowQuestions(const QList<Question>& pair) {
    QList<Question> asked;
    const qint64 start = m_kept->keptStart(), end = m_kept->keptEnd();
    const qint64 high = pair.first().address;
    // A fresh run's first block, which a killed run's late answer may have given, is asked as
    // ever.
    if (state.firstBlockDoubtful && start < end && start < high - BlockSize)
        asked.append({start, m_kept->keptBlock(start), true});
    std::set<qint64> blocks(m_runEnds.begin(), m_runEnds.end());
    blocks.insert(m_runSuspects.upper_bound(high), m_runSuspects.end());
    for (const qint64 address : blocks) {
        const bool inPair = std::any_of(pair.begin(), pair.end(),
                                        [&](const Question& q) { return q.address == address; });
        if (!inPair && address >= start && address + BlockSize <= end &&
            asked.size() < StepProof::MostDoubtfulAsked)
            asked.append(doubtfulQuestion(address, end));
    }
    return asked;
}

void StepProver::runGoesOn(qint64 address) {
    // The block that began the run was its second: inside a run a shifted stream carries the
    // run's own bytes, and the run's end is doubtful as every run's is. (Its first block too:
    // were it a stale reply, the one after it would carry its own bytes, which are the run's.)
    if (state.deferred == 1) {
        m_runSuspects.erase(address - BlockSize);
        m_runSuspects.erase(address - 2 * BlockSize);
    }
    if (m_runStart && m_runStart->address == address - BlockSize && state.deferred == 1 &&
        state.doubtfulFrom == m_runStart->address) {
        if (m_runStart->doubtfulBefore < 0)
            clearDoubt();
        else
            state.doubtfulFrom = m_runStart->doubtfulBefore;
        state.deferred = 2;
    }
    m_runStart.reset();
}

bool StepProver::earlyProofDue() {
    dischargeByNaming();
    if (state.doubtfulFrom >= 0 && !namingMayVouch())
        stopWaitingForNaming();
    // (Blocks doubtful inside a run of alike blocks wait for the run's end; those the naming
    // may vouch for wait for it.)
    const bool doubtful = state.doubtfulFrom >= 0 && state.deferred == 0 && !namingMayVouch() &&
                          !doubtWaitsForWindow();
    // The first proof waits for the question that learns the naming, which goes out with the
    // first request sent ahead, within the first few blocks: where the first lines then vouch
    // for the first blocks, it is not needed.
    const bool questionReady = !questions({}).isEmpty();
    const bool firstProofDue = !state.earlyProofDone && !firstProofWaitsForNaming(questionReady);
    // Asking ahead held by a wrong reply is taken up again after a proof, given soon.
    const bool askAheadWaits =
        m_askAheadHeld && m_kept && m_kept->keptEnd() - m_askAheadHeldAt >= AskAheadHeldFor;
    if (!(firstProofDue || doubtful || askAheadWaits) || !questionReady)
        return false;
    if (askAheadWaits)
        m_askAheadHeldAt = m_kept->keptEnd();
    return true;
}

bool StepProver::firstProofWaitsForNaming(bool questionReady) {
    // The question goes with the first request sent ahead once a kept block can be asked, which
    // is when the first proof could be given: where no request went out ahead for a few blocks
    // (replies spoilt and read again one at a time), the proof waits no longer.
    if (!namingMayVouch() || !m_traits.naming.mayYetTell())
        return false;
    if (!questionReady)
        return true;
    if (m_firstQuestionAt < 0)
        m_firstQuestionAt = m_kept->keptEnd();
    return m_kept->keptEnd() - m_firstQuestionAt < FirstProofWaitsFor;
}

void StepProver::event() {
    m_upkeep.owed.unsettled = true;
    // What a proof's pair shows of the doubtful blocks before it holds only where nothing but
    // runs of alike blocks made them doubtful.
    m_doubtFromRunsOnly = false;
    m_windowLength = FirstWindow;
    state.deferralLimit = StepProof::ShortestDeferral;
    // Until now every reply was proven or in a segment a proof began: what was kept stands,
    // but for the blocks still doubtful.
    if (state.segmentProven && !state.needed && state.deferred == 0 && m_kept)
        state.provenEnd = std::max(state.provenEnd, provenUpTo());
    state.needed = true;
}

void StepProver::prepare() {
    m_upkeep.prepare([this] { event(); });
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
Proof StepProver::prove(const QByteArray& suspect) {
    ++m_proofsGiven;
    m_upkeep.settle(m_traits.latency.settleQuiet());
    QList<Question> asked = questions(suspect);
    if (asked.isEmpty())
        return proveByQuietAlone();
    state.used[asked.first().address] = m_upkeep.requestsSent();
    const qsizetype pair = asked.size();
    // Where the address is hidden and only runs of alike blocks made blocks doubtful, with no
    // event since: a stream shifted by a stale reply stays shifted, so a pair that comes back
    // as kept shows the blocks kept before it in step; those after its higher block that were
    // taken as doubtful are asked as well.
    const bool runsOnly = pairVouchesForRuns();
    if (runsOnly)
        asked += windowQuestions(asked);
    else if (!namingMayVouch())
        asked += doubtfulBlocks(asked);
    const Proof proof = askAll(asked, pair);
    if (proof == Proof::Proven && runsOnly)
        runsProven(asked);
    if (proof == Proof::Proven)
        passed(true);
    return proof;
}

Proof StepProver::proveByQuietAlone() {
    // Nothing kept can prove the step yet: the link was read away, and the next request is
    // for the same block, so a late answer to the last one carries the right bytes too.
    // After the stream was found out of step, a quiet is not enough: the blocks kept from
    // here on are doubtful.
    if (state.foundOutOfStep && m_kept)
        markDoubtful(m_kept->keptEnd());
    const QList<Question> asked = doubtfulBlocks({});
    if (asked.isEmpty()) {
        passed(false);
        return Proof::QuietOnly;
    }
    // Doubtful blocks with no pair to ask first are asked alone, once the link has been
    // quiet for longer than any start the console may take.
    m_upkeep.settle(m_traits.latency.longQuiet());
    const Proof proof = askAll(asked, 0);
    if (proof != Proof::Proven)
        return proof;
    if (!m_kept || state.doubtfulFrom >= m_kept->keptEnd())
        clearDoubt();
    passed(false);
    // A console that answers a line twice still owes the last question's second answer.
    m_upkeep.owed.unsettled = true;
    return Proof::QuietOnly;
}

// Asks every question in turn; the first `pair` are the pair that proves the step, the rest
// doubtful blocks. Proven when every answer was right.
Proof StepProver::askAll(const QList<Question>& asked, qsizetype pair) {
    qint64 rightBelow = -1; // the block after the last doubtful one that came back as kept
    for (qsizetype i = 0; i < asked.size(); ++i) {
        const Question& question = asked[i];
        // A console that answers a line twice must not answer the second question with the
        // first one's bytes: the link is read away before each.
        if (i > 0)
            m_upkeep.settle(m_traits.latency.settleQuiet());
        switch (ask(question)) {
        case Answer::Right:
            // Asked once the pair showed the stream in step (or after the long quiet): this
            // block stands, whatever the rest of this proof meets.
            if (i >= pair && question.address >= state.doubtfulFrom && state.doubtfulFrom >= 0)
                state.doubtfulFrom = question.address + BlockSize;
            if (m_kept && question.address == m_kept->keptStart())
                state.firstBlockDoubtful = false;
            if (i >= pair)
                rightBelow = question.address + BlockSize;
            continue;
        case Answer::Wrong:
            return wrongAnswer(question, pair > 0 && i >= pair, rightBelow == question.address);
        case Answer::None:
            // No whole answer says nothing of the step: the proof is given again.
            event();
            return Proof::Unanswered;
        }
    }
    return Proof::Proven;
}

Proof StepProver::wrongAnswer(const Question& question, bool askedAfterPair, bool blockBelowRight) {
    ++m_proofsFailed;
    // The stream was out of step since the last proof: the starts learnt meanwhile may have
    // been stale answers (a killed run's, a copy's), not this console's thinking. What the
    // console truly takes is learnt again from the replies read again.
    m_traits.latency.unlearn(m_latencyAtProof);
    // Where the pair came back right, the console answers the blocks asked for: only a
    // doubtful block held another block's bytes.
    state.failedInRow = askedAfterPair ? 0 : state.failedInRow + 1;
    m_failedQuestions.insert(question.address);
    if (state.firstBlockDoubtful)
        m_firstBlocksReadAgain = true;
    // A doubtful block asked on a stream in step holds other bytes than the box: it is read
    // again, and what was kept before it stands where the block below it came back as kept.
    // Otherwise the stream may have been shifted further back than the blocks asked (a run of
    // equal blocks that hid more than one copy): everything since the last proof is read again.
    state.foundOutOfStep = true;
    event();
    if (askedAfterPair && blockBelowRight)
        state.provenEnd = std::max(state.provenEnd, std::min(question.address, m_kept->keptEnd()));
    return Proof::Failed;
}

StepProver::Heard StepProver::askKept(qint64 address) {
    Heard heard{m_requester.requestKept(address), {}};
    const Read& read = heard.read;
    if (read.received.isEmpty()) {
        m_traits.latency.missed(read.sent);
        ++m_upkeep.owed.mayOwe;
        m_upkeep.owed.unsettled = true;
        return heard;
    }
    m_traits.latency.noteReply(read.sent, read.timing.first);
    heard.judgement = ReplyJudge::judge(read, m_traits.prompt);
    if (!heard.judgement.accepted()) {
        m_upkeep.cutReply(read.received, read.timing.last);
        m_upkeep.owed.unsettled = true;
    }
    return heard;
}

StepProver::Answer StepProver::ask(const Question& question) {
    if (m_stop && m_upkeep.stopHeeded())
        return Answer::None;
    if (!m_upkeep.clearForRequest())
        return Answer::Wrong; // the console was answering something else
    const Heard heard = askKept(question.address);
    if (!heard.whole())
        return Answer::None;
    if (!m_traits.header.passes(heard.read.reply, quint32(question.address)))
        return Answer::Wrong;
    // A byte or two the link changed is noise, where no block within reach is that close to
    // the question; among nearly alike blocks only the kept bytes themselves are the answer.
    const QByteArray& bytes = heard.judgement.bytes;
    if (bytes != question.bytes)
        return !question.exact && RecentBlocks::nearlyEqual(bytes, question.bytes) ? Answer::None
                                                                                   : Answer::Wrong;
    // An answer proven to be the question's: what the first line shows can be learnt from it.
    m_traits.header.learn(heard.read.reply, quint32(question.address), true);
    m_history.recent.add(bytes);
    m_traits.prompt.noteReplyEnd(heard.read.timing.last);
    return Answer::Right;
}

bool StepProver::pairUsable(qint64 high) const {
    const qint64 low = high - BlockSize;
    // A pair asked again soon after could be answered by a stream that replays its answers.
    const auto used = state.used.find(high);
    if (low < m_kept->keptStart() || high + BlockSize > m_kept->keptEnd() ||
        (used != state.used.end() && m_upkeep.requestsSent() - used->second < PairReuseDistance))
        return false;
    return !m_failedQuestions.contains(high) && !m_failedQuestions.contains(low);
}

QList<StepProver::Question> StepProver::questions(const QByteArray& suspect) {
    if (!m_kept)
        return {};
    // While the first block is doubtful, the pair above it asks it too: one question fewer.
    std::deque<qint64> candidates = m_history.distinct;
    const qint64 aboveFirst = m_kept->keptStart() + BlockSize;
    if (state.firstBlockDoubtful &&
        std::find(candidates.begin(), candidates.end(), aboveFirst) != candidates.end())
        candidates.push_back(aboveFirst);
    QList<Question> fallback;
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        const qint64 high = *it;
        if (!pairUsable(high))
            continue;
        Question first{high, m_kept->keptBlock(high)};
        Question second{high - BlockSize, m_kept->keptBlock(high - BlockSize)};
        // A question like the suspect reply would be answered right by it, stale or not.
        if (first.bytes == second.bytes || first.bytes == suspect || second.bytes == suspect)
            continue;
        // A pair that noise cannot make like any answer still owed is the best; where memory
        // is alike everywhere, the first pair whose answers must then be exact.
        first.exact = !m_history.recent.distinctFromAll(first.bytes, {second.bytes, suspect});
        second.exact = !m_history.recent.distinctFromAll(second.bytes, {first.bytes, suspect});
        if (!first.exact && !second.exact)
            return {first, second};
        if (fallback.isEmpty())
            fallback = {first, second};
    }
    return fallback;
}

QList<StepProver::Question> StepProver::doubtfulBlocks(const QList<Question>& asked) {
    QList<Question> doubtful;
    if (!m_kept)
        return doubtful;
    const qint64 start = m_kept->keptStart(), end = m_kept->keptEnd();
    const auto askedAlready = [&](qint64 address) {
        return std::any_of(asked.begin(), asked.end(),
                           [&](const Question& q) { return q.address == address; });
    };
    if (state.firstBlockDoubtful && start < end && !askedAlready(start))
        doubtful.append({start, m_kept->keptBlock(start), true});
    if (state.doubtfulFrom < 0)
        return doubtful;
    for (qint64 address = std::max(state.doubtfulFrom, start);
         address + BlockSize <= end && doubtful.size() < StepProof::MostDoubtfulAsked;
         address += BlockSize) {
        if (askedAlready(address) || (state.firstBlockDoubtful && address == start))
            continue;
        doubtful.append(doubtfulQuestion(address, end));
    }
    return doubtful;
}

StepProver::Question StepProver::doubtfulQuestion(qint64 address, qint64 end) {
    // Its kept bytes may be a neighbour's: where a neighbour is as alike as noise, only the
    // very bytes show that they are its own.
    Question question{address, m_kept->keptBlock(address)};
    QList<QByteArray> neighbours;
    if (address > m_kept->keptStart())
        neighbours.append(m_kept->keptBlock(address - BlockSize));
    if (address + 2 * BlockSize <= end)
        neighbours.append(m_kept->keptBlock(address + BlockSize));
    question.exact = !m_history.recent.distinctFromAll(question.bytes, neighbours);
    return question;
}

void StepProver::markDoubtful(qint64 from) {
    m_doubtFromRunsOnly = false;
    state.doubtfulFrom = state.doubtfulFrom < 0 ? from : std::min(state.doubtfulFrom, from);
}

void StepProver::passed(bool byQuestions) {
    state.needed = false;
    state.deferred = 0;
    // What the console may still send of the last question is read away, and the next reply
    // answers the next request.
    m_upkeep.owed.unsettled = m_upkeep.owed.unsettled || byQuestions;
    m_afterQuiet = true;
    state.segmentProven = byQuestions;
    if (!byQuestions)
        return;
    // Every event since the run began was met by a proof: the stream was in step throughout.
    m_traits.latency.stepProven();
    m_latencyAtProof = m_traits.latency.learnt();
    state.earlyProofDone = true;
    state.deferralLimit = std::min(2 * state.deferralLimit, StepProof::LongestDeferral);
    m_askAheadHeld = false;
    state.foundOutOfStep = false;
    state.failedInRow = 0;
    if (!m_kept || state.doubtfulFrom >= m_kept->keptEnd())
        clearDoubt();
    // Doubtful blocks this proof had no room to ask wait for the next one, before the next block
    // (unless the naming may yet vouch for them).
    if (!dischargeByNaming() && state.doubtfulFrom >= 0 && !namingMayVouch() &&
        !doubtWaitsForWindow())
        state.needed = true;
    if (m_kept)
        state.provenEnd = provenUpTo();
}

qint64 StepProver::provenUpTo() const {
    const qint64 end = m_kept ? m_kept->keptEnd() : 0;
    // A fresh run's first block still doubtful: nothing is proven yet.
    if (state.firstBlockDoubtful && m_kept && m_kept->keptStart() < end)
        return m_kept->keptStart();
    return state.doubtfulFrom >= 0 ? std::min(state.doubtfulFrom, end) : end;
}

bool StepProver::pending() const {
    return state.deferred > 0 || state.needed || state.doubtfulFrom >= 0 ||
           (state.firstBlockDoubtful && m_kept && m_kept->keptEnd() > m_kept->keptStart());
}

bool StepProver::proveNow() {
    dischargeByNaming();
    if (!pending())
        return true;
    stopWaitingForNaming();
    prepare();
    const Proof proof = prove({});
    // Where nothing can be asked at all, the doubtful blocks stay as they were read.
    if (proof == Proof::QuietOnly)
        clearDoubt();
    return proof != Proof::Failed;
}

StopProof StepProver::proveBeforeStop() {
    dischargeByNaming();
    if (!pending() || !m_upkeep.linkOpen())
        return StopProof::NothingPending;
    stopWaitingForNaming();
    // Once: a second stop request ends the program, not this proof.
    m_upkeep.heedStop(false);
    Proof proof = Proof::Unanswered;
    try {
        prepare();
        proof = prove({});
    } catch (...) {
        m_upkeep.heedStop(true);
        throw;
    }
    m_upkeep.heedStop(true);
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

qint64 StepProver::unprovenFrom() const {
    if (!m_kept)
        return 0;
    const qint64 start = m_kept->keptStart(), end = m_kept->keptEnd();
    qint64 from = end;
    if (state.doubtfulFrom >= 0)
        from = std::min(from, state.doubtfulFrom);
    // A run of equal blocks still open: a stream shifted inside it shows only at its end.
    if (state.deferred > 0)
        from = std::min<qint64>(from, end - std::min(state.deferred, StepProof::RunEndDoubtful) *
                                                BlockSize);
    if (state.needed && state.foundOutOfStep)
        from = std::min(from, state.provenEnd);
    if (state.firstBlockDoubtful && start < end)
        from = start;
    return std::clamp(from, start, end);
}

void StepProver::rewound(qint64 to) {
    if (state.doubtfulFrom > to)
        state.doubtfulFrom = to;
    m_runSuspects.erase(m_runSuspects.lower_bound(to), m_runSuspects.end());
    m_runEnds.erase(m_runEnds.lower_bound(to), m_runEnds.end());
    m_runStart.reset();
    m_unchecked.erase(m_unchecked.lower_bound(to), m_unchecked.end());
}

ResumeResult StepProver::proveResume(const QList<qint64>& addresses) {
    m_upkeep.settle(m_traits.latency.longQuiet());
    for (const qint64 address : addresses) {
        const ResumeCheck check = compareKept(address);
        if (check != ResumeCheck::Matches)
            return {check, address};
    }
    // Questions for the rest of the run come from the blocks just compared.
    for (const qint64 address : addresses)
        if (address - BlockSize >= m_kept->keptStart())
            m_history.distinct.push_back(address);
    const qint64 last = m_kept->keptEnd() - BlockSize;
    m_history.keptBefore(last, m_kept->keptBlock(last));
    passed(true);
    return {ResumeCheck::Matches, -1};
}

ResumeCheck StepProver::compareKept(qint64 address) {
    const QByteArray kept = m_kept->keptBlock(address);
    int differing = 0;
    for (int attempt = 0; attempt < ResumeAttempts; ++attempt) {
        if (m_stop)
            return ResumeCheck::Stopped;
        if (m_upkeep.owed.unsettled)
            m_upkeep.settle(m_traits.latency.settleQuiet());
        const Heard heard = askKept(address);
        if (!heard.whole() || !m_traits.header.passes(heard.read.reply, quint32(address))) {
            m_upkeep.owed.unsettled = true;
            continue;
        }
        if (heard.judgement.bytes == kept) {
            m_traits.header.learn(heard.read.reply, quint32(address), true);
            // A copy of this answer may still come, for the run's first block.
            m_history.recent.add(kept);
            m_history.provenReply(kept, address);
            return ResumeCheck::Matches;
        }
        // A reply for another request would differ as well: after a long quiet, a second
        // difference is the box's.
        m_upkeep.owed.unsettled = true;
        m_upkeep.settle(m_traits.latency.longQuiet());
        if (++differing == 2)
            return ResumeCheck::Differs;
    }
    return ResumeCheck::NoReply;
}

} // namespace Exchange
