#pragma once

#include <QString>
#include <stdexcept>

// Every failure of the port layer is one of these; the message names the port and keeps the
// operating system's own words for what went wrong.
class ComPortError : public std::runtime_error {
public:
    explicit ComPortError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Raised by a send that cannot be taken: the port is closed, or the text does not fit into
// the free part of the send buffer.
class ComPortWriteError : public ComPortError {
public:
    using ComPortError::ComPortError;
};
