#include "Formats.h"

#include "DeflateCheck.h"
#include "Signatures.h"

#include <algorithm>
#include <array>

namespace MemoryMap::Formats {

quint8 ByteAt(QByteArrayView b, qsizetype i) {
    return quint8(b[i]);
}
quint32 Be16(QByteArrayView b, qsizetype i) {
    return quint32(ByteAt(b, i)) << 8 | ByteAt(b, i + 1);
}
quint32 Le16(QByteArrayView b, qsizetype i) {
    return quint32(ByteAt(b, i + 1)) << 8 | ByteAt(b, i);
}
quint32 Be32(QByteArrayView b, qsizetype i) {
    return Be16(b, i) << 16 | Be16(b, i + 2);
}
quint32 Le32(QByteArrayView b, qsizetype i) {
    return Le16(b, i + 2) << 16 | Le16(b, i);
}
quint64 Le64(QByteArrayView b, qsizetype i) {
    return quint64(Le32(b, i + 4)) << 32 | Le32(b, i);
}

namespace {

const std::array<quint32, 256>& CrcTable() {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

bool allBytes(QByteArrayView b, qsizetype from, qsizetype to, bool (*test)(char)) {
    for (qsizetype i = from; i < to; ++i)
        if (!test(b[i]))
            return false;
    return true;
}
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isOctalDigit(char c) {
    return c >= '0' && c <= '7';
}
bool isZero(char c) {
    return c == 0;
}
bool isBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=' || c == '\r' || c == '\n';
}
bool powerOfTwo(quint64 v) {
    return v != 0 && (v & (v - 1)) == 0;
}
qint64 alignUp(qint64 value, qint64 to) {
    return (value + to - 1) / to * to;
}

// A field of ASCII digits in `base`; -1 when a character is none of them (spaces and NULs end
// it, as tar and cpio write them).
qint64 numberField(QByteArrayView b, qsizetype at, int length, int base) {
    qint64 value = 0;
    int digits = 0;
    for (qsizetype i = at; i < at + length; ++i) {
        const char c = b[i];
        if ((c == ' ' || c == '\0') && digits > 0)
            break;
        if (c == ' ' || c == '\0')
            continue;
        const int digit = isOctalDigit(c) || (c >= '8' && c <= '9') ? c - '0'
                          : (c >= 'a' && c <= 'f')                  ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                  ? c - 'A' + 10
                                                                    : 99;
        if (digit >= base)
            return -1;
        value = value * base + digit;
        ++digits;
    }
    return digits > 0 ? value : -1;
}

} // namespace

quint32 CrcUpdate(quint32 crc, QByteArrayView bytes) {
    const auto& table = CrcTable();
    for (char c : bytes)
        crc = table[(crc ^ quint8(c)) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Legacy U-Boot image: a 64-byte big-endian header that carries its own CRC.
bool UImage(QByteArrayView b) {
    if (b.size() < 64)
        return false;
    QByteArray header = b.first(64).toByteArray();
    const quint32 stored = Be32(b, 4);
    header.replace(4, 4, QByteArray(4, '\0'));
    return Crc32(header) == stored;
}
qint64 UImageSize(QByteArrayView b) {
    return 64 + qint64(Be32(b, 12));
}

// Flattened device tree (also a FIT image): sizes and offsets that fit, a known version.
bool DeviceTree(QByteArrayView b) {
    if (b.size() < 40)
        return false;
    const quint32 total = Be32(b, 4), version = Be32(b, 20), compatible = Be32(b, 24);
    return total >= 40 && total <= (1u << 28) && Be32(b, 8) < total && Be32(b, 12) <= total &&
           Be32(b, 16) < total && version >= 16 && version <= 20 && compatible <= version;
}
qint64 DeviceTreeSize(QByteArrayView b) {
    return Be32(b, 4);
}

// gzip: known flags, extra flags and system, and a deflate stream after the header that
// decodes as far as the bytes go. Headers repeated back to back fail there: the next header
// is no deflate block.
bool Gzip(QByteArrayView b) {
    if (b.size() < 10)
        return false;
    const quint8 flags = ByteAt(b, 3), extra = ByteAt(b, 8), os = ByteAt(b, 9);
    if ((flags & 0xE0) != 0 || !(extra == 0 || extra == 2 || extra == 4) ||
        !(os <= 13 || os == 255))
        return false;
    qsizetype at = 10;
    if (flags & 0x04) {
        if (at + 2 > b.size())
            return true;
        at += 2 + Le16(b, at);
    }
    for (const int field : {0x08, 0x10}) // the name, the comment: NUL-ended
        if (flags & field) {
            while (at < b.size() && b[at] != '\0')
                ++at;
            ++at;
        }
    if (flags & 0x02)
        at += 2;
    // A header cut by the end of what is at hand (a long name) is judged by itself; one with
    // nothing after it starts no stream.
    return at > b.size() || (at < b.size() && DeflateLooksValid(b.sliced(at)));
}

// xz: the stream flags are covered by a CRC-32 right after them.
bool Xz(QByteArrayView b) {
    if (b.size() < 12)
        return false;
    const quint8 check = ByteAt(b, 7);
    return ByteAt(b, 6) == 0 && (check == 0 || check == 1 || check == 4 || check == 10) &&
           Crc32(b.sliced(6, 2)) == Le32(b, 8);
}

// LZMA alone: properties 0x5D, a dictionary of 2^n or 2^n + 2^(n-1) bytes, a size that is
// unknown or below 4 GiB.
bool Lzma(QByteArrayView b) {
    if (b.size() < 13)
        return false;
    const quint32 dictionary = Le32(b, 1);
    const quint64 size = Le64(b, 5);
    const bool dictionaryShape =
        powerOfTwo(dictionary) || powerOfTwo(dictionary - (dictionary & -dictionary));
    return dictionary >= (1u << 12) && dictionary <= (1u << 30) && dictionaryShape &&
           (size == ~quint64(0) || size < (quint64(1) << 32));
}

bool Bzip2(QByteArrayView b) {
    return b.size() >= 4 && b[3] >= '1' && b[3] <= '9';
}

// zlib: the header check, no preset dictionary, and a deflate stream that decodes.
bool Zlib(QByteArrayView b) {
    return ZlibLooksValid(b);
}

namespace {
// Squashfs 4 (and the big-endian 3.x of older firmware): a known version, and for 4 a block
// size that is the power of two its logarithm says, a number of inodes and a size a file
// system can have.
bool squashfs(QByteArrayView b, bool little) {
    if (b.size() < 96)
        return false;
    auto u16 = [&](int i) { return little ? Le16(b, i) : Be16(b, i); };
    auto u32 = [&](int i) { return little ? Le32(b, i) : Be32(b, i); };
    const quint32 major = u16(28), minor = u16(30);
    if (major == 4) {
        const quint32 blockSize = u32(12), blockLog = u16(22), inodes = u32(4);
        const quint64 bytesUsed = Le64(b, 40);
        return little && minor == 0 && blockLog >= 12 && blockLog <= 20 &&
               blockSize == (1u << blockLog) && inodes > 0 && inodes < (1u << 28) &&
               bytesUsed >= 96 && bytesUsed < (quint64(1) << 40);
    }
    return (major == 2 || major == 3) && minor <= 1;
}
} // namespace
bool SquashfsLittle(QByteArrayView b) {
    return squashfs(b, true);
}
bool SquashfsBig(QByteArrayView b) {
    return squashfs(b, false);
}
qint64 SquashfsSize(QByteArrayView b) {
    return Le16(b, 28) == 4 ? qint64(Le64(b, 40)) : -1;
}

namespace {
// JFFS2 node: a length that fits, and the header CRC (JFFS2 runs the register from zero).
bool jffs2(QByteArrayView b, bool little) {
    if (b.size() < 12)
        return false;
    const quint32 length = little ? Le32(b, 4) : Be32(b, 4);
    const quint32 crc = little ? Le32(b, 8) : Be32(b, 8);
    return length >= 12 && length <= (1u << 20) && CrcUpdate(0, b.first(8)) == crc;
}
} // namespace
bool Jffs2Little(QByteArrayView b) {
    return jffs2(b, true);
}
bool Jffs2Big(QByteArrayView b) {
    return jffs2(b, false);
}
qint64 Jffs2LittleSize(QByteArrayView b) {
    return alignUp(Le32(b, 4), 4);
}
qint64 Jffs2BigSize(QByteArrayView b) {
    return alignUp(Be32(b, 4), 4);
}

// UBI erase counter header: version 1, its padding all zero, and its CRC.
bool Ubi(QByteArrayView b) {
    return b.size() >= 64 && ByteAt(b, 4) == 1 && allBytes(b, 5, 8, isZero) &&
           allBytes(b, 28, 60, isZero) && CrcUpdate(~0u, b.first(60)) == Be32(b, 60);
}
// The header does not say how large its erase block is; 128 KiB is what NAND chips of
// set-top boxes have. The series of blocks is what a UBI image spans.
qint64 UbiSize(QByteArrayView) {
    return 128 * 1024;
}

// UBIFS node: a known type and group, a length that fits, and where the node is at hand its
// CRC over all but the first eight bytes.
bool Ubifs(QByteArrayView b) {
    if (b.size() < 24)
        return false;
    const quint32 length = Le32(b, 16);
    const quint8 type = ByteAt(b, 20), group = ByteAt(b, 21);
    if (length < 24 || length > (1u << 20) || type > 12 || group > 2 || Le16(b, 22) != 0)
        return false;
    return length > quint32(b.size()) || CrcUpdate(~0u, b.sliced(8, length - 8)) == Le32(b, 4);
}
qint64 UbifsSize(QByteArrayView b) {
    return alignUp(Le32(b, 16), 8);
}

namespace {
bool cramfs(QByteArrayView b, bool little) {
    if (b.size() < 64 || b.sliced(16, 16) != QByteArrayView("Compressed ROMFS"))
        return false;
    const quint32 size = little ? Le32(b, 4) : Be32(b, 4);
    return size >= 76;
}
} // namespace
bool CramfsLittle(QByteArrayView b) {
    return cramfs(b, true);
}
bool CramfsBig(QByteArrayView b) {
    return cramfs(b, false);
}
qint64 CramfsLittleSize(QByteArrayView b) {
    return Le32(b, 4);
}
qint64 CramfsBigSize(QByteArrayView b) {
    return Be32(b, 4);
}

bool Elf(QByteArrayView b) {
    if (b.size() < 64)
        return false;
    const quint8 bits = ByteAt(b, 4), order = ByteAt(b, 5);
    if ((bits != 1 && bits != 2) || (order != 1 && order != 2) || ByteAt(b, 6) != 1)
        return false;
    const bool little = order == 1;
    const quint32 type = little ? Le16(b, 16) : Be16(b, 16);
    const quint32 version = little ? Le32(b, 20) : Be32(b, 20);
    return type >= 1 && type <= 4 && version == 1;
}
// Where its section header table ends: a linker puts it last.
qint64 ElfSize(QByteArrayView b) {
    const bool little = ByteAt(b, 5) == 1, wide = ByteAt(b, 4) == 2;
    auto u16 = [&](int i) { return qint64(little ? Le16(b, i) : Be16(b, i)); };
    auto u32 = [&](int i) { return qint64(little ? Le32(b, i) : Be32(b, i)); };
    const qint64 tableOffset =
        wide ? (u32(little ? 0x2C : 0x28) << 32 | u32(little ? 0x28 : 0x2C)) : u32(0x20);
    const qint64 entrySize = u16(wide ? 0x3A : 0x2E), entries = u16(wide ? 0x3C : 0x30);
    if (tableOffset <= 0 || entries == 0 || tableOffset > (qint64(1) << 40))
        return -1;
    return tableOffset + entrySize * entries;
}

bool Zip(QByteArrayView b) {
    if (b.size() < 30)
        return false;
    const quint32 nameLength = Le16(b, 26);
    return Le16(b, 4) <= 100 && nameLength > 0 && nameLength <= 1024;
}

// cpio: the whole header is ASCII digits, hexadecimal (newc, crc) or octal (odc).
bool CpioNew(QByteArrayView b) {
    return b.size() >= 110 && allBytes(b, 6, 110, isHexDigit);
}
qint64 CpioNewSize(QByteArrayView b) {
    return alignUp(110 + numberField(b, 94, 8, 16), 4) + alignUp(numberField(b, 54, 8, 16), 4);
}
bool CpioOld(QByteArrayView b) {
    return b.size() >= 76 && allBytes(b, 6, 76, isOctalDigit);
}
qint64 CpioOldSize(QByteArrayView b) {
    return 76 + numberField(b, 59, 6, 8) + numberField(b, 65, 11, 8);
}

// tar: the header's checksum, in octal, over the header with the checksum field as spaces.
bool Tar(QByteArrayView b) {
    if (b.size() < 512)
        return false;
    quint32 sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? quint32(' ') : ByteAt(b, i);
    quint32 stored = 0;
    int digits = 0;
    for (int i = 148; i < 156; ++i) {
        const char c = b[i];
        if (isOctalDigit(c)) {
            stored = stored * 8 + quint32(c - '0');
            ++digits;
        } else if (c != ' ' && c != '\0') {
            return false;
        }
    }
    return digits > 0 && stored == sum;
}
// The header and its member's data, in whole records; a size in base 256 (GNU's for files of
// 8 GiB and more) is past anything a map covers.
qint64 TarSize(QByteArrayView b) {
    const qint64 size = numberField(b, 124, 12, 8);
    return size < 0 ? -1 : 512 + alignUp(size, 512);
}

bool Lz4(QByteArrayView b) {
    if (b.size() < 7)
        return false;
    const quint8 flags = ByteAt(b, 4), block = ByteAt(b, 5);
    return (flags >> 6) == 1 && (flags & 0x02) == 0 && (block & 0x8F) == 0 && (block >> 4) >= 4;
}

// LZ4's legacy frame (the Linux kernel's): blocks of at most 8 MiB of output, each led by its
// compressed size, which LZ4 bounds.
bool Lz4Legacy(QByteArrayView b) {
    if (b.size() < 8)
        return false;
    const quint32 blockSize = Le32(b, 4);
    return blockSize > 0 && blockSize <= (8u << 20) + (8u << 20) / 255 + 16;
}

// lzop: a known version and a method of LZO1X (1, 2, 3) or NRV (4 to 6).
bool Lzop(QByteArrayView b) {
    if (b.size() < 16)
        return false;
    const quint32 version = Be16(b, 9), method = ByteAt(b, 15);
    return version >= 0x0900 && version < 0x2000 && method >= 1 && method <= 6;
}

bool Zstd(QByteArrayView b) {
    return b.size() >= 6 && (ByteAt(b, 4) & 0x08) == 0;
}

bool AndroidBoot(QByteArrayView b) {
    if (b.size() < 48)
        return false;
    const quint32 page = Le32(b, 36);
    return powerOfTwo(page) && page >= 2048 && page <= 65536;
}
qint64 AndroidBootSize(QByteArrayView b) {
    const qint64 page = Le32(b, 36);
    return page + alignUp(Le32(b, 8), page) + alignUp(Le32(b, 16), page) +
           alignUp(Le32(b, 24), page);
}

// PNG: its first chunk is IHDR, 13 bytes, with the CRC of its type and data.
bool Png(QByteArrayView b) {
    return b.size() >= 33 && Be32(b, 8) == 13 && b.sliced(12, 4) == QByteArrayView("IHDR") &&
           Crc32(b.sliced(12, 17)) == Be32(b, 29) && Be32(b, 16) > 0 && Be32(b, 20) > 0;
}
qint64 PngSize(QByteArrayView b) {
    qint64 at = 8;
    while (at + 12 <= b.size()) {
        const qint64 length = Be32(b, at);
        if (b.sliced(at + 4, 4) == QByteArrayView("IEND"))
            return at + 12;
        at += 12 + length;
    }
    return -1;
}

// JPEG: start of image, then a marker a JPEG file begins with and its length.
bool Jpeg(QByteArrayView b) {
    if (b.size() < 12)
        return false;
    const quint8 marker = ByteAt(b, 3);
    const bool known = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xDB || marker == 0xC0 ||
                       marker == 0xC4 || marker == 0xFE;
    return known && Be16(b, 4) >= 2 &&
           (marker != 0xE0 || b.sliced(6, 5) == QByteArrayView("JFIF\0", 5)) &&
           (marker != 0xE1 || b.sliced(6, 5) == QByteArrayView("Exif\0", 5));
}

namespace {
// The label of "-----BEGIN label-----", empty when the line is none.
QByteArrayView pemLabel(QByteArrayView b) {
    const qsizetype labelStart = 11;
    qsizetype at = labelStart;
    while (at < b.size() && at < 80 && ((b[at] >= 'A' && b[at] <= 'Z') || b[at] == ' '))
        ++at;
    if (at == labelStart || at + 5 > b.size() || b.sliced(at, 5) != QByteArrayView("-----"))
        return {};
    return b.sliced(labelStart, at - labelStart);
}
} // namespace

// PEM: "-----BEGIN label-----", a line end, then base64 (or headers) for as far as seen.
bool Pem(QByteArrayView b) {
    const QByteArrayView label = pemLabel(b);
    if (label.isEmpty())
        return false;
    qsizetype at = 11 + label.size() + 5;
    if (at >= b.size() || (b[at] != '\n' && b[at] != '\r'))
        return false;
    const qsizetype body = std::min<qsizetype>(b.size(), at + 64);
    return allBytes(b, at, body, isBase64) || b.sliced(at).startsWith("\nProc-Type:");
}
qint64 PemSize(QByteArrayView b) {
    const QByteArray end = "-----END " + pemLabel(b).toByteArray() + "-----";
    const qsizetype at = QByteArrayView(b).indexOf(end);
    if (at < 0)
        return -1;
    const qsizetype after = at + end.size();
    return after < b.size() && b[after] == '\n' ? after + 1 : after;
}

QString PemName(QByteArrayView b) {
    return QStringLiteral("PEM ") + QString::fromLatin1(pemLabel(b));
}

// ext2, ext3 and ext4: the superblock 1024 bytes in, with a block size of 1 to 64 KiB, blocks
// and inodes, a known revision and state.
bool Ext(QByteArrayView b) {
    if (b.size() < 1024 + 0x68)
        return false;
    const QByteArrayView super = b.sliced(1024);
    const quint32 inodes = Le32(super, 0), blocks = Le32(super, 4), logBlock = Le32(super, 0x18);
    const quint32 state = Le16(super, 0x3A), revision = Le32(super, 0x4C);
    return inodes > 0 && blocks > 0 && logBlock <= 6 && Le32(super, 0x14) <= 1 && state >= 1 &&
           state <= 7 && revision <= 1;
}
qint64 ExtSize(QByteArrayView b) {
    return qint64(Le32(b, 1024 + 4)) << (10 + Le32(b, 1024 + 0x18));
}

// UEFI firmware volume: "_FVH" at 0x28, a header of a plausible length whose 16-bit words
// sum to zero, revision 2.
bool FirmwareVolume(QByteArrayView b) {
    if (b.size() < 0x48)
        return false;
    const quint32 headerLength = Le16(b, 0x30);
    if (headerLength < 0x48 || headerLength > quint32(b.size()) || headerLength % 2 != 0 ||
        ByteAt(b, 0x37) != 2 || Le64(b, 0x20) < headerLength)
        return false;
    quint32 sum = 0;
    for (quint32 i = 0; i < headerLength; i += 2)
        sum += Le16(b, i);
    return (sum & 0xFFFF) == 0;
}
qint64 FirmwareVolumeSize(QByteArrayView b) {
    const quint64 length = Le64(b, 0x20);
    return length > (quint64(1) << 40) ? qint64(1) << 40 : qint64(length);
}

// The file system's GUID says what the volume holds; the common one is FFS version 2.
QString FirmwareVolumeName(QByteArrayView b) {
    static const QByteArrayView ffs2(
        "\x78\xe5\x8c\x8c\x3d\x8a\x1c\x4f\x99\x35\x89\x61\x85\xc3\x2d\xd3", 16);
    const QString system = b.sliced(0x10, 16) == ffs2 ? QStringLiteral("FFS2")
                                                      : QStringLiteral("an unknown file system");
    return QStringLiteral("UEFI firmware volume, %1 bytes, %2")
        .arg(FirmwareVolumeSize(b))
        .arg(system);
}

// PCI expansion ROM: 0x55AA, its length in 512-byte units, and a PCI data structure
// ("PCIR") where the header points, inside the image.
bool OptionRom(QByteArrayView b) {
    if (b.size() < 0x1A || ByteAt(b, 2) == 0)
        return false;
    const quint32 pci = Le16(b, 0x18);
    return pci >= 0x1A && pci + 0x18 <= quint32(b.size()) && pci < ByteAt(b, 2) * 512u &&
           b.sliced(pci, 4) == QByteArrayView("PCIR");
}
qint64 OptionRomSize(QByteArrayView b) {
    return qint64(ByteAt(b, 2)) * 512;
}

// x86 Linux kernel: the boot sector's 0x55AA, "HdrS" at 0x202 and a boot protocol 2.x.
bool BzImage(QByteArrayView b) {
    if (b.size() < 0x260)
        return false;
    const quint32 protocol = Le16(b, 0x206);
    return ByteAt(b, 0x1FE) == 0x55 && ByteAt(b, 0x1FF) == 0xAA && protocol >= 0x200 &&
           protocol < 0x300 && ByteAt(b, 0x1F1) <= 64;
}
// The setup sectors (4 when the header says 0) and the boot sector before the protected-mode
// kernel, which the header counts in 16-byte units.
qint64 BzImageSize(QByteArrayView b) {
    const qint64 setup = ByteAt(b, 0x1F1) == 0 ? 4 : ByteAt(b, 0x1F1);
    return (setup + 1) * 512 + qint64(Le32(b, 0x1F4)) * 16;
}

// ARM zImage: its magic at 0x24, then where it is linked to start and end.
bool ArmZImage(QByteArrayView b) {
    if (b.size() < 0x30)
        return false;
    const quint32 start = Le32(b, 0x28), end = Le32(b, 0x2C);
    return end > start && end - start >= 0x30 && end - start <= (64u << 20);
}
qint64 ArmZImageSize(QByteArrayView b) {
    return qint64(Le32(b, 0x2C)) - Le32(b, 0x28);
}

namespace {

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// The variables from `at` on: how many, and where the NUL after the last one is; 0 variables
// when the strings are no environment.
std::pair<int, qsizetype> environmentVariables(QByteArrayView b, qsizetype at) {
    int variables = 0;
    while (at < b.size() && b[at] != '\0') {
        qsizetype name = at;
        while (at < b.size() && isNameCharacter(b[at]))
            ++at;
        if (at == name || at >= b.size() || b[at] != '=')
            return {0, 0};
        while (at < b.size() && b[at] != '\0') {
            const quint8 c = quint8(b[at]);
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return {0, 0};
            ++at;
        }
        ++at;
        ++variables;
    }
    return at < b.size() ? std::pair{variables, at} : std::pair{0, qsizetype(0)};
}

// The usual size whose CRC over the bytes from `data` on matches, -1 when none does.
qint64 environmentArea(QByteArrayView b, qsizetype data) {
    const auto [variables, end] = environmentVariables(b, data);
    if (variables < 2)
        return -1;
    const quint32 stored = Le32(b, 0);
    quint32 crc = ~0u;
    qsizetype done = data;
    for (qint64 size = 4096; size <= UBootEnvironmentLargest && size <= b.size(); size *= 2) {
        crc = CrcUpdate(crc, b.sliced(done, size - done));
        done = size;
        if (size > end && ~crc == stored)
            return size;
    }
    return -1;
}

QString environmentName(QByteArrayView b, qsizetype data) {
    return QStringLiteral("U-Boot environment%1, %2 variables")
        .arg(data == 5 ? QStringLiteral(" (redundant)") : QString())
        .arg(environmentVariables(b, data).first);
}

} // namespace

bool UBootEnvironment(QByteArrayView b) {
    return environmentArea(b, 4) > 0;
}
bool RedundantUBootEnvironment(QByteArrayView b) {
    return environmentArea(b, 5) > 0;
}
qint64 UBootEnvironmentSize(QByteArrayView b) {
    return environmentArea(b, 4);
}
qint64 RedundantUBootEnvironmentSize(QByteArrayView b) {
    return environmentArea(b, 5);
}
QString UBootEnvironmentName(QByteArrayView b) {
    return environmentName(b, 4);
}
QString RedundantUBootEnvironmentName(QByteArrayView b) {
    return environmentName(b, 5);
}

} // namespace MemoryMap::Formats
