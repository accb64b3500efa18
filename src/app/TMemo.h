#pragma once

#include <QPlainTextEdit>

// The status box. Its text separates lines with CR LF, as the dump writes it.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
    QString Text() const;
    void SetText(const QString& text);

    // The whole lines the box shows at once, at its size and font.
    int LinesShown() const;
    // The box lines one line of text takes, wrapped as the box wraps it.
    int LinesTaken(const QString& line) const;
    // The box has no scroll bars: its last lines are brought into view, whole.
    void ShowEnd();

    // What the screen shows of the box: each box line wholly in view, and whether a line is
    // cut at its edge.
    struct View {
        QStringList wholeLines;
        bool lineCut = false;
    };
    View InView() const;

private:
    qreal textWidth() const;
};
