#include "TMemo.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

QString TMemo::Text() const {
    return toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

void TMemo::SetText(const QString& text) {
    setPlainText(QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
}

qreal TMemo::textWidth() const {
    // The widget's own size, not its viewport's: a window not shown yet has not laid out its
    // viewport. The box's text is laid out within the document margin, and the text cursor
    // keeps its width free at the line end.
    const qreal margin = document()->documentMargin();
    return contentsRect().width() - 2 * margin - cursorWidth();
}

int TMemo::LinesShown() const {
    const qreal margin = document()->documentMargin();
    return qMax(1, int((contentsRect().height() - 2 * margin) / fontMetrics().lineSpacing()));
}

int TMemo::LinesTaken(const QString& line) const {
    QTextLayout layout(line, font());
    QTextOption option = document()->defaultTextOption();
    option.setTabStopDistance(tabStopDistance());
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine text = layout.createLine(); text.isValid(); text = layout.createLine()) {
        text.setLineWidth(textWidth());
        ++lines;
    }
    layout.endLayout();
    return qMax(lines, 1);
}

void TMemo::ShowEnd() {
    moveCursor(QTextCursor::End);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

TMemo::View TMemo::InView() const {
    View view;
    const qreal bottom = viewport()->height();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF where = blockBoundingGeometry(block).translated(contentOffset());
        if (where.top() >= bottom)
            break;
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QRectF rect = line.rect().translated(where.topLeft());
            if (rect.top() >= -0.5 && rect.bottom() <= bottom + 0.5)
                view.wholeLines << block.text().mid(line.textStart(), line.textLength());
            else if (rect.bottom() > 0 && rect.top() < bottom)
                view.lineCut = true;
        }
    }
    return view;
}
