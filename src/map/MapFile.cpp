#include "MapFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace MemoryMap {

namespace {

constexpr qint64 ChunkSize = 256 * BlockSize;
// The largest shift looked for between two dumps: a few lost reads.
constexpr qint64 MaxShift = 64 * 1024;
// How often a long map says how far it is.
constexpr qint64 ProgressStep = 64 * ChunkSize;

// Opens a dump for reading, or says in one line why it cannot be mapped.
QString OpenDump(QFile& file, const QString& path) {
    if (path == StandardInput) {
        if (!file.open(stdin, QIODevice::ReadOnly))
            return QStringLiteral("standard input: cannot be read: %1").arg(file.errorString());
        return {};
    }
    file.setFileName(path);
    const QString name = file.fileName();
    const QFileInfo info(name);
    if (!info.exists())
        return QStringLiteral("%1: no such file").arg(name);
    if (info.isDir())
        return QStringLiteral("%1: is a folder, not a dump").arg(name);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: cannot be read: %2").arg(name, file.errorString());
    if (!file.isSequential()) {
        if (file.size() == 0)
            return QStringLiteral("%1: is empty").arg(name);
        if (file.size() > LargestFile)
            return QStringLiteral("%1: %2 is past the %3 a map covers")
                .arg(name, SizeText(file.size()), SizeText(LargestFile));
    }
    return {};
}

QString ShownName(const QString& path) {
    return path == StandardInput ? QStringLiteral("standard input") : path;
}

// The next piece of the file; an error says why reading stopped.
QString ReadChunk(QFile& file, const QString& path, QByteArray& chunk) {
    chunk.resize(ChunkSize);
    qint64 filled = 0;
    while (filled < ChunkSize) {
        const qint64 got = file.read(chunk.data() + filled, ChunkSize - filled);
        if (got < 0)
            return QStringLiteral("%1: cannot be read: %2")
                .arg(ShownName(path), file.errorString());
        if (got == 0)
            break;
        filled += got;
    }
    chunk.resize(filled);
    return {};
}

} // namespace

namespace {

void AddChunk(MapBuilder& builder, qint64 address, QByteArrayView chunk) {
    for (qsizetype at = 0; at < chunk.size(); at += BlockSize)
        builder.addBlock(address + at,
                         chunk.sliced(at, std::min<qsizetype>(BlockSize, chunk.size() - at)));
}

// The file's bytes into the builder and the digest; its size, or an error.
QString ReadInto(QFile& file, const QString& path, qint64 start, MapBuilder& builder,
                 const MapProgress& progress, FileMap& result) {
    QCryptographicHash digest(QCryptographicHash::Sha256);
    const qint64 total = file.isSequential() ? -1 : file.size();
    if (total > 0)
        builder.expectEnd(start + total);
    QByteArray chunk;
    qint64 offset = 0;
    for (;;) {
        if (const QString error = ReadChunk(file, path, chunk); !error.isEmpty())
            return error;
        if (chunk.isEmpty())
            break;
        digest.addData(chunk);
        AddChunk(builder, start + offset, chunk);
        offset += chunk.size();
        if (offset > LargestFile)
            return QStringLiteral("%1: is past the %2 a map covers")
                .arg(ShownName(path), SizeText(LargestFile));
        if (progress && offset % ProgressStep == 0)
            progress(offset, total);
    }
    result.size = offset;
    result.sha256 = digest.result().toHex();
    return {};
}

} // namespace

FileMap MapFile(const QString& path, qint64 start, StructureNamer& namer,
                const MapProgress& progress) {
    FileMap result;
    QFile file;
    result.error = OpenDump(file, path);
    if (!result.ok())
        return result;
    MapBuilder builder(namer);
    result.error = ReadInto(file, path, start, builder, progress, result);
    if (!result.ok())
        return result;
    if (result.size == 0) {
        result.error = QStringLiteral("%1: is empty").arg(ShownName(path));
        return result;
    }
    builder.finish();
    result.map = builder.map();
    if (const qint64 partial = result.size % BlockSize; partial != 0)
        result.note = QStringLiteral("note: %1: %2 bytes are not whole blocks of %3; the last %4 "
                                     "bytes are mapped as a block of their own")
                          .arg(ShownName(path))
                          .arg(result.size)
                          .arg(BlockSize)
                          .arg(partial);
    return result;
}

namespace {

// Adds the differing bytes of one block, [from, to) of the file, to the ranges.
void NoteBlock(QList<Difference>& differences, qint64 from, qint64 to, qint64 first, qint64 last,
               qint64 bytes) {
    if (!differences.isEmpty() && differences.last().end == from) {
        Difference& d = differences.last();
        d.end = to;
        d.bytes += bytes;
        d.last = last;
    } else {
        differences.append({from, to, bytes, first, last});
    }
}

void CompareChunks(QList<Difference>& differences, qint64 address, const QByteArray& a,
                   const QByteArray& b) {
    const qsizetype longer = std::max(a.size(), b.size());
    for (qsizetype at = 0; at < longer; at += BlockSize) {
        const qsizetype end = std::min<qsizetype>(at + BlockSize, longer);
        qint64 differing = 0, first = -1, last = -1;
        for (qsizetype i = at; i < end; ++i)
            if (i >= a.size() || i >= b.size() || a[i] != b[i]) {
                ++differing;
                if (first < 0)
                    first = i;
                last = i;
            }
        if (differing > 0)
            NoteBlock(differences, address + at, address + end, address + first, address + last,
                      differing);
    }
}

// True when a's bytes from `fromA` and b's from `fromB` are the same to the end of both.
bool SameToTheEnd(QFile& a, qint64 fromA, QFile& b, qint64 fromB) {
    if (a.size() - fromA != b.size() - fromB || !a.seek(fromA) || !b.seek(fromB))
        return false;
    for (;;) {
        const QByteArray pieceA = a.read(ChunkSize), pieceB = b.read(ChunkSize);
        if (pieceA != pieceB)
            return false;
        if (pieceA.isEmpty())
            return true;
    }
}

// Where the dumps first differ, bytes missing from one (a lost read, a cut) make all that
// follows differ. The shift that makes the rest the same, if a small one does.
std::optional<Shift> FindShift(QFile& a, QFile& b, qint64 firstDifference, qint64 start) {
    const qint64 at = firstDifference - start;
    const qint64 sizeGap = a.size() - b.size();
    if (sizeGap == 0 || std::abs(sizeGap) > MaxShift)
        return std::nullopt;
    // a lost nothing where b has `sizeGap` bytes missing, or b has them inserted.
    const bool missing = sizeGap > 0;
    const qint64 fromA = missing ? at + sizeGap : at;
    const qint64 fromB = missing ? at : at - sizeGap;
    // Bytes added at the end are no shift: nothing after them moved.
    if (fromA >= a.size() || !SameToTheEnd(a, fromA, b, fromB))
        return std::nullopt;
    return Shift{firstDifference, std::abs(sizeGap), missing};
}

} // namespace

FileDifferences CompareFiles(const QString& pathA, const QString& pathB, qint64 start) {
    FileDifferences result;
    if (pathA == StandardInput && pathB == StandardInput) {
        result.error = QStringLiteral("standard input can be one of the two dumps, not both");
        return result;
    }
    QFile a, b;
    result.error = OpenDump(a, pathA);
    if (result.ok())
        result.error = OpenDump(b, pathB);
    if (!result.ok())
        return result;
    QByteArray chunkA, chunkB;
    qint64 offset = 0;
    for (;;) {
        result.error = ReadChunk(a, pathA, chunkA);
        if (result.ok())
            result.error = ReadChunk(b, pathB, chunkB);
        if (!result.ok())
            return result;
        if (chunkA.isEmpty() && chunkB.isEmpty())
            break;
        CompareChunks(result.differences, start + offset, chunkA, chunkB);
        result.sizeA += chunkA.size();
        result.sizeB += chunkB.size();
        offset += std::max(chunkA.size(), chunkB.size());
        if (offset > LargestFile) {
            result.error = QStringLiteral("%1: is past the %2 a map covers")
                               .arg(ShownName(result.sizeA > LargestFile ? pathA : pathB),
                                    SizeText(LargestFile));
            return result;
        }
    }
    for (const auto& [size, path] :
         {std::pair{result.sizeA, pathA}, std::pair{result.sizeB, pathB}})
        if (size == 0)
            result.error = QStringLiteral("%1: is empty").arg(ShownName(path));
    // A shift may follow a few changed bytes: each of the first ranges may be where it starts.
    if (result.ok() && !a.isSequential() && !b.isSequential())
        for (const Difference& d :
             result.differences.first(std::min<qsizetype>(8, result.differences.size())))
            if ((result.shift = FindShift(a, b, d.first, start)))
                break;
    return result;
}

QStringList DifferenceLines(const FileDifferences& result) {
    QStringList lines;
    for (const Difference& d : result.differences) {
        // Past a shift, the blocks differ only because the bytes moved: it says it all.
        if (result.shift && d.end > result.shift->at)
            break;
        lines << QStringLiteral("%1  %2  %3  %4 bytes differ, from %5 to %6")
                     .arg(AddressText(d.start), AddressText(d.end))
                     .arg(d.end - d.start, 10)
                     .arg(d.bytes)
                     .arg(AddressText(d.first), AddressText(d.last + 1));
    }
    if (const auto& shift = result.shift)
        lines << QStringLiteral("%1: %2 bytes %3; the rest is the same, %2 bytes %4")
                     .arg(AddressText(shift->at))
                     .arg(shift->bytes)
                     .arg(shift->missing ? QStringLiteral("missing") : QStringLiteral("inserted"),
                          shift->missing ? QStringLiteral("earlier") : QStringLiteral("later"));
    return lines;
}

QByteArray DifferencesToJson(const FileDifferences& differences) {
    QJsonArray list;
    for (const Difference& d : differences.differences)
        list.append(QJsonObject{{QStringLiteral("start"), qint64(d.start)},
                                {QStringLiteral("end"), qint64(d.end)},
                                {QStringLiteral("bytes"), qint64(d.bytes)},
                                {QStringLiteral("first"), qint64(d.first)},
                                {QStringLiteral("last"), qint64(d.last)}});
    QJsonObject json{
        {QStringLiteral("differences"), list},
        {QStringLiteral("sizes"), QJsonArray{qint64(differences.sizeA), qint64(differences.sizeB)}},
        {QStringLiteral("shift"), QJsonValue::Null}};
    if (const auto& shift = differences.shift)
        json.insert(QStringLiteral("shift"),
                    QJsonObject{{QStringLiteral("offset"), qint64(shift->at)},
                                {QStringLiteral("bytes"), qint64(shift->bytes)},
                                {QStringLiteral("missing"), shift->missing}});
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

} // namespace MemoryMap
