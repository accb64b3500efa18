#include "CommandLine.h"

#include "WindowsText.h"

#include <shellapi.h>
#include <windows.h>

namespace CommandLine {

std::vector<std::string> Arguments(int, char*[]) {
    // Split as the C library splits argv (quotes, backslashes), but from the UTF-16 text.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(WindowsText::Utf8(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return arguments;
}

bool ArgumentsAreUtf8() {
    return true;
}

} // namespace CommandLine
