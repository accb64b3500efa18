#pragma once

#include <QPlainTextEdit>

// The status box. Its text separates lines with CR LF, as the dump writes it.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
    QString Text() const;
    void SetText(const QString& text);
};
