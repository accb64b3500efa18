#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

// A file of the operating system, held for one run: opened without following a link at its
// name and without deleting anything, refused when it is not a regular file, and, when
// exclusive, held so that no other dump opens it meanwhile. Nothing changes what it holds but
// truncate() and write(), and no call depends on a position left by another: every read and
// write names its offset (a read on Windows moves the handle's file pointer, so a write at "the
// pointer" would land where the last read ended). Every failure throws NativeFile::Error with a
// message that names the file and keeps the system's own words. One file per platform
// implements it; none uses Qt.
class NativeFile {
public:
    using Path = std::filesystem::path;
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    NativeFile();
    ~NativeFile(); // syncs and closes, if close() was not called
    NativeFile(NativeFile&& other) noexcept;
    NativeFile& operator=(NativeFile&& other) noexcept;
    NativeFile(const NativeFile&) = delete;
    NativeFile& operator=(const NativeFile&) = delete;

    static NativeFile open(const Path& path, bool exclusive);
    // The program's standard output: written on, never cut, never synced.
    static NativeFile standardOutput();

    bool isOpen() const;
    bool isStandardOutput() const;
    // The same file on disk, whatever the names say (a folder that ignores case, a link).
    bool sameFileAs(const NativeFile& other) const;
    // What the file held when it was opened.
    std::int64_t sizeWhenOpened() const;
    // What the file holds now; 0 for the standard output.
    std::int64_t size() const;
    // size bytes from offset; fewer where the file ends before.
    std::string read(std::int64_t offset, std::int64_t size);
    // Sets the file's size to size bytes, and nothing else. The standard output is left alone.
    void truncate(std::int64_t size);
    // All of it at offset, or Error. The standard output (a pipe, a terminal) cannot be
    // positioned: it takes the bytes in the order they come, and offset is not used.
    void write(std::int64_t offset, const char* data, std::size_t size);
    // All of it after what the file holds now: for a caller that writes a file once.
    void write(const char* data, std::size_t size);
    // To the disk (with the folder entry of a file this run made), then closed.
    void close();
    // Closed, and removed again when this run made it and nothing was written: a run that
    // keeps nothing leaves no file. A file that was there before is closed as it is.
    void closeRemovingIfMadeEmpty();

    // The path a command-line argument names (CommandLine::Arguments): its bytes as they are on
    // Linux; on Windows its UTF-8 read into the UTF-16 that the system's calls take.
    static Path pathFromArgument(const std::string& argument);
    // A path as a user reads it, in UTF-8.
    static std::string displayPath(const Path& path);
    std::string displayName() const;

private:
    struct Native; // the system's handle of the file and what identifies it on disk
    struct Release {
        void operator()(Native* native) const; // in the file of each platform
    };
    std::unique_ptr<Native, Release> m_native;
    std::string m_name;
    std::int64_t m_size = 0;
    bool m_ours = true; // not the standard output
};
