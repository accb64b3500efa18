#include "Terminal.h"

#include <atomic>
#include <io.h>
#include <windows.h>

namespace {
// The console's own output code page while a Utf8Output holds it at UTF-8; 0: not changed.
std::atomic<UINT> ownCodePage{0};
} // namespace

namespace Terminal {

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

int Columns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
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
