#pragma once

// UTF-8 and the UTF-16 of the Windows system calls, for the Windows files of this folder only.
// A name the system gives (UTF-16, which may hold a lone surrogate) becomes UTF-8 with U+FFFD in
// its place; UTF-8 that is not valid becomes U+FFFD likewise.
#include <string>
#include <windows.h>

namespace WindowsText {

inline std::string Utf8(const wchar_t* text, std::size_t length) {
    if (length == 0)
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    std::string result(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, int(length), result.data(), size, nullptr, nullptr);
    return result;
}

inline std::string Utf8(const std::wstring& text) {
    return Utf8(text.data(), text.size());
}

inline std::wstring Wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring result(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), result.data(), size);
    return result;
}

} // namespace WindowsText
