#include "MapFixtures.h"

#include <QProcess>
#include <QStandardPaths>

namespace MapFixtures {

QByteArray Filled(int size, char byte) {
    return QByteArray(size, byte);
}

QByteArray Noise(int size, quint32 seed) {
    QByteArray bytes(size, '\0');
    quint64 state = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = char(state >> 24);
    }
    return bytes;
}

QByteArray Text(int size) {
    const QByteArray line =
        "bootargs=console=ttyS0,115200 root=/dev/mtdblock2 rootfstype=squashfs\n";
    QByteArray text;
    while (text.size() < size)
        text += line;
    return text.left(size);
}

QByteArray Table(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; i += 4)
        bytes[i] = char(i / 4 % 97);
    return bytes;
}

bool Have(const QString& program) {
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QByteArray Run(const QString& program, const QStringList& arguments, const QByteArray& input) {
    if (!Have(program))
        return {};
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

void Place(QByteArray& image, qsizetype offset, const QByteArray& bytes) {
    if (image.size() < offset + bytes.size())
        image.resize(offset + bytes.size(), '\0');
    image.replace(offset, bytes.size(), bytes);
}

} // namespace MapFixtures
