#pragma once

#include <QString>
#include <stdexcept>

// Every failure of the serial code is one of these. The message names the port and what was
// being done; systemText() keeps the operating system's own words for what went wrong (empty
// when the failure is the program's own, such as a full send buffer).
class SerialError : public std::runtime_error {
public:
    explicit SerialError(const QString& message, const QString& systemText = {})
        : std::runtime_error(message.toStdString()), m_systemText(systemText) {}
    QString message() const { return QString::fromStdString(what()); }
    QString systemText() const { return m_systemText; }

private:
    QString m_systemText;
};
