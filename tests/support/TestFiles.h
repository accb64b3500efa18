#pragma once

#include <filesystem>
#include <QByteArray>
#include <QFile>
#include <QString>

// The whole file, or ifMissing when it cannot be read: by default a text no dump can equal,
// so a missing file never passes for an empty one.
inline QByteArray readFile(const QString& path, const QByteArray& ifMissing = "<missing>") {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : ifMissing;
}

// The path of a file name the tests made, as the engine takes it.
inline std::filesystem::path pathOf(const QString& name) {
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}
