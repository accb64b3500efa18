#pragma once

#include "DumpRun.h"

#include <QString>

// A duration as hh:mm:ss: within one day, seconds cut, the absolute value of a negative one.
QString FormatDuration(qint64 milliseconds);

// The status box text of one pass.
QString StatusText(const DumpView::Pass& pass);

// A progress bar counts in int: a range past 2 GiB is shown in blocks.
struct ProgressBarScale {
    explicit ProgressBarScale(qint64 range);
    int maximum() const { return of(m_range); }
    int of(qint64 bytes) const { return int(bytes / m_unit); }

private:
    qint64 m_range;
    qint64 m_unit;
};

// "0x" and the address in uppercase hexadecimal, as both front ends show addresses.
QString HexText(qint64 address);

// How a run ended, in the words both front ends print: halvern-dump after "halvern-dump: ", the
// window on the line after its result.
namespace RunEnding {

// How a front end that can go on from the blocks a run kept says so, after saying how many
// there are.
enum class GoOn { NotOffered, WithResume };

// Why a run that did not complete ended, with what came over the port and what to try; for a run
// that kept blocks, how many are in `fileName`. With GoOn::WithResume, "; go on with --resume"
// follows what was kept (for a failure, its reason, which says what was kept). Empty for a
// completed run.
QString Reason(const DumpReport& report, const QString& fileName, GoOn goOn = GoOn::NotOffered);

// What a completed run made: "box.bin: 4096 bytes, SHA-256 …, 2 replies dropped".
QString Completed(const DumpReport& report, const QString& fileName);

// What a run learnt of the console that is worth saying, in sentences, or empty: a console slow to
// start its replies (from half a second), one that echoes, a stream found out of step.
QString ConsoleLearnt(const DumpReport::Console& console);
// "3 blocks changed between reads (...): 0x8000, 0x8200, 0xA000; the last read of each was
// kept.", or nothing.
QString UnstableBlocks(const DumpReport& report);

} // namespace RunEnding
