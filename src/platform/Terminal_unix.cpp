#include "Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace Terminal {

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

int Columns(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void Write(std::FILE* stream, std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

Utf8Output::Utf8Output() = default;
Utf8Output::~Utf8Output() = default;

void RestoreOutputCodePage() {}

} // namespace Terminal
