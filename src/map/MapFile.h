#pragma once

#include "MemoryMap.h"

#include <functional>
#include <optional>
#include <QList>
#include <QString>

namespace MemoryMap {

// The largest dump a map covers.
constexpr qint64 LargestFile = qint64(4) << 30;

// A file mapped as a dump of memory from `start` on.
struct FileMap {
    Map map;
    QString error; // why the file could not be mapped: one line naming the cause
    QString note;  // what a user should know of a file mapped all the same (a partial block)
    qint64 size = 0;
    QByteArray sha256; // of the bytes mapped, hexadecimal
    bool ok() const { return error.isEmpty(); }
    FileFacts facts(const QString& name) const { return {name, size, sha256}; }
};

// The name that stands for standard input.
inline const QString StandardInput = QStringLiteral("-");

// Told of the bytes mapped so far and the file's size (-1 for a pipe), every few MiB.
using MapProgress = std::function<void(qint64 done, qint64 total)>;

// Reads the file (or standard input, "-") in pieces, so that memory does not grow with its
// size, and maps it block by block.
FileMap MapFile(const QString& path, qint64 start, StructureNamer& namer,
                const MapProgress& progress = {});

// Where two dumps differ, block by block: [start, end) of adjacent differing blocks, with the
// number of bytes that differ there and the exact first and last of them. Bytes that only the
// longer file has count as differing.
struct Difference {
    qint64 start = 0;
    qint64 end = 0;
    qint64 bytes = 0;
    qint64 first = 0; // the first differing byte's address
    qint64 last = 0;  // the last one's
    friend bool operator==(const Difference&, const Difference&) = default;
};
// Bytes missing from the second dump at `at` (or inserted into it), after which the rest of the
// two is the same, moved by `bytes`.
struct Shift {
    qint64 at = 0;
    qint64 bytes = 0;
    bool missing = true; // false: inserted
    friend bool operator==(const Shift&, const Shift&) = default;
};
struct FileDifferences {
    QList<Difference> differences;
    std::optional<Shift> shift; // looked for in files, not in standard input
    QString error;
    qint64 sizeA = 0, sizeB = 0;
    bool ok() const { return error.isEmpty(); }
};
FileDifferences CompareFiles(const QString& pathA, const QString& pathB, qint64 start);

// One range a line, then the shift when there is one (the ranges it explains left out):
//   0x00000600  0x00000800         512  2 bytes differ, from 0x00000607 to 0x0000072d
//   0x00300000: 16 bytes missing; the rest is the same, 16 bytes earlier
QStringList DifferenceLines(const FileDifferences& differences);
// {"differences": [{"start", "end", "bytes", "first", "last"}], "sizes": [A, B],
//  "shift": {"offset", "bytes", "missing"} or null}
QByteArray DifferencesToJson(const FileDifferences& differences);

} // namespace MemoryMap
