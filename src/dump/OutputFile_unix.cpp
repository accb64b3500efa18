#include "OutputFile.h"

#include "DumpError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <QFile>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

struct OutputFile::Native {
    int fd = -1;
    bool created = false;
    Path path;
    dev_t device = 0;
    ino_t inode = 0;
    bool ours = true; // a file of our own, not the standard output
};

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void fail(const QString& what, const QString& path, int error) {
    throw DumpError(QStringLiteral("Cannot %1 %2: %3").arg(what, path, systemError(error)));
}

QString kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

[[noreturn]] void refuseKind(const QString& path, mode_t mode) {
    throw DumpError(
        QStringLiteral("Cannot write %1: it is %2, not a regular file").arg(path, kindOf(mode)));
}

void closeQuietly(int fd) {
    if (fd >= 0)
        ::close(fd);
}

// A file name is opened without following a link and without the risk of blocking on a pipe
// that took its place since it was looked at.
int openNoFollow(const OutputFile::Path& path, int extra) {
    return ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extra, 0666);
}

void syncFolderOf(const OutputFile::Path& path) {
    OutputFile::Path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // some file systems cannot sync a folder; the file itself is synced
        ::close(fd);
    }
}

} // namespace

QString OutputFile::displayPath(const Path& path) {
    return QString::fromLocal8Bit(path.native().c_str());
}

OutputFile::Path OutputFile::pathFromText(const QString& text) {
    return Path(QFile::encodeName(text).toStdString());
}

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() {
    if (m_native && m_native->fd >= 0) {
        // However the run ended, what it kept goes to the disk.
        ::fsync(m_native->fd);
        ::close(m_native->fd);
        if (m_native->created)
            syncFolderOf(m_native->path);
    }
}

OutputFile::OutputFile(OutputFile&& other) noexcept = default;

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        OutputFile old(std::move(*this));
        m_native = std::move(other.m_native);
        m_display = std::move(other.m_display);
        m_size = other.m_size;
        m_hash = std::move(other.m_hash);
    }
    return *this;
}

OutputFile OutputFile::open(const Path& path, bool exclusive) {
    const QString name = displayPath(path);
    auto native = std::make_unique<Native>();
    native->path = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
        refuseKind(name, info.st_mode);

    int fd = openNoFollow(path, O_CREAT);
    if (fd < 0 && errno == ELOOP) {
        // A symbolic link at the name: the link is replaced, its target is never written.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            fail(QStringLiteral("replace the link"), name, errno);
        fd = openNoFollow(path, O_CREAT | O_EXCL);
        native->created = true;
    } else if (fd >= 0 && ::lstat(path.c_str(), &info) == 0 && info.st_size == 0) {
        native->created = true; // new or empty: its folder entry is synced too
    }
    if (fd < 0)
        fail(QStringLiteral("create"), name, errno);
    native->fd = fd;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        closeQuietly(std::exchange(native->fd, -1));
        fail(QStringLiteral("read"), name, error);
    }
    if (!S_ISREG(info.st_mode)) {
        closeQuietly(std::exchange(native->fd, -1));
        refuseKind(name, info.st_mode);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        closeQuietly(std::exchange(native->fd, -1));
        if (error == EWOULDBLOCK)
            throw DumpError(
                QStringLiteral("Cannot write %1: it is in use by another dump").arg(name));
        fail(QStringLiteral("lock"), name, error);
    }
    native->device = info.st_dev;
    native->inode = info.st_ino;

    OutputFile file;
    file.m_native = std::move(native);
    file.m_display = name;
    file.m_size = info.st_size;
    return file;
}

OutputFile OutputFile::standardOutput() {
    auto native = std::make_unique<Native>();
    native->fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    native->ours = false;
    if (native->fd < 0)
        fail(QStringLiteral("write to"), QStringLiteral("standard output"), errno);
    struct stat info {};
    if (::fstat(native->fd, &info) == 0) {
        native->device = info.st_dev;
        native->inode = info.st_ino;
    }
    OutputFile file;
    file.m_native = std::move(native);
    file.m_display = QStringLiteral("standard output");
    return file;
}

bool OutputFile::isOpen() const {
    return m_native && m_native->fd >= 0;
}

bool OutputFile::sameFileAs(const OutputFile& other) const {
    return isOpen() && other.isOpen() && m_native->device == other.m_native->device &&
           m_native->inode == other.m_native->inode;
}

QByteArray OutputFile::read(qint64 offset, qint64 size) {
    QByteArray bytes(size, '\0');
    qint64 done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(m_native->fd, bytes.data() + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(QStringLiteral("read"), m_display, errno);
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

void OutputFile::keepOnly(qint64 size) {
    m_hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    if (!m_native->ours)
        return; // what went to the standard output is gone from our hands
    constexpr qint64 Chunk = 1 << 20;
    for (qint64 at = 0; at < size; at += Chunk)
        m_hash->addData(read(at, qMin(Chunk, size - at)));
    if (::ftruncate(m_native->fd, off_t(size)) != 0 ||
        ::lseek(m_native->fd, off_t(size), SEEK_SET) != off_t(size))
        fail(QStringLiteral("cut back"), m_display, errno);
    m_size = size;
}

void OutputFile::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(m_native->fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // A part of the bytes would look like a whole block to a later resume: take it back.
            if (m_native->ours && ::ftruncate(m_native->fd, off_t(m_size)) == 0)
                ::lseek(m_native->fd, off_t(m_size), SEEK_SET);
            fail(QStringLiteral("write"), m_display, error);
        }
        done += n;
    }
    if (m_hash)
        m_hash->addData(bytes);
    m_size += bytes.size();
}

QByteArray OutputFile::sha256() const {
    return m_hash ? m_hash->result() : QByteArray();
}

void OutputFile::close() {
    if (!isOpen())
        return;
    const int fd = std::exchange(m_native->fd, -1);
    // A pipe or a terminal cannot be synced (EINVAL); what it carries is not ours to keep.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL || !m_native->ours;
    const int syncError = errno;
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    if (m_native->created)
        syncFolderOf(m_native->path);
    if (!synced)
        fail(QStringLiteral("write to the disk"), m_display, syncError);
    if (!closed)
        fail(QStringLiteral("close"), m_display, closeError);
}
