#pragma once

#include <QByteArray>
#include <QString>

// A file the run writes: replaced, never through a symbolic link that was there, and held with
// an exclusive advisory lock while open. Every failure throws DumpError naming the file and the
// system's reason.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;

    // Removes whatever has the name and creates the file new and empty.
    static OutputFile createReplacing(const QString& path);
    // Opens an existing file to go on writing it, cut back to whole units of blockSize; a
    // missing file is created.
    static OutputFile openForResume(const QString& path, qint64 blockSize);

    bool isOpen() const { return m_fd >= 0; }
    qint64 size() const { return m_size; }
    QString path() const { return m_path; }
    void write(const QByteArray& bytes);
    void close();

private:
    OutputFile(int fd, QString path, qint64 size)
        : m_fd(fd), m_path(std::move(path)), m_size(size) {}
    int m_fd = -1;
    QString m_path;
    qint64 m_size = 0;
};
