#include "StructureScanner.h"

#include <algorithm>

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
    : m_namer(namer), m_enabled(namer.problem().isEmpty()) {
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
    std::ranges::stable_sort(m_found, {}, &Structure::address);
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
            m_pending.push_back({start, s});
        }
    }
    if (last > m_scanned - m_windowStart)
        m_scanned = m_windowStart + last;
    if (atEnd)
        m_scanned = windowEnd();
}

void StructureScanner::confirmReady(bool atEnd) {
    std::vector<Pending> waiting;
    std::ranges::sort(m_pending, {}, &Pending::start);
    for (const Pending& pending : m_pending) {
        if (atEnd || pending.start + Lookahead <= windowEnd())
            confirm(pending);
        else
            waiting.push_back(pending);
    }
    m_pending = std::move(waiting);
}

void StructureScanner::confirm(const Pending& pending) {
    const Signature& signature = Signatures()[size_t(pending.signature)];
    const qsizetype from = pending.start - m_windowStart;
    const qsizetype length = std::min<qsizetype>(Lookahead, qsizetype(m_window.size()) - from);
    const QByteArrayView bytes(m_window.data() + from, length);
    if (!signature.plausible(bytes))
        return;
    const QString family = QLatin1String(signature.family);
    if (signature.series) {
        const auto last = m_lastOfSeries.find(family);
        if (last != m_lastOfSeries.end() && pending.start - *last <= SeriesGap &&
            pending.start > *last) {
            *last = pending.start;
            return;
        }
    }
    ++m_namerCalls;
    const QString name = m_namer.describe(bytes);
    if (!DescriptionMatches(signature, name))
        return;
    if (signature.series)
        m_lastOfSeries.insert(family, pending.start);
    m_found.append({pending.start, family, name});
}

void StructureScanner::trim() {
    qint64 keep = m_scanned - LargestMagicOffset();
    for (const Pending& pending : m_pending)
        keep = std::min(keep, pending.start);
    const qint64 drop = keep - m_windowStart;
    // Dropping in larger steps keeps the copying down to a few bytes a byte scanned.
    if (drop >= 8192) {
        m_window.erase(m_window.begin(), m_window.begin() + drop);
        m_windowStart = keep;
    }
}

} // namespace MemoryMap
