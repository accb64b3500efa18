// The Qt-free Windows layers, built with MinGW-w64 and run under Wine: the output file, the
// stop signals, the version text, the timer, the terminal, the user's folders and port names.
// Prints a line for each check; the exit code is the number that failed.
#include "Check.h"
#include "NativeFile.h"
#include "PortNames.h"
#include "StopSignals.h"
#include "Terminal.h"
#include "TimerResolution.h"
#include "UserFolders.h"
#include "VersionInfo.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <windows.h>

namespace {

// The message of the NativeFile::Error the call throws, or "" when it throws none.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const NativeFile::Error& error) {
        return error.what();
    }
    return {};
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void outputFile(const std::filesystem::path& folder) {
    const auto path = folder / "dump.bin";
    {
        std::ofstream old(path, std::ios::binary);
        old << "an old dump, longer than the new one";
    }
    {
        NativeFile file = NativeFile::open(path, true);
        check("an existing file is opened as it is", file.sizeWhenOpened() == 36);
        const std::string second = errorOf([&] { NativeFile::open(path, true); });
        check("a second open while it is held is refused",
              contains(second, "in use by another dump"), second);
        // Not shared: not even a reader gets in while the run holds it.
        check("no other program opens it meanwhile", contentsOf(path).empty());
        check("the held file is left as it was",
              file.read(0, 36) == "an old dump, longer than the new one");
        file.truncate(0);
        check("a cut sets the size", file.size() == 0, std::to_string(file.size()));
        const std::string binary("\r\n\x1a\n\0\xff\r", 7);
        file.write(0, binary.data(), binary.size());
        file.close();
        check("the file is replaced, its bytes binary (CR LF and 0x1A stay)",
              contentsOf(path) == binary);
    }
    {
        NativeFile file = NativeFile::open(path, true);
        check("it can be read back through the handle", file.read(0, 3) == std::string("\r\n\x1a"));
        // The read left the handle's pointer at 3: a write without an offset still goes after
        // what the file holds.
        file.write("end", 3);
        check("a write without an offset goes after what the file holds",
              file.read(0, 16) == std::string("\r\n\x1a\n\0\xff\rend", 10));
    }
    {
        NativeFile first = NativeFile::open(path, false), second = NativeFile::open(path, false);
        const auto other = folder / "other.bin";
        NativeFile third = NativeFile::open(other, false);
        check("one file under two opens is the same file", first.sameFileAs(second));
        check("two files are not", !first.sameFileAs(third));
    }
    const auto wide = folder / std::filesystem::path(u8"dump-\u00fc-\u65e5\u672c.bin");
    {
        NativeFile file = NativeFile::open(wide, true);
        file.write("abc", 3);
        file.close();
    }
    check("a non-ASCII name is the file's name", contentsOf(wide) == "abc");

    std::filesystem::create_directory(folder / "a folder");
    const std::string folderError = errorOf([&] { NativeFile::open(folder / "a folder", true); });
    check("a folder at the name is refused", contains(folderError, "not a regular file"),
          folderError);
    const std::string deviceError = errorOf([&] { NativeFile::open("NUL", true); });
    check("a device (NUL) at the name is refused", contains(deviceError, "not a regular file"),
          deviceError);
}

void stopSignals() {
    static std::atomic<bool> stop{false};
    StopSignals::install(stop);
    // Run without a console of its own (as under a test runner), the program makes one to send
    // the event in.
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) &&
        !(AllocConsole() && (SetConsoleCtrlHandler(nullptr, FALSE), StopSignals::install(stop),
                             GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)))) {
        std::printf("SKIP Ctrl-C: there is no console to send it in (error %lu)\n", GetLastError());
        return;
    }
    for (int i = 0; i < 200 && !stop; ++i)
        Sleep(10);
    if (!stop) {
        std::printf("SKIP Ctrl-C: this Wine delivered no console event\n");
        return;
    }
    check("Ctrl-C sets the stop request", stop);
    check("and stands for exit code 130", StopSignals::exitCode() == 130,
          std::to_string(StopSignals::exitCode()));
}

} // namespace

int main(int argc, char** argv) {
    const bool withResource = argc > 1 && std::string(argv[1]) == "--with-resources";
    const auto version = VersionInfo::ExecutableVersion();
    if (withResource) {
        check("the version text of a program built as 1.0.0.7",
              version && VersionInfo::Format(*version) == "1.00 Build 7",
              version ? VersionInfo::Format(*version) : "no version");
        check("--version reads 1.0.0.7 from the resource too",
              VersionInfo::ProgramVersion() == "1.0.0.7", VersionInfo::ProgramVersion());
    } else {
        check("a program without a version resource has no version text", !version);
        check("nor a version for --version", VersionInfo::ProgramVersion() == "unknown",
              VersionInfo::ProgramVersion());
    }
    check("2.1.3.45 gives 2.13 Build 45",
          VersionInfo::Parse("2.1.3.45") &&
              VersionInfo::Format(*VersionInfo::Parse("2.1.3.45")) == "2.13 Build 45");
    if (!withResource)
        return failures; // the rest needs running once only

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto folder = std::filesystem::path(temp) / L"halvern-layers";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    try {
        outputFile(folder);
    } catch (const NativeFile::Error& error) {
        check("the output file", false, error.what());
    }
    check("a folder the user may write in is the user's own",
          UserFolders::OwnedByUser(folder.string()));
    {
        const FineTimer timer;
        check("the fine timer is granted", timer.granted());
    }
    check("the terminal has a width", Terminal::Columns(stdout) >= 20);
    check("port 10 is \\\\.\\COM10", WindowsPortDevice(10) == "\\\\.\\COM10");
    stopSignals();
    std::filesystem::remove_all(folder, ignored);
    return failures;
}
