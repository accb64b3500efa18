#include "MapFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace MemoryMap {

namespace {

constexpr qint64 ChunkSize = 256 * BlockSize;

// Opens a dump for reading, or says in one line why it cannot be mapped.
QString OpenDump(QFile& file) {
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

// The next piece of the file; an error says why reading stopped.
QString ReadChunk(QFile& file, QByteArray& chunk) {
    chunk.resize(ChunkSize);
    qint64 filled = 0;
    while (filled < ChunkSize) {
        const qint64 got = file.read(chunk.data() + filled, ChunkSize - filled);
        if (got < 0)
            return QStringLiteral("%1: cannot be read: %2")
                .arg(file.fileName(), file.errorString());
        if (got == 0)
            break;
        filled += got;
    }
    chunk.resize(filled);
    return {};
}

} // namespace

FileMap MapFile(const QString& path, qint64 start, StructureNamer& namer) {
    FileMap result;
    QFile file(path);
    result.error = OpenDump(file);
    if (!result.ok())
        return result;
    MapBuilder builder(namer);
    QByteArray chunk;
    qint64 offset = 0;
    for (;;) {
        result.error = ReadChunk(file, chunk);
        if (!result.ok())
            return result;
        if (chunk.isEmpty())
            break;
        for (qsizetype at = 0; at < chunk.size(); at += BlockSize)
            builder.addBlock(start + offset + at,
                             QByteArrayView(chunk).sliced(
                                 at, std::min<qsizetype>(BlockSize, chunk.size() - at)));
        offset += chunk.size();
        if (offset > LargestFile) {
            result.error =
                QStringLiteral("%1: is past the %2 a map covers").arg(path, SizeText(LargestFile));
            return result;
        }
    }
    if (offset == 0) {
        result.error = QStringLiteral("%1: is empty").arg(path);
        return result;
    }
    builder.finish();
    result.map = builder.map();
    result.size = offset;
    if (offset % BlockSize != 0)
        result.warning = QStringLiteral("%1: %2 bytes are not whole blocks of %3; the last %4 "
                                        "bytes are mapped as a block of their own")
                             .arg(path)
                             .arg(offset)
                             .arg(BlockSize)
                             .arg(offset % BlockSize);
    return result;
}

FileDifferences CompareFiles(const QString& pathA, const QString& pathB, qint64 start) {
    FileDifferences result;
    QFile a(pathA), b(pathB);
    result.error = OpenDump(a);
    if (result.ok())
        result.error = OpenDump(b);
    if (!result.ok())
        return result;
    auto note = [&](qint64 from, qint64 to, qint64 bytes) {
        if (!result.differences.isEmpty() && result.differences.last().end == from) {
            result.differences.last().end = to;
            result.differences.last().bytes += bytes;
        } else {
            result.differences.append({from, to, bytes});
        }
    };
    QByteArray chunkA, chunkB;
    qint64 offset = 0;
    for (;;) {
        result.error = ReadChunk(a, chunkA);
        if (result.ok())
            result.error = ReadChunk(b, chunkB);
        if (!result.ok())
            return result;
        if (chunkA.isEmpty() && chunkB.isEmpty())
            break;
        const qsizetype longer = std::max(chunkA.size(), chunkB.size());
        for (qsizetype at = 0; at < longer; at += BlockSize) {
            const qsizetype end = std::min<qsizetype>(at + BlockSize, longer);
            qint64 differing = 0;
            for (qsizetype i = at; i < end; ++i)
                if (i >= chunkA.size() || i >= chunkB.size() || chunkA[i] != chunkB[i])
                    ++differing;
            if (differing > 0)
                note(start + offset + at, start + offset + end, differing);
        }
        result.sizeA += chunkA.size();
        result.sizeB += chunkB.size();
        offset += longer;
        if (offset > LargestFile) {
            result.error =
                QStringLiteral("%1: is past the %2 a map covers")
                    .arg(result.sizeA > LargestFile ? pathA : pathB, SizeText(LargestFile));
            return result;
        }
    }
    for (const auto& [size, path] :
         {std::pair{result.sizeA, pathA}, std::pair{result.sizeB, pathB}})
        if (size == 0)
            result.error = QStringLiteral("%1: is empty").arg(path);
    return result;
}

QStringList DifferenceLines(const QList<Difference>& differences) {
    QStringList lines;
    for (const Difference& d : differences)
        lines << QStringLiteral("%1  %2  %3  %4 bytes differ")
                     .arg(AddressText(d.start), AddressText(d.end))
                     .arg(d.end - d.start, 10)
                     .arg(d.bytes);
    return lines;
}

QByteArray DifferencesToJson(const FileDifferences& differences) {
    QJsonArray list;
    for (const Difference& d : differences.differences)
        list.append(QJsonObject{{QStringLiteral("start"), qint64(d.start)},
                                {QStringLiteral("end"), qint64(d.end)},
                                {QStringLiteral("bytes"), qint64(d.bytes)}});
    return QJsonDocument(
               QJsonObject{{QStringLiteral("differences"), list},
                           {QStringLiteral("sizes"),
                            QJsonArray{qint64(differences.sizeA), qint64(differences.sizeB)}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace MemoryMap
