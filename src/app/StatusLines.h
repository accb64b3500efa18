#pragma once

#include "DumpRun.h"

#include <QString>

// The four lines the status box shows of a run: where it is, how much it has kept, how long it
// has taken, and how long it will take in all and from now.
namespace StatusLines {

// Before the pass's block is fetched: the offset is the end of that block, the size what was
// kept before it. The offset is written as the range lists write addresses, with 0x.
QString Running(const DumpView::Pass& pass);

// Once the whole range is kept: the offset is the range's end and the size counts every block,
// the last one too.
QString Finished(const DumpView::Pass& last, qint64 elapsedMs);

// The time left as halvern-dump shows it: from the pace up to the last kept block, so that a
// block asked for again does not move it; "--:--:--" before this run kept a block.
QString TimeLeft(const DumpView::Pass& pass);

} // namespace StatusLines
