#pragma once

#include <cstdint>
#include <string>

// What the operating system can say and do about a serial device beyond QSerialPort. One file
// per platform implements it.
namespace SerialDevice {

// Asks the driver of an open device (its native handle) to pass received characters on at
// once: on Linux the serial driver's low-latency flag, which the FTDI driver turns into a 1 ms
// latency timer (16 ms by default, about 8 % of a dump's time). A device that refuses is used
// as it is; the answer is only for tests and messages.
bool RequestLowLatency(std::intptr_t handle);

struct Details {
    int latencyTimerMs = -1;          // the USB adapter's latency timer, where the system shows it
    std::int64_t lockedByProcess = 0; // the process whose lock file holds the device, if it runs
    std::string lockedByProgram;      // and its name, as the lock file gives it
};
// What the system shows of the device now.
Details DetailsOf(const std::string& device);

// The system's own words for why an open device (its native handle, still open, and its name)
// stopped working, asked of the system the moment the loss is noticed: the serial library's
// error text comes from an errno it reads after a read that merely ended, which by then holds
// whatever an unrelated call left there. Empty when the system names no cause.
std::string WhyLost(std::intptr_t handle, const std::string& device);

} // namespace SerialDevice
