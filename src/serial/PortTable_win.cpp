#include "PortTable.h"

#include "PortNames.h"

#include <QSerialPortInfo>

namespace PortTable {

// On Windows port n is COMn itself, whether the system lists it or not (the window probes it
// by opening it); it is named \\.\COMn so that COM10 opens too.
QList<Entry> systemEntries() {
    QList<Entry> result;
    for (int n = FirstPort; n <= LastPort; ++n) {
        Entry entry{n, QString::fromStdString(WindowsPortDevice(n)), {}, {}, {}};
        const QSerialPortInfo info(displayName(n));
        entry.description = info.description();
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            entry.usbIds = QStringLiteral("%1:%2")
                               .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                               .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        entry.serialNumber = info.serialNumber();
        result.append(entry);
    }
    return result;
}

} // namespace PortTable
