#pragma once

#include <QString>
#include <QtGlobal>
#include <stdexcept>

// A run that ended on an error: the port and both files are closed, the accepted blocks are on
// disk, and the message names the cause and the file.
class DumpError : public std::runtime_error {
public:
    explicit DumpError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The file on disk is not what the run kept: a block holds other bytes, or the size differs.
// `offset` is where the two first part.
class FileDiffersError : public DumpError {
public:
    FileDiffersError(const QString& message, qint64 offset)
        : DumpError(message), m_offset(offset) {}
    qint64 offset() const { return m_offset; }

private:
    qint64 m_offset;
};
