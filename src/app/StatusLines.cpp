#include "StatusLines.h"

#include "MemoryRead.h"
#include "RunEnding.h"

namespace StatusLines {
namespace {

QString linesOf(qint64 offsetShown, qint64 doneBytes, qint64 elapsedMs, qint64 estimateMs,
                const QString& left) {
    // "Time estimated" is the whole run's, as it always was; the time left beside it in
    // halvern-dump's word, so that neither is taken for the other.
    return QStringLiteral("Offset:\t\t0x%1\r\nSize:\t\t%2 kB\r\nTime elapsed:\t%3\r\n"
                          "Time estimated:\t%4, left %5")
        .arg(QString::number(offsetShown, 16).toUpper(), 8, QLatin1Char('0'))
        .arg(doneBytes / 1024)
        .arg(FormatDuration(elapsedMs), FormatDuration(estimateMs), left);
}

} // namespace

QString TimeLeft(const DumpView::Pass& pass) {
    const qint64 doneThisRun = pass.offset - pass.runStart;
    if (doneThisRun <= 0)
        return QStringLiteral("--:--:--");
    const double msPerByte = double(pass.elapsedAtLastBlockMs) / double(doneThisRun);
    return FormatDuration(qint64(double(pass.end - pass.offset) * msPerByte));
}

QString Running(const DumpView::Pass& pass) {
    return linesOf(pass.offset + MemoryRead::BlockSize, pass.offset - pass.start, pass.elapsedMs,
                   qint64(pass.estimateMs), TimeLeft(pass));
}

QString Finished(const DumpView::Pass& last, qint64 elapsedMs) {
    return linesOf(last.end, last.end - last.start, elapsedMs, elapsedMs, FormatDuration(0));
}

} // namespace StatusLines
