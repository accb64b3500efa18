#include "MapFixtures.h"

#include "Formats.h"
#include "Signatures.h"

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

namespace {
QByteArray Le32(quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (8 * i));
    return bytes;
}
} // namespace

QByteArray TinyGzip(const QByteArray& text) {
    const auto size = quint16(text.size());
    QByteArray stream("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    stream += '\x01'; // the last block, stored
    stream += char(size & 0xFF);
    stream += char(size >> 8);
    stream += char(~size & 0xFF);
    stream += char(quint16(~size) >> 8);
    stream += text + Le32(MemoryMap::Crc32(text)) + Le32(quint32(text.size()));
    return stream;
}

QByteArray UbiHeader() {
    QByteArray header("UBI#\x01\0\0\0", 8);
    header += QByteArray(8, '\0');         // erase counter
    header += QByteArray("\0\0\x08\0", 4); // the volume header at 2048
    header += QByteArray("\0\0\x10\0", 4); // the data at 4096
    header += QByteArray(36, '\0');
    const quint32 crc = MemoryMap::Formats::CrcUpdate(~0u, header);
    for (int shift : {24, 16, 8, 0})
        header += char(crc >> shift);
    return header;
}

void Place(QByteArray& image, qsizetype offset, const QByteArray& bytes) {
    if (image.size() < offset + bytes.size())
        image.resize(offset + bytes.size(), '\0');
    image.replace(offset, bytes.size(), bytes);
}

} // namespace MapFixtures
