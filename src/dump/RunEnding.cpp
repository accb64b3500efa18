#include "RunEnding.h"

#include "MemoryRead.h"

#include <QStringList>

#include <algorithm>

namespace RunEnding {
namespace {

// A silent port is most often the cable; anything else the probe shows better than a summary.
QString whatToTry(const DumpReport& report) {
    const DumpReport::OtherConsole& other = report.otherConsole;
    if (!other.dialect.isEmpty())
        return QStringLiteral("the box answers as %1 does (\"%2\"): halvern-dump --console %3 "
                              "dumps it")
            .arg(other.console, other.evidence, other.dialect);
    if (report.lineReport.startsWith(QLatin1String("no reply to")))
        return QStringLiteral("nothing came back; check the cable, or run halvern-dump --probe");
    return QStringLiteral("run halvern-dump --probe");
}

// The one wording both front ends use for going on from kept blocks.
QString goOnText(GoOn goOn) {
    return goOn == GoOn::WithResume ? QStringLiteral("; go on with --resume") : QString();
}

// What a run that stopped early left in the file: proven, once the stop proved the blocks
// taken since the last proof, with the ones it could not prove cut.
QString kept(const DumpReport& report, const QString& fileName, GoOn goOn) {
    const qint64 bytes = report.resumedBytes + report.bytesWritten;
    const QString proven = report.keptProven && bytes > 0 ? QStringLiteral(", proven") : QString();
    const QString cut = report.unprovenCutBytes > 0
                            ? QStringLiteral(" (%1 bytes no proof could vouch for were cut)")
                                  .arg(report.unprovenCutBytes)
                            : QString();
    return QStringLiteral("%1 bytes are in %2%3%4%5")
        .arg(bytes)
        .arg(fileName, proven, cut, goOnText(goOn));
}

QString addresses(const QList<qint64>& blocks) {
    constexpr int Shown = 8;
    QStringList shown;
    for (qsizetype i = 0; i < std::min<qsizetype>(blocks.size(), Shown); ++i)
        shown << QStringLiteral("0x") + QString::number(blocks[i], 16).toUpper();
    if (blocks.size() > Shown)
        shown << QStringLiteral("…");
    return shown.join(QStringLiteral(", "));
}

} // namespace

QString Reason(const DumpReport& report, const QString& fileName, GoOn goOn) {
    switch (report.outcome) {
    case DumpOutcome::Completed:
        return {};
    case DumpOutcome::Refused:
        return report.reason;
    case DumpOutcome::Failed:
        return report.reason + goOnText(goOn);
    case DumpOutcome::TimedOut:
        // Another console's answer says all there is to say, first, so that a window that
        // shows only what fits still shows it.
        if (!report.otherConsole.dialect.isEmpty())
            return QStringLiteral("no reply accepted within %1 s: %2; %3")
                .arg(QString::number(RunTimeoutMs / 1000.0), whatToTry(report), report.lineReport);
        return QStringLiteral("no reply accepted within %1 s: %2; %3")
            .arg(QString::number(RunTimeoutMs / 1000.0), report.lineReport, whatToTry(report));
    case DumpOutcome::Stalled:
        return QStringLiteral("%1: %2; %3; %4")
            .arg(report.reason, report.lineReport, kept(report, fileName, goOn), whatToTry(report));
    case DumpOutcome::Cancelled:
        return QStringLiteral("interrupted; ") + kept(report, fileName, goOn);
    }
    return report.reason;
}

QString Completed(const DumpReport& report, const QString& fileName) {
    const QString unstable = UnstableBlocks(report);
    return QStringLiteral("%1: %2 bytes, SHA-256 %3, %4 %5 dropped%6")
        .arg(fileName)
        .arg(report.resumedBytes + report.bytesWritten)
        .arg(QString::fromLatin1(report.sha256.toHex()))
        .arg(report.droppedReplies)
        .arg(report.droppedReplies == 1 ? QStringLiteral("reply") : QStringLiteral("replies"))
        .arg(unstable.isEmpty() ? QString() : QStringLiteral("; ") + unstable);
}

QString UnstableBlocks(const DumpReport& report) {
    const qsizetype count = report.unstableBlocks.size();
    if (count == 0)
        return {};
    return QStringLiteral("%1 %2 between reads (memory in use, a counter?): %3; the last read "
                          "of each was kept.")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("block changed") : QStringLiteral("blocks changed"))
        .arg(addresses(report.unstableBlocks));
}

QString ConsoleLearnt(const DumpReport::Console& console) {
    QStringList sentences;
    if (console.slowestStartMs >= 500)
        sentences << QStringLiteral("The box takes about %1 s to start each reply.")
                         .arg(QString::number(console.slowestStartMs / 1000.0, 'f', 1));
    if (console.echoes)
        sentences << QStringLiteral("The console echoes each request; the echo was taken off.");
    if (console.firstBlocksReadAgain)
        sentences << QStringLiteral("The box still answered a request from before this run: the "
                                    "first blocks were read again.");
    if (console.proofsFailed > 0)
        sentences << QStringLiteral("The stream was found out of step %1 %2; %3 bytes were read "
                                    "again.")
                         .arg(console.proofsFailed)
                         .arg(console.proofsFailed == 1 ? QStringLiteral("time")
                                                        : QStringLiteral("times"))
                         .arg(console.readAgainBytes);
    if (console.stoppedAskingAhead)
        sentences << QStringLiteral("A reply was not what it should be, so the run asked for "
                                    "one block at a time until the step was proven again.");
    return sentences.join(QLatin1Char(' '));
}

} // namespace RunEnding

namespace {
constexpr qint64 DayMs = 24LL * 60 * 60 * 1000;
} // namespace

QString HexText(qint64 address) {
    return QStringLiteral("0x") + QString::number(address, 16).toUpper();
}

QString FormatDuration(qint64 milliseconds) {
    const qint64 withinDay = (milliseconds < 0 ? -milliseconds : milliseconds) % DayMs;
    const qint64 seconds = withinDay / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString StatusText(const DumpView::Pass& pass) {
    return QStringLiteral(
               "Offset:\t\t%1\r\nSize:\t\t%2 kB\r\nTime elapsed:\t%3\r\nTime estimated:\t%4")
        .arg(QString::number(pass.offset + MemoryRead::BlockSize, 16).toUpper(), 8,
             QLatin1Char('0'))
        .arg((pass.offset - pass.start) / 1024)
        .arg(FormatDuration(pass.elapsedMs), FormatDuration(qint64(pass.estimateMs)));
}

ProgressBarScale::ProgressBarScale(qint64 range)
    : m_range(range), m_unit(range > std::numeric_limits<int>::max() ? MemoryRead::BlockSize : 1) {}
