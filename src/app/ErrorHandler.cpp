#include "ErrorHandler.h"

#include <QMessageBox>

namespace ErrorHandler {
namespace {
std::function<void(const QString&)> presenter;
}

void setPresenter(std::function<void(const QString&)> p) {
    presenter = std::move(p);
}

void Show(const QString& message) {
    if (presenter) {
        presenter(message);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), message);
}

} // namespace ErrorHandler

bool HalvernApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ErrorHandler::Show(QString::fromUtf8(error.what()));
        return false;
    }
}
