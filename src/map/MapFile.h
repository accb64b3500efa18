#pragma once

#include "MemoryMap.h"

#include <QList>
#include <QString>

namespace MemoryMap {

// The largest dump a map covers.
constexpr qint64 LargestFile = qint64(4) << 30;

// A file mapped as a dump of memory from `start` on.
struct FileMap {
    Map map;
    QString error;   // why the file could not be mapped: one line naming the cause
    QString warning; // why a file that was mapped all the same is no whole dump (a partial block)
    qint64 size = 0;
    bool ok() const { return error.isEmpty(); }
};

// Reads the file in pieces (memory does not grow with its size) and maps it block by block.
FileMap MapFile(const QString& path, qint64 start, StructureNamer& namer);

// Where two dumps differ, block by block: [start, end) of adjacent differing blocks, with the
// number of bytes that differ there. Bytes that only the longer file has count as differing.
struct Difference {
    qint64 start = 0;
    qint64 end = 0;
    qint64 bytes = 0;
    friend bool operator==(const Difference&, const Difference&) = default;
};
struct FileDifferences {
    QList<Difference> differences;
    QString error;
    qint64 sizeA = 0, sizeB = 0;
    bool ok() const { return error.isEmpty(); }
};
FileDifferences CompareFiles(const QString& pathA, const QString& pathB, qint64 start);

QStringList DifferenceLines(const QList<Difference>& differences);
QByteArray DifferencesToJson(const FileDifferences& differences);

} // namespace MemoryMap
