#include "MapPicture.h"

#include <algorithm>
#include <QHash>
#include <QPainter>

namespace MemoryMap {

QColor KindColor(Kind kind) {
    switch (kind) {
    case Kind::Erased:
        // Pale, as erased flash is empty, but darker than the window's and the page's white.
        return QColor(0xc8, 0xc8, 0xc8);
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

QPoint Picture::CellOrigin(int cell) {
    return QPoint(GridLeft + (cell % Columns) * CellPixels,
                  GridTop + (cell / Columns) * CellPixels);
}

namespace {

struct Layout {
    qint64 start, end, cellBytes;
    int cells, rows;
    QList<int> top; // the structures numbered, as indices into the map's list
    int listed;
    int legendTop() const {
        return Picture::GridTop + rows * Picture::CellPixels + Picture::Margin;
    }
    int listTop() const { return legendTop() + Picture::LineHeight + Picture::Margin / 2; }
    int height() const {
        const bool more = top.size() > listed;
        return listTop() + (listed + (more ? 1 : 0)) * Picture::LineHeight + Picture::Margin;
    }
    int cellOf(qint64 address) const { return int((address - start) / cellBytes); }
};

void DrawCells(QPainter& painter, const Map& map, const Layout& layout) {
    for (int cell = 0; cell < layout.cells; ++cell) {
        const qint64 from = layout.start + cell * layout.cellBytes;
        if (const auto kind =
                MainKind(map.regions, from, std::min(layout.end, from + layout.cellBytes)))
            painter.fillRect(
                QRect(Picture::CellOrigin(cell), QSize(Picture::CellPixels, Picture::CellPixels)),
                KindColor(*kind));
    }
    // The frame: erased flash is pale, and must not read as paper.
    const int lastRowCells = layout.cells - (layout.rows - 1) * Picture::Columns;
    painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
    painter.drawRect(
        QRect(Picture::GridLeft - 1, Picture::GridTop - 1,
              (layout.rows > 1 ? Picture::Columns : lastRowCells) * Picture::CellPixels + 1,
              layout.rows * Picture::CellPixels + 1));
}

// Each row's address on its left; each numbered structure's frame, and its number in the row's
// right margin.
void DrawAddressesAndMarks(QPainter& painter, const Map& map, const Layout& layout) {
    painter.setPen(Qt::black);
    const int rowStep =
        std::max(1, (Picture::LineHeight + Picture::CellPixels - 1) / Picture::CellPixels);
    for (int row = 0; row < layout.rows; row += rowStep)
        painter.drawText(
            QRect(Picture::Margin, Picture::GridTop + row * Picture::CellPixels - 4,
                  Picture::AddressWidth - 4, Picture::CellPixels + 8),
            Qt::AlignLeft | Qt::AlignVCenter,
            AddressText(layout.start + qint64(row) * Picture::Columns * layout.cellBytes));
    QHash<int, QStringList> marksOfRow;
    for (int n = 0; n < layout.top.size(); ++n) {
        const Structure& s = map.found[layout.top[n]];
        if (s.address < layout.start || s.address >= layout.end)
            continue;
        const int cell = layout.cellOf(s.address);
        painter.drawRect(QRect(Picture::CellOrigin(cell),
                               QSize(Picture::CellPixels - 1, Picture::CellPixels - 1)));
        marksOfRow[cell / Picture::Columns] << QString::number(n + 1);
    }
    const int marksLeft = Picture::GridLeft + Picture::Columns * Picture::CellPixels + 4;
    for (auto it = marksOfRow.cbegin(); it != marksOfRow.cend(); ++it) {
        QString marks = it->join(QLatin1Char(' '));
        marks = painter.fontMetrics().elidedText(marks, Qt::ElideRight, Picture::MarksWidth - 4);
        painter.drawText(QRect(marksLeft, Picture::GridTop + it.key() * Picture::CellPixels - 4,
                               Picture::MarksWidth - 4, Picture::CellPixels + 8),
                         Qt::AlignLeft | Qt::AlignVCenter, marks);
    }
}

void DrawList(QPainter& painter, const Map& map, const Layout& layout) {
    const QList<InsideCounts> inside = CountInside(map.found);
    const int width = Picture::Width - 2 * Picture::Margin;
    for (int n = 0; n < layout.listed; ++n) {
        const Structure& s = map.found[layout.top[n]];
        QString line = QStringLiteral("%1  %2  ").arg(n + 1, 2).arg(AddressText(s.address));
        if (s.end > s.address)
            line += SizeText(s.claimed()) + QStringLiteral("  ");
        line += s.name;
        if (const QString notes = StructureNotes(s, inside[layout.top[n]]); !notes.isEmpty())
            line += QStringLiteral(" (") + notes + QLatin1Char(')');
        painter.drawText(QRect(Picture::Margin, layout.listTop() + n * Picture::LineHeight, width,
                               Picture::LineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(line, Qt::ElideRight, width));
    }
    if (layout.top.size() > layout.listed)
        painter.drawText(QRect(Picture::Margin,
                               layout.listTop() + layout.listed * Picture::LineHeight, width,
                               Picture::LineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("and %1 more").arg(layout.top.size() - layout.listed));
}

} // namespace

QImage Picture::Draw(const Map& map, qint64 start, qint64 end, const QString& title) {
    Layout layout{start, end, BlocksPerCell(end - start) * BlockSize, 0, 0, TopLevel(map.found), 0};
    layout.cells = int((end - start + layout.cellBytes - 1) / layout.cellBytes);
    layout.rows = (layout.cells + Columns - 1) / Columns;
    layout.listed = int(std::min<qsizetype>(layout.top.size(), ListedStructures));

    QImage image(Width, layout.height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(LineHeight - 4);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QString heading = (title.isEmpty() ? QString() : title + QStringLiteral(", ")) +
                            QStringLiteral("%1 (%2 bytes) from %3; 1 cell = %4")
                                .arg(SizeText(end - start))
                                .arg(end - start)
                                .arg(AddressText(start), SizeText(layout.cellBytes));
    painter.drawText(
        QRect(Margin, Margin, Width - 2 * Margin, LineHeight), Qt::AlignLeft | Qt::AlignVCenter,
        painter.fontMetrics().elidedText(heading, Qt::ElideMiddle, Width - 2 * Margin));
    DrawCells(painter, map, layout);
    DrawAddressesAndMarks(painter, map, layout);
    DrawLegend(painter, Totals(map.regions), layout.legendTop(), Width);
    painter.setPen(Qt::black);
    DrawList(painter, map, layout);
    return image;
}

} // namespace MemoryMap
