#include "Checksum.h"

#include <array>
#include <QCryptographicHash>
#include <QList>
#include <QRegularExpression>

namespace console {
namespace {

std::array<quint32, 256> reflectedTable() {
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

std::array<quint32, 256> forwardTable() {
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[i] = c;
    }
    return table;
}

quint32 forwardStep(quint32 crc, quint8 byte) {
    static const std::array<quint32, 256> table = forwardTable();
    return (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
}

QByteArray bigEndian(quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * (3 - i))) & 0xFF);
    return bytes;
}

QList<QByteArray> linesOf(const QByteArray& text) {
    QList<QByteArray> lines;
    for (const QByteArray& part : QByteArray(text).replace('\r', '\n').split('\n')) {
        if (!part.trimmed().isEmpty())
            lines.append(part.trimmed());
    }
    return lines;
}

// The last line that matches: an answer follows its echo and comes before the prompt.
QRegularExpressionMatch lastMatch(const QByteArray& text, const QRegularExpression& pattern) {
    QRegularExpressionMatch found;
    for (const QByteArray& line : linesOf(text)) {
        const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(line));
        if (m.hasMatch())
            found = m;
    }
    return found;
}

ChecksumAnswer crcAnswer(ChecksumKind kind, const QRegularExpressionMatch& m, int crcGroup,
                         int base, qint64 length, quint64 requested) {
    ChecksumAnswer answer;
    bool ok = false;
    const quint64 crc = m.captured(crcGroup).toULongLong(&ok, base);
    if (!ok || crc > 0xFFFFFFFFu) {
        answer.problem =
            QStringLiteral("the checksum \"%1\" is not a 32-bit number").arg(m.captured(crcGroup));
        return answer;
    }
    if (length >= 0 && quint64(length) != requested) {
        answer.problem =
            QStringLiteral("the console summed %1 bytes, not %2").arg(length).arg(requested);
        return answer;
    }
    answer.checksum = Checksum{kind, bigEndian(quint32(crc)), length};
    return answer;
}

ChecksumAnswer ubootAnswer(const QByteArray& text, quint64 address, quint64 length) {
    static const QRegularExpression pattern(
        QStringLiteral("crc32 for ([0-9a-f]+) \\.\\.\\. ([0-9a-f]+) ==> ([0-9a-f]{1,8})$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = lastMatch(text, pattern);
    if (!m.hasMatch())
        return {std::nullopt, QStringLiteral("no \"crc32 for ... ==> ...\" line in the answer")};
    const quint64 first = m.captured(1).toULongLong(nullptr, 16);
    const quint64 last = m.captured(2).toULongLong(nullptr, 16);
    if (first != address || last != address + length - 1)
        return {std::nullopt, QStringLiteral("the answer sums 0x%1 ... 0x%2, not the range asked")
                                  .arg(first, 0, 16)
                                  .arg(last, 0, 16)};
    return crcAnswer(ChecksumKind::UBootCrc32, m, 3, 16, -1, length);
}

ChecksumAnswer cksumAnswer(ChecksumKind kind, const QByteArray& text, quint64 length) {
    static const QRegularExpression shell(QStringLiteral("^(\\d+) (\\d+)$"));
    static const QRegularExpression redboot(QStringLiteral("POSIX cksum = (\\d+) (\\d+)"));
    const QRegularExpressionMatch m =
        lastMatch(text, kind == ChecksumKind::RedBootCksum ? redboot : shell);
    if (!m.hasMatch())
        return {std::nullopt, QStringLiteral("no cksum answer (\"<crc> <length>\") in the text")};
    return crcAnswer(kind, m, 1, 10, m.captured(2).toLongLong(), length);
}

ChecksumAnswer md5Answer(const QByteArray& text) {
    static const QRegularExpression pattern(QStringLiteral("^([0-9a-f]{32})\\s+-?$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = lastMatch(text, pattern);
    if (!m.hasMatch())
        return {std::nullopt, QStringLiteral("no md5sum answer in the text")};
    return {Checksum{ChecksumKind::Md5, QByteArray::fromHex(m.captured(1).toLatin1()), -1}, {}};
}

} // namespace

quint32 UBootCrc32(QByteArrayView bytes) {
    static const std::array<quint32, 256> table = reflectedTable();
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes)
        crc = (crc >> 8) ^ table[(crc ^ quint8(c)) & 0xFF];
    return ~crc;
}

quint32 PosixCksum(QByteArrayView bytes) {
    quint32 crc = 0;
    for (char c : bytes)
        crc = forwardStep(crc, quint8(c));
    for (quint64 n = quint64(bytes.size()); n != 0; n >>= 8)
        crc = forwardStep(crc, quint8(n & 0xFF));
    return ~crc;
}

Checksum ComputeChecksum(ChecksumKind kind, QByteArrayView bytes) {
    switch (kind) {
    case ChecksumKind::UBootCrc32:
        return {kind, bigEndian(UBootCrc32(bytes)), -1};
    case ChecksumKind::PosixCksum:
    case ChecksumKind::RedBootCksum:
        return {kind, bigEndian(PosixCksum(bytes)), bytes.size()};
    case ChecksumKind::Md5:
        return {kind, QCryptographicHash::hash(bytes, QCryptographicHash::Md5), -1};
    case ChecksumKind::None:
        break;
    }
    return {};
}

ChecksumAnswer ParseChecksumReply(const Dialect& dialect, const QByteArray& text, quint64 address,
                                  quint64 length) {
    switch (dialect.checksum) {
    case ChecksumKind::UBootCrc32:
        return ubootAnswer(text, address, length);
    case ChecksumKind::PosixCksum:
    case ChecksumKind::RedBootCksum:
        return cksumAnswer(dialect.checksum, text, length);
    case ChecksumKind::Md5:
        return md5Answer(text);
    case ChecksumKind::None:
        break;
    }
    return {std::nullopt,
            QStringLiteral("the %1 console has no checksum command").arg(dialect.name)};
}

QByteArray FormatChecksumAnswer(ChecksumKind kind, QByteArrayView bytes, quint64 address) {
    const auto hex8 = [](quint64 v) { return QByteArray::number(v, 16).rightJustified(8, '0'); };
    switch (kind) {
    case ChecksumKind::UBootCrc32:
        return "crc32 for " + hex8(address) + " ... " + hex8(address + bytes.size() - 1) + " ==> " +
               hex8(UBootCrc32(bytes));
    case ChecksumKind::PosixCksum:
        return QByteArray::number(PosixCksum(bytes)) + ' ' + QByteArray::number(bytes.size());
    case ChecksumKind::RedBootCksum:
        return "POSIX cksum = " + QByteArray::number(PosixCksum(bytes)) + ' ' +
               QByteArray::number(bytes.size()) + " (0x" + hex8(PosixCksum(bytes)) + " 0x" +
               hex8(quint64(bytes.size())) + ')';
    case ChecksumKind::Md5:
        return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + "  -";
    case ChecksumKind::None:
        break;
    }
    return {};
}

} // namespace console
