#pragma once

#include <QString>

class QSerialPort;

// What the operating system can say and do about a serial device beyond QSerialPort. One file
// per platform implements it.
namespace SerialDevice {

// Asks the driver to pass received characters on at once: on Linux the serial driver's
// low-latency flag, which the FTDI driver turns into a 1 ms latency timer (16 ms by default,
// about 8 % of a dump's time). A device that refuses is used as it is; the answer is only for
// tests and messages.
bool RequestLowLatency(QSerialPort& port);

struct Details {
    int latencyTimerMs = -1;    // the USB adapter's latency timer, where the system shows it
    qint64 lockedByProcess = 0; // the process whose lock file holds the device, if it still runs
    QString lockedByProgram;    // and its name, as the lock file gives it
};
// What the system shows of the device now.
Details DetailsOf(const QString& device);

} // namespace SerialDevice
