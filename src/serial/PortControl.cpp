#include "PortControl.h"

#include "OpenFailure.h"
#include "PortTable.h"

#include <QSerialPort>

namespace {
thread_local QString lastOpenError;
}

void SetUpComPort(TAfComPort& port) {
    port.RTS = false;
    port.XOnChar = port.XOffChar = 0;
    port.Options = coStripNull;
    port.InBufSize = port.OutBufSize = 512;
    port.EventThreadPriority = tpTimeCritical;
}

bool OpenPort(TAfComPort& port, int n) {
    port.ComNumber = quint16(n);
    port.BaudRate = br115200;
    port.Databits = db8;
    port.Parity = paNone;
    port.Stopbits = sbOne;
    try {
        if (port.Active())
            port.Close();
        port.Open();
        lastOpenError.clear();
        return true;
    } catch (const SerialError& error) {
        lastOpenError = error.message();
        return false;
    }
}

bool ClosePort(TAfComPort& port, int n) {
    port.ComNumber = quint16(n);
    try {
        if (port.Active())
            port.Close();
        return true;
    } catch (const SerialError&) {
        return false;
    }
}

bool DeviceCanBeOpened(const QString& device, QString* why) {
    if (device.isEmpty()) {
        if (why)
            *why = QStringLiteral("no device");
        return false;
    }
    // QSerialPort opens exclusively and honours the lock files other serial programs leave.
    QSerialPort probe;
    probe.setPortName(device);
    const bool opened = probe.open(QIODevice::ReadWrite);
    if (why)
        *why = opened ? QString() : OpenFailureText(device, probe.errorString());
    probe.close();
    return opened;
}

bool PortExists(int n) {
    return DeviceCanBeOpened(PortTable::deviceFor(n));
}

QString LastOpenPortError() {
    return lastOpenError;
}
