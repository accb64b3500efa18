#include "PortControl.h"

#include "OpenFailure.h"
#include "PortTable.h"

#include <QSerialPort>

void SetUpComPort(TAfComPort& port) {
    port.RTS = false;
    port.XOnChar = port.XOffChar = 0;
    port.Options = coStripNull;
    port.InBufSize = port.OutBufSize = 512;
    port.EventThreadPriority = tpTimeCritical;
}

PortResult TryOpenPort(TAfComPort& port, int n) {
    port.ComNumber = quint16(n);
    port.BaudRate = br115200;
    port.Databits = db8;
    port.Parity = paNone;
    port.Stopbits = sbOne;
    try {
        if (port.Active())
            port.Close();
        port.Open();
        return {true, {}};
    } catch (const SerialError& error) {
        return {false, error.message()};
    }
}

bool OpenPort(TAfComPort& port, int n) {
    return TryOpenPort(port, n).ok;
}

bool ClosePort(TAfComPort& port, int n) {
    port.ComNumber = quint16(n);
    port.Close();
    return !port.Active();
}

PortResult DeviceOpens(const QString& device) {
    if (device.isEmpty())
        return {false, QStringLiteral("no device")};
    // QSerialPort opens exclusively and honours the lock files other serial programs leave.
    QSerialPort probe;
    probe.setPortName(device);
    if (!probe.open(QIODevice::ReadWrite))
        return {false, OpenFailureText(device, probe.errorString())};
    probe.close();
    return {true, {}};
}

bool PortExists(int n) {
    return DeviceOpens(PortTable::deviceFor(n)).ok;
}
