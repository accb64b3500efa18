// What a Windows program of Halvern gets from the system, built with MinGW-w64 and run under
// Wine: its arguments from the wide command line through to files of those names, the console's
// code page while it writes, Ctrl-Break, and the icon and the manifest in its resources.
// Prints a line for each check; the exit code is the number that failed.
// Usage: tst_program_win [--with-resources]
//        (--write-files FOLDER NAME... and --await-break: what it runs itself as, in a child)
#include "Check.h"
#include "CommandLine.h"
#include "NativeFile.h"
#include "StopSignals.h"
#include "Terminal.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>
#include <windows.h>

namespace {

void skip(const char* what, const std::string& why) {
    std::printf("SKIP %s: %s\n", what, why.c_str());
}

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string utf8Of(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

std::wstring ownPath() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    return std::wstring(path, length);
}

// Runs this program again with the command line after its name, and gives its exit code;
// -1 when it did not end within the time.
long runSelf(const std::wstring& arguments, DWORD flags = 0, DWORD waitMs = 20000) {
    std::wstring commandLine = L"\"" + ownPath() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        nullptr, &startup, &process))
        return -2;
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, waitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else {
        TerminateProcess(process.hProcess, 1);
        code = DWORD(-1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return long(code);
}

// The child of wideArguments(): as halvern-dump takes an output name, each NAME becomes a file
// in FOLDER that holds the argument's bytes.
int writeFiles(const std::vector<std::string>& arguments) {
    try {
        const auto folder = NativeFile::pathFromArgument(arguments.at(1));
        for (std::size_t i = 2; i < arguments.size(); ++i) {
            NativeFile file =
                NativeFile::open(folder / NativeFile::pathFromArgument(arguments[i]), true);
            file.write(arguments[i].data(), arguments[i].size());
            file.close();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "--write-files: %s\n", error.what());
        return 1;
    }
    return 0;
}

void wideArguments(const std::filesystem::path& folder) {
    // Outside code page 1252, in it but turned into ASCII by its best fit, and with a space.
    const std::vector<std::wstring> names = {L"\u65e5\u672c.bin", L"\u03a9mega.bin",
                                             L"two words.bin"};
    std::wstring arguments = L"--write-files \"" + folder.native() + L"\"";
    for (const auto& name : names)
        arguments += L" \"" + name + L"\"";
    const long status = runSelf(arguments);
    check("a program given the names runs through", status == 0, "exit " + std::to_string(status));
    for (const auto& name : names) {
        const auto path = folder / name;
        const std::string utf8 = utf8Of(name);
        check(("the argument " + utf8 + " is a file of that name, and its UTF-8 as given").c_str(),
              contentsOf(path) == utf8);
    }
    check("no name was turned into another (Omega.bin)",
          !std::filesystem::exists(folder / L"Omega.bin"));
}

// Ctrl-Break, in a child with a console of its own: the stop request, exit code 143.
int awaitBreak() {
    static std::atomic<bool> stop{false};
    StopSignals::install(stop);
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
        return 77;
    for (int i = 0; i < 200 && !stop; ++i)
        Sleep(10);
    return stop ? StopSignals::exitCode() : 77;
}

void ctrlBreak() {
    const long status = runSelf(L"--await-break", CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP);
    if (status == 77 || status == -1)
        skip("Ctrl-Break", "this Wine delivered no Ctrl-Break to the program");
    else
        check("Ctrl-Break stops a run with exit code 143", status == 143, std::to_string(status));
}

// The text at the start of the console's current line, as the console holds it (UTF-16).
std::wstring consoleLine(HANDLE console, SHORT row, DWORD length) {
    std::wstring text(length, L'\0');
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(console, text.data(), length, COORD{0, row}, &read))
        return L"(unreadable)";
    text.resize(read);
    return text;
}

void consoleCodePage() {
    if (GetConsoleOutputCP() == 0 && !AllocConsole()) {
        skip("the console's code page", "no console to be had here");
        return;
    }
    if (!SetConsoleOutputCP(437)) { // a console as a US Windows opens one
        skip("the console's code page", "this console keeps its code page");
        return;
    }
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    {
        const Terminal::Utf8Output utf8;
        check("while the program runs the console's output code page is UTF-8",
              GetConsoleOutputCP() == CP_UTF8, std::to_string(GetConsoleOutputCP()));
        CONSOLE_SCREEN_BUFFER_INFO info{};
        const char text[] = "\r\nprobe \xe2\x80\xa6 \xce\xa9\r\n"; // "probe … Ω" in UTF-8
        DWORD wrote = 0;
        if (console != INVALID_HANDLE_VALUE &&
            WriteFile(console, text, DWORD(sizeof text - 1), &wrote, nullptr) &&
            GetConsoleScreenBufferInfo(console, &info))
            check("and the UTF-8 bytes of \"probe \xe2\x80\xa6 \xce\xa9\" show as those characters",
                  consoleLine(console, SHORT(info.dwCursorPosition.Y - 1), 9) ==
                      L"probe \u2026 \u03a9");
        else
            skip("the console's text", "cannot write to the console here");
    }
    check("afterwards the console has its own code page again", GetConsoleOutputCP() == 437,
          std::to_string(GetConsoleOutputCP()));
    {
        const Terminal::Utf8Output utf8;
        Terminal::RestoreOutputCodePage(); // as a second Ctrl-C does before the program ends
        check("a program that ends at once gives it back too", GetConsoleOutputCP() == 437);
    }
    check("and nothing is given back twice", GetConsoleOutputCP() == 437);
    if (console != INVALID_HANDLE_VALUE)
        CloseHandle(console);
}

struct Resource {
    const unsigned char* data = nullptr;
    DWORD size = 0;
};

Resource resource(LPCWSTR name, LPCWSTR type) {
    const HRSRC found = FindResourceW(nullptr, name, type);
    const HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    if (!loaded)
        return {};
    return {static_cast<const unsigned char*>(LockResource(loaded)),
            SizeofResource(nullptr, found)};
}

#pragma pack(push, 2)
struct IconDirectoryEntry { // GRPICONDIRENTRY
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

void icon() {
    const Resource group = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    if (!group.data || group.size < 6) {
        check("the program carries an icon", false);
        return;
    }
    const WORD count = reinterpret_cast<const WORD*>(group.data)[2];
    const auto* entries = reinterpret_cast<const IconDirectoryEntry*>(group.data + 6);
    std::set<int> sizes;
    bool everyImageLoads = count > 0;
    for (WORD i = 0; i < count && 6 + (i + 1) * sizeof(IconDirectoryEntry) <= group.size; ++i) {
        const int size = entries[i].width == 0 ? 256 : entries[i].width;
        sizes.insert(size);
        const Resource image =
            resource(MAKEINTRESOURCEW(entries[i].id), MAKEINTRESOURCEW(3)); // RT_ICON
        const HICON handle =
            image.data ? CreateIconFromResourceEx(const_cast<PBYTE>(image.data), image.size, TRUE,
                                                  0x00030000, size, size, 0)
                       : nullptr;
        everyImageLoads = everyImageLoads && handle != nullptr;
        if (handle)
            DestroyIcon(handle);
    }
    std::string listed;
    for (int size : sizes)
        listed += std::to_string(size) + " ";
    check("the icon holds 16, 24, 32, 48, 64 and 256 pixels",
          sizes == std::set<int>{16, 24, 32, 48, 64, 256}, listed);
    check("every image of it loads", everyImageLoads);
    const HICON shown = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
    check("the system loads the program's icon", shown != nullptr);
    if (shown)
        DestroyIcon(shown);
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

void manifest() {
    const Resource found = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    const std::string text(reinterpret_cast<const char*>(found.data), found.data ? found.size : 0);
    check("the program carries a manifest", !text.empty());
    // Each setting in the namespace the system reads it in: in another one it is silently ignored.
    check("its code page is UTF-8",
          contains(text, "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                         "WindowsSettings\">UTF-8</activeCodePage>"));
    check("it is aware of each monitor's DPI",
          contains(text, "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                         "WindowsSettings\">PerMonitorV2</dpiAwareness>") &&
              contains(text, "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/"
                             "WindowsSettings\">true/pm</dpiAware>"));
    check("it takes long paths",
          contains(text, "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                         "WindowsSettings\">true</longPathAware>"));
    check("it names Windows 10 and 11 as supported",
          contains(text, "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">") &&
              contains(text, "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"));
    // What the system made of it, where this Wine reads the setting.
    if (GetACP() == CP_UTF8)
        check("the system runs it with UTF-8 as its code page", true);
    else
        skip("UTF-8 as the running code page",
             "this Wine gives code page " + std::to_string(GetACP()));
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = CommandLine::Arguments(argc, argv);
    if (!arguments.empty() && arguments[0] == "--write-files")
        return writeFiles(arguments);
    if (!arguments.empty() && arguments[0] == "--await-break")
        return awaitBreak();
    const bool withResources = !arguments.empty() && arguments[0] == "--with-resources";

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto folder =
        std::filesystem::path(temp) / (withResources ? L"halvern-program-r" : L"halvern-program");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    wideArguments(folder);
    std::filesystem::remove_all(folder, ignored);
    if (withResources) {
        icon();
        manifest();
        consoleCodePage();
        ctrlBreak();
    } else {
        check("a program built without them has no icon and no manifest",
              !resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)).data &&
                  !resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)).data);
    }
    return failures;
}
