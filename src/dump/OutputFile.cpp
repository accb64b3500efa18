#include "OutputFile.h"

#include "DumpError.h"
#include "MemoryRead.h"

#include <QHashFunctions>

namespace {

constexpr qint64 Block = MemoryRead::BlockSize;
constexpr qint64 Chunk = 1 << 20; // a whole number of blocks

// A fixed seed: the digests are compared only within one run of the program.
quint64 digestOf(QByteArrayView block) {
    return qHash(block, size_t(0x68616c7665726e31ULL));
}

// The system's failures become the run's, with the same words.
template <typename Call> auto guarded(Call&& call) {
    try {
        return call();
    } catch (const NativeFile::Error& error) {
        throw DumpError(QString::fromUtf8(error.what()));
    }
}

} // namespace

qint64 OutputFile::KeptBlocks::size() const {
    return qint64(digests.size()) * Block + tail.size();
}

void OutputFile::KeptBlocks::append(QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        const qint64 part = qMin(Block - tail.size(), bytes.size());
        tail.append(bytes.first(part));
        bytes = bytes.sliced(part);
        if (tail.size() == Block) {
            digests.push_back(digestOf(tail));
            tail.clear();
        }
    }
}

OutputFile::OutputFile(NativeFile file)
    : m_file(std::move(file)), m_display(QString::fromUtf8(m_file.displayName())),
      m_size(m_file.sizeWhenOpened()) {
    if (m_file.isStandardOutput())
        m_hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    else if (m_size == 0)
        m_kept.emplace(); // nothing there to keep or to lose
}

OutputFile OutputFile::open(const Path& path, bool exclusive) {
    return OutputFile(guarded([&] { return NativeFile::open(path, exclusive); }));
}

OutputFile OutputFile::standardOutput() {
    return OutputFile(guarded([] { return NativeFile::standardOutput(); }));
}

QString OutputFile::displayPath(const Path& path) {
    return QString::fromUtf8(NativeFile::displayPath(path));
}

OutputFile::Path OutputFile::pathFromText(const QString& text) {
    // Through UTF-16, which the path turns into the system's own form of a name.
    return Path(text.toStdU16String());
}

QByteArray OutputFile::read(qint64 offset, qint64 size) {
    return QByteArray::fromStdString(guarded([&] { return m_file.read(offset, size); }));
}

// The file's first size bytes into the hash and, when record is given, into it; a file shorter
// than size is taken as the zeros that a cut to size gives it.
void OutputFile::readPrefix(qint64 size, KeptBlocks* record) {
    for (qint64 at = 0; at < size; at += Chunk) {
        QByteArray bytes = read(at, qMin(Chunk, size - at));
        if (bytes.size() < qMin(Chunk, size - at))
            bytes.append(QByteArray(qMin(Chunk, size - at) - bytes.size(), '\0'));
        if (m_hash)
            m_hash->addData(bytes);
        if (record)
            record->append(bytes);
    }
}

void OutputFile::recordAsTheFileHolds(qint64 size) {
    KeptBlocks record;
    readPrefix(size, &record);
    m_kept = std::move(record);
}

// The record of the first size bytes it holds already. A cut inside a whole block keeps that
// block's first bytes: they are read back, once the block is seen to be the one kept.
void OutputFile::cutRecord(qint64 size) {
    const std::size_t whole = std::size_t(size / Block);
    if (whole == m_kept->digests.size()) {
        m_kept->tail.truncate(size % Block);
        return;
    }
    QByteArray partial;
    if (size % Block != 0) {
        partial = read(qint64(whole) * Block, Block);
        if (digestOf(partial) != m_kept->digests[whole])
            otherBytesAt(qint64(whole) * Block);
        partial.truncate(size % Block);
    }
    m_kept->digests.resize(whole);
    m_kept->tail = partial;
}

void OutputFile::keepOnly(qint64 size) {
    m_hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    if (m_file.isStandardOutput()) {
        m_size = 0;
        return;
    }
    if (m_kept && size <= m_kept->size()) {
        cutRecord(size);
        readPrefix(size, nullptr);
    } else {
        recordAsTheFileHolds(size);
    }
    guarded([&] { m_file.truncate(size); });
    m_size = size;
}

void OutputFile::write(const QByteArray& bytes) {
    if (!m_kept && !m_file.isStandardOutput())
        recordAsTheFileHolds(m_size); // written on without a cut: what was there stays
    try {
        m_file.write(m_size, bytes.constData(), std::size_t(bytes.size()));
    } catch (const NativeFile::Error& error) {
        // A part of the bytes would look like a whole block to a later resume: take it back.
        try {
            m_file.truncate(m_size);
        } catch (const NativeFile::Error&) {
        }
        throw DumpError(QString::fromUtf8(error.what()));
    }
    if (m_hash)
        m_hash->addData(bytes);
    if (m_kept)
        m_kept->append(bytes);
    m_size += bytes.size();
}

QByteArray OutputFile::sha256() const {
    return m_hash ? m_hash->result() : QByteArray();
}

void OutputFile::otherBytesAt(qint64 at) const {
    throw FileDiffersError(QStringLiteral("%1 holds other bytes at 0x%2 than the run kept")
                               .arg(m_display, QString::number(at, 16)),
                           at);
}

// The blocks of chunk, read from at, against the record: the first that differs throws. A block
// the file or the record ends inside is left to the comparison of the sizes.
void OutputFile::compareWithKept(qint64 at, const QByteArray& chunk) const {
    for (qint64 offset = 0; offset < chunk.size(); offset += Block) {
        const QByteArrayView block =
            QByteArrayView(chunk).sliced(offset).first(qMin(Block, chunk.size() - offset));
        const std::size_t index = std::size_t((at + offset) / Block);
        if (index < m_kept->digests.size()) {
            if (block.size() == Block && digestOf(block) != m_kept->digests[index])
                otherBytesAt(at + offset);
        } else if (index == m_kept->digests.size()) {
            const qint64 common = qMin(block.size(), m_kept->tail.size());
            if (block.first(common) != QByteArrayView(m_kept->tail).first(common))
                otherBytesAt(at + offset);
        }
    }
}

QByteArray OutputFile::checkedSha256() {
    if (m_file.isStandardOutput())
        return sha256();
    if (!m_kept)
        recordAsTheFileHolds(m_size); // neither cut nor written: kept as it was opened
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 held = 0;
    for (;;) {
        const QByteArray chunk = read(held, Chunk);
        hash.addData(chunk);
        compareWithKept(held, chunk);
        held += chunk.size();
        if (chunk.size() < Chunk)
            break;
    }
    if (held != m_kept->size())
        throw FileDiffersError(QStringLiteral("%1 holds %2 bytes, the run kept %3")
                                   .arg(m_display)
                                   .arg(held)
                                   .arg(m_kept->size()),
                               std::min(held, m_kept->size()));
    return hash.result();
}

void OutputFile::closeRemovingIfMadeEmpty() {
    guarded([&] { m_file.closeRemovingIfMadeEmpty(); });
}

void OutputFile::close() {
    guarded([&] { m_file.close(); });
}
