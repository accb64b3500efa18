#pragma once

#include <deque>
#include <limits>
#include <QByteArray>
#include <QList>

// How alike two blocks are, and which blocks the console sent and the run kept last: a stale
// reply carries one of them, and a question for the proof must be told apart from all of them
// through noise. The thresholds that say "a copy" and "told apart" live here together.
namespace Exchange {

// The blocks the console sent last.
class RecentBlocks {
public:
    static constexpr std::size_t Remembered = 16;
    // What one or two characters the link changed make of a block, at most: a copy of a reply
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

// What a whole reply looks like next to what came before it.
struct Resemblance {
    // Like a block seen not long ago: it may be a stale reply.
    bool suspect = false;
    // It goes on a run of equal blocks, where every reply looks so.
    bool continuesRun = false;
    // Like the reply just before it, or the block kept last: what a request answered twice or
    // a reply sent twice carries. A reply like an older block only is no such copy.
    bool likeLastReply = false;
    bool likeLastKept = false;
};

// The replies and kept blocks the judging of the next reply compares with, and the kept
// blocks unlike both neighbours that the proof asks questions from.
class BlockHistory {
public:
    RecentBlocks recent;
    // Kept blocks unlike both neighbours, newest last: the questions are asked from them.
    std::deque<qint64> distinct;

    // Compares the whole reply for `address` with what came before, and remembers it as the
    // last reply. Where every block is read twice in an order no shift can make agree
    // (`orderProvesReads`, --verify), only the very bytes of a block seen last can shift the
    // stream unseen: a data block among erased ones that gets the erased bytes in both reads.
    Resemblance compare(const QByteArray& bytes, qint64 address, bool orderProvesReads);
    // A reply proven to answer its request.
    void provenReply(const QByteArray& bytes, qint64 address);
    // The run kept a block.
    void kept(qint64 address, const QByteArray& bytes);
    // The run kept the blocks up to `end` before this exchange began (a resume).
    void keptBefore(qint64 lastAddress, const QByteArray& lastBytes);
    // What was read beyond `to` is read again: it is neither a question nor a recent block.
    void rewound(qint64 to);
    // Whether `bytes` differ from the last kept block.
    bool unlikeLastKept(const QByteArray& bytes) const { return bytes != m_lastKept; }

private:
    bool continuesKeptRun(const QByteArray& bytes) const;
    bool continuesReadRun(const QByteArray& bytes, qint64 address) const;
    QByteArray m_replyBefore; // the whole reply before the last one, and its block
    qint64 m_replyBeforeAddress = -1;
    QByteArray m_lastReply; // the last reply judged whole, and the block it was read for
    qint64 m_lastReplyAddress = -1;
    QByteArray m_lastKept, m_keptBefore; // the last two kept blocks, in address order
    qint64 m_lastKeptAddress = -1;
};

} // namespace Exchange
