#include "BlockCompare.h"

#include "MemoryRead.h"

#include <algorithm>

using MemoryRead::BlockSize;

namespace Exchange {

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

Resemblance BlockHistory::compare(const QByteArray& bytes, qint64 address, bool orderProvesReads) {
    // A stale reply carries a block the console sent not long ago. The reply before this one,
    // for another block, is as likely: --verify reads a group before it keeps any of it.
    const bool alikeLastReply =
        orderProvesReads ? bytes == m_lastReply : RecentBlocks::nearlyEqual(bytes, m_lastReply);
    const bool likeLastReply = address != m_lastReplyAddress && alikeLastReply;
    const bool continues =
        orderProvesReads ? continuesReadRun(bytes, address) : continuesKeptRun(bytes);
    m_replyBefore = std::exchange(m_lastReply, bytes);
    m_replyBeforeAddress = std::exchange(m_lastReplyAddress, address);
    const bool likeRecent = orderProvesReads ? recent.holds(bytes) : recent.resembles(bytes);
    const bool likeLastKept = !m_lastKept.isEmpty() && RecentBlocks::nearlyEqual(bytes, m_lastKept);
    return {likeLastReply || likeRecent, continues, likeLastReply, likeLastKept};
}

bool BlockHistory::continuesKeptRun(const QByteArray& bytes) const {
    return !m_keptBefore.isEmpty() && RecentBlocks::nearlyEqual(bytes, m_lastKept) &&
           RecentBlocks::nearlyEqual(m_lastKept, m_keptBefore);
}

bool BlockHistory::continuesReadRun(const QByteArray& bytes, qint64 address) const {
    // --verify reads a group before it keeps any of it: there a run goes on in the reads.
    // (Three reads of three blocks: the top block of a group is read twice in a row.)
    return !m_replyBefore.isEmpty() && bytes == m_lastReply && m_lastReply == m_replyBefore &&
           address != m_lastReplyAddress && address != m_replyBeforeAddress &&
           m_lastReplyAddress != m_replyBeforeAddress;
}

void BlockHistory::provenReply(const QByteArray& bytes, qint64 address) {
    m_lastReply = bytes;
    m_lastReplyAddress = address;
}

void BlockHistory::kept(qint64 address, const QByteArray& bytes) {
    recent.add(bytes);
    // The block before this one is a good question when it differs from both its neighbours.
    if (m_lastKeptAddress == address - BlockSize && !m_keptBefore.isEmpty() &&
        m_lastKept != m_keptBefore && m_lastKept != bytes) {
        distinct.push_back(m_lastKeptAddress);
        constexpr std::size_t Candidates = 256;
        if (distinct.size() > Candidates)
            distinct.pop_front();
    }
    m_keptBefore = m_lastKeptAddress == address - BlockSize ? m_lastKept : QByteArray();
    m_lastKept = bytes;
    m_lastKeptAddress = address;
}

void BlockHistory::keptBefore(qint64 lastAddress, const QByteArray& lastBytes) {
    m_lastKeptAddress = lastAddress;
    m_lastKept = lastBytes;
}

void BlockHistory::rewound(qint64 to) {
    recent.clear();
    distinct.erase(std::remove_if(distinct.begin(), distinct.end(),
                                  [&](qint64 address) { return address + BlockSize >= to; }),
                   distinct.end());
    m_lastKept.clear();
    m_keptBefore.clear();
    m_lastKeptAddress = -1;
    m_lastReply.clear();
    m_replyBefore.clear();
    m_replyBeforeAddress = -1;
    m_lastReplyAddress = -1;
}

} // namespace Exchange
