#include "PortTable.h"

#include <algorithm>
#include <QRegularExpression>
#include <QSerialPortInfo>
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

// Sort key: USB adapters first, then ACM modems, then everything else; numbers in order.
std::pair<int, std::pair<QString, int>> systemOrder(const QString& name) {
    static const QRegularExpression split(QStringLiteral("^(.*?)(\\d*)$"));
    const auto match = split.match(name);
    const QString stem = match.captured(1);
    const int number = match.captured(2).isEmpty() ? -1 : match.captured(2).toInt();
    const int group = stem == QLatin1String("ttyUSB") ? 0 : stem == QLatin1String("ttyACM") ? 1 : 2;
    return {group, {stem, number}};
}

QList<Entry> systemEntries() {
    QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    std::sort(infos.begin(), infos.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
        return systemOrder(a.portName()) < systemOrder(b.portName());
    });
    QList<Entry> result;
    for (const QSerialPortInfo& info : infos) {
        if (result.size() == LastPort)
            break;
        QString description = info.description();
        if (!info.manufacturer().isEmpty())
            description += QStringLiteral(" (%1)").arg(info.manufacturer());
        Entry entry{int(result.size()) + 1, info.systemLocation(), description.trimmed(), {}, {}};
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            entry.usbIds = QStringLiteral("%1:%2")
                               .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                               .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        entry.serialNumber = info.serialNumber();
        result.append(entry);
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
