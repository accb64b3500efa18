#include "PortListing.h"

#include "OpenFailure.h"
#include "PortControl.h"
#include "PortTable.h"
#include "SerialDevice.h"

#include <QStringList>

namespace DumpCommandLine {

QString PortListing() {
    QString text;
    const auto entries = PortTable::entries();
    if (entries.isEmpty())
        return QStringLiteral("No serial ports found.\n");
    for (const PortTable::Entry& entry : entries) {
        QStringList fields{PortTable::displayName(entry.number), entry.device,
                           entry.description.isEmpty() ? QStringLiteral("-") : entry.description};
        if (!entry.usbIds.isEmpty())
            fields.append(QStringLiteral("usb %1").arg(entry.usbIds) +
                          (entry.serialNumber.isEmpty()
                               ? QString()
                               : QStringLiteral(" serial %1").arg(entry.serialNumber)));
        const SerialDevice::Details details = SerialDevice::DetailsOf(entry.device.toStdString());
        if (details.latencyTimerMs >= 0)
            fields.append(QStringLiteral("latency timer %1 ms").arg(details.latencyTimerMs));
        // Who holds a port is read from its lock file, without opening it under its holder.
        if (const QString holder = HolderOf(entry.device); !holder.isEmpty())
            fields.append(holder);
        else if (const PortResult opens = DeviceOpens(entry.device); opens.ok)
            fields.append(QStringLiteral("can be opened"));
        else
            fields.append(opens.reason); // "cannot open: ..." with the system's words
        text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

} // namespace DumpCommandLine
