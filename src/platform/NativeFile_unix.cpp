#include "NativeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

struct NativeFile::Native {
    int fd = -1;
    bool created = false;
    bool madeNow = false; // this open made the file
    Path path;
    dev_t device = 0;
    ino_t inode = 0;
};

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& name, int error) {
    throw NativeFile::Error("Cannot " + what + " " + name + ": " + std::strerror(error));
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    return "something else";
}

[[noreturn]] void refuseKind(const std::string& name, mode_t mode) {
    throw NativeFile::Error("Cannot write " + name + ": it is " + kindOf(mode) +
                            ", not a regular file");
}

// Without following a link, and without blocking on a pipe that took the name's place since it
// was looked at.
int openNoFollow(const NativeFile::Path& path, int extra) {
    return ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extra, 0666);
}

void syncFolderOf(const NativeFile::Path& path) {
    NativeFile::Path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // some file systems cannot sync a folder; the file itself is synced
        ::close(fd);
    }
}

} // namespace

NativeFile::Path NativeFile::pathFromArgument(const std::string& argument) {
    return Path(argument);
}

std::string NativeFile::displayPath(const Path& path) {
    return path.native();
}

void NativeFile::Release::operator()(Native* native) const {
    delete native;
}

NativeFile::~NativeFile() {
    if (!isOpen())
        return;
    // However the run ended, what it kept goes to the disk.
    if (m_ours)
        ::fsync(m_native->fd);
    ::close(m_native->fd);
    if (m_native->created)
        syncFolderOf(m_native->path);
}

NativeFile NativeFile::open(const Path& path, bool exclusive) {
    std::unique_ptr<Native, Release> native(new Native);
    native->path = path;
    const std::string name = displayPath(path);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
        refuseKind(name, info.st_mode);

    int fd = openNoFollow(path, O_CREAT | O_EXCL);
    native->madeNow = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = openNoFollow(path, O_CREAT);
    if (fd < 0 && errno == ELOOP) {
        // A symbolic link at the name: the link is replaced, its target is never written.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            fail("replace the link", name, errno);
        fd = openNoFollow(path, O_CREAT | O_EXCL);
        native->madeNow = fd >= 0;
    }
    if (fd < 0)
        fail("create", name, errno);
    native->fd = fd;
    const auto giveUp = [&](auto&& thrower) {
        ::close(std::exchange(native->fd, -1));
        thrower();
    };
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        giveUp([&] { fail("read", name, error); });
    }
    if (!S_ISREG(info.st_mode))
        giveUp([&] { refuseKind(name, info.st_mode); });
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            giveUp([&] { throw Error("Cannot write " + name + ": it is in use by another dump"); });
        giveUp([&] { fail("lock", name, error); });
    }
    native->created = info.st_size == 0; // new or empty: its folder entry is synced too
    native->device = info.st_dev;
    native->inode = info.st_ino;
    NativeFile file;
    file.m_native = std::move(native);
    file.m_name = name;
    file.m_size = info.st_size;
    return file;
}

NativeFile NativeFile::standardOutput() {
    std::unique_ptr<Native, Release> native(new Native);
    native->fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const std::string name = "standard output";
    if (native->fd < 0)
        fail("write to", name, errno);
    struct stat info {};
    if (::fstat(native->fd, &info) == 0) {
        native->device = info.st_dev;
        native->inode = info.st_ino;
    }
    NativeFile file;
    file.m_native = std::move(native);
    file.m_name = name;
    file.m_ours = false;
    return file;
}

bool NativeFile::isOpen() const {
    return m_native && m_native->fd >= 0;
}

bool NativeFile::sameFileAs(const NativeFile& other) const {
    return isOpen() && other.isOpen() && m_native->device == other.m_native->device &&
           m_native->inode == other.m_native->inode;
}

std::string NativeFile::read(std::int64_t offset, std::int64_t size) {
    std::string bytes(std::size_t(size), '\0');
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_native->fd, bytes.data() + done, std::size_t(size - done),
                                  off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("read", m_name, errno);
        if (n == 0)
            break;
        done += n;
    }
    bytes.resize(std::size_t(done));
    return bytes;
}

std::int64_t NativeFile::size() const {
    if (!m_ours)
        return 0;
    struct stat info {};
    if (::fstat(m_native->fd, &info) != 0)
        fail("read", m_name, errno);
    return info.st_size;
}

void NativeFile::truncate(std::int64_t size) {
    if (!m_ours)
        return; // what went to the standard output is out of our hands
    if (::ftruncate(m_native->fd, off_t(size)) != 0)
        fail("cut back", m_name, errno);
}

void NativeFile::write(std::int64_t offset, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = m_ours ? ::pwrite(m_native->fd, data + done, size - done,
                                            off_t(offset + std::int64_t(done)))
                                 : ::write(m_native->fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("write", m_name, n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
}

void NativeFile::close() {
    if (!isOpen())
        return;
    const int fd = std::exchange(m_native->fd, -1);
    // A pipe or a terminal cannot be synced (EINVAL); what it carries is not ours to keep.
    const bool synced = !m_ours || ::fsync(fd) == 0 || errno == EINVAL;
    const int syncError = errno;
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    if (m_native->created)
        syncFolderOf(m_native->path);
    if (!synced)
        fail("write to the disk", m_name, syncError);
    if (!closed)
        fail("close", m_name, closeError);
}

void NativeFile::closeRemovingIfMadeEmpty() {
    if (!isOpen() || !m_ours || !m_native->madeNow) {
        close();
        return;
    }
    struct stat info {};
    // Removed while still held, so no other dump can have begun writing it meanwhile.
    if (::fstat(m_native->fd, &info) == 0 && info.st_size == 0)
        ::unlink(m_native->path.c_str());
    ::close(std::exchange(m_native->fd, -1));
}
