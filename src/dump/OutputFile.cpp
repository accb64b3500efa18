#include "OutputFile.h"

#include "DumpError.h"

namespace {

// The system's failures become the run's, with the same words.
template <typename Call> auto guarded(Call&& call) {
    try {
        return call();
    } catch (const NativeFile::Error& error) {
        throw DumpError(QString::fromUtf8(error.what()));
    }
}

} // namespace

OutputFile::OutputFile(NativeFile file)
    : m_file(std::move(file)), m_display(QString::fromUtf8(m_file.displayName())),
      m_size(m_file.sizeWhenOpened()) {}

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

void OutputFile::keepOnly(qint64 size) {
    m_hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    if (m_file.isStandardOutput()) {
        m_size = 0;
        return;
    }
    constexpr qint64 Chunk = 1 << 20;
    for (qint64 at = 0; at < size; at += Chunk)
        m_hash->addData(read(at, qMin(Chunk, size - at)));
    guarded([&] { m_file.truncate(size); });
    m_size = size;
}

void OutputFile::write(const QByteArray& bytes) {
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
    m_size += bytes.size();
}

QByteArray OutputFile::sha256() const {
    return m_hash ? m_hash->result() : QByteArray();
}

void OutputFile::closeRemovingIfMadeEmpty() {
    guarded([&] { m_file.closeRemovingIfMadeEmpty(); });
}

void OutputFile::close() {
    guarded([&] { m_file.close(); });
}
