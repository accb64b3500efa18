#include "RunEnding.h"

namespace RunEnding {
namespace {

// A silent line is most often the cable; anything else the probe shows better than a summary.
QString whatToTry(const DumpReport& report) {
    if (report.lineReport.startsWith(QLatin1String("no reply to")))
        return QStringLiteral("nothing came back; check the cable, or run halvern-dump --probe");
    return QStringLiteral("run halvern-dump --probe");
}

QString kept(const DumpReport& report, const QString& fileName, const QString& goOn) {
    return QStringLiteral("%1 bytes are in %2%3")
        .arg(report.resumedBytes + report.bytesWritten)
        .arg(fileName, goOn);
}

} // namespace

QString Reason(const DumpReport& report, const QString& fileName, const QString& goOn) {
    switch (report.outcome) {
    case DumpOutcome::Completed:
        return {};
    case DumpOutcome::Refused:
        return report.reason;
    case DumpOutcome::TimedOut:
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
    return QStringLiteral("%1: %2 bytes, SHA-256 %3, %4 %5 dropped")
        .arg(fileName)
        .arg(report.resumedBytes + report.bytesWritten)
        .arg(QString::fromLatin1(report.sha256.toHex()))
        .arg(report.droppedReplies)
        .arg(report.droppedReplies == 1 ? QStringLiteral("reply") : QStringLiteral("replies"));
}

} // namespace RunEnding
