#include "Terminal.h"
#include "WindowsText.h"

#include <algorithm>
#include <atomic>
#include <io.h>
#include <string>
#include <windows.h>

namespace {
// The console's own output code page while a Utf8Output holds it at UTF-8; 0: not changed.
std::atomic<UINT> ownCodePage{0};

// The console behind the stream, or nullptr when it goes to a file, a pipe or a device such as
// NUL (which _isatty() counts as a terminal, as it does every character device).
HANDLE ConsoleOf(std::FILE* stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}

// WriteConsoleW refuses a very long text on some Windows versions: pieces of this many UTF-16
// units, never ending between the two halves of a surrogate pair.
constexpr std::size_t consolePiece = 8192;

// How much of the text the console took: all of it, or less when the console went away.
std::size_t WriteConsoleText(HANDLE console, const std::wstring& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        std::size_t length = std::min(consolePiece, text.size() - done);
        if (done + length < text.size() && IS_HIGH_SURROGATE(text[done + length - 1]))
            --length;
        DWORD written = 0;
        if (!WriteConsoleW(console, text.data() + done, DWORD(length), &written, nullptr) ||
            written == 0)
            break;
        done += written;
    }
    return done;
}
} // namespace

namespace Terminal {

bool IsTerminal(std::FILE* stream) {
    return ConsoleOf(stream) != nullptr;
}

int Columns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

void Write(std::FILE* stream, std::string_view utf8) {
    if (const HANDLE console = ConsoleOf(stream)) {
        // What the C library still holds for the console goes before this text.
        std::fflush(stream);
        const std::wstring text = WindowsText::Wide(std::string(utf8));
        // A console that takes nothing (a handle that is not one after all) gets the bytes.
        if (text.empty() || WriteConsoleText(console, text) > 0)
            return;
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

Utf8Output::Utf8Output() {
    // 0 without a console (output to a file or a pipe): then there is nothing to change.
    const UINT own = GetConsoleOutputCP();
    if (own != 0 && own != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        ownCodePage = own;
}

Utf8Output::~Utf8Output() {
    RestoreOutputCodePage();
}

void RestoreOutputCodePage() {
    if (const UINT own = ownCodePage.exchange(0))
        SetConsoleOutputCP(own);
}

} // namespace Terminal
