#pragma once

#include <QByteArrayView>
#include <QString>

// The header checks of the formats the scanner knows, and the sizes their headers state. Each
// is given the bytes from the structure's first byte on, as many as are at hand; a check never
// reads past them. A size is in bytes from the structure's first byte, -1 when not stated.
namespace MemoryMap::Formats {

// The byte readers the checks share.
quint8 ByteAt(QByteArrayView b, qsizetype i);
quint32 Be16(QByteArrayView b, qsizetype i);
quint32 Le16(QByteArrayView b, qsizetype i);
quint32 Be32(QByteArrayView b, qsizetype i);
quint32 Le32(QByteArrayView b, qsizetype i);
quint64 Le64(QByteArrayView b, qsizetype i);
// The CRC-32 register without the inversions around it, as JFFS2, UBI and UBIFS use it.
quint32 CrcUpdate(quint32 crc, QByteArrayView bytes);

bool UImage(QByteArrayView b);
qint64 UImageSize(QByteArrayView b);
bool DeviceTree(QByteArrayView b);
qint64 DeviceTreeSize(QByteArrayView b);
bool Gzip(QByteArrayView b);
bool Xz(QByteArrayView b);
bool Lzma(QByteArrayView b);
bool Bzip2(QByteArrayView b);
bool Zlib(QByteArrayView b);
bool SquashfsLittle(QByteArrayView b);
bool SquashfsBig(QByteArrayView b);
qint64 SquashfsSize(QByteArrayView b); // version 4 only
bool Jffs2Little(QByteArrayView b);
bool Jffs2Big(QByteArrayView b);
qint64 Jffs2LittleSize(QByteArrayView b);
qint64 Jffs2BigSize(QByteArrayView b);
bool Ubi(QByteArrayView b);
qint64 UbiSize(QByteArrayView b);
bool Ubifs(QByteArrayView b);
qint64 UbifsSize(QByteArrayView b);
bool CramfsLittle(QByteArrayView b);
bool CramfsBig(QByteArrayView b);
qint64 CramfsLittleSize(QByteArrayView b);
qint64 CramfsBigSize(QByteArrayView b);
bool Elf(QByteArrayView b);
qint64 ElfSize(QByteArrayView b);
bool Zip(QByteArrayView b);
bool CpioNew(QByteArrayView b);
qint64 CpioNewSize(QByteArrayView b);
bool CpioOld(QByteArrayView b);
qint64 CpioOldSize(QByteArrayView b);
bool Tar(QByteArrayView b);
qint64 TarSize(QByteArrayView b);
bool Lz4(QByteArrayView b);
bool Lz4Legacy(QByteArrayView b);
bool Lzop(QByteArrayView b);
bool Zstd(QByteArrayView b);
bool AndroidBoot(QByteArrayView b);
qint64 AndroidBootSize(QByteArrayView b);
bool Png(QByteArrayView b);
qint64 PngSize(QByteArrayView b); // where IEND ends, when it is at hand
bool Jpeg(QByteArrayView b);
bool Pem(QByteArrayView b);
qint64 PemSize(QByteArrayView b);  // to the end of its END line, when it is at hand
QString PemName(QByteArrayView b); // "PEM RSA PRIVATE KEY"
bool Ext(QByteArrayView b);
qint64 ExtSize(QByteArrayView b);
bool FirmwareVolume(QByteArrayView b);
qint64 FirmwareVolumeSize(QByteArrayView b);
QString FirmwareVolumeName(QByteArrayView b); // with its size and file system
bool OptionRom(QByteArrayView b);
qint64 OptionRomSize(QByteArrayView b);
bool BzImage(QByteArrayView b);
qint64 BzImageSize(QByteArrayView b);
bool ArmZImage(QByteArrayView b);
qint64 ArmZImageSize(QByteArrayView b);

// U-Boot environment: a CRC-32 over the whole area after it, then "name=value" strings, each
// NUL-ended, and a NUL after the last; the area is one of the usual sizes (4 KiB to
// UBootEnvironmentLargest). Redundant: a flag byte between the CRC and the strings.
constexpr int UBootEnvironmentLargest = 256 * 1024;
bool UBootEnvironment(QByteArrayView b);
bool RedundantUBootEnvironment(QByteArrayView b);
qint64 UBootEnvironmentSize(QByteArrayView b);
qint64 RedundantUBootEnvironmentSize(QByteArrayView b);
QString UBootEnvironmentName(QByteArrayView b); // "U-Boot environment, 24 variables"
QString RedundantUBootEnvironmentName(QByteArrayView b);

} // namespace MemoryMap::Formats
