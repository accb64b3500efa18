#include "PortTable.h"

#include "PortNames.h"

#include <QSerialPortInfo>

namespace PortTable {

// On Windows port n is COMn itself, whether the system lists it or not (the window probes it
// by opening it); it is named \\.\COMn so that COM10 opens too.
QList<Entry> systemEntries() {
    QList<Entry> result;
    for (int n = FirstPort; n <= LastPort; ++n) {
        const Entry entry = entryFor(n, QString::fromStdString(WindowsPortDevice(n)),
                                     QSerialPortInfo(displayName(n)));
        result.append(entry);
    }
    return result;
}

} // namespace PortTable
