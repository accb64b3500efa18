#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The whole file, or ifMissing when it cannot be read: by default a text no dump can equal,
// so a missing file never passes for an empty one.
inline QByteArray readFile(const QString& path, const QByteArray& ifMissing = "<missing>") {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : ifMissing;
}
