#pragma once

#include "NativeFile.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>
#include <vector>

// A file a run writes. Nothing at its name is deleted or cut short until the run owns it: the
// name is opened without following a symbolic link (a link there is replaced by a new file,
// its target never touched), anything that is not a regular file is refused, and the file is
// held exclusively, so a file another dump holds is refused and left as it was. Only then does
// keepOnly() cut it. Every failure throws DumpError naming the file and the system's reason.
//
// It remembers what the run kept (a digest for each 512-byte block, not the bytes: a dump may
// be gigabytes), so that checkedSha256() can tell a file that holds what the run kept from one
// a file layer, a disk or another program changed under it.
class OutputFile {
public:
    using Path = std::filesystem::path;

    OutputFile() = default;

    // Opens (or creates) the file for this run without changing what it holds. `exclusive`:
    // held against other dumps while open.
    static OutputFile open(const Path& path, bool exclusive = true);
    // The program's standard output (a pipe, a file, a terminal): written on, never cut.
    static OutputFile standardOutput();

    bool isOpen() const { return m_file.isOpen(); }
    // The same file on disk (the same device and file number), whatever the names say.
    bool sameFileAs(const OutputFile& other) const { return m_file.sameFileAs(other.m_file); }
    // What the file held when it was opened, or holds now.
    qint64 size() const { return m_size; }
    QString displayName() const { return m_display; }
    // size bytes from offset, as the file holds them.
    QByteArray read(qint64 offset, qint64 size);
    // Cuts the file to its first size bytes and goes on writing after them; they count for the
    // hash and are what the run keeps. Bytes the run wrote before are kept as it wrote them; the
    // rest of the prefix (an old file's, for a resume) as the file holds it now.
    void keepOnly(qint64 size);
    // At the end of what the file holds for this run (size()), whatever was read meanwhile.
    void write(const QByteArray& bytes);
    // SHA-256 of the bytes this run kept: the prefix it kept and what it wrote after it. For the
    // standard output, of what was written since it was opened or last cut.
    QByteArray sha256() const;
    // SHA-256 of the file as it is on disk, read back whole (in 1 MiB chunks), once every block
    // of it is seen to be what the run kept. Throws DumpError when it is not, naming the file
    // and the first 512-byte block that differs ("box.bin holds other bytes at 0x200 than the
    // run kept") or both sizes ("box.bin holds 1024 bytes, the run kept 2048"). A file neither
    // cut nor written is kept as it was opened. The standard output cannot be read back: there
    // it is sha256(). Call it while the file is open, after the last write.
    QByteArray checkedSha256();
    // Syncs the file (and the folder entry of a file this run made) to the disk, then closes.
    // Dropping an open OutputFile does the same, as well as it can.
    void close();
    // Closed, and removed when this run made it and wrote nothing into it.
    void closeRemovingIfMadeEmpty();

    // The name of a path as the user should read it.
    static QString displayPath(const Path& path);
    // The path a name typed or chosen in the window stands for.
    static Path pathFromText(const QString& text);

private:
    // What the run kept, block by block.
    struct KeptBlocks {
        std::vector<quint64> digests; // one for each whole block
        QByteArray tail;              // the bytes after them, fewer than a block
        qint64 size() const;
        void append(QByteArrayView bytes);
    };

    explicit OutputFile(NativeFile file);
    void readPrefix(qint64 size, KeptBlocks* record);
    void recordAsTheFileHolds(qint64 size);
    void cutRecord(qint64 size);
    void compareWithKept(qint64 at, const QByteArray& chunk) const;
    [[noreturn]] void otherBytesAt(qint64 at) const;

    NativeFile m_file;
    QString m_display;
    qint64 m_size = 0;
    std::unique_ptr<QCryptographicHash> m_hash;
    std::optional<KeptBlocks> m_kept; // none until the run keeps a part of an old file
};
