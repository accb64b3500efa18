#pragma once

#include "MemoryMap.h"

#include <QColor>
#include <QImage>

namespace MemoryMap {

// The colour of a kind, in the picture and in the window's strip.
QColor KindColor(Kind kind);

// The kind with the most bytes in [from, to) of the regions, Unstable when any byte there is;
// nullopt when none are there.
std::optional<Kind> MainKind(const QList<Region>& regions, qint64 from, qint64 to);

// The picture of a map. Its grid has Columns cells a row, each CellPixels square, Margin
// pixels in from the left and top edges; cell i shows blocks [i·n, (i+1)·n) with n the
// blocks a cell (1 up to MaxCells cells, more for larger maps), in the colour of the kind
// with the most bytes there (or of Unstable, when a block there is). A cell where a structure
// starts has a black frame. Below the grid: the legend (each kind's colour and total; Unstable
// only when some blocks are) and one line for each structure, with its address.
struct Picture {
    static constexpr int Columns = 128;
    static constexpr int CellPixels = 8;
    static constexpr int Margin = 8;
    static constexpr int MaxCells = Columns * 128;
    static constexpr int LineHeight = 16;
    static constexpr int ListedStructures = 64; // then "and N more"

    static qint64 BlocksPerCell(qint64 bytes);
    // Needs a QGuiApplication (the text is drawn with its fonts).
    static QImage Draw(const Map& map, qint64 start, qint64 end, const QString& title = {});
};

} // namespace MemoryMap
