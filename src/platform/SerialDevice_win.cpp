#include "SerialDevice.h"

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

} // namespace SerialDevice
