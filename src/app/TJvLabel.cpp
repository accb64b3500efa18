#include "TJvLabel.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

TJvLabel::TJvLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    setAttribute(Qt::WA_Hover, false);
}

void TJvLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        QDesktopServices::openUrl(QUrl(URL)); // a browser that does not start is no error here
}
