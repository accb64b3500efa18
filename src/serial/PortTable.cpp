#include "PortTable.h"

#include <QtGlobal>

namespace PortTable {
namespace {

QString environmentName(int number) {
    return QStringLiteral("HALVERN_COM%1").arg(number);
}

QList<Entry> environmentEntries() {
    QList<Entry> result;
    for (int n = FirstPort; n <= LastPort; ++n) {
        const QString path = qEnvironmentVariable(environmentName(n).toLatin1().constData());
        if (!path.isEmpty())
            result.append({n, path, QStringLiteral("set by %1").arg(environmentName(n)), {}, {}});
    }
    return result;
}

QList<Entry>& table() {
    static QList<Entry> taken;
    return taken;
}
bool& tableTaken() {
    static bool taken = false;
    return taken;
}

} // namespace

Entry entryFor(int number, const QString& device, const QSerialPortInfo& info) {
    QString description = info.description();
    if (!info.manufacturer().isEmpty())
        description += QStringLiteral(" (%1)").arg(info.manufacturer());
    Entry entry{number, device, description.trimmed(), {}, info.serialNumber()};
    if (info.hasVendorIdentifier() && info.hasProductIdentifier())
        entry.usbIds = QStringLiteral("%1:%2")
                           .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                           .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
    return entry;
}

void refresh() {
    table() = fromEnvironment() ? environmentEntries() : systemEntries();
    tableTaken() = true;
}

bool fromEnvironment() {
    for (int n = FirstPort; n <= LastPort; ++n)
        if (qEnvironmentVariableIsSet(environmentName(n).toLatin1().constData()))
            return true;
    return false;
}

QList<Entry> entries() {
    if (!tableTaken())
        refresh();
    return table();
}

QString deviceFor(int number) {
    for (const Entry& entry : entries())
        if (entry.number == number)
            return entry.device;
    return {};
}

QString displayName(int number) {
    return QStringLiteral("COM%1").arg(number);
}

} // namespace PortTable
