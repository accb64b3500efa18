#pragma once

#include "TAfComPort.h"

// The three port routines of the program. They report success only; why an open failed is
// kept in LastOpenPortError() for front ends that want to say it.

// The settings the program gives its port once, before any open: no RTS, no flow control
// characters, NULs dropped, 512-character queues.
void SetUpComPort(TAfComPort& port);

// Opens port n at 115200 baud, 8 data bits, no parity, 1 stop bit; reopens when already open.
bool OpenPort(TAfComPort& port, int n);
// Selects port n and closes whatever is open.
bool ClosePort(TAfComPort& port, int n);
// True when the device of port n can be opened right now without sharing it.
bool PortExists(int n);
// The same probe for a device path; the reason it cannot be opened (see OpenFailureText) goes to
// *why when given.
bool DeviceCanBeOpened(const QString& device, QString* why = nullptr);

// Why the last OpenPort on this thread failed: the port, and the system's words or the program
// that holds the device; empty after a success.
QString LastOpenPortError();
