#pragma once

#include <QString>
#include <stdexcept>

// A run that ended on an error: the port and both files are closed, the accepted blocks are on
// disk, and the message names the cause and the file.
class DumpError : public std::runtime_error {
public:
    explicit DumpError(const QString& message) : std::runtime_error(message.toStdString()) {}
};
