#include "Signatures.h"

#include "DeflateCheck.h"

#include <algorithm>
#include <array>

namespace MemoryMap {

namespace {

quint8 byteAt(QByteArrayView b, qsizetype i) {
    return quint8(b[i]);
}
quint32 be16(QByteArrayView b, qsizetype i) {
    return quint32(byteAt(b, i)) << 8 | byteAt(b, i + 1);
}
quint32 le16(QByteArrayView b, qsizetype i) {
    return quint32(byteAt(b, i + 1)) << 8 | byteAt(b, i);
}
quint32 be32(QByteArrayView b, qsizetype i) {
    return be16(b, i) << 16 | be16(b, i + 2);
}
quint32 le32(QByteArrayView b, qsizetype i) {
    return le16(b, i + 2) << 16 | le16(b, i);
}
quint64 le64(QByteArrayView b, qsizetype i) {
    return quint64(le32(b, i + 4)) << 32 | le32(b, i);
}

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

// The CRC register without the inversions around it, as JFFS2 uses it.
quint32 CrcUpdate(quint32 crc, QByteArrayView bytes) {
    const auto& table = CrcTable();
    for (char c : bytes)
        crc = table[(crc ^ quint8(c)) & 0xFF] ^ (crc >> 8);
    return crc;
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
bool powerOfTwo(quint64 v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Legacy U-Boot image: a 64-byte big-endian header that carries its own CRC.
bool uImage(QByteArrayView b) {
    if (b.size() < 64)
        return false;
    QByteArray header = b.first(64).toByteArray();
    const quint32 stored = be32(b, 4);
    header.replace(4, 4, QByteArray(4, '\0'));
    return Crc32(header) == stored;
}

// Flattened device tree (also a FIT image): sizes and offsets that fit, a known version.
bool deviceTree(QByteArrayView b) {
    if (b.size() < 40)
        return false;
    const quint32 total = be32(b, 4), version = be32(b, 20), compatible = be32(b, 24);
    return total >= 40 && total <= (1u << 28) && be32(b, 8) < total && be32(b, 12) <= total &&
           be32(b, 16) < total && version >= 16 && version <= 20 && compatible <= version;
}

bool gzip(QByteArrayView b) {
    if (b.size() < 10)
        return false;
    const quint8 flags = byteAt(b, 3), extra = byteAt(b, 8), os = byteAt(b, 9);
    return (flags & 0xE0) == 0 && (extra == 0 || extra == 2 || extra == 4) &&
           (os <= 13 || os == 255);
}

// xz: the stream flags are covered by a CRC-32 right after them.
bool xz(QByteArrayView b) {
    if (b.size() < 12)
        return false;
    const quint8 check = byteAt(b, 7);
    return byteAt(b, 6) == 0 && (check == 0 || check == 1 || check == 4 || check == 10) &&
           Crc32(b.sliced(6, 2)) == le32(b, 8);
}

// LZMA alone: properties 0x5D, a dictionary of 2^n or 2^n + 2^(n-1) bytes, a size that is
// unknown or below 4 GiB.
bool lzma(QByteArrayView b) {
    if (b.size() < 13)
        return false;
    const quint32 dictionary = le32(b, 1);
    const quint64 size = le64(b, 5);
    const bool dictionaryShape =
        powerOfTwo(dictionary) || powerOfTwo(dictionary - (dictionary & -dictionary));
    return dictionary >= (1u << 12) && dictionary <= (1u << 30) && dictionaryShape &&
           (size == ~quint64(0) || size < (quint64(1) << 32));
}

bool bzip2(QByteArrayView b) {
    return b.size() >= 4 && b[3] >= '1' && b[3] <= '9';
}

// zlib: the header check, no preset dictionary, and a deflate stream that decodes.
bool zlib(QByteArrayView b) {
    return ZlibLooksValid(b);
}

// Squashfs 4 (and the big-endian 3.x of older firmware): a known version, and for 4 a block
// size that is the power of two its logarithm says.
bool squashfs(QByteArrayView b, bool little) {
    if (b.size() < 96)
        return false;
    auto u16 = [&](int i) { return little ? le16(b, i) : be16(b, i); };
    auto u32 = [&](int i) { return little ? le32(b, i) : be32(b, i); };
    const quint32 major = u16(28), minor = u16(30);
    if (major == 4) {
        const quint32 blockSize = u32(12), blockLog = u16(22);
        return minor == 0 && blockLog >= 12 && blockLog <= 20 && blockSize == (1u << blockLog) &&
               u32(4) > 0;
    }
    return (major == 2 || major == 3) && minor <= 1;
}
bool squashfsLittle(QByteArrayView b) {
    return squashfs(b, true);
}
bool squashfsBig(QByteArrayView b) {
    return squashfs(b, false);
}

// JFFS2 node: a length that fits, and the header CRC (JFFS2 runs the register from zero).
bool jffs2(QByteArrayView b, bool little) {
    if (b.size() < 12)
        return false;
    const quint32 length = little ? le32(b, 4) : be32(b, 4);
    const quint32 crc = little ? le32(b, 8) : be32(b, 8);
    return length >= 12 && length <= (1u << 20) && CrcUpdate(0, b.first(8)) == crc;
}
bool jffs2Little(QByteArrayView b) {
    return jffs2(b, true);
}
bool jffs2Big(QByteArrayView b) {
    return jffs2(b, false);
}

// UBI erase counter header: version 1 and its padding all zero.
bool ubi(QByteArrayView b) {
    return b.size() >= 64 && byteAt(b, 4) == 1 && allBytes(b, 5, 8, isZero) &&
           allBytes(b, 28, 60, isZero);
}

bool cramfs(QByteArrayView b) {
    return b.size() >= 32 && b.sliced(16, 16) == QByteArrayView("Compressed ROMFS");
}

bool elf(QByteArrayView b) {
    if (b.size() < 24)
        return false;
    const quint8 bits = byteAt(b, 4), order = byteAt(b, 5);
    if ((bits != 1 && bits != 2) || (order != 1 && order != 2) || byteAt(b, 6) != 1)
        return false;
    const bool little = order == 1;
    const quint32 type = little ? le16(b, 16) : be16(b, 16);
    const quint32 version = little ? le32(b, 20) : be32(b, 20);
    return type >= 1 && type <= 4 && version == 1;
}

bool zip(QByteArrayView b) {
    if (b.size() < 30)
        return false;
    const quint32 nameLength = le16(b, 26);
    return le16(b, 4) <= 100 && nameLength > 0 && nameLength <= 1024;
}

// cpio: the whole header is ASCII digits, hexadecimal (newc, crc) or octal (odc).
bool cpioNew(QByteArrayView b) {
    return b.size() >= 110 && allBytes(b, 6, 110, isHexDigit);
}
bool cpioOld(QByteArrayView b) {
    return b.size() >= 76 && allBytes(b, 6, 76, isOctalDigit);
}

// tar: the header's checksum, in octal, over the header with the checksum field as spaces.
bool tar(QByteArrayView b) {
    if (b.size() < 512)
        return false;
    quint32 sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? quint32(' ') : byteAt(b, i);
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

bool lz4(QByteArrayView b) {
    if (b.size() < 7)
        return false;
    const quint8 flags = byteAt(b, 4), block = byteAt(b, 5);
    return (flags >> 6) == 1 && (flags & 0x02) == 0 && (block & 0x8F) == 0 && (block >> 4) >= 4;
}

bool zstd(QByteArrayView b) {
    return b.size() >= 6 && (byteAt(b, 4) & 0x08) == 0;
}

bool androidBoot(QByteArrayView b) {
    if (b.size() < 48)
        return false;
    const quint32 page = le32(b, 36);
    return powerOfTwo(page) && page >= 2048 && page <= 65536;
}

constexpr const char* uImageNames[] = {"u-boot legacy uImage", nullptr};
constexpr const char* treeNames[] = {"Device Tree Blob", nullptr};
constexpr const char* gzipNames[] = {"gzip compressed", nullptr};
constexpr const char* xzNames[] = {"XZ compressed", nullptr};
constexpr const char* lzmaNames[] = {"LZMA compressed", nullptr};
constexpr const char* bzip2Names[] = {"bzip2 compressed", nullptr};
constexpr const char* zlibNames[] = {"zlib compressed", nullptr};
constexpr const char* squashfsNames[] = {"Squashfs filesystem", nullptr};
constexpr const char* jffs2Names[] = {"jffs2", nullptr};
constexpr const char* ubiNames[] = {"UBI image", nullptr};
constexpr const char* cramfsNames[] = {"Compressed ROM File System", "cramfs", nullptr};
constexpr const char* elfNames[] = {"ELF", nullptr};
constexpr const char* zipNames[] = {"Zip", "Java archive", "package", "Document", nullptr};
constexpr const char* cpioNames[] = {"cpio archive", nullptr};
constexpr const char* tarNames[] = {"tar archive", nullptr};
constexpr const char* lz4Names[] = {"LZ4 compressed", nullptr};
constexpr const char* zstdNames[] = {"Zstandard compressed", nullptr};
constexpr const char* androidNames[] = {"Android bootimg", nullptr};

// LZMA alone has no magic beyond its properties byte; the common dictionary sizes are listed.
#define LZMA_DICTIONARY(bytes)                                                                     \
    Signature {                                                                                    \
        "LZMA", QByteArrayView("\x5d\x00\x00" bytes, 5), nullptr, 0, lzmaNames, lzma               \
    }

const Signature table[] = {
    {"uImage", QByteArrayView("\x27\x05\x19\x56", 4), nullptr, 0, uImageNames, uImage},
    {"device tree", QByteArrayView("\xd0\x0d\xfe\xed", 4), nullptr, 0, treeNames, deviceTree},
    {"gzip", QByteArrayView("\x1f\x8b\x08", 3), nullptr, 0, gzipNames, gzip},
    {"xz", QByteArrayView("\xfd\x37\x7a\x58\x5a\x00", 6), nullptr, 0, xzNames, xz},
    LZMA_DICTIONARY("\x01\x00"), // 64 KiB
    LZMA_DICTIONARY("\x02\x00"),
    LZMA_DICTIONARY("\x04\x00"),
    LZMA_DICTIONARY("\x08\x00"),
    LZMA_DICTIONARY("\x10\x00"),
    LZMA_DICTIONARY("\x20\x00"),
    LZMA_DICTIONARY("\x40\x00"),
    LZMA_DICTIONARY("\x80\x00"), // 8 MiB, the xz default
    LZMA_DICTIONARY("\x00\x01"),
    LZMA_DICTIONARY("\x00\x02"),
    LZMA_DICTIONARY("\x00\x04"),
    {"bzip2", QByteArrayView("BZh?1AY&SY", 10), "xxx?xxxxxx", 0, bzip2Names, bzip2},
    {"zlib", QByteArrayView("\x78\x01", 2), nullptr, 0, zlibNames, zlib},
    {"zlib", QByteArrayView("\x78\x5e", 2), nullptr, 0, zlibNames, zlib},
    {"zlib", QByteArrayView("\x78\x9c", 2), nullptr, 0, zlibNames, zlib},
    {"zlib", QByteArrayView("\x78\xda", 2), nullptr, 0, zlibNames, zlib},
    {"squashfs", QByteArrayView("hsqs", 4), nullptr, 0, squashfsNames, squashfsLittle},
    {"squashfs", QByteArrayView("sqsh", 4), nullptr, 0, squashfsNames, squashfsBig},
    {"JFFS2", QByteArrayView("\x85\x19\x01\xe0", 4), nullptr, 0, jffs2Names, jffs2Little, true},
    {"JFFS2", QByteArrayView("\x85\x19\x02\xe0", 4), nullptr, 0, jffs2Names, jffs2Little, true},
    {"JFFS2", QByteArrayView("\x85\x19\x03\x20", 4), nullptr, 0, jffs2Names, jffs2Little, true},
    {"JFFS2", QByteArrayView("\x19\x85\xe0\x01", 4), nullptr, 0, jffs2Names, jffs2Big, true},
    {"JFFS2", QByteArrayView("\x19\x85\xe0\x02", 4), nullptr, 0, jffs2Names, jffs2Big, true},
    {"JFFS2", QByteArrayView("\x19\x85\x20\x03", 4), nullptr, 0, jffs2Names, jffs2Big, true},
    {"UBI", QByteArrayView("UBI#", 4), nullptr, 0, ubiNames, ubi, true},
    {"CramFS", QByteArrayView("\x45\x3d\xcd\x28", 4), nullptr, 0, cramfsNames, cramfs},
    {"CramFS", QByteArrayView("\x28\xcd\x3d\x45", 4), nullptr, 0, cramfsNames, cramfs},
    {"ELF",
     QByteArrayView("\x7f"
                    "ELF",
                    4),
     nullptr, 0, elfNames, elf},
    {"ZIP", QByteArrayView("PK\x03\x04", 4), nullptr, 0, zipNames, zip},
    {"cpio", QByteArrayView("070701", 6), nullptr, 0, cpioNames, cpioNew},
    {"cpio", QByteArrayView("070702", 6), nullptr, 0, cpioNames, cpioNew},
    {"cpio", QByteArrayView("070707", 6), nullptr, 0, cpioNames, cpioOld},
    {"tar", QByteArrayView("ustar", 5), nullptr, 257, tarNames, tar},
    {"LZ4", QByteArrayView("\x04\x22\x4d\x18", 4), nullptr, 0, lz4Names, lz4},
    {"zstd", QByteArrayView("\x28\xb5\x2f\xfd", 4), nullptr, 0, zstdNames, zstd},
    {"Android boot image", QByteArrayView("ANDROID!", 8), nullptr, 0, androidNames, androidBoot},
};

} // namespace

std::span<const Signature> Signatures() {
    return table;
}

int LongestMagic() {
    static const int longest = int(std::ranges::max(table, {}, [](const Signature& s) {
                                       return s.magic.size();
                                   }).magic.size());
    return longest;
}

int LargestMagicOffset() {
    static const int largest = std::ranges::max(table, {}, &Signature::magicOffset).magicOffset;
    return largest;
}

bool MagicAt(const Signature& signature, QByteArrayView bytes, qsizetype position) {
    const QByteArrayView magic = signature.magic;
    if (position < 0 || position + magic.size() > bytes.size())
        return false;
    for (qsizetype i = 0; i < magic.size(); ++i)
        if ((!signature.mask || signature.mask[i] == 'x') && bytes[position + i] != magic[i])
            return false;
    return true;
}

bool DescriptionMatches(const Signature& signature, const QString& description) {
    if (description.isEmpty() || description == QLatin1String("data"))
        return false;
    for (const char* const* name = signature.names; *name; ++name)
        if (description.contains(QLatin1String(*name), Qt::CaseInsensitive))
            return true;
    return false;
}

quint32 Crc32(QByteArrayView bytes) {
    return ~CrcUpdate(~0u, bytes);
}

} // namespace MemoryMap
