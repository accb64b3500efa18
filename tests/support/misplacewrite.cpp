// A file layer that writes one block to the wrong place, loaded into a program with LD_PRELOAD:
// the Nth positioned write (pwrite) of a file whose path ends with HALVERN_MISPLACE_FILE lands
// one 512-byte block after the offset it was given, and says so on standard error. Every other
// write goes where it was meant. N is HALVERN_MISPLACE_WRITE, counted from 1.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr off_t Block = 512;

using PositionedWrite = ssize_t (*)(int, const void*, size_t, off_t);

std::atomic<long> writesToTheFile{0};

bool namesTheFile(int fd) {
    const char* name = getenv("HALVERN_MISPLACE_FILE");
    if (!name || !*name)
        return false;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length < 0)
        return false;
    path[length] = '\0';
    const size_t nameLength = strlen(name);
    return std::size_t(length) >= nameLength && std::strcmp(path + length - nameLength, name) == 0;
}

off_t whereTo(int fd, off_t offset) {
    const char* nth = std::getenv("HALVERN_MISPLACE_WRITE");
    if (!nth || !namesTheFile(fd))
        return offset;
    if (writesToTheFile.fetch_add(1) + 1 != std::atol(nth))
        return offset;
    std::fprintf(stderr, "misplacewrite: write %s of the file, meant for 0x%llx, goes to 0x%llx\n",
                 nth, static_cast<unsigned long long>(offset),
                 static_cast<unsigned long long>(offset + Block));
    return offset + Block;
}

ssize_t forward(const char* symbol, int fd, const void* data, size_t size, off_t offset) {
    const auto next = reinterpret_cast<PositionedWrite>(dlsym(RTLD_NEXT, symbol));
    return next(fd, data, size, whereTo(fd, offset));
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    return forward("pwrite", fd, data, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    return forward("pwrite64", fd, data, size, offset);
}
