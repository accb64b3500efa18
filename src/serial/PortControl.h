#pragma once

#include "TAfComPort.h"

#include <QString>

// The port routines of the program. OpenPort, ClosePort and PortExists answer yes or no; the
// routines that return a PortResult say why not as well, for front ends that show it.

// Whether a port could be opened, and if not why: the port, and the system's words or the
// program that holds the device (see OpenFailureText).
struct PortResult {
    bool ok = false;
    QString reason; // empty when ok
};

// The settings the program gives its port once, before any open: no RTS, no flow control
// characters, NULs dropped, 512-character queues.
void SetUpComPort(TAfComPort& port);

// Opens port n at 115200 baud, 8 data bits, no parity, 1 stop bit; reopens when already open.
PortResult TryOpenPort(TAfComPort& port, int n);
bool OpenPort(TAfComPort& port, int n);
// Selects port n and closes whatever is open; true once nothing is.
bool ClosePort(TAfComPort& port, int n);
// True when the device of port n can be opened right now without sharing it.
bool PortExists(int n);
// The same probe for a device path: it is opened and closed again at once.
PortResult DeviceOpens(const QString& device);
