#include "SerialDevice.h"

#include <cerrno>
#include <csignal>
#include <linux/serial.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <sys/ioctl.h>

namespace SerialDevice {
namespace {

QByteArray firstLineOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readLine().trimmed();
}

// The lock file a serial program leaves for a device: LCK.. and the path below /dev, with its
// slashes as underscores, in the system's lock folder.
QString lockFileOf(const QString& device) {
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* folder : {"/run/lock", "/var/lock", "/var/spool/locks", "/var/spool/uucp"}) {
        const QString path = QDir(QString::fromLatin1(folder)).filePath("LCK.." + name);
        if (QFileInfo::exists(path))
            return path;
    }
    return QDir::temp().filePath("LCK.." + name);
}

} // namespace

bool RequestLowLatency(QSerialPort& port) {
    const int fd = int(port.handle());
    serial_struct serial{};
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false; // not a serial driver of that kind (a pseudo-terminal, say)
    if (serial.flags & ASYNC_LOW_LATENCY)
        return true;
    serial.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

Details DetailsOf(const QString& device) {
    Details details;
    const QString name = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
    bool ok = false;
    const int latency =
        firstLineOf(QStringLiteral("/sys/class/tty/%1/device/latency_timer").arg(name)).toInt(&ok);
    if (ok)
        details.latencyTimerMs = latency;

    QFile lock(lockFileOf(device));
    if (lock.open(QIODevice::ReadOnly)) {
        const qint64 pid = lock.readLine().trimmed().toLongLong(&ok);
        const QByteArray program = lock.readLine().trimmed();
        // A lock file whose process is gone holds nothing.
        if (ok && pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM)) {
            details.lockedByProcess = pid;
            details.lockedByProgram = QString::fromLocal8Bit(program);
        }
    }
    return details;
}

} // namespace SerialDevice
