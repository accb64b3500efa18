#pragma once

#include "MemoryMap.h"

#include <array>
#include <QWidget>
#include <vector>

// A strip that fills in as a dump keeps its blocks, one cell for a run of blocks, coloured by
// what they hold; a cell's tooltip gives its address range, its kind and the structures that
// start in it (those at the top level, as in halvern-map's picture). After the run, the blocks it
// saw change between reads are marked unstable, and summaryText() says how much was erased, zero,
// text, compressed, unstable.
class MapStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxCells = 1024;

    explicit MapStrip(QWidget* parent = nullptr);
    ~MapStrip() override;

    // Empties the strip for a run over [start, end).
    void reset(qint64 start, qint64 end);
    // A block the run kept. Blocks outside the range are ignored.
    void addBlock(qint64 address, const QByteArray& bytes);
    // The run has ended: structures at its very end are named.
    void finish();
    // Blocks kept whose reads never agreed, by address: shown as unstable, whatever their
    // bytes. A cell that holds one is shown unstable, so that no run of other blocks hides it.
    void markUnstable(const QList<qint64>& addresses);

    // "8 MiB mapped: 1.5 MiB erased, 256 KiB zero, 12 KiB text, 3.2 MiB compressed, 3 MiB data"
    QString summaryText() const;
    // Why structures are not named (libmagic's database did not load); empty when they are.
    QString namingProblem() const { return m_builder->map().namingProblem; }

    int cellCount() const { return int(m_cells.size()); }
    // The cell under x (in this widget), -1 when none.
    int cellAt(int x) const;
    // The cell's kind (the kind with most bytes so far), nullopt while nothing of it is kept.
    std::optional<MemoryMap::Kind> cellKind(int cell) const;
    QString cellToolTip(int cell) const;
    const MemoryMap::MapBuilder& builder() const { return *m_builder; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Cell {
        std::array<qint64, MemoryMap::KindCount> bytes{};
        QList<MemoryMap::Structure> found;
    };
    int cellOf(qint64 address) const;
    QRect cellRect(int cell) const;
    void takeNewStructures();

    qint64 m_start = 0, m_end = 0, m_cellBytes = MemoryMap::BlockSize;
    std::vector<Cell> m_cells;
    std::unique_ptr<MemoryMap::MapBuilder> m_builder;
    qsizetype m_structuresShown = 0;
};
