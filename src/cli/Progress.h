#pragma once

#include "DumpRun.h"

#include <QString>

// The progress of a run as halvern-dump shows it.
namespace Progress {

// The line redrawn on a terminal, at most `columns` − 1 characters wide so that it never wraps:
// the bar shrinks first, then the figures that matter least are left out. Which figures are shown
// and how wide the bar is follow from the widest figures the run can show (its end, its whole
// size), so the line keeps its layout from the first block to the last.
QString TerminalLine(const DumpView::Pass& pass, int columns);

// A line for logs and pipes, written every 5 %.
QString PlainLine(const DumpView::Pass& pass);

// How much of the range is done, in whole percent.
int Percent(const DumpView::Pass& pass);

// The pass of a run that has done the whole range, for its last line.
DumpView::Pass Finished(const DumpView::Pass& last, qint64 elapsedMs);

} // namespace Progress
