#include "MapPicture.h"

#include <algorithm>
#include <QPainter>

namespace MemoryMap {

QColor KindColor(Kind kind) {
    switch (kind) {
    case Kind::Erased:
        return QColor(0xe0, 0xe0, 0xe0);
    case Kind::Zero:
        return QColor(0x60, 0x60, 0x60);
    case Kind::Text:
        return QColor(0x3c, 0xb4, 0x4b);
    case Kind::Compressed:
        return QColor(0xe6, 0x19, 0x4b);
    case Kind::Unstable:
        // Amber, as a warning: nothing else in the map is near it.
        return QColor(0xff, 0xb0, 0x00);
    case Kind::Data:
        break;
    }
    return QColor(0x43, 0x63, 0xd8);
}

std::optional<Kind> MainKind(const QList<Region>& regions, qint64 from, qint64 to) {
    // Regions are in order: find the first that ends after `from`.
    auto it = std::ranges::upper_bound(regions, from, {}, &Region::end);
    KindTotals bytes{};
    bool any = false;
    for (; it != regions.end() && it->start < to; ++it) {
        const qint64 overlap = std::min(to, it->end) - std::max(from, it->start);
        if (overlap > 0) {
            bytes[size_t(it->kind)] += overlap;
            any = true;
        }
    }
    if (!any)
        return std::nullopt;
    // One block that changed between reads makes its cell untrustworthy: most bytes of
    // another kind must not hide it.
    if (bytes[size_t(Kind::Unstable)] > 0)
        return Kind::Unstable;
    return Kind(std::ranges::max_element(bytes) - bytes.begin());
}

namespace {

// Each kind's colour and total in a row from the left, at `top`.
void DrawLegend(QPainter& painter, const KindTotals& totals, int top, int width) {
    const int margin = Picture::Margin, lineHeight = Picture::LineHeight;
    int x = margin;
    for (Kind kind : AllKinds) {
        // Only a run can see blocks change: a map without any says nothing of them.
        if (kind == Kind::Unstable && totals[size_t(kind)] == 0)
            continue;
        painter.fillRect(QRect(x, top + 2, lineHeight - 4, lineHeight - 4), KindColor(kind));
        x += lineHeight;
        const QString label = KindName(kind) + QLatin1Char(' ') + SizeText(totals[size_t(kind)]);
        painter.setPen(Qt::black);
        painter.drawText(QRect(x, top, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, label);
        x += painter.fontMetrics().horizontalAdvance(label) + 2 * margin;
    }
}

} // namespace

qint64 Picture::BlocksPerCell(qint64 bytes) {
    const qint64 blocks = std::max<qint64>(1, (bytes + BlockSize - 1) / BlockSize);
    return (blocks + MaxCells - 1) / MaxCells;
}

QImage Picture::Draw(const Map& map, qint64 start, qint64 end, const QString& title) {
    Q_UNUSED(title);
    const qint64 cellBytes = BlocksPerCell(end - start) * BlockSize;
    const int cells = int((end - start + cellBytes - 1) / cellBytes);
    const int rows = (cells + Columns - 1) / Columns;
    const int listed = int(std::min<qsizetype>(map.found.size(), ListedStructures));
    const bool more = map.found.size() > listed;
    const int gridBottom = Margin + rows * CellPixels;
    const int legendTop = gridBottom + Margin;
    const int listTop = legendTop + LineHeight + Margin / 2;
    const int width = 2 * Margin + Columns * CellPixels;
    const int height = listTop + (listed + (more ? 1 : 0)) * LineHeight + Margin;

    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    auto cellRect = [&](int cell) {
        return QRect(Margin + (cell % Columns) * CellPixels, Margin + (cell / Columns) * CellPixels,
                     CellPixels, CellPixels);
    };
    for (int cell = 0; cell < cells; ++cell) {
        const qint64 from = start + cell * cellBytes;
        if (const auto kind = MainKind(map.regions, from, std::min(end, from + cellBytes)))
            painter.fillRect(cellRect(cell), KindColor(*kind));
    }
    painter.setPen(QPen(Qt::black, 1));
    for (const Structure& structure : map.found) {
        if (structure.address < start || structure.address >= end)
            continue;
        painter.drawRect(
            cellRect(int((structure.address - start) / cellBytes)).adjusted(0, 0, -1, -1));
    }

    QFont font = painter.font();
    font.setPixelSize(LineHeight - 4);
    painter.setFont(font);
    DrawLegend(painter, Totals(map.regions), legendTop, width);
    for (int i = 0; i < listed; ++i) {
        const Structure& s = map.found[i];
        painter.drawText(QRect(Margin, listTop + i * LineHeight, width - 2 * Margin, LineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         AddressText(s.address) + QStringLiteral("  ") + s.name);
    }
    if (more)
        painter.drawText(QRect(Margin, listTop + listed * LineHeight, width, LineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("and %1 more").arg(map.found.size() - listed));
    return image;
}

} // namespace MemoryMap
