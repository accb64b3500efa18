// The console text of the programs, built with MinGW-w64 and run under Wine: a child writes as
// halvern-dump does (the C library's fprintf and Terminal::Write on one stream, a progress line
// rewritten after "\r" on the other) to a console, a file, a pipe and NUL, and what arrives is
// read back: on the console the characters of a non-ASCII file name and "…" whatever the
// console's code page, elsewhere their UTF-8 bytes, in the order written.
// Prints a line for each check; the exit code is the number that failed.
// Usage: tst_console_win  (--speak: what it runs itself as, in a child)
#include "Check.h"
#include "Terminal.h"

#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// A name outside every 8-bit code page but single-width on a console, and the ellipsis of the
// probe's text, as UTF-8 and as the console holds them.
const std::string nameUtf8 = "\xce\xa9mega-\xc3\xbc-\xe6\x97\xa5.bin \xe2\x80\xa6";
const std::wstring nameWide = L"\u03a9mega-\u00fc-\u65e5.bin \u2026";

// The child's exit codes: what Terminal::IsTerminal said of its standard output.
constexpr int childOnTerminal = 10, childNotOnTerminal = 20;

// As halvern-dump writes: a part of a line through the C library, the rest through the writer,
// and a progress line on the error stream, written again over itself.
int speak() {
    const bool terminal = Terminal::IsTerminal(stdout);
    Terminal::Write(stderr, "\r50% of " + nameUtf8);
    Terminal::Write(stderr, "\r100% of " + nameUtf8 + "\n");
    std::fprintf(stdout, "Dumping to ");
    Terminal::Write(stdout, nameUtf8 + "\n");
    std::fprintf(stdout, "Replies dropped and asked for again: %d\n", 0);
    std::fflush(stdout);
    return terminal ? childOnTerminal : childNotOnTerminal;
}

std::wstring ownPath() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    return std::wstring(path, length);
}

// Runs the child with both output streams on `output`; its exit code, or -1.
long runSpeaker(HANDLE output) {
    std::wstring commandLine = L"\"" + ownPath() + L"\" --speak";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return long(code);
}

SECURITY_ATTRIBUTES inheritable() {
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

std::string readAll(HANDLE handle) {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

// What a file or pipe receives: the progress line, then the two lines of the summary, in UTF-8,
// each line ended with CR LF as the C library's text streams end them.
const std::string expectedBytes = "\r50% of " + nameUtf8 + "\r100% of " + nameUtf8 +
                                  "\r\nDumping to " + nameUtf8 +
                                  "\r\nReplies dropped and asked for again: 0\r\n";

std::string shown(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes)
        text += c >= 0x20 && c < 0x7f ? std::string(1, char(c)) : "\\x" + std::to_string(c);
    return text;
}

void toFile(const std::wstring& folder) {
    const std::wstring path = folder + L"\\speech.txt";
    SECURITY_ATTRIBUTES attributes = inheritable();
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const long status = runSpeaker(file);
    CloseHandle(file);
    const HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string bytes = readAll(reader);
    CloseHandle(reader);
    DeleteFileW(path.c_str());
    check("to a file: not a terminal", status == childNotOnTerminal,
          "exit " + std::to_string(status));
    check("to a file: the UTF-8 bytes, in the order written", bytes == expectedBytes, shown(bytes));
}

void toPipe() {
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE reader = nullptr, writer = nullptr;
    if (!CreatePipe(&reader, &writer, &attributes, 1 << 16)) {
        check("to a pipe: a pipe to write to", false, std::to_string(GetLastError()));
        return;
    }
    SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
    const long status = runSpeaker(writer);
    CloseHandle(writer);
    const std::string bytes = readAll(reader);
    CloseHandle(reader);
    check("to a pipe: not a terminal", status == childNotOnTerminal,
          "exit " + std::to_string(status));
    check("to a pipe: the UTF-8 bytes, in the order written", bytes == expectedBytes, shown(bytes));
}

void toNul() {
    SECURITY_ATTRIBUTES attributes = inheritable();
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &attributes, OPEN_EXISTING, 0, nullptr);
    const long status = runSpeaker(nul);
    CloseHandle(nul);
    // _isatty() says yes to NUL, as to every character device: a progress line would be drawn.
    check("to NUL: not a terminal, and the child runs through", status == childNotOnTerminal,
          "exit " + std::to_string(status));
}

// The console's row as it holds it, without the spaces after the text.
std::wstring consoleRow(HANDLE console, SHORT row, SHORT width) {
    std::wstring text(std::size_t(width), L' ');
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(console, text.data(), DWORD(width), COORD{0, row}, &read))
        return L"(unreadable)";
    text.resize(read);
    text.erase(text.find_last_not_of(L' ') + 1);
    return text;
}

std::string utf8Of(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

void toConsoleIn(HANDLE console, UINT codePage) {
    const std::string named = " (code page " + std::to_string(codePage) + ")";
    if (!SetConsoleOutputCP(codePage)) {
        std::printf("SKIP the console%s: this console keeps its code page\n", named.c_str());
        return;
    }
    DWORD written = 0;
    WriteConsoleW(console, L"\r\n", 2, &written, nullptr); // the child starts on a line of its own
    const long status = runSpeaker(console);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    const SHORT row = info.dwCursorPosition.Y, width = info.dwSize.X;
    check(("to the console" + named + ": a terminal").c_str(), status == childOnTerminal,
          "exit " + std::to_string(status));
    const std::vector<std::wstring> expected = {L"100% of " + nameWide, L"Dumping to " + nameWide,
                                                L"Replies dropped and asked for again: 0"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::wstring got = consoleRow(console, SHORT(row - 3 + SHORT(i)), width);
        check(("to the console" + named + ": \"" + utf8Of(expected[i]) + "\"").c_str(),
              got == expected[i], utf8Of(got));
    }
}

void toConsole() {
    if (GetConsoleOutputCP() == 0 && !AllocConsole()) {
        std::printf("SKIP the console: no console to be had here\n");
        return;
    }
    SECURITY_ATTRIBUTES attributes = inheritable();
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &attributes, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        std::printf("SKIP the console: CONOUT$ does not open here\n");
        return;
    }
    const UINT own = GetConsoleOutputCP();
    // A console as a US Windows opens one, a Western European one, and one already at UTF-8.
    for (const UINT codePage : {437u, 850u, unsigned(CP_UTF8)})
        toConsoleIn(console, codePage);
    SetConsoleOutputCP(own);
    CloseHandle(console);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--speak")
        return speak();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    toFile(temp);
    toPipe();
    toNul();
    toConsole();
    return failures;
}
