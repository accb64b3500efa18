#include "Progress.h"

#include "RunEnding.h"

#include <QStringList>

namespace Progress {
namespace {

struct Figures {
    int percent = 0;
    qint64 done = 0;
    QString offset, elapsed, left, rate;
};

QString hexDigits(qint64 value) {
    return QString::number(value, 16).toUpper();
}

Figures figuresOf(const DumpView::Pass& pass) {
    Figures f;
    f.done = pass.offset - pass.start;
    f.percent = Percent(pass);
    const qint64 doneThisRun = pass.offset - pass.runStart;
    // From the time of the last accepted block, so that a retried block does not move it.
    const double msPerByte =
        doneThisRun > 0 ? double(pass.elapsedAtLastBlockMs) / double(doneThisRun) : 0.0;
    // As wide as the range's end, so that the offset keeps its width through the run.
    const int offsetWidth = int(hexDigits(pass.end).size());
    f.offset = QStringLiteral("0x") + hexDigits(pass.offset).rightJustified(offsetWidth, '0');
    f.elapsed = FormatDuration(pass.elapsedMs);
    f.left = doneThisRun > 0 ? FormatDuration(qint64(double(pass.end - pass.offset) * msPerByte))
                             : QStringLiteral("--:--:--");
    const double rate = pass.elapsedMs > 0 ? doneThisRun * 1000.0 / pass.elapsedMs : 0.0;
    f.rate = QStringLiteral("%1 B/s").arg(qRound(rate));
    return f;
}

// The fields of a terminal line, in the order they are given up when the terminal is narrow:
// the last first. Numbers are right-aligned in `widths` characters where given.
QStringList fieldsOf(const Figures& f, int dropped, const QList<int>& widths = {}) {
    const auto w = [&](int i) { return i < widths.size() ? widths[i] : 0; };
    return {QStringLiteral("%1%").arg(f.percent, 3),
            QStringLiteral("%1 kB").arg(f.done / 1024, w(1)),
            QStringLiteral("left %1").arg(f.left),
            QStringLiteral("dropped %1").arg(dropped, w(3)),
            f.offset,
            QStringLiteral("elapsed %1").arg(f.elapsed),
            QStringLiteral("%1").arg(f.rate, w(6))};
}

// The figures at their widest for this run: the whole size done and the end as offset, with
// room for 999 dropped replies and 99999 B/s (a 115200-baud port carries at most 11520). The
// layout is chosen from these, so that it stays the same from the first redraw to the last.
constexpr int WidestDropped = 999;
Figures widestOf(const DumpView::Pass& pass) {
    DumpView::Pass widest = pass;
    widest.offset = pass.end;
    Figures f = figuresOf(widest);
    f.percent = 100;
    f.elapsed = f.left = QStringLiteral("00:00:00");
    f.rate = QStringLiteral("99999 B/s");
    return f;
}

} // namespace

int Percent(const DumpView::Pass& pass) {
    return int((pass.offset - pass.start) * 100 / qMax<qint64>(pass.end - pass.start, 1));
}

QString TerminalLine(const DumpView::Pass& pass, int columns) {
    const Figures widest = widestOf(pass);
    const int widestDropped = qMax(pass.droppedReplies, WidestDropped);
    // Each number as wide as its widest value: the kB, the dropped count and the rate.
    const QList<int> numberWidths{0,
                                  int(QString::number(widest.done / 1024).size()),
                                  0,
                                  int(QString::number(widestDropped).size()),
                                  0,
                                  0,
                                  int(widest.rate.size())};
    const QStringList layout = fieldsOf(widest, widestDropped, numberWidths);
    QStringList fields = fieldsOf(figuresOf(pass), pass.droppedReplies, numberWidths);

    const int width = qMax(columns, 20) - 1;
    constexpr int WidestBar = 24, NarrowestBar = 10;
    const auto lengthOf = [](const QStringList& list) {
        return int(list.join(QStringLiteral("  ")).size());
    };
    qsizetype shown = layout.size();
    while (shown > 1 && lengthOf(layout.mid(0, shown)) + 2 + NarrowestBar + 2 > width)
        --shown;
    fields = fields.mid(0, shown);
    const int barWidth = qBound(0, width - lengthOf(layout.mid(0, shown)) - 4, WidestBar);
    QString line;
    if (barWidth >= NarrowestBar) {
        const qint64 total = qMax<qint64>(pass.end - pass.start, 1);
        const int filled = int((pass.offset - pass.start) * barWidth / total);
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
