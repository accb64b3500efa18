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

// The picture of a map. At the top, the file's name, size and the scale ("1 cell = 2 KiB").
// Its grid has Columns cells a row, each CellPixels square, GridLeft pixels in from the left
// (room for each row's address) and GridTop from the top, framed so that erased cells stand
// apart from the background; cell i shows blocks [i·n, (i+1)·n) with n the blocks a cell (1 up
// to MaxCells cells, more for larger maps), in the colour of the kind with the most bytes there
// (or of Unstable, when a block there is). A cell where a top-level structure starts has a
// black frame, and the row's right margin its number. Below the grid: the legend (each kind's
// colour and total; Unstable only when some blocks are) and the numbered top-level structures,
// with their addresses, sizes and what is inside them.
struct Picture {
    static constexpr int Columns = 128;
    static constexpr int CellPixels = 8;
    static constexpr int Margin = 8;
    static constexpr int LineHeight = 16;
    static constexpr int AddressWidth = 84; // "0x00000000" and a gap
    static constexpr int MarksWidth = 96;   // the numbers of a row's structures
    static constexpr int GridLeft = Margin + AddressWidth;
    static constexpr int GridTop = Margin + LineHeight + Margin / 2;
    static constexpr int Width = GridLeft + Columns * CellPixels + MarksWidth + Margin;
    static constexpr int MaxCells = Columns * 128;
    static constexpr int ListedStructures = 64; // then "and N more"

    static qint64 BlocksPerCell(qint64 bytes);
    // The top-left pixel of cell `cell`.
    static QPoint CellOrigin(int cell);
    // Needs a QGuiApplication (the text is drawn with its fonts).
    static QImage Draw(const Map& map, qint64 start, qint64 end, const QString& title = {});
};

} // namespace MemoryMap
