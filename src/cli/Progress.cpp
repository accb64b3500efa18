#include "Progress.h"

#include <QStringList>

namespace Progress {
namespace {

struct Figures {
    int percent = 0;
    qint64 done = 0;
    QString offset, elapsed, left, rate;
};

Figures figuresOf(const DumpView::Pass& pass) {
    Figures f;
    f.done = pass.offset - pass.start;
    f.percent = Percent(pass);
    const qint64 doneThisRun = pass.offset - pass.runStart;
    // From the time of the last accepted block, so that a retried block does not move it.
    const double msPerByte =
        doneThisRun > 0 ? double(pass.elapsedAtLastBlockMs) / double(doneThisRun) : 0.0;
    f.offset = QStringLiteral("0x") +
               QString::number(pass.offset, 16).toUpper().rightJustified(7, QLatin1Char('0'));
    f.elapsed = FormatDuration(pass.elapsedMs);
    f.left = doneThisRun > 0 ? FormatDuration(qint64(double(pass.end - pass.offset) * msPerByte))
                             : QStringLiteral("--:--:--");
    const double rate = pass.elapsedMs > 0 ? doneThisRun * 1000.0 / pass.elapsedMs : 0.0;
    f.rate = QStringLiteral("%1 B/s").arg(qRound(rate));
    return f;
}

} // namespace

int Percent(const DumpView::Pass& pass) {
    return int((pass.offset - pass.start) * 100 / qMax<qint64>(pass.end - pass.start, 1));
}

QString TerminalLine(const DumpView::Pass& pass, int columns) {
    const Figures f = figuresOf(pass);
    const int width = qMax(columns, 20) - 1;
    // In the order they are given up when the terminal is narrow: the last first.
    QStringList fields{QStringLiteral("%1%").arg(f.percent, 3),
                       QStringLiteral("%1 kB").arg(f.done / 1024),
                       QStringLiteral("left %1").arg(f.left),
                       QStringLiteral("dropped %1").arg(pass.droppedReplies),
                       f.offset,
                       QStringLiteral("elapsed %1").arg(f.elapsed),
                       f.rate};
    constexpr int WidestBar = 24, NarrowestBar = 10;
    const auto textLength = [&] { return int(fields.join(QStringLiteral("  ")).size()); };
    while (fields.size() > 1 && textLength() + 2 + NarrowestBar + 2 > width)
        fields.removeLast();
    const int barWidth = qBound(0, width - textLength() - 4, WidestBar);
    QString line;
    if (barWidth >= NarrowestBar) {
        const qint64 total = qMax<qint64>(pass.end - pass.start, 1);
        const int filled = int(f.done * barWidth / total);
        line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
               QString(barWidth - filled, QLatin1Char('.')) + QStringLiteral("]  ");
    }
    line += fields.join(QStringLiteral("  "));
    return line.left(width);
}

QString PlainLine(const DumpView::Pass& pass) {
    const Figures f = figuresOf(pass);
    return QStringLiteral("%1%  offset 0x%2  %3 kB  elapsed %4  left %5  dropped %6")
        .arg(f.percent, 3)
        .arg(QString::number(pass.offset, 16).toUpper())
        .arg(f.done / 1024)
        .arg(f.elapsed, f.left)
        .arg(pass.droppedReplies);
}

DumpView::Pass Finished(const DumpView::Pass& last, qint64 elapsedMs) {
    DumpView::Pass pass = last;
    pass.offset = pass.end;
    pass.elapsedMs = pass.elapsedAtLastBlockMs = elapsedMs;
    return pass;
}

} // namespace Progress
