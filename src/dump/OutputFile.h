#pragma once

#include "NativeFile.h"

#include <filesystem>
#include <memory>
#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

// A file a run writes. Nothing at its name is deleted or cut short until the run owns it: the
// name is opened without following a symbolic link (a link there is replaced by a new file,
// its target never touched), anything that is not a regular file is refused, and the file is
// held exclusively, so a file another dump holds is refused and left as it was. Only then does
// keepOnly() cut it. Every failure throws DumpError naming the file and the system's reason.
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
    // hash.
    void keepOnly(qint64 size);
    void write(const QByteArray& bytes);
    // SHA-256 of the bytes this run kept: the prefix it kept and what it wrote after it.
    QByteArray sha256() const;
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
    explicit OutputFile(NativeFile file);
    NativeFile m_file;
    QString m_display;
    qint64 m_size = 0;
    std::unique_ptr<QCryptographicHash> m_hash;
};
