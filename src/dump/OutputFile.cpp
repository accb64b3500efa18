#include "OutputFile.h"

#include "DumpError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void fail(const QString& what, const QString& path, int error) {
    throw DumpError(QStringLiteral("Cannot %1 %2: %3").arg(what, path, systemError(error)));
}

int lockOrFail(int fd, const QString& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            throw DumpError(
                QStringLiteral("Cannot write %1: another program is using it").arg(path));
        fail(QStringLiteral("lock"), path, error);
    }
    return fd;
}

} // namespace

OutputFile::~OutputFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_size(other.m_size) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_size = other.m_size;
    }
    return *this;
}

OutputFile OutputFile::createReplacing(const QString& path) {
    const QByteArray name = path.toLocal8Bit();
    // Removing the name first means a symbolic link is replaced, not followed.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("replace"), path, errno);
    const int fd =
        ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(QStringLiteral("create"), path, errno);
    return OutputFile(lockOrFail(fd, path), path, 0);
}

OutputFile OutputFile::openForResume(const QString& path, qint64 blockSize) {
    const QByteArray name = path.toLocal8Bit();
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(QStringLiteral("open"), path, errno);
    lockOrFail(fd, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        fail(QStringLiteral("read"), path, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw DumpError(QStringLiteral("Cannot resume %1: not a regular file").arg(path));
    }
    const qint64 whole = info.st_size / blockSize * blockSize;
    if (::ftruncate(fd, whole) != 0 || ::lseek(fd, whole, SEEK_SET) != whole) {
        const int error = errno;
        ::close(fd);
        fail(QStringLiteral("cut back"), path, error);
    }
    return OutputFile(fd, path, whole);
}

void OutputFile::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // A part of the bytes would look like a whole block to a later resume: take it back.
            if (::ftruncate(m_fd, m_size) == 0)
                ::lseek(m_fd, m_size, SEEK_SET);
            fail(QStringLiteral("write"), m_path, error);
        }
        done += n;
    }
    m_size += bytes.size();
}

void OutputFile::close() {
    if (m_fd < 0)
        return;
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        fail(QStringLiteral("close"), m_path, errno);
}
