#pragma once

#include <QList>
#include <QSerialPortInfo>
#include <QString>

// How the port numbers 1 to 10 of the window map to serial devices on this machine.
//
// When any of HALVERN_COM1 ... HALVERN_COM10 is set, port n is the path in HALVERN_COM<n> and
// nothing else is probed; tests and the demo rely on that so they never touch the machine's own
// serial devices. Otherwise the ports are the serial devices the system lists, USB adapters
// first (ttyUSB*, then ttyACM*), then the rest, each group in number order.
namespace PortTable {

constexpr int FirstPort = 1;
constexpr int LastPort = 10;

struct Entry {
    int number = 0;
    QString device;      // full path, for example /dev/ttyUSB0
    QString description; // what the system says of the device, may be empty
    QString usbIds;      // vendor:product of a USB adapter, as 0403:6001; empty otherwise
    QString serialNumber;
};

// Takes the table anew: the window does when it fills its port list, halvern-dump when it
// starts. In between a port number keeps the device it had, so an adapter plugged or pulled
// meanwhile never makes COM1 another device; a device that is gone fails to open.
void refresh();

// The device of port n in the table taken last, or empty text when port n maps to nothing.
QString deviceFor(int number);

// Every port number that maps to a device, in number order, in the table taken last.
QList<Entry> entries();

// True when the HALVERN_COM variables are set now.
bool fromEnvironment();

// "COM" followed by the number: the name the window shows.
QString displayName(int number);

// The ports of the system, numbered from 1, as this platform finds them (one file each).
QList<Entry> systemEntries();
// Port `number` on `device`, with what the system says of it.
Entry entryFor(int number, const QString& device, const QSerialPortInfo& info);

} // namespace PortTable
