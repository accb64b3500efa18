#pragma once

#include "Line.h"
#include "MemoryRead.h"

#include <atomic>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <set>

// What a run has kept so far, for questions whose answers are known: the blocks on disk.
class KeptBlocks {
public:
    virtual ~KeptBlocks() = default;
    // The kept blocks are [keptStart(), keptEnd()), whole blocks in address order.
    virtual qint64 keptStart() const = 0;
    virtual qint64 keptEnd() const = 0;
    virtual QByteArray keptBlock(qint64 address) = 0;
};

// The state the exchange learns about one console, one small type for each thing learnt.
namespace Exchange {

using namespace std::chrono_literals;

// How long this console takes to start a reply. The first character may take up to the
// first-character limit; a console seen to take longer raises it, up to the run's timeout, so a
// console that thinks 1.5 s costs 1.5 s a block rather than a dropped reply.
class ConsoleLatency {
public:
    static constexpr Clock::Duration LongestFirstCharacterLimit = 4500ms;
    // The first request of a run waits this long for its answer.
    static constexpr Clock::Duration FirstRequestLimit = 2000ms;
    // Room for the console's thinking to vary from one reply to the next: a start seen raises
    // the first-character limit to a quarter more than it, and this much more.
    static constexpr Clock::Duration LimitRoom = 100ms;
    // ... and the quiet that settles the line to a quarter more than the slowest, and this.
    static constexpr Clock::Duration SettleRoom = 10ms;
    // A reply after a missed request that starts later than this (and than the slowest start
    // seen) is taken for the late answer to the missed one.
    static constexpr Clock::Duration LateAnswerStart = 100ms;

    Clock::Duration firstCharacterLimit() const { return m_limit; }
    void noteStart(Clock::Duration latency);
    Clock::Duration slowestStart() const { return m_slowest; }
    // The slowest start seen before the last one noted.
    Clock::Duration slowestStartBefore() const { return m_slowestBefore; }
    // The quiet that shows that no answer to an earlier request is on its way: longer than the
    // slowest start seen, within the first-character limit.
    Clock::Duration settleQuiet() const;
    // Longer than any start the console may take: what the run waits for where nothing it has
    // kept can prove the step (the start of a fresh run).
    Clock::Duration longQuiet() const { return m_limit + MemoryRead::ReplyWait::Silence; }

private:
    Clock::Duration m_limit = MemoryRead::ReplyWait::FirstCharacterLimit;
    Clock::Duration m_slowest{};
    Clock::Duration m_slowestBefore{};
};

// Answers the console may still send for earlier requests, so the line must be read away
// before the next request.
struct OwedReplies {
    bool unsettled = true;  // the line may carry answers to earlier requests
    int owedCharacters = 0; // the rest of a reply that was cut short
    int mayOwe = 0;         // requests whose answer never came

    // What the box may still send of a reply that stopped short. A few missing characters were
    // lost on the line; a reply short by more than a line was cut by a pause of the box, whose
    // rest is still to come.
    static int owedByCutReply(const QByteArray& reply);
};

// Text a console prints around each reply: a prompt right after it, inside the wait, or one
// that comes later and so stands in front of the next reply.
struct Prompt {
    static constexpr int LongestPrompt = 64;
    // A prompt is looked for this long after the end of a reply before the next request.
    static constexpr Clock::Duration Limit = 50ms;
    // A prompt learnt in front of replies and then missing this often was text of a moment.
    static constexpr int MissesToForget = 2;

    int leading = 0; // characters in front of the next reply
    int misses = 0;
    QByteArray trailing; // text right after each reply
};

// A console that pauses inside its replies (busy elsewhere for a moment): the rest of a reply
// cut short was seen to come after a pause this long.
class PausesInReplies {
public:
    void note(Clock::Duration pause);
    // The silence that ends a reply still short: longer than the longest pause seen, within
    // the first-character limit.
    Clock::Duration silence(Clock::Duration firstCharacterLimit) const;

private:
    Clock::Duration m_longest{};
};

// A console that echoes each request line in front of its reply.
struct Echo {
    bool seen = false;
    // Whether `received` is the echo of `request`, or the start of it, and nothing more.
    static bool isEchoSoFar(const QByteArray& received, const QByteArray& request);
    // The reply without the echo of `request` at its start (the request's text and the line end
    // the console gives it); the reply itself when it does not start so.
    static QByteArray without(const QByteArray& reply, const QByteArray& request);
};

// Whether the box's first line carries the requested address. Two replies that name their
// own requests at one place show it (a stale reply names another request, so it cannot make
// that so); that the box hides it is learnt only from replies the run has proven to be in
// step, so a stale reply is never taken for a sign that the box hides the address.
class HeaderGuard {
public:
    enum class State { Learning, Shows, Hidden };
    State state() const { return m_state; }
    bool shows() const { return m_state == State::Shows; }
    // Shows, and a proven reply named its request there: only then does the first line tell a
    // reply the line spoilt from one for another request.
    bool provenShows() const { return shows() && m_provenNamed; }
    // A reply accepted for the request for `address`; `proven` when the run has proven that
    // it answers that request.
    void learn(const QByteArray& reply, quint32 address, bool proven);
    // Whether the first line names `address` at the learnt place.
    bool names(const QByteArray& reply, quint32 address) const;

private:
    State m_state = State::Learning;
    QList<int> m_places;        // places in the first line that carried the address so far
    qint64 m_firstAddress = -1; // of the first reply learnt from
    bool m_provenNamed = false;
};

// The blocks the console sent last: a stale reply carries one of them.
class RecentBlocks {
public:
    static constexpr std::size_t Remembered = 16;
    // What one or two characters the line changed make of a block, at most: a copy of a reply
    // differs from it by no more. A block that differs from another by more is not its copy,
    // however alike the two are (memory whose blocks differ only in a counter).
    static constexpr int NoiseBytes = 2;
    // A block that differs from every other within reach by more than this can be told from
    // each of them through noise: an answer within NoiseBytes of it is its own, noise and all.
    static constexpr int DistinctBytes = 2 * NoiseBytes;

    void add(const QByteArray& bytes);
    void clear() { m_blocks.clear(); }
    bool resembles(const QByteArray& bytes) const;
    bool holds(const QByteArray& bytes) const;
    // Whether `bytes` differs from every recent block, and from `others`, by more than
    // DistinctBytes or not at all.
    bool distinctFromAll(const QByteArray& bytes, const QList<QByteArray>& others = {}) const;
    // A copy of one of the two, noise and all.
    static bool nearlyEqual(const QByteArray& a, const QByteArray& b);
    // How many bytes two blocks differ in, counting no further than `enough`.
    static int differingBytes(const QByteArray& a, const QByteArray& b,
                              int enough = std::numeric_limits<int>::max());

private:
    std::deque<QByteArray> m_blocks;
};

// Where the stream of replies was last proven to be in step with the requests.
struct StepProof {
    // Within a run of equal blocks the proof is put off, and given again after this many.
    static constexpr int LongestDeferral = 64;
    // Where no question can be asked yet, a proof is given up on after this many tries.
    static constexpr int Tries = 3;

    bool needed = false;  // an event may have shifted the stream: prove before the next block
    qint64 provenEnd = 0; // blocks below this address are proven
    // Whether the blocks since provenEnd follow a proof by questions (rather than a quiet
    // line, which proves nothing of the replies before it).
    bool segmentProven = false;
    int deferred = 0; // replies like a recent one taken since the last proof
    // A proof found the stream out of step, and none by questions has passed since: answers
    // may be owed that a quiet line does not outlast.
    bool foundOutOfStep = false;
    // Blocks kept from here on may hold another block's bytes, though a proof found nothing:
    // - they followed a proof by a quiet line alone after the stream was found out of step (a
    //   console slower than the quiet defeats it);
    // - they were the last taken while the proof was put off in a run of equal blocks (a
    //   stream shifted inside the run shows only at its end, in its last blocks).
    // A proof by questions shows the stream in step then, not that they were: it asks them
    // too, after its pair. -1: none.
    qint64 doubtfulFrom = -1;
    // A proof asks at most this many doubtful blocks; the rest wait for the next proof.
    static constexpr int MostDoubtfulAsked = LongestDeferral + 16;
    // Proofs that fail one after the other, with no block proven in between: a console that
    // answers with other blocks than the ones asked for, which no reading again mends.
    static constexpr int MostFailedInRow = 5;
    int failedInRow = 0;
    // Of a run of equal blocks that ends, its last blocks this many: a request answered twice
    // within the run shifts the stream by one, unseen until the run ends.
    static constexpr int RunEndDoubtful = 2;
    bool earlyProofDone = false;
    // A fresh run's first block, which a killed run's late answer may have given.
    bool firstBlockDoubtful = false;
    // The higher block of every pair asked → the request count when it was asked.
    std::map<qint64, int> used;
};

// Asking for the next block while the reply to this one still comes, so that the console
// starts the next reply as soon as it has finished this one. Only on a console proven in step
// whose first line names each request, so that every reply is still proven by its address;
// at the first reply that is not what it should be, it stops for the rest of the run.
struct AskAhead {
    bool stopped = false;          // for the rest of the run
    bool used = false;             // the run asked ahead
    std::optional<qint64> address; // the request sent ahead, not answered yet
    Clock::TimePoint sent{};
};

// After a reply was dropped or missing, the box may still send the rest of it after the next
// request, and such a tail and the start of a later reply can make a reply of the right length
// with its bytes out of order. So the next block is kept only when two reads of it agree.
struct ReadAgreement {
    // Reads of one block that never agree: memory that changes between reads.
    static constexpr int MostReads = 8;
    bool needed = false;
    int reads = 0;
    qint64 address = -1;  // of the read the next one must agree with
    QByteArray firstRead; // ... and what it gave; empty: none yet
};

} // namespace Exchange

// The exchange for one block: request, wait, judge, prove the step, drain.
//
// A console reads its request lines one at a time in arrival order, thinks before it answers
// and answers every line it was sent, sometimes late and sometimes twice. A reply taken for a
// request it does not answer shifts every later block, and two reads of a shifted stream can
// agree with each other. So the run proves that it is in step instead of guessing from timing:
// after every event that can leave an answer owed or shift the stream (the start of a run, a
// missing, cut or dropped reply, a reply like a recently seen block), it asks for kept blocks
// whose answers it knows and accepts nothing more until they come back as kept. A wrong answer
// means the stream was out of step: the line is read away, the step proven again, and every
// block since the last proven point read again.
class BlockExchange {
public:
    BlockExchange(Line& line, Clock& clock, const std::atomic<bool>& stop,
                  KeptBlocks* kept = nullptr);

    // AskAgain: the reply may well have been right, but a proof of the step came after it, so
    // the block is asked for again on a line proven in step. Unconfirmed: a whole reply after a
    // dropped or missing one; the block is asked for again, and kept once two reads agree.
    enum class Verdict { Accepted, Dropped, Missing, OutOfStep, AskAgain, Unconfirmed };
    struct Attempt {
        Verdict verdict = Verdict::Missing;
        QByteArray bytes;     // the block, when accepted
        QString reason;       // why a reply was dropped
        QString kind;         // the reason without its figures: "another length", …
        qint64 rewindTo = -1; // OutOfStep: read again from this address
        // What the line carried for this request, for the probe.
        QByteArray received;
        double firstCharacterMs = -1;
        // Accepted though its reads never agreed: memory that changes between reads.
        bool unstable = false;
    };

    // What the line carried since the last kept block (or the start): for a message that says
    // what the box sent when a run ends without the blocks it asked for.
    struct Record {
        int requests = 0;
        int missing = 0;            // requests nothing came back for
        QMap<int, int> lengths;     // characters of a reply → how many replies had them
        QMap<QString, int> dropped; // why replies were dropped → how many
    };
    // For example "31 replies of 1886 characters (1882 expected)".
    QString describeRecord() const;

    // Reads the line away until it has been quiet for longer than any start the console may
    // take: what a run does first, since a run killed before it may have left requests queued.
    void startFresh();

    // Asks for the block at address and judges what comes back, proving the step first where
    // an event calls for it. `next`, when the run will ask for it next, may be asked for ahead.
    Attempt fetch(qint64 address, qint64 next = -1);
    // Whether a block read after a dropped or missing reply needs a second read that agrees
    // (on by default; a run that reads every block twice anyway turns it off).
    void setAgreementAfterDrops(bool on) { m_agreementAfterDrops = on; }
    // Whether the run reads every block twice in an order no shifted stream can make agree
    // (--verify): the blocks of a run of alike ones then need no asking again.
    void setOrderProvesReads(bool on) { m_orderProvesReads = on; }
    // Whether the box still holds what a file to be resumed holds, asked at `addresses` (blocks
    // spread over it, in the order given) through the same proof: empty when it does, else why
    // not, naming the first address that differs.
    enum class ResumeCheck { Matches, Differs, NoReply, Stopped };
    struct ResumeResult {
        ResumeCheck check = ResumeCheck::NoReply;
        qint64 address = -1; // the first that differs
    };
    ResumeResult proveResume(const QList<qint64>& addresses);
    // The run keeps a block: it can be asked about later, and replies are checked against it.
    void kept(qint64 address, const QByteArray& bytes);
    // The run ends: whatever the console still owes is read away within a bound, so that the
    // next run meets a quiet line.
    void finish();
    // Whether blocks accepted without proof wait for one (the run proves them before it ends).
    bool proofPending() const {
        return m_proof.deferred > 0 || m_proof.needed || m_proof.doubtfulFrom >= 0 ||
               (m_proof.firstBlockDoubtful && m_kept && m_kept->keptEnd() > m_kept->keptStart());
    }
    // The run reads again from `to`, after a failed proof.
    void rewound(qint64 to);
    // Two reads of a block disagreed: the stream may be out of step, or the line noisy. The
    // line is read away and the step proven before the next block.
    void readsDisagreed() { event(); }
    // Proves the step now; false when the proof failed (the run reads again from rewindTo()).
    bool proveNow();
    // The run stops (Ctrl-C, a stall): the blocks kept since the last proof are proven before
    // it ends, once, whatever the stop request says meanwhile. NotProven: no answer came;
    // the blocks from unprovenFrom() on are not vouched for. Failed: those from rewindTo() on.
    enum class StopProof { NothingPending, Proven, NotProven, Failed };
    StopProof proveBeforeStop();
    qint64 unprovenFrom() const;
    qint64 rewindTo() const { return m_proof.provenEnd; }
    // Proofs failed so often one after the other, with no block proven in between, that the
    // console answers with other blocks than the ones asked for: reading again cannot mend it.
    bool answersOtherBlocks() const {
        return m_proof.failedInRow >= Exchange::StepProof::MostFailedInRow;
    }

    // The run gives up at this moment (its timeout): no wait for a late answer goes past it.
    void setDeadline(std::optional<Clock::TimePoint> deadline) { m_deadline = deadline; }

    // Whether the box's first line was learnt to show the requested address.
    bool headerShowsAddress() const { return m_header.shows(); }
    bool echoSeen() const { return m_echo.seen; }
    bool askedAhead() const { return m_ahead.used; }
    bool stoppedAskingAhead() const { return m_ahead.used && m_ahead.stopped; }
    bool promptSeen() const { return m_prompt.leading > 0 || !m_prompt.trailing.isEmpty(); }
    Clock::Duration slowestStart() const { return m_latency.slowestStart(); }
    Clock::Duration firstCharacterLimit() const { return m_latency.firstCharacterLimit(); }
    int proofsGiven() const { return m_proofsGiven; }
    int proofsFailed() const { return m_proofsFailed; }

private:
    struct Read {
        qint64 address = -1;
        bool aheadOfTime = false; // the request went out while the reply before it came
        QByteArray received;      // every character the wait took
        QByteArray reply;         // ... without the console's echo of the request
        MemoryRead::ReplyTiming timing;
        Clock::TimePoint sent{};
        // What the early end of the wait judged the reply, when it ended on a whole one.
        std::optional<MemoryRead::Judgement> judgedWhole;
    };
    // The answer to a kept block asked for again.
    struct Heard {
        Read read;
        MemoryRead::Judgement judgement;
        bool whole() const { return !read.received.isEmpty() && judgement.accepted(); }
    };
    struct Question {
        qint64 address;
        QByteArray bytes;
        // Only the kept bytes themselves prove the step: another block within reach is so
        // alike that noise could not tell them apart.
        bool exact = false;
    };

    void prepare();
    // Waits for a learnt prompt and drops what came before the request; false when that was
    // more than a prompt: an answer to something else.
    bool lineClearForRequest();
    void settle(Clock::Duration quiet);
    Read request(qint64 address, qint64 next = -1, bool sentAhead = false);
    bool mayAskAhead() const;
    void stopAskingAhead();
    MemoryRead::Judgement judge(const Read& read) const;
    static MemoryRead::Judgement judgeLines(const QByteArray& reply);
    // Asks for a block already kept; what is owed of a missing or spoilt answer is noted.
    Heard askKept(qint64 address);
    Attempt fetchOnce(qint64 address, qint64 next);
    Attempt judgeFetched(Read&& read, qint64 address);
    Attempt confirmed(Attempt&& attempt, qint64 address);
    Attempt drop(Read&& read, const QString& reason, const QString& kind);
    Attempt missing(Read&& read);
    void event();
    void learnPrompt(const QByteArray& reply, qint64 address);
    // Asks kept blocks whose answers are known. Where none can be asked yet, only a quiet
    // longer than any start proves that nothing is owed: it proves nothing of `suspect`.
    enum class Proof { Proven, QuietOnly, Failed, Unanswered };
    Proof prove(const QByteArray& suspect);
    // Right: the file's bytes came back; Wrong: another block's did (the stream is out of
    // step); None: no whole answer came.
    enum class Answer { Right, Wrong, None };
    Answer ask(const Question& question);
    QList<Question> questions(const QByteArray& suspect);
    // The blocks kept since a proof by quiet alone, for a proof by questions to ask as well.
    QList<Question> doubtfulBlocks(const QList<Question>& asked);
    void markDoubtful(qint64 from);
    // Learns from when a reply started, and from a missed request it may be the answer to.
    void noteStart(const Read& read);
    bool continuesRun(const QByteArray& bytes) const;
    void passed(bool byQuestions);
    // Where the blocks no proof has vouched for begin: the first doubtful one, or the end.
    qint64 provenUpTo() const;
    Attempt outOfStep(Read&& read);

    Record m_record;
    Line& m_line;
    Clock& m_clock;
    const std::atomic<bool>& m_stop;
    KeptBlocks* m_kept;

    Exchange::ConsoleLatency m_latency;
    Exchange::OwedReplies m_owed;
    Exchange::Prompt m_prompt;
    Exchange::Echo m_echo;
    Exchange::PausesInReplies m_pauses;
    Clock::TimePoint m_cutReplyEnd{}; // when the last reply cut short stopped
    Exchange::HeaderGuard m_header;
    Exchange::RecentBlocks m_recent;
    Exchange::StepProof m_proof;
    Exchange::AskAhead m_ahead;
    Exchange::ReadAgreement m_agreement;
    bool m_agreementAfterDrops = true;
    bool m_orderProvesReads = false;
    bool m_provingForStop = false; // the stop request waits for this proof
    Clock::TimePoint m_lastReplyEnd{};
    std::optional<Clock::TimePoint> m_deadline;
    bool m_afterQuiet = false; // the line was quiet for longer than any start before the request
    // When the request went out whose answer did not come in time: its late start is learnt.
    std::optional<Clock::TimePoint> m_missedSince;
    // Kept blocks unlike both neighbours, newest last: the questions are asked from them.
    std::deque<qint64> m_distinct;
    // Blocks whose answer as a question was wrong once: memory that changes, or a stream out
    // of step then; either way no question to ask again.
    std::set<qint64> m_failedQuestions;
    QByteArray m_replyBefore; // the whole reply before the last one, and its block
    qint64 m_replyBeforeAddress = -1;
    QByteArray m_lastReply; // the last reply judged whole, and the block it was read for
    qint64 m_lastReplyAddress = -1;
    QByteArray m_lastKept, m_keptBefore; // the last two kept blocks, in address order
    qint64 m_lastKeptAddress = -1;
    int m_requestsBefore = 0; // requests before the record's
    // The request count and the quiet of the last settle.
    int m_settledAfterRequests = -1;
    Clock::Duration m_settledQuiet{};
    int m_proofsGiven = 0;
    int m_proofsFailed = 0;
};
