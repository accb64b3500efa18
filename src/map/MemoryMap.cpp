#include "MemoryMap.h"

#include <algorithm>
#include <QJsonArray>
#include <QJsonDocument>

namespace MemoryMap {

MapBuilder::MapBuilder()
    : m_ownNamer(std::make_unique<MagicNamer>()), m_namer(*m_ownNamer), m_scanner(m_namer) {
    m_map.namingProblem = m_namer.problem();
}

MapBuilder::MapBuilder(StructureNamer& namer) : m_namer(namer), m_scanner(namer) {
    m_map.namingProblem = m_namer.problem();
}

MapBuilder::~MapBuilder() = default;

Kind MapBuilder::addBlock(qint64 address, QByteArrayView bytes) {
    const Kind kind = Classify(bytes);
    const qint64 end = address + bytes.size();
    QList<Region>& regions = m_map.regions;
    if (!regions.isEmpty() && regions.last().end == address && regions.last().kind == kind)
        regions.last().end = end;
    else
        regions.append({address, end, kind});
    m_scanner.add(address, bytes);
    return kind;
}

void MapBuilder::finish() {
    m_scanner.finish();
}

namespace {

// Joins the region at `at` with the one after it when they are of one kind and touch.
void JoinWithNext(QList<Region>& regions, qsizetype at) {
    if (at < 0 || at + 1 >= regions.size())
        return;
    Region& region = regions[at];
    const Region& next = regions[at + 1];
    if (region.kind == next.kind && region.end == next.start) {
        region.end = next.end;
        regions.removeAt(at + 1);
    }
}

} // namespace

std::optional<Region> MapBuilder::markUnstable(qint64 address) {
    QList<Region>& regions = m_map.regions;
    // Regions are in order: the first that ends after `address` holds it, if any does.
    const auto it = std::ranges::upper_bound(regions, address, {}, &Region::end);
    if (it == regions.end() || it->start > address || (address - it->start) % BlockSize != 0)
        return std::nullopt;
    const Region block{address, std::min(address + BlockSize, it->end), it->kind};
    if (block.kind == Kind::Unstable)
        return block;
    qsizetype at = it - regions.begin();
    const Region before{it->start, block.start, block.kind};
    const Region after{block.end, it->end, block.kind};
    regions[at] = {block.start, block.end, Kind::Unstable};
    if (after.size() > 0)
        regions.insert(at + 1, after);
    if (before.size() > 0)
        regions.insert(at++, before);
    // Unstable neighbours make one region, as blocks of one kind added in a row do.
    JoinWithNext(regions, at);
    JoinWithNext(regions, at - 1);
    return block;
}

Map MapBuilder::map() const {
    Map map = m_map;
    map.found = m_scanner.found();
    map.notKept = m_scanner.notKept();
    return map;
}

namespace {

bool Judged(Kind kind) {
    return kind == Kind::Text || kind == Kind::Compressed || kind == Kind::Data;
}

// Joins neighbours of one kind that touch.
QList<Region> Joined(const QList<Region>& regions) {
    QList<Region> joined;
    for (const Region& region : regions)
        if (!joined.isEmpty() && joined.last().kind == region.kind &&
            joined.last().end == region.start)
            joined.last().end = region.end;
        else
            joined.append(region);
    return joined;
}

} // namespace

QList<Region> MergeSmallRegions(const QList<Region>& regions, qint64 minimum) {
    // One pass: a small region joins the one before it, or a small one before it joins it; the
    // result takes the kind of most of its bytes.
    struct Growing {
        Region region;
        KindTotals bytes{};
    };
    std::vector<Growing> out;
    for (const Region& region : regions) {
        Growing* last = out.empty() ? nullptr : &out.back();
        const bool joins = last && Judged(region.kind) && Judged(last->region.kind) &&
                           last->region.end == region.start &&
                           (region.size() < minimum || last->region.size() < minimum);
        if (joins) {
            last->region.end = region.end;
            last->bytes[size_t(region.kind)] += region.size();
            continue;
        }
        Growing next{region, {}};
        next.bytes[size_t(region.kind)] = region.size();
        out.push_back(next);
    }
    QList<Region> merged;
    for (Growing& growing : out) {
        if (Judged(growing.region.kind))
            growing.region.kind =
                Kind(std::ranges::max_element(growing.bytes) - growing.bytes.begin());
        merged.append(growing.region);
    }
    return Joined(merged);
}

KindTotals Totals(const QList<Region>& regions) {
    KindTotals totals{};
    for (const Region& region : regions)
        totals[size_t(region.kind)] += region.size();
    return totals;
}

QString SizeText(qint64 bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    double value = double(bytes);
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    const QString unitName = QLatin1String(units[unit]);
    if (unit == 0 || value == double(qint64(value)))
        return QString::number(qint64(value)) + QLatin1Char(' ') + unitName;
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + unitName;
}

QString AddressText(qint64 address) {
    return QStringLiteral("0x%1").arg(quint64(address), 8, 16, QLatin1Char('0'));
}

QStringList RegionLines(const QList<Region>& regions) {
    QStringList lines;
    for (const Region& region : regions)
        lines << QStringLiteral("%1  %2  %3  %4")
                     .arg(AddressText(region.start), AddressText(region.end))
                     .arg(region.size(), 10)
                     .arg(KindName(region.kind));
    return lines;
}

QList<InsideCounts> CountInside(const QList<Structure>& found) {
    QList<InsideCounts> inside(found.size());
    for (const Structure& structure : found) {
        if (structure.parent < 0)
            continue;
        int top = structure.parent;
        while (found[top].parent >= 0)
            top = found[top].parent;
        InsideCounts& counts = inside[top];
        const auto it = std::ranges::find(counts, structure.kind, &std::pair<QString, int>::first);
        if (it == counts.end())
            counts.append({structure.kind, 1});
        else
            ++it->second;
    }
    return inside;
}

QList<int> TopLevel(const QList<Structure>& found) {
    QList<int> top;
    for (int i = 0; i < found.size(); ++i)
        if (found[i].parent < 0)
            top << i;
    return top;
}

namespace {
// What the headers of a series are called.
QString MembersWord(const QString& kind) {
    if (kind == QLatin1String("tar") || kind == QLatin1String("cpio"))
        return QStringLiteral("members");
    if (kind == QLatin1String("ubi"))
        return QStringLiteral("erase blocks");
    return QStringLiteral("nodes");
}
} // namespace

QString StructureNotes(const Structure& structure, const InsideCounts& inside) {
    QStringList notes;
    if (structure.truncated)
        notes << QStringLiteral("truncated or false: claims %1 bytes").arg(structure.claimed());
    if (structure.members > 1)
        notes << QStringLiteral("%1 %2").arg(structure.members).arg(MembersWord(structure.kind));
    QStringList counts;
    for (const auto& [kind, count] : inside)
        counts << QStringLiteral("%1 %2").arg(count).arg(kind);
    if (!counts.isEmpty())
        notes << counts.join(QStringLiteral(", ")) + QStringLiteral(" inside");
    return notes.join(QStringLiteral("; "));
}

QStringList StructureLines(const QList<Structure>& found) {
    const QList<InsideCounts> inside = CountInside(found);
    QStringList lines;
    for (int i : TopLevel(found)) {
        const Structure& s = found[i];
        const bool known = s.end > s.address;
        QString line = QStringLiteral("%1  %2  %3  %4  %5")
                           .arg(AddressText(s.address),
                                known ? AddressText(s.end) : QString(10, QLatin1Char(' ')),
                                (known ? SizeText(s.claimed()) : QString()).rightJustified(9),
                                s.kind.leftJustified(8), s.name);
        if (const QString notes = StructureNotes(s, inside[i]); !notes.isEmpty())
            line += QStringLiteral(" (") + notes + QLatin1Char(')');
        lines << line;
    }
    return lines;
}

QString StructureSummary(const QList<Structure>& found, int notKept) {
    const qsizetype top = TopLevel(found).size();
    if (top == 0)
        return {};
    QString line = QStringLiteral("%1 %2").arg(top).arg(top == 1 ? QStringLiteral("structure")
                                                                 : QStringLiteral("structures"));
    if (found.size() > top)
        line += QStringLiteral(", %1 more inside them").arg(found.size() - top);
    if (notKept > 0)
        line += QStringLiteral(", %1 more not kept").arg(notKept);
    return line;
}

QString SummaryLine(const QList<Region>& regions) {
    const KindTotals totals = Totals(regions);
    qint64 all = 0;
    for (qint64 t : totals)
        all += t;
    QStringList parts;
    for (Kind kind : AllKinds)
        // Blocks are unstable only where a run saw them change: most maps have none to say.
        if (kind != Kind::Unstable || totals[size_t(kind)] > 0)
            parts << SizeText(totals[size_t(kind)]) + QLatin1Char(' ') + KindName(kind);
    return SizeText(all) + QStringLiteral(" mapped: ") + parts.join(QStringLiteral(", "));
}

namespace {
QByteArray JsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2); // without the brackets
}
} // namespace

// Written by hand to keep the keys in the order people read them (QJsonObject sorts them).
QByteArray ToJson(const Map& map, const FileFacts& file) {
    QByteArrayList regions, found;
    for (const Region& region : map.regions)
        regions << "{\"start\": " + QByteArray::number(region.start) +
                       ", \"end\": " + QByteArray::number(region.end) +
                       ", \"kind\": " + JsonString(KindName(region.kind)) + '}';
    for (const Structure& s : map.found) {
        QByteArray entry = "{\"offset\": " + QByteArray::number(s.address);
        if (s.end > s.address)
            entry += ", \"end\": " + QByteArray::number(s.end);
        entry += ", \"kind\": " + JsonString(s.kind) + ", \"name\": " + JsonString(s.name) +
                 ", \"parent\": " + (s.parent < 0 ? "null" : QByteArray::number(s.parent)) +
                 ", \"truncated\": " + (s.truncated ? "true" : "false") +
                 ", \"members\": " + QByteArray::number(s.members) + '}';
        found << entry;
    }
    QByteArray json = "{";
    if (!file.name.isEmpty())
        json += "\"file\": {\"name\": " + JsonString(file.name) +
                ", \"size\": " + QByteArray::number(file.size) + ", \"sha256\": \"" + file.sha256 +
                "\"}, ";
    return json + "\"regions\": [" + regions.join(", ") + "], \"found\": [" + found.join(", ") +
           "]}";
}

} // namespace MemoryMap
