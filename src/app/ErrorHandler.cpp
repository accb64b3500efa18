#include "ErrorHandler.h"

#include "Unit1.h"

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
    // Over the program's window even when another program has the focus: a box without an
    // owner may open behind the window it speaks of.
    QWidget* owner = QApplication::activeWindow();
    if (!owner)
        owner = Form1;
    QMessageBox::critical(owner, QApplication::applicationName(), message);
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
