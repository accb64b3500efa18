#include "SerialDevice.h"

#include "WindowsText.h"

#include <windows.h>

namespace SerialDevice {

// The latency timer of a USB adapter is a setting of its driver on Windows (Device Manager,
// the port's advanced properties); a program cannot ask for it per open.
bool RequestLowLatency(std::intptr_t) {
    return false;
}

// Windows shows neither a latency timer nor who holds a port; opening it is the only probe.
Details DetailsOf(const std::string&) {
    return {};
}

// The serial library takes its text from the failed call's own error code on Windows; asking
// the driver again names the same cause for a port that is gone, and nothing for one that works.
std::string WhyLost(std::intptr_t handle, const std::string&) {
    DWORD errors = 0;
    if (ClearCommError(reinterpret_cast<HANDLE>(handle), &errors, nullptr))
        return {};
    const DWORD error = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = length ? std::wstring(text, length) : L"error " + std::to_wstring(error);
    LocalFree(text);
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' ||
                              words.back() == L' ' || words.back() == L'.'))
        words.pop_back();
    return WindowsText::Utf8(words);
}

} // namespace SerialDevice
