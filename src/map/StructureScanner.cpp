#include "StructureScanner.h"

#include <algorithm>
#include <QCryptographicHash>

namespace MemoryMap {

namespace {

// A series (JFFS2 nodes, UBI erase blocks) goes on while its headers are this close.
constexpr qint64 SeriesGap = 256 * 1024;

// The signatures by their first two magic bytes, as ranges of one index list: looking a
// position up costs two loads, and most positions have nothing.
struct PrefixIndex {
    std::vector<quint16> first = std::vector<quint16>(65537, 0);
    std::vector<quint8> signatures;

    PrefixIndex() {
        const auto table = Signatures();
        std::vector<std::vector<quint8>> lists(65536);
        for (size_t i = 0; i < table.size(); ++i) {
            const QByteArrayView magic = table[i].magic;
            Q_ASSERT(magic.size() >= 2 &&
                     (!table[i].mask || (table[i].mask[0] == 'x' && table[i].mask[1] == 'x')));
            lists[size_t(quint8(magic[0])) << 8 | quint8(magic[1])].push_back(quint8(i));
        }
        for (size_t key = 0; key < lists.size(); ++key) {
            first[key] = quint16(signatures.size());
            signatures.insert(signatures.end(), lists[key].begin(), lists[key].end());
        }
        first[65536] = quint16(signatures.size());
    }
};

const PrefixIndex& Index() {
    static const PrefixIndex index;
    return index;
}

// A series goes on in headers of its own byte order: a big-endian JFFS2 after a little-endian
// one is another file system. The header check tells them apart.
quintptr SeriesKey(const Signature& signature) {
    return reinterpret_cast<quintptr>(signature.plausible);
}

} // namespace

QString OneLine(const QString& description) {
    QString line = description;
    // libmagic joins further matches with "\n- "; the first one is the name.
    for (const QString& joint : {QStringLiteral("\n- "), QStringLiteral("\\012- ")}) {
        const qsizetype at = line.indexOf(joint);
        if (at >= 0)
            line.truncate(at);
    }
    for (QChar& c : line)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    line = line.trimmed();
    if (line.size() > 200)
        line = line.left(199) + QChar(0x2026);
    return line;
}

StructureScanner::StructureScanner(StructureNamer& namer)
    : m_namer(namer), m_enabled(namer.problem().isEmpty()), m_turnedDown(Signatures().size(), 0),
      m_restUntil(Signatures().size(), 0) {
    for (const Signature& signature : Signatures()) {
        m_kinds.push_back(QLatin1String(signature.kind));
        m_titles.push_back(QLatin1String(signature.title));
    }
    Index();
}

void StructureScanner::add(qint64 address, QByteArrayView bytes) {
    if (!m_enabled || bytes.isEmpty())
        return;
    if (m_window.empty() || address != windowEnd()) {
        if (!m_window.empty())
            finish();
        m_window.clear();
        m_windowStart = m_streamStart = m_scanned = address;
    }
    m_window.insert(m_window.end(), bytes.begin(), bytes.end());
    // A magic that may still run on into the next piece waits for it.
    scan(windowEnd() - LongestMagic() + 1, false);
    confirmReady(false);
    trim();
}

void StructureScanner::finish() {
    if (!m_enabled || m_window.empty())
        return;
    scan(windowEnd(), true);
    confirmReady(true);
    markTruncated();
    m_open.clear();
    m_lastOfSeries.clear();
}

void StructureScanner::scan(qint64 until, bool atEnd) {
    const PrefixIndex& index = Index();
    const auto table = Signatures();
    const QByteArrayView window(m_window.data(), qsizetype(m_window.size()));
    const qsizetype last = std::min<qsizetype>(until - m_windowStart, window.size() - 1);
    const auto* bytes = reinterpret_cast<const quint8*>(window.data());
    for (qsizetype i = m_scanned - m_windowStart; i < last; ++i) {
        const size_t key = size_t(bytes[i]) << 8 | bytes[i + 1];
        for (quint16 k = index.first[key]; k < index.first[key + 1]; ++k) {
            const int s = index.signatures[k];
            if (!MagicAt(table[s], window, i))
                continue;
            const qint64 start = m_windowStart + i - table[s].magicOffset;
            if (start < m_streamStart)
                continue;
            ++m_candidates;
            // A costly check at rest is not even queued: text full of its magic would queue
            // a match every few bytes.
            if (table[s].needs > Lookahead && start < m_restUntil[size_t(s)])
                continue;
            // In order of their start, which the magic's offset into its structure shuffles a
            // little: structures are confirmed in that order.
            auto at = m_pending.end();
            while (at != m_pending.begin() && std::prev(at)->start > start)
                --at;
            m_pending.insert(at, {start, s});
        }
    }
    if (last > m_scanned - m_windowStart)
        m_scanned = m_windowStart + last;
    if (atEnd)
        m_scanned = windowEnd();
}

// Confirms the matches whose bytes have come, in order of their start, so that what holds a
// structure is known before it: one that waits for more bytes holds back those after it.
void StructureScanner::confirmReady(bool atEnd) {
    while (!m_pending.empty()) {
        const Pending next = m_pending.front();
        if (!atEnd && next.start + Needs(Signatures()[size_t(next.signature)]) > windowEnd())
            return;
        m_pending.pop_front();
        confirm(next);
    }
}

void StructureScanner::confirm(const Pending& pending) {
    const Signature& signature = Signatures()[size_t(pending.signature)];
    const qsizetype from = pending.start - m_windowStart;
    const qsizetype length =
        std::min<qsizetype>(Needs(signature), qsizetype(m_window.size()) - from);
    const QByteArrayView bytes(m_window.data() + from, length);
    if (!checked(pending.signature, pending.start, bytes) ||
        continuesSeries(signature, pending.start, bytes))
        return;
    Structure structure;
    structure.address = pending.start;
    structure.kind = m_kinds[size_t(pending.signature)];
    const qint64 size = StatedSize(signature, bytes);
    if (size > 0)
        structure.end = pending.start + std::min(size, qint64(1) << 40);
    structure.parent = holderOf(pending.start);
    if (structure.parent >= 0) {
        // Inside a structure of a stated size: its header checks say what it is, libmagic is
        // not asked (a file system holds thousands of streams). A check that is weak alone
        // (a JPEG's or LZMA's few bytes, common in machine code) must at least state a size
        // that fits in its holder.
        const bool fits = structure.end > 0 && structure.end <= m_found[structure.parent].end;
        if (!signature.strong && !fits)
            return;
        structure.name = ownName(pending.signature, bytes);
    } else {
        const std::optional<QString> name = nameOf(pending.signature, pending.start, bytes);
        if (!name)
            return;
        structure.name = *name;
    }
    keep(std::move(structure), signature);
}

// The signature's header check. One that reads more than Lookahead bytes (a CRC over a whole
// area) rests as libmagic's refusals make a signature rest: text full of its magic would
// otherwise cost the whole area at every match.
bool StructureScanner::checked(int index, qint64 start, QByteArrayView bytes) {
    const Signature& signature = Signatures()[size_t(index)];
    const bool costly = signature.needs > Lookahead;
    if (costly && start < m_restUntil[size_t(index)])
        return false;
    if (signature.plausible(bytes))
        return true;
    if (costly && ++m_turnedDown[size_t(index)] >= RestAfter) {
        m_turnedDown[size_t(index)] = 0;
        m_restUntil[size_t(index)] = start + RestBytes;
    }
    return false;
}

// A header that goes on a series already found (the next JFFS2 node, the next tar member)
// makes that series longer and is no structure of its own.
bool StructureScanner::continuesSeries(const Signature& signature, qint64 start,
                                       QByteArrayView bytes) {
    if (signature.series == Series::None)
        return false;
    const auto last = m_lastOfSeries.constFind(SeriesKey(signature));
    if (last == m_lastOfSeries.cend())
        return false;
    Structure& series = m_found[*last];
    const qint64 reach = std::max(series.end, series.address);
    const bool goesOn = signature.series == Series::Nodes
                            ? start > series.address && start <= reach + SeriesGap
                            : start == series.end;
    if (!goesOn)
        return false;
    const qint64 size = StatedSize(signature, bytes);
    if (size > 0 && start + size > series.end) {
        series.end = start + size;
        series.truncated = m_expectedEnd >= 0 && series.end > m_expectedEnd;
        if (std::ranges::find(m_open, *last) == m_open.end() && !series.truncated)
            m_open.push_back(*last);
    }
    ++series.members;
    return true;
}

// The innermost structure kept whose stated extent holds `start`, -1 when none does. Those
// whose end has passed are dropped on the way: structures come in order of their start.
int StructureScanner::holderOf(qint64 start) {
    std::erase_if(m_open, [&](int index) { return m_found[index].end <= start; });
    int holder = -1;
    for (int index : m_open)
        if (m_found[index].address < start &&
            (holder < 0 || m_found[index].address > m_found[holder].address))
            holder = index;
    return holder;
}

// libmagic's name for a candidate at the top level, nullopt when it is turned down.
std::optional<QString> StructureScanner::nameOf(int index, qint64 start, QByteArrayView bytes) {
    const Signature& signature = Signatures()[size_t(index)];
    if (start < m_restUntil[size_t(index)])
        return std::nullopt;
    if (m_namerCalls >= NamerBudget) {
        if (!signature.strong) {
            ++m_unnamed;
            return std::nullopt;
        }
        return ownName(index, bytes);
    }
    // libmagic is shown Lookahead bytes, what a header may need, whatever the checks took.
    const QByteArrayView shown = bytes.first(std::min<qsizetype>(Lookahead, bytes.size()));
    QByteArray digest = QCryptographicHash::hash(shown, QCryptographicHash::Sha1);
    digest.append(char(index));
    auto verdict = m_verdicts.constFind(digest);
    if (verdict == m_verdicts.cend()) {
        ++m_namerCalls;
        const QString name = m_namer.describe(shown);
        if (m_verdicts.size() >= 4096)
            m_verdicts.clear();
        verdict = m_verdicts.insert(digest, DescriptionMatches(signature, name) ? name : QString());
    }
    if (!verdict->isEmpty()) {
        m_turnedDown[size_t(index)] = 0;
        return *verdict;
    }
    // Formats libmagic has no name for, whose own checks are strong, keep their own.
    if (signature.strong && signature.ownName)
        return ownName(index, bytes);
    if (++m_turnedDown[size_t(index)] >= RestAfter) {
        m_turnedDown[size_t(index)] = 0;
        m_restUntil[size_t(index)] = start + RestBytes;
    }
    return std::nullopt;
}

// The signature's own name; its title is one string shared by all it names.
QString StructureScanner::ownName(int index, QByteArrayView bytes) const {
    const Signature& signature = Signatures()[size_t(index)];
    return signature.ownName ? OwnName(signature, bytes) : m_titles[size_t(index)];
}

void StructureScanner::keep(Structure structure, const Signature& signature) {
    if (m_found.size() >= MaxKept) {
        ++m_notKept;
        return;
    }
    structure.truncated = m_expectedEnd >= 0 && structure.end > m_expectedEnd;
    const int index = int(m_found.size());
    if (signature.series != Series::None)
        m_lastOfSeries.insert(SeriesKey(signature), index);
    // A structure inside another holds what starts in it only if it ends inside that one too:
    // headers that claim more than their holder are not believed to hold anything, and the
    // list of holders stays short whatever they claim.
    const bool nested = structure.parent < 0 || structure.end <= m_found[structure.parent].end;
    if (structure.end > structure.address && !structure.truncated && nested)
        m_open.push_back(index);
    m_found.append(std::move(structure));
}

// At the end of the bytes: what states an end past them is truncated, or no such structure.
void StructureScanner::markTruncated() {
    const qint64 end = windowEnd();
    for (Structure& structure : m_found)
        if (structure.end > end)
            structure.truncated = true;
}

void StructureScanner::trim() {
    qint64 keep = m_scanned - LargestMagicOffset();
    if (!m_pending.empty())
        keep = std::min(keep, m_pending.front().start);
    const qint64 drop = keep - m_windowStart;
    // Dropping in larger steps keeps the copying down to a few bytes a byte scanned.
    if (drop >= 8192) {
        m_window.erase(m_window.begin(), m_window.begin() + drop);
        m_windowStart = keep;
    }
}

} // namespace MemoryMap
