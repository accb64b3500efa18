#pragma once

// The checksum a console computes over a range, read from its answer, and the same checksum
// computed here over the bytes a dump kept, so a run can compare the two.

#include "Dialect.h"

#include <optional>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace console {

// CRC-32 as U-Boot's crc32 command computes it (the zlib one: reflected 0xEDB88320, starting
// from and ending with all ones). "123456789" gives 0xCBF43926.
quint32 UBootCrc32(QByteArrayView bytes);
// POSIX cksum: CRC-32 0x04C11DB7 most significant bit first over the bytes and then their
// length, complemented. "123456789" gives 930766865.
quint32 PosixCksum(QByteArrayView bytes);

struct Checksum {
    ChecksumKind kind = ChecksumKind::None;
    QByteArray digest;  // big-endian: 4 bytes for the CRCs, 16 for MD5
    qint64 length = -1; // the length the console counted, where its answer says
    friend bool operator==(const Checksum&, const Checksum&) = default;
};

// The checksum the dialect's console would answer for these bytes.
Checksum ComputeChecksum(ChecksumKind kind, QByteArrayView bytes);

struct ChecksumAnswer {
    std::optional<Checksum> checksum;
    QString problem; // why there is none: no answer line, or an answer for another range
};
// Reads the console's answer to ChecksumRequestText(dialect, address, length).
ChecksumAnswer ParseChecksumReply(const Dialect& dialect, const QByteArray& text, quint64 address,
                                  quint64 length);

// The answer line as the console prints it, for the simulated box.
QByteArray FormatChecksumAnswer(ChecksumKind kind, QByteArrayView bytes, quint64 address);

} // namespace console
