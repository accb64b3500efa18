#pragma once

#include "BlockCompare.h"
#include "ConsoleTraits.h"
#include "LinkUpkeep.h"
#include "ReplyJudge.h"

#include <atomic>
#include <map>
#include <optional>
#include <QByteArray>
#include <QList>
#include <set>
#include <utility>

// Blocks, at first, whose doubt from runs of alike blocks waits for one proof where the address
// is hidden (see StepProver::doubtWaitsForWindow).
inline constexpr qint64 FirstWindow = 32 * MemoryRead::BlockSize;

// What a run has kept so far, for questions whose answers are known: the blocks on disk.
class KeptBlocks {
public:
    virtual ~KeptBlocks() = default;
    // The kept blocks are [keptStart(), keptEnd()), whole blocks in address order.
    virtual qint64 keptStart() const = 0;
    virtual qint64 keptEnd() const = 0;
    virtual QByteArray keptBlock(qint64 address) = 0;
};

namespace Exchange {

// Where the stream of replies was last proven to be in step with the requests.
struct StepProof {
    // Within a run of equal blocks the proof is put off, and given again after deferralLimit
    // replies: a shifted stream inside the run carries the run's bytes, and what a failed
    // proof reads again is at most the run since the last one. On a console that gives no
    // trouble the limit grows with every proof that passes, so that long erased regions cost
    // next to nothing; after an event it is short again.
    static constexpr int FirstDeferral = 64;
    static constexpr int ShortestDeferral = 16;
    static constexpr int LongestDeferral = 1024;
    int deferralLimit = FirstDeferral;

    bool needed = false;  // an event may have shifted the stream: prove before the next block
    qint64 provenEnd = 0; // blocks below this address are proven
    // Whether the blocks since provenEnd follow a proof by questions (rather than a quiet
    // link, which proves nothing of the replies before it).
    bool segmentProven = false;
    int deferred = 0; // replies like a recent one taken since the last proof
    // A proof found the stream out of step, and none by questions has passed since: answers
    // may be owed that a quiet link does not outlast.
    bool foundOutOfStep = false;
    // Blocks kept from here on may hold another block's bytes, though a proof found nothing:
    // - they followed a proof by a quiet link alone after the stream was found out of step (a
    //   console slower than the quiet defeats it);
    // - they were the last taken while the proof was put off in a run of equal blocks (a
    //   stream shifted inside the run shows only at its end, in its last blocks).
    // A proof by questions shows the stream in step then, not that they were: it asks them
    // too, after its pair. -1: none.
    qint64 doubtfulFrom = -1;
    // A proof asks at most this many doubtful blocks; the rest wait for the next proof.
    static constexpr int MostDoubtfulAsked = FirstDeferral + 16;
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

// How a proof ended. Proven: the questions came back as kept. QuietOnly: nothing could be
// asked, and only a quiet link showed that nothing is owed. Failed: an answer was another
// block's, so the stream was out of step. Unanswered: no whole answer came.
enum class Proof { Proven, QuietOnly, Failed, Unanswered };
// Whether the box still holds what a file to be resumed holds.
enum class ResumeCheck { Matches, Differs, NoReply, Stopped };
struct ResumeResult {
    ResumeCheck check = ResumeCheck::NoReply;
    qint64 address = -1; // the first that differs
};
// The proof a stopping run gives. NotProven: no answer came; the blocks from unprovenFrom() on
// are not vouched for. Failed: those from rewindTo() on.
enum class StopProof { NothingPending, Proven, NotProven, Failed };

// How the prover sends a request for a kept block: the exchange's own request and wait.
class KeptRequester {
public:
    virtual Read requestKept(qint64 address) = 0;

protected:
    ~KeptRequester() = default;
};

// The proof that the stream of replies is in step with the requests: after every event that
// can leave an answer owed or shift the stream, kept blocks whose answers are known are asked
// for, and nothing more is accepted until they come back as kept. The proof of a resume, of a
// stopping run and of the blocks doubtful since the last proof are here as well.
class StepProver {
public:
    StepProver(LinkUpkeep& upkeep, ConsoleTraits& traits, BlockHistory& history, KeptBlocks* kept,
               const std::atomic<bool>& stop, KeptRequester& requester);

    StepProof state;

    // Asks kept blocks whose answers are known. Where none can be asked yet, only a quiet
    // longer than any start proves that nothing is owed: it proves nothing of `suspect`.
    Proof prove(const QByteArray& suspect);
    // Whether a proof is due before the next block though no event called for it: the run's
    // first, as soon as it has kept blocks to ask about, and that of doubtful blocks, as soon
    // as a pair can be asked before them.
    bool earlyProofDue();
    // An event that may have shifted the stream or left an answer owed: the link is read away
    // and the step proven before the next block.
    void event();
    void markDoubtful(qint64 from);
    // A run of alike blocks ends: its last blocks are doubtful (a stream shifted inside the run
    // shows there).
    void markRunEnd();
    // Before a request: the link is read away where answers may be owed; what came before the
    // request that was more than a prompt is an event.
    void prepare();
    // Whether blocks accepted without proof wait for one.
    bool pending() const;
    // Proves the step now; false when the proof failed (the run reads again from provenEnd).
    bool proveNow();
    StopProof proveBeforeStop();
    qint64 unprovenFrom() const;
    ResumeResult proveResume(const QList<qint64>& addresses);
    // A fresh run begins: `afterLongQuiet` when the link was quiet for longer than any start
    // first; otherwise the first blocks may be a killed run's late answers, and they stay
    // doubtful until a proof by questions has asked the first one again.
    void startFresh(bool orderProvesReads, bool afterLongQuiet);
    // Whether a proof found the run's first blocks out of step (a killed run's late answers
    // taken for them), so that they were read again.
    bool firstBlocksReadAgain() const { return m_firstBlocksReadAgain; }
    // A reply was not what it should be: requests are no longer sent ahead until a proof by
    // questions has shown the stream in step again, which is given within a few blocks.
    void holdAskingAhead();
    bool askingAheadHeld() const { return m_askAheadHeld; }
    // Whether the link was quiet for longer than any start since the last request: a reply
    // right after it answers the request just sent. Asked once.
    bool takeAfterQuiet() { return std::exchange(m_afterQuiet, false); }
    void rewound(qint64 to);
    int proofsGiven() const { return m_proofsGiven; }
    int proofsFailed() const { return m_proofsFailed; }

    // Where the first line names the request each reply answers (RequestNaming), a reply like
    // a recent block that names its own request is that request's answer. Until that is learnt,
    // such replies are taken as doubtful, and their proof waits: once it is learnt, and a proof
    // by questions has shown that the first line names what the replies hold, they stand
    // without one. Where it is not learnt, or the run ends first, they are asked as ever.
    bool namingMayVouch() const;
    // A reply taken before the first line was seen to show the address: what the first line is
    // later learnt to show must hold for it too before the naming vouches for it.
    void acceptedUnchecked(qint64 address, const QByteArray& reply);
    // Where the naming vouches for the replies taken as doubtful, they stand: true then.
    bool dischargeByNaming();
    // A kept block whose answer is known, to be asked along with a request: its address and
    // bytes; nothing where none can be asked yet.
    std::optional<std::pair<qint64, QByteArray>> keptQuestion();
    // While the naming may vouch, or the doubt waits for one proof where the address is hidden:
    // the reply for `address`, like a recent block (`suspect`), is taken as doubtful; or, where
    // a run of alike blocks ends there, the run's last blocks are (and the reply, if suspect).
    void takeAsDoubtful(qint64 address, bool suspect, bool likeLastReply);
    // Whether the block before `address` was taken as doubtful like the reply before it, and
    // the reply for `address` does not go on with it: a copy as likely as a run of two. Asked
    // once.
    bool copyNotGoneOn(qint64 address);
    // ... and the reply for `address` goes on a run of alike blocks.
    void runGoesOn(qint64 address);
    // Where the box hides the address, a reply like a recent block may be a stale one that
    // shifted the stream, which stays shifted until an event: such replies are taken as
    // doubtful, and one proof within a stretch of blocks (its pair, the doubtful blocks above
    // it, the last block of each run that ended) shows them and what came after them in step,
    // or finds what to read again. Whether such doubt may wait for that proof.
    bool doubtWaitsForWindow() const;

private:
    struct Question {
        qint64 address;
        QByteArray bytes;
        // Only the kept bytes themselves prove the step: another block within reach is so
        // alike that noise could not tell them apart.
        bool exact = false;
    };
    // The answer to a kept block asked for again.
    struct Heard {
        Read read;
        MemoryRead::Judgement judgement;
        bool whole() const { return !read.received.isEmpty() && judgement.accepted(); }
    };
    // Right: the file's bytes came back; Wrong: another block's did (the stream is out of
    // step); None: no whole answer came.
    enum class Answer { Right, Wrong, None };

    Proof proveByQuietAlone();
    Proof askAll(const QList<Question>& asked, qsizetype pair);
    Proof wrongAnswer(const Question& question, bool askedAfterPair, bool blockBelowRight);
    // Asks for a block already kept; what is owed of a missing or spoilt answer is noted.
    Heard askKept(qint64 address);
    Answer ask(const Question& question);
    QList<Question> questions(const QByteArray& suspect);
    bool pairUsable(qint64 high) const;
    // The blocks kept since a proof by quiet alone, for a proof by questions to ask as well.
    QList<Question> doubtfulBlocks(const QList<Question>& asked);
    Question doubtfulQuestion(qint64 address, qint64 end);
    void passed(bool byQuestions);
    // The run ends, or the doubt has grown too long: doubtful blocks are asked as ever.
    void stopWaitingForNaming() { m_traits.naming.giveUp(); }
    bool firstProofWaitsForNaming(bool questionReady);
    // Doubt from runs of alike blocks only: [from, to) are doubtful, and asked by a proof after
    // its pair where the address is hidden.
    void markRunDoubtful(qint64 from, qint64 to);
    void clearDoubt();
    bool pairVouchesForRuns() const;
    // A proof whose pair and questions from runs of alike blocks came back as kept.
    void runsProven(const QList<Question>& asked);
    // The blocks above the pair's higher one taken as doubtful in runs of alike blocks, and the
    // last block of every run that ended, for a proof to ask.
    QList<Question> windowQuestions(const QList<Question>& pair);
    // Where the blocks no proof has vouched for begin: the first doubtful one, or the end.
    qint64 provenUpTo() const;
    // One block of a resume asked until it matches, differs twice, or no answer comes.
    ResumeCheck compareKept(qint64 address);

    LinkUpkeep& m_upkeep;
    ConsoleTraits& m_traits;
    BlockHistory& m_history;
    KeptBlocks* m_kept;
    const std::atomic<bool>& m_stop;
    KeptRequester& m_requester;
    bool m_afterQuiet = false; // the link was quiet for longer than any start before the request
    // What the console's times were at the last proof that passed.
    ConsoleLatency::Learnt m_latencyAtProof = ConsoleLatency().learnt();
    // Blocks whose answer as a question was wrong once: memory that changes, or a stream out
    // of step then; either way no question to ask again.
    std::set<qint64> m_failedQuestions;
    int m_proofsGiven = 0;
    int m_proofsFailed = 0;
    bool m_firstBlocksReadAgain = false;
    bool m_askAheadHeld = false;
    qint64 m_askAheadHeldAt = 0; // where the kept blocks ended when it was held
    // The replies taken before the first line was seen to show the address, by address.
    std::map<qint64, QByteArray> m_unchecked;
    qint64 m_firstQuestionAt = -1; // where the kept blocks ended when one could first be asked
    // The blocks taken as doubtful in runs of alike blocks, and whether the doubt came from
    // nothing else (no event, no other cause) since it began.
    std::set<qint64> m_runSuspects;
    std::set<qint64> m_runEnds; // the last block of each run of alike blocks that ended
    bool m_doubtFromRunsOnly = true;
    qint64 m_windowLength = FirstWindow; // how long that doubt may wait
    // A block like the one before it, taken as doubtful while the naming may vouch, and where
    // the doubt began before it: when the next block goes on with them, the three are a run.
    struct RunStart {
        qint64 address, doubtfulBefore;
        bool likeLastReply;
    };
    std::optional<RunStart> m_runStart;
};

} // namespace Exchange
