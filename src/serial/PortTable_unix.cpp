#include "PortTable.h"

#include <algorithm>
#include <QRegularExpression>
#include <QSerialPortInfo>

namespace PortTable {
namespace {

// Sort key: USB adapters first, then ACM modems, then everything else; numbers in order.
std::pair<int, std::pair<QString, int>> systemOrder(const QString& name) {
    static const QRegularExpression split(QStringLiteral("^(.*?)(\\d*)$"));
    const auto match = split.match(name);
    const QString stem = match.captured(1);
    const int number = match.captured(2).isEmpty() ? -1 : match.captured(2).toInt();
    const int group = stem == QLatin1String("ttyUSB") ? 0 : stem == QLatin1String("ttyACM") ? 1 : 2;
    return {group, {stem, number}};
}

} // namespace

QList<Entry> systemEntries() {
    QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    std::sort(infos.begin(), infos.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
        return systemOrder(a.portName()) < systemOrder(b.portName());
    });
    QList<Entry> result;
    for (const QSerialPortInfo& info : infos) {
        if (result.size() == LastPort)
            break;
        const Entry entry = entryFor(int(result.size()) + 1, info.systemLocation(), info);
        result.append(entry);
    }
    return result;
}

} // namespace PortTable
