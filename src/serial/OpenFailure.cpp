#include "OpenFailure.h"

#include "SerialDevice.h"

#include <QFileInfo>

QString HolderOf(const QString& device) {
    const SerialDevice::Details details = SerialDevice::DetailsOf(device.toStdString());
    if (details.lockedByProcess <= 0)
        return {};
    const QString program = details.lockedByProgram.empty()
                                ? QStringLiteral("a program")
                                : QString::fromStdString(details.lockedByProgram);
    return QStringLiteral("in use by %1 (process %2)").arg(program).arg(details.lockedByProcess);
}

QString OpenFailureText(const QString& device, const QString& systemText) {
    // The serial library only says it could not lock the device; the lock file says who has it.
    if (const QString holder = HolderOf(device); !holder.isEmpty())
        return holder;
    QString text = QStringLiteral("cannot open: ") + systemText;
#ifdef Q_OS_LINUX
    // Serial devices belong to the dialout group; a user outside it may neither read nor write.
    const QFileInfo info(device);
    if (info.exists() && !(info.isReadable() && info.isWritable()))
        text += QStringLiteral("; is the user in the dialout group?");
#endif
    return text;
}

QString LostDeviceText(std::intptr_t handle, const QString& device, const QString& libraryText) {
    const std::string system = SerialDevice::WhyLost(handle, device.toStdString());
    return system.empty() ? libraryText : QString::fromStdString(system);
}
