#pragma once

#include "BlockCompare.h"
#include "Checksum.h"
#include "ConsoleTraits.h"
#include "Dialect.h"
#include "Line.h"
#include "LineReplies.h"
#include "LinkUpkeep.h"
#include "MemoryRead.h"
#include "RecordText.h"
#include "ReplyJudge.h"
#include "StepProver.h"

#include <atomic>
#include <map>
#include <optional>
#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace Exchange {

// Asking for the next block while the reply to this one still comes, so that the console
// starts the next reply as soon as it has finished this one. Only on a console proven in step
// whose first line names each request, so that every reply is still proven by its address;
// at the first reply that is not what it should be, it stops until the step is proven again.
struct AskAhead {
    bool stopped = false;          // until the next proof
    bool used = false;             // the run asked ahead
    std::optional<qint64> address; // the request sent ahead, not answered yet
    // A kept block asked with it, to learn how the console names requests (RequestNaming).
    std::optional<qint64> question;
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

// Where a console takes any count, one request may read a stretch of blocks: the run says
// which stretch the block belongs to, and the blocks of it other than the one asked for come
// from the same reply when they are asked for next. {-1, -1}: the block alone.
struct ReadStretch {
    qint64 from = -1, to = -1;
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
// means the stream was out of step: the link is read away, the step proven again, and every
// block since the last proven point read again.
//
// Where each rule lives: the layout of a reply and why one is dropped in ReplyJudge, what is
// learnt of the console in ConsoleTraits, how alike blocks are in BlockCompare, reading the
// link away in LinkUpkeep, the proof in StepProver. This class asks, waits, and gives the
// verdict on each reply from what they say.
class BlockExchange : private Exchange::KeptRequester {
public:
    BlockExchange(Line& link, Clock& clock, const std::atomic<bool>& stop,
                  KeptBlocks* kept = nullptr);

    // AskAgain: the reply may well have been right, but a proof of the step came after it, so
    // the block is asked for again on a link proven in step. Unconfirmed: a whole reply after
    // a dropped or missing one; the block is asked for again, and kept once two reads agree.
    enum class Verdict { Accepted, Dropped, Missing, OutOfStep, AskAgain, Unconfirmed };
    struct Attempt {
        Verdict verdict = Verdict::Missing;
        QByteArray bytes;     // the block, when accepted
        QString reason;       // why a reply was dropped
        QString kind;         // the reason without its figures: "another length", …
        qint64 rewindTo = -1; // OutOfStep: read again from this address
        // What the link carried for this request, for the probe.
        QByteArray received;
        double firstCharacterMs = -1;
        // Accepted though its reads never agreed: memory that changes between reads.
        bool unstable = false;
        // Dropped, but lines of the request came: the box answers, though the line spoilt them.
        bool answered = false;
    };

    using Record = ExchangeRecord;
    const Record& record() const { return m_record; }

    // What a run does first, since a run killed before it may have left requests queued: the
    // link is read away, and the first blocks stay doubtful until a proof has asked the first
    // one again. Without kept blocks to ask about (the probe), the link is read away until it
    // has been quiet for longer than any start the console may take.
    void startFresh();

    using Stretch = Exchange::ReadStretch;
    // Asks for the block at address and judges what comes back, proving the step first where
    // an event calls for it. `next`, when the run will ask for it next, may be asked for ahead.
    Attempt fetch(qint64 address, qint64 next = -1, Stretch stretch = {});
    // Whether a block read after a dropped or missing reply needs a second read that agrees
    // (on by default; a run that reads every block twice anyway turns it off).
    void setAgreementAfterDrops(bool on) { m_agreementAfterDrops = on; }
    // Whether the run reads every block twice in an order no shifted stream can make agree
    // (--verify): the blocks of a run of alike ones then need no asking again.
    void setOrderProvesReads(bool on) {
        m_orderProvesReads = on;
        // Such a run never asks ahead, so it never learns how the first line names requests.
        if (on)
            m_traits.naming.giveUp();
    }
    // Whether the box still holds what a file to be resumed holds, asked at `addresses` (blocks
    // spread over it, in the order given) through the same proof, naming the first address
    // that differs.
    using ResumeCheck = Exchange::ResumeCheck;
    using ResumeResult = Exchange::ResumeResult;
    ResumeResult proveResume(const QList<qint64>& addresses) {
        return m_prover.proveResume(addresses);
    }
    // The run keeps a block: it can be asked about later, and replies are checked against it.
    void kept(qint64 address, const QByteArray& bytes);
    // The run ends: whatever the console still owes is read away within a bound, so that the
    // next run meets a quiet link.
    void finish() { m_upkeep.finish(m_ahead.address || m_ahead.question); }
    // Whether blocks accepted without proof wait for one (the run proves them before it ends).
    bool proofPending() const { return m_prover.pending(); }
    // The run reads again from `to`, after a failed proof.
    void rewound(qint64 to);
    // Two reads of a block disagreed: the stream may be out of step, or the link noisy. The
    // link is read away and the step proven before the next block.
    void readsDisagreed() { m_prover.event(); }
    // Proves the step now; false when the proof failed (the run reads again from rewindTo()).
    bool proveNow() { return m_prover.proveNow(); }
    // The run stops (Ctrl-C, a stall): the blocks kept since the last proof are proven before
    // it ends, once, whatever the stop request says meanwhile. NotProven: no answer came;
    // the blocks from unprovenFrom() on are not vouched for. Failed: those from rewindTo() on.
    using StopProof = Exchange::StopProof;
    StopProof proveBeforeStop() { return m_prover.proveBeforeStop(); }
    qint64 unprovenFrom() const { return m_prover.unprovenFrom(); }
    qint64 rewindTo() const { return m_prover.state.provenEnd; }
    // Proofs failed so often one after the other, with no block proven in between, that the
    // console answers with other blocks than the ones asked for: reading again cannot mend it.
    bool answersOtherBlocks() const {
        return m_prover.state.failedInRow >= Exchange::StepProof::MostFailedInRow;
    }

    // The console speaks this dialect rather than the 400 console's (set before the first
    // request), and one request may ask for up to `readSize` bytes (whole blocks) where the
    // dialect takes any count; 0: the dialect's largest.
    void setDialect(const console::Dialect& dialect, qint64 readSize = 0);
    const std::optional<console::Dialect>& dialect() const { return m_dialect; }
    // The most one request of this run has asked for.
    qint64 mostAsked() const { return m_mostAsked; }
    // The console's own checksum of [address, address + length), asked with the dialect's
    // checksum command; nothing when it has none or its answer could not be read.
    std::optional<console::Checksum> askChecksum(qint64 address, qint64 length);

    // The run gives up at this moment (its timeout): no wait for a late answer goes past it.
    void setDeadline(std::optional<Clock::TimePoint> deadline) { m_deadline = deadline; }

    // Whether the box's first line was learnt to show the requested address.
    bool headerShowsAddress() const { return m_traits.header.shows(); }
    bool echoSeen() const { return m_traits.echo.seen; }
    bool askedAhead() const { return m_ahead.used; }
    bool stoppedAskingAhead() const { return m_ahead.used && m_ahead.stopped; }
    bool promptSeen() const { return m_traits.prompt.seen(); }
    Clock::Duration slowestStart() const { return m_traits.latency.slowestStart(); }
    Clock::Duration firstCharacterLimit() const { return m_traits.latency.firstCharacterLimit(); }
    int proofsGiven() const { return m_prover.proofsGiven(); }
    bool firstBlocksReadAgain() const { return m_prover.firstBlocksReadAgain(); }
    // The first text the box sent back in this run: what a console that does not know the
    // request answers ("Unknown command ..."), to tell which console it is.
    const QByteArray& firstAnswer() const { return m_firstAnswer; }
    int proofsFailed() const { return m_prover.proofsFailed(); }

private:
    using Read = Exchange::Read;

    Read requestKept(qint64 address) override {
        return m_lines ? requestLines(address, MemoryRead::BlockSize) : request(address);
    }
    Read request(qint64 address, qint64 next = -1, bool sentAhead = false);
    void noteFirstAnswer(const QByteArray& received);
    // Waits for the reply to the request just sent, and counts it.
    void awaitReply(Read& read, const MemoryRead::ReplyWatch& watch);
    // The request for [address, address + length) of a console whose lines name addresses,
    // judged by its lines.
    Read requestLines(qint64 address, qint64 length);
    MemoryRead::ReplyWatch
    watchForLines(const QByteArray& request, qint64& wholeEnd,
                  const std::function<std::optional<qsizetype>(const QByteArray&)>& endOf);
    Attempt fetchLines(qint64 address, Stretch stretch);
    Attempt acceptLines(Read&& read, qint64 address);
    std::optional<Attempt> spareBlock(qint64 address);
    // Why nothing is asked now (a stop, the run's time up); nothing when the request may go.
    std::optional<Attempt> notAsked() const;
    // The proof an event called for (or, with `early`, the one after a fresh run's first
    // blocks), before the next request: nothing when it let the run on.
    std::optional<Attempt> proveIfDue(bool early = true);
    MemoryRead::ReplyWatch watchFor(Read& read, qint64 next);
    void askAheadOnceNamed(const QByteArray& head, qint64 address, qint64 next);
    // The answer to the question sent with the request just read; `inStep` where that request's
    // reply was taken, otherwise it is read away. `next` may be asked for ahead meanwhile.
    void readQuestionAnswer(bool inStep, qint64 next);
    bool mayAskAhead() const;
    // Whether a reply that names its request in its first line and decodes is whole at once, and
    // the next request may go out once that line has come.
    bool firstLineEndsReplies() const;
    // A reply was not what it should be: no request goes out ahead until a proof.
    void stopAskingAhead();
    // The request sent ahead is given up for now (a proof comes first); its answer is read away.
    void pauseAskingAhead();
    Attempt fetchOnce(qint64 address, qint64 next);
    Attempt judgeFetched(Read&& read, qint64 address);
    // A whole reply like a block seen not long ago: taken while a proof is put off, or the
    // step proven and the block asked for again. Nothing when it is no such reply.
    std::optional<Attempt> judgeResemblance(Read& read, const QByteArray& bytes, qint64 address,
                                            bool afterQuiet,
                                            const Exchange::ConsoleLatency::Learnt& before);
    Attempt accept(Read&& read, QByteArray&& bytes, qint64 address, bool shownBefore);
    Attempt confirmed(Attempt&& attempt, qint64 address);
    Attempt drop(Read&& read, const Exchange::DropReason& reason);
    Attempt missing(Read&& read);
    Attempt outOfStep(Read&& read);

    Record m_record;
    Line& m_link;
    Clock& m_clock;
    const std::atomic<bool>& m_stop;
    KeptBlocks* m_kept;

    Exchange::ConsoleTraits m_traits;
    Exchange::LinkUpkeep m_upkeep;
    Exchange::BlockHistory m_history;
    Exchange::StepProver m_prover;
    Exchange::AskAhead m_ahead;
    Exchange::ReadAgreement m_agreement;
    bool m_agreementAfterDrops = true;
    // The console sent more than it was asked, or a reply was not what it should be: a reply
    // whose first line hides the address is whole only once the link is quiet after it.
    bool m_quietEndsReplies = false;
    // The block last asked again for a reply like a recent block, and that reply's bytes.
    std::pair<qint64, QByteArray> m_askedAgain{-1, {}};
    bool m_orderProvesReads = false;
    std::optional<Clock::TimePoint> m_deadline;
    std::optional<console::Dialect> m_dialect;    // none: the 400 console
    std::optional<Exchange::LineReplies> m_lines; // a console whose lines name addresses
    qint64 m_readSize = MemoryRead::BlockSize;
    qint64 m_readNow = MemoryRead::BlockSize; // what the line lets one request read now
    qint64 m_mostAsked = 0;
    QByteArray m_firstAnswer;
    // The blocks of the last stretch read that were not asked for yet, by address.
    std::map<qint64, QByteArray> m_spare;
};
