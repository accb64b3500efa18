#include "TMemo.h"

QString TMemo::Text() const {
    return toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

void TMemo::SetText(const QString& text) {
    setPlainText(QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
}
