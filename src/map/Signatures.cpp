#include "Signatures.h"

#include "Formats.h"

#include <algorithm>

namespace MemoryMap {

namespace {

using namespace Formats;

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
constexpr const char* ubifsNames[] = {"UBIfs image", nullptr};
constexpr const char* cramfsNames[] = {"Compressed ROM File System", "cramfs", nullptr};
constexpr const char* elfNames[] = {"ELF", nullptr};
constexpr const char* zipNames[] = {"Zip", "Java archive", "package", "Document", nullptr};
constexpr const char* cpioNames[] = {"cpio archive", nullptr};
constexpr const char* tarNames[] = {"tar archive", nullptr};
constexpr const char* lz4Names[] = {"LZ4 compressed", nullptr};
constexpr const char* lzopNames[] = {"lzop compressed", nullptr};
constexpr const char* zstdNames[] = {"Zstandard compressed", nullptr};
constexpr const char* androidNames[] = {"Android bootimg", nullptr};
constexpr const char* pngNames[] = {"PNG image", nullptr};
constexpr const char* jpegNames[] = {"JPEG image", nullptr};
constexpr const char* pemNames[] = {"PEM", "certificate", "private key", nullptr};
constexpr const char* extNames[] = {"ext2 filesystem", "ext3 filesystem", "ext4 filesystem",
                                    nullptr};
constexpr const char* volumeNames[] = {"firmware volume", nullptr};
constexpr const char* optionRomNames[] = {"ROM Ext", nullptr};
constexpr const char* kernelNames[] = {"Linux kernel", nullptr};
constexpr const char* environmentNames[] = {"U-Boot environment", nullptr};

// LZMA alone has no magic beyond its properties byte; the common dictionary sizes are listed.
#define LZMA_DICTIONARY(bytes)                                                                     \
    Signature {                                                                                    \
        "lzma", "LZMA compressed data", QByteArrayView("\x5d\x00\x00" bytes, 5), nullptr, 0,       \
            lzmaNames, Lzma                                                                        \
    }

// A U-Boot environment has no magic: its CRC comes first, then its variables, which saveenv
// writes sorted. The names an environment usually starts with, four bytes in (five for a
// redundant one, which has a flag byte).
#define ENVIRONMENT(name, offset)                                                                  \
    Signature {                                                                                    \
        "uboot-env", "U-Boot environment", QByteArrayView(name "="), nullptr, offset,              \
            environmentNames, offset == 4 ? UBootEnvironment : RedundantUBootEnvironment,          \
            offset == 4 ? UBootEnvironmentSize : RedundantUBootEnvironmentSize, Series::None,      \
            true, offset == 4 ? UBootEnvironmentName : RedundantUBootEnvironmentName,              \
            UBootEnvironmentLargest                                                                \
    }
#define ENVIRONMENTS(name) ENVIRONMENT(name, 4), ENVIRONMENT(name, 5)

const Signature table[] = {
    {"uimage", "u-boot legacy uImage", QByteArrayView("\x27\x05\x19\x56", 4), nullptr, 0,
     uImageNames, UImage, UImageSize, Series::None, true},
    {"fdt", "Device Tree Blob", QByteArrayView("\xd0\x0d\xfe\xed", 4), nullptr, 0, treeNames,
     DeviceTree, DeviceTreeSize},
    {"gzip", "gzip compressed data", QByteArrayView("\x1f\x8b\x08", 3), nullptr, 0, gzipNames, Gzip,
     nullptr, Series::None, true},
    {"xz", "XZ compressed data", QByteArrayView("\xfd\x37\x7a\x58\x5a\x00", 6), nullptr, 0, xzNames,
     Xz, nullptr, Series::None, true},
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
    {"bzip2", "bzip2 compressed data", QByteArrayView("BZh?1AY&SY", 10), "xxx?xxxxxx", 0,
     bzip2Names, Bzip2},
    {"zlib", "zlib compressed data", QByteArrayView("\x78\x01", 2), nullptr, 0, zlibNames, Zlib,
     nullptr, Series::None, true},
    {"zlib", "zlib compressed data", QByteArrayView("\x78\x5e", 2), nullptr, 0, zlibNames, Zlib,
     nullptr, Series::None, true},
    {"zlib", "zlib compressed data", QByteArrayView("\x78\x9c", 2), nullptr, 0, zlibNames, Zlib,
     nullptr, Series::None, true},
    {"zlib", "zlib compressed data", QByteArrayView("\x78\xda", 2), nullptr, 0, zlibNames, Zlib,
     nullptr, Series::None, true},
    {"squashfs", "Squashfs filesystem", QByteArrayView("hsqs", 4), nullptr, 0, squashfsNames,
     SquashfsLittle, SquashfsSize},
    {"squashfs", "Squashfs filesystem", QByteArrayView("sqsh", 4), nullptr, 0, squashfsNames,
     SquashfsBig},
    {"jffs2", "JFFS2 filesystem", QByteArrayView("\x85\x19\x01\xe0", 4), nullptr, 0, jffs2Names,
     Jffs2Little, Jffs2LittleSize, Series::Nodes, true},
    {"jffs2", "JFFS2 filesystem", QByteArrayView("\x85\x19\x02\xe0", 4), nullptr, 0, jffs2Names,
     Jffs2Little, Jffs2LittleSize, Series::Nodes, true},
    {"jffs2", "JFFS2 filesystem", QByteArrayView("\x85\x19\x03\x20", 4), nullptr, 0, jffs2Names,
     Jffs2Little, Jffs2LittleSize, Series::Nodes, true},
    {"jffs2", "JFFS2 filesystem", QByteArrayView("\x19\x85\xe0\x01", 4), nullptr, 0, jffs2Names,
     Jffs2Big, Jffs2BigSize, Series::Nodes, true},
    {"jffs2", "JFFS2 filesystem", QByteArrayView("\x19\x85\xe0\x02", 4), nullptr, 0, jffs2Names,
     Jffs2Big, Jffs2BigSize, Series::Nodes, true},
    {"jffs2", "JFFS2 filesystem", QByteArrayView("\x19\x85\x20\x03", 4), nullptr, 0, jffs2Names,
     Jffs2Big, Jffs2BigSize, Series::Nodes, true},
    {"ubi", "UBI image", QByteArrayView("UBI#", 4), nullptr, 0, ubiNames, Ubi, UbiSize,
     Series::Nodes, true},
    {"ubifs", "UBIFS image", QByteArrayView("\x31\x18\x10\x06", 4), nullptr, 0, ubifsNames, Ubifs,
     UbifsSize, Series::Nodes, true},
    {"cramfs", "Compressed ROM File System", QByteArrayView("\x45\x3d\xcd\x28", 4), nullptr, 0,
     cramfsNames, CramfsLittle, CramfsLittleSize, Series::None, true},
    {"cramfs", "Compressed ROM File System", QByteArrayView("\x28\xcd\x3d\x45", 4), nullptr, 0,
     cramfsNames, CramfsBig, CramfsBigSize, Series::None, true},
    {"elf", "ELF executable",
     QByteArrayView("\x7f"
                    "ELF",
                    4),
     nullptr, 0, elfNames, Elf, ElfSize},
    {"zip", "Zip archive data", QByteArrayView("PK\x03\x04", 4), nullptr, 0, zipNames, Zip},
    {"cpio", "cpio archive", QByteArrayView("070701", 6), nullptr, 0, cpioNames, CpioNew,
     CpioNewSize, Series::Members},
    {"cpio", "cpio archive", QByteArrayView("070702", 6), nullptr, 0, cpioNames, CpioNew,
     CpioNewSize, Series::Members},
    {"cpio", "cpio archive", QByteArrayView("070707", 6), nullptr, 0, cpioNames, CpioOld,
     CpioOldSize, Series::Members},
    {"tar", "POSIX tar archive", QByteArrayView("ustar", 5), nullptr, 257, tarNames, Tar, TarSize,
     Series::Members, true},
    {"lz4", "LZ4 compressed data (v1.4+)", QByteArrayView("\x04\x22\x4d\x18", 4), nullptr, 0,
     lz4Names, Lz4},
    {"lz4", "LZ4 compressed data (v0.1-v0.9)", QByteArrayView("\x02\x21\x4c\x18", 4), nullptr, 0,
     lz4Names, Lz4Legacy},
    {"lzop", "lzop compressed data", QByteArrayView("\x89LZO\x00\r\n\x1a\n", 9), nullptr, 0,
     lzopNames, Lzop},
    {"zstd", "Zstandard compressed data", QByteArrayView("\x28\xb5\x2f\xfd", 4), nullptr, 0,
     zstdNames, Zstd},
    {"android-boot", "Android bootimg", QByteArrayView("ANDROID!", 8), nullptr, 0, androidNames,
     AndroidBoot, AndroidBootSize},
    {"png", "PNG image data", QByteArrayView("\x89PNG\r\n\x1a\n", 8), nullptr, 0, pngNames, Png,
     PngSize, Series::None, true},
    {"jpeg", "JPEG image data", QByteArrayView("\xff\xd8\xff", 3), nullptr, 0, jpegNames, Jpeg},
    {"pem", "PEM", QByteArrayView("-----BEGIN ", 11), nullptr, 0, pemNames, Pem, PemSize,
     Series::None, true, PemName},
    {"ext", "Linux ext2/ext3/ext4 filesystem", QByteArrayView("\x53\xef", 2), nullptr, 1080,
     extNames, Ext, ExtSize},
    {"uefi-fv", "UEFI firmware volume", QByteArrayView("_FVH", 4), nullptr, 0x28, volumeNames,
     FirmwareVolume, FirmwareVolumeSize, Series::None, true, FirmwareVolumeName},
    {"option-rom", "PCI expansion ROM", QByteArrayView("\x55\xaa", 2), nullptr, 0, optionRomNames,
     OptionRom, OptionRomSize},
    {"bzimage", "Linux kernel x86 boot executable", QByteArrayView("HdrS", 4), nullptr, 0x202,
     kernelNames, BzImage, BzImageSize},
    {"zimage", "Linux kernel ARM boot executable zImage", QByteArrayView("\x18\x28\x6f\x01", 4),
     nullptr, 0x24, kernelNames, ArmZImage, ArmZImageSize},
    ENVIRONMENTS("arch"),
    ENVIRONMENTS("baudrate"),
    ENVIRONMENTS("board"),
    ENVIRONMENTS("board_name"),
    ENVIRONMENTS("bootargs"),
    ENVIRONMENTS("bootcmd"),
    ENVIRONMENTS("bootdelay"),
    ENVIRONMENTS("ethaddr"),
    ENVIRONMENTS("ipaddr"),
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

int Needs(const Signature& signature) {
    return std::max(Lookahead, signature.needs);
}

qint64 StatedSize(const Signature& signature, QByteArrayView bytes) {
    return signature.statedSize ? signature.statedSize(bytes) : -1;
}

QString OwnName(const Signature& signature, QByteArrayView bytes) {
    return signature.ownName ? signature.ownName(bytes) : QLatin1String(signature.title);
}

quint32 Crc32(QByteArrayView bytes) {
    return ~CrcUpdate(~0u, bytes);
}

} // namespace MemoryMap
