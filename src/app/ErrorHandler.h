#pragma once

#include <exception>
#include <functional>
#include <QApplication>
#include <QString>

// The program's general error handler: an error that leaves an event handler is shown in a
// message box with its message, and the program goes on.
namespace ErrorHandler {

void Show(const QString& message);
// Tests see the message instead of a modal box.
void setPresenter(std::function<void(const QString&)> presenter);

// Runs an event handler; Qt must never see an exception, so this is where they end.
template <typename Handler> void Guard(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        Show(QString::fromUtf8(error.what()));
    }
}

} // namespace ErrorHandler

// Catches what an event handler let through, as a last line behind ErrorHandler::Guard.
class HalvernApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};
