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
    return WindowsText::SystemErrorText(GetLastError());
}

} // namespace SerialDevice
