#include "MapStrip.h"

#include "MapPicture.h"

#include <algorithm>
#include <functional>
#include <QHelpEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QToolTip>

using namespace MemoryMap;

MapStrip::MapStrip(QWidget* parent) : QWidget(parent), m_builder(std::make_unique<MapBuilder>()) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

MapStrip::~MapStrip() = default;

void MapStrip::reset(qint64 start, qint64 end) {
    m_start = start;
    m_end = std::max(start, end);
    const qint64 blocks = (m_end - m_start + BlockSize - 1) / BlockSize;
    m_cellBytes = std::max<qint64>(1, (blocks + MaxCells - 1) / MaxCells) * BlockSize;
    m_cells.assign(size_t((m_end - m_start + m_cellBytes - 1) / m_cellBytes), Cell{});
    // A new builder keeps the structures of one run from mixing with those of the last.
    m_builder = std::make_unique<MapBuilder>();
    m_structuresShown = 0;
    update();
}

int MapStrip::cellOf(qint64 address) const {
    if (address < m_start || address >= m_end)
        return -1;
    return int((address - m_start) / m_cellBytes);
}

void MapStrip::addBlock(qint64 address, const QByteArray& bytes) {
    if (bytes.isEmpty() || address < m_start || address + bytes.size() > m_end)
        return;
    const Kind kind = m_builder->addBlock(address, bytes);
    // A block lies in one cell: cells are whole blocks from the range's start.
    const int cell = cellOf(address);
    m_cells[size_t(cell)].bytes[size_t(kind)] += bytes.size();
    update(cellRect(cell));
    takeNewStructures();
}

void MapStrip::finish() {
    m_builder->finish();
    takeNewStructures();
}

void MapStrip::markUnstable(const QList<qint64>& addresses) {
    for (qint64 address : addresses) {
        const int cell = cellOf(address);
        const std::optional<Region> block = m_builder->markUnstable(address);
        if (cell < 0 || !block)
            continue;
        auto& bytes = m_cells[size_t(cell)].bytes;
        bytes[size_t(block->kind)] -= block->size();
        bytes[size_t(Kind::Unstable)] += block->size();
        update(cellRect(cell));
    }
}

void MapStrip::takeNewStructures() {
    const QList<Structure>& found = m_builder->found();
    for (; m_structuresShown < found.size(); ++m_structuresShown) {
        const Structure& structure = found[m_structuresShown];
        const int cell = cellOf(structure.address);
        // As in halvern-map's picture: what lies inside a structure is its business.
        if (cell < 0 || structure.parent >= 0)
            continue;
        m_cells[size_t(cell)].found.append(structure);
        update(cellRect(cell));
    }
}

QString MapStrip::summaryText() const {
    return SummaryLine(m_builder->regions());
}

QRect MapStrip::cellRect(int cell) const {
    const int count = cellCount();
    if (count == 0)
        return {};
    const int left = int(qint64(cell) * width() / count);
    const int right = int(qint64(cell + 1) * width() / count);
    return QRect(left, 0, std::max(1, right - left), height());
}

int MapStrip::cellAt(int x) const {
    if (cellCount() == 0 || x < 0 || x >= width())
        return -1;
    return std::min(cellCount() - 1, int(qint64(x) * cellCount() / width()));
}

std::optional<Kind> MapStrip::cellKind(int cell) const {
    if (cell < 0 || cell >= cellCount())
        return std::nullopt;
    const auto& bytes = m_cells[size_t(cell)].bytes;
    if (bytes[size_t(Kind::Unstable)] > 0)
        return Kind::Unstable;
    const auto most = std::ranges::max_element(bytes);
    if (*most == 0)
        return std::nullopt;
    return Kind(most - bytes.begin());
}

QString MapStrip::cellToolTip(int cell) const {
    if (cell < 0 || cell >= cellCount())
        return {};
    const qint64 from = m_start + cell * m_cellBytes;
    const qint64 to = std::min(m_end, from + m_cellBytes);
    QString text =
        AddressText(from) + QStringLiteral(" – ") + AddressText(to) + QStringLiteral(": ");
    const Cell& c = m_cells[size_t(cell)];
    // The kinds there, most bytes first.
    std::vector<Kind> kinds;
    for (Kind kind : AllKinds)
        if (c.bytes[size_t(kind)] > 0)
            kinds.push_back(kind);
    std::ranges::stable_sort(kinds, std::greater{}, [&](Kind k) { return c.bytes[size_t(k)]; });
    if (kinds.empty()) {
        text += QStringLiteral("not read");
    } else if (kinds.size() == 1) {
        text += KindName(kinds.front());
    } else {
        QStringList parts;
        for (Kind kind : kinds)
            parts << KindName(kind) + QLatin1Char(' ') + SizeText(c.bytes[size_t(kind)]);
        text += parts.join(QStringLiteral(", "));
    }
    if (c.bytes[size_t(Kind::Unstable)] > 0)
        text += QStringLiteral("\nchanged between reads (memory in use): the last read of "
                               "each such block is kept, not a snapshot");
    for (const Structure& structure : c.found) {
        text += QLatin1Char('\n') + AddressText(structure.address);
        if (structure.end > structure.address)
            text += QStringLiteral(" – ") + AddressText(structure.end);
        text += QStringLiteral(": ") + structure.name;
    }
    return text;
}

QSize MapStrip::sizeHint() const {
    return QSize(400, 14);
}
QSize MapStrip::minimumSizeHint() const {
    return QSize(50, 14);
}

void MapStrip::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QColor empty = palette().color(QPalette::Base).darker(110);
    painter.fillRect(event->rect(), empty);
    const int count = cellCount();
    if (count == 0)
        return;
    // Every cell whose rectangle meets the area, whatever the rounding of pixels to cells.
    const QRect area = event->rect();
    const int width = std::max(1, this->width());
    const int first = std::max(0, int(qint64(area.left()) * count / width) - 1);
    const int last = std::min(count - 1, int(qint64(area.right() + 1) * count / width) + 1);
    for (int cell = first; cell <= last; ++cell) {
        const QRect rect = cellRect(cell);
        if (!rect.intersects(area))
            continue;
        if (const auto kind = cellKind(cell))
            painter.fillRect(rect, KindColor(*kind));
        if (!m_cells[size_t(cell)].found.isEmpty())
            painter.fillRect(QRect(rect.left(), 0, rect.width(), 3), Qt::black);
    }
}

bool MapStrip::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString text = cellToolTip(cellAt(help->pos().x()));
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this, cellRect(cellAt(help->pos().x())));
        return true;
    }
    return QWidget::event(event);
}
