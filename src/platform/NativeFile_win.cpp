#include "NativeFile.h"

#include "WindowsText.h"

#include <algorithm>
#include <utility>
#include <windows.h>

struct NativeFile::Native {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;
    bool madeNow = false; // this open made the file
    DWORD volume = 0;
    DWORD indexHigh = 0, indexLow = 0;
};

namespace {

using WindowsText::Utf8;

// The system's own words for an error.
std::string systemError(DWORD error) {
    return WindowsText::SystemErrorText(error);
}

[[noreturn]] void fail(const std::string& what, const std::string& name, DWORD error) {
    throw NativeFile::Error("Cannot " + what + " " + name + ": " + systemError(error));
}

} // namespace

NativeFile::Path NativeFile::pathFromArgument(const std::string& argument) {
    // Built from UTF-16: a path made from 8-bit text would read it in the C library's locale.
    return Path(WindowsText::Wide(argument));
}

std::string NativeFile::displayPath(const Path& path) {
    return Utf8(path.native());
}

void NativeFile::Release::operator()(Native* native) const {
    delete native;
}

NativeFile::~NativeFile() {
    if (!isOpen())
        return;
    if (m_ours)
        FlushFileBuffers(m_native->handle); // however the run ended, what it kept goes to disk
    CloseHandle(m_native->handle);
}

NativeFile NativeFile::open(const Path& path, bool exclusive) {
    std::unique_ptr<Native, Release> native(new Native);
    const std::string name = displayPath(path);
    const std::wstring wide = path.native();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A link at the name: the link is replaced, its target is never written.
            const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY)
                                     ? RemoveDirectoryW(wide.c_str())
                                     : DeleteFileW(wide.c_str());
            if (!removed)
                fail("replace the link", name, GetLastError());
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            throw Error("Cannot write " + name + ": it is a folder, not a regular file");
        }
    }
    // Not shared while the run holds it: that is what keeps a second dump out. Binary: a
    // Windows handle has no text mode, so CR LF and 0x1A stay as they are.
    const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            throw Error("Cannot write " + name + ": it is in use by another dump");
        fail("create", name, error);
    }
    native->handle = handle;
    native->madeNow = GetLastError() != ERROR_ALREADY_EXISTS;
    native->path = wide;
    const auto giveUp = [&](auto&& thrower) {
        CloseHandle(std::exchange(native->handle, INVALID_HANDLE_VALUE));
        thrower();
    };
    if (GetFileType(handle) != FILE_TYPE_DISK) // NUL, CON, COM1, a pipe
        giveUp(
            [&] { throw Error("Cannot write " + name + ": it is a device, not a regular file"); });
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    if (!GetFileInformationByHandle(handle, &info) || !GetFileSizeEx(handle, &size)) {
        const DWORD error = GetLastError();
        giveUp([&] { fail("read", name, error); });
    }
    native->volume = info.dwVolumeSerialNumber;
    native->indexHigh = info.nFileIndexHigh;
    native->indexLow = info.nFileIndexLow;
    NativeFile file;
    file.m_native = std::move(native);
    file.m_name = name;
    file.m_size = size.QuadPart;
    return file;
}

NativeFile NativeFile::standardOutput() {
    std::unique_ptr<Native, Release> native(new Native);
    const std::string name = "standard output";
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                         &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        fail("write to", name, GetLastError());
    native->handle = copy;
    NativeFile file;
    file.m_native = std::move(native);
    file.m_name = name;
    file.m_ours = false;
    return file;
}

bool NativeFile::isOpen() const {
    return m_native && m_native->handle != INVALID_HANDLE_VALUE;
}

bool NativeFile::sameFileAs(const NativeFile& other) const {
    return isOpen() && other.isOpen() && m_ours && other.m_ours &&
           m_native->volume == other.m_native->volume &&
           m_native->indexHigh == other.m_native->indexHigh &&
           m_native->indexLow == other.m_native->indexLow;
}

std::int64_t NativeFile::size() const {
    if (!m_ours)
        return 0;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_native->handle, &size))
        fail("read", m_name, GetLastError());
    return size.QuadPart;
}

namespace {

OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED where{};
    where.Offset = DWORD(std::uint64_t(offset) & 0xFFFFFFFFu);
    where.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
    return where;
}

} // namespace

// At an offset on a synchronous handle, ReadFile also moves the file pointer: nothing here
// depends on the pointer.
std::string NativeFile::read(std::int64_t offset, std::int64_t size) {
    std::string bytes(std::size_t(size), '\0');
    std::int64_t done = 0;
    while (done < size) {
        OVERLAPPED where = at(offset + done);
        DWORD got = 0;
        const DWORD part = DWORD(std::min<std::int64_t>(size - done, 1 << 20));
        if (!ReadFile(m_native->handle, bytes.data() + done, part, &got, &where)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF)
                break;
            fail("read", m_name, error);
        }
        if (got == 0)
            break;
        done += got;
    }
    bytes.resize(std::size_t(done));
    return bytes;
}

void NativeFile::truncate(std::int64_t size) {
    if (!m_ours)
        return; // what went to the standard output is out of our hands
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(m_native->handle, FileEndOfFileInfo, &end, sizeof end))
        fail("cut back", m_name, GetLastError());
}

void NativeFile::write(std::int64_t offset, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        DWORD wrote = 0;
        const DWORD part = DWORD(std::min<std::size_t>(size - done, 1u << 20));
        // A console or a pipe takes no offset: the standard output is written in order.
        OVERLAPPED where = at(offset + std::int64_t(done));
        if (!WriteFile(m_native->handle, data + done, part, &wrote, m_ours ? &where : nullptr))
            fail("write", m_name, GetLastError());
        if (wrote == 0)
            fail("write", m_name, ERROR_DISK_FULL);
        done += wrote;
    }
}

void NativeFile::close() {
    if (!isOpen())
        return;
    const HANDLE handle = std::exchange(m_native->handle, INVALID_HANDLE_VALUE);
    const bool synced = !m_ours || FlushFileBuffers(handle);
    const DWORD syncError = GetLastError();
    const bool closed = CloseHandle(handle);
    const DWORD closeError = GetLastError();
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
    LARGE_INTEGER size{};
    const bool empty = GetFileSizeEx(m_native->handle, &size) && size.QuadPart == 0;
    CloseHandle(std::exchange(m_native->handle, INVALID_HANDLE_VALUE));
    if (empty)
        DeleteFileW(m_native->path.c_str());
}
