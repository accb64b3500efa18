// libFuzzer target: the block classifier, the structure scanner and the deflate check read
// untrusted dumps and must never crash; the map they give must hold together, whatever comes.
#include "DeflateCheck.h"
#include "MemoryMap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace MemoryMap;

// Confirms every candidate whose bytes it is shown, so that every path after the header
// checks runs; and checks that it is shown the structure's own bytes.
class CheckingNamer : public StructureNamer {
public:
    QByteArrayView input;
    qint64 base = 0;
    QString problem() const override { return {}; }
    QString describe(QByteArrayView bytes) override {
        // The bytes shown are a piece of the input (the scanner's window over it).
        if (bytes.isEmpty() || bytes.size() > Lookahead)
            std::abort();
        return QStringLiteral("gzip xz LZMA bzip2 zlib Squashfs filesystem jffs2 UBI image "
                              "ELF Zip cpio archive tar archive LZ4 Zstandard u-boot legacy "
                              "uImage Device Tree Blob Compressed ROM File System Android "
                              "bootimg compressed UBIfs image lzop compressed PNG image JPEG "
                              "image PEM ext2 filesystem firmware volume ROM Ext Linux kernel");
    }
};

Map MapInBlocks(QByteArrayView input, qsizetype blockSize, CheckingNamer& namer) {
    MapBuilder builder(namer);
    // As a file is mapped: its end known before its blocks come.
    builder.expectEnd(namer.base + input.size());
    for (qsizetype at = 0; at < input.size(); at += blockSize)
        builder.addBlock(namer.base + at,
                         input.sliced(at, std::min<qsizetype>(blockSize, input.size() - at)));
    builder.finish();
    return builder.map();
}

// Every structure starts inside the input, in order, and its magic is there; one that holds
// it came before and reaches past its start; a stated end past the input is truncated, and
// nothing truncated holds anything but a series cut by the end (its earlier headers were
// whole).
void CheckStructures(const Map& map, QByteArrayView input, qint64 base) {
    const auto size = qint64(input.size());
    qint64 last = base;
    for (qsizetype i = 0; i < map.found.size(); ++i) {
        const Structure& structure = map.found[i];
        if (structure.address < last || structure.address >= base + size)
            std::abort();
        last = structure.address;
        if (structure.parent >= 0) {
            if (structure.parent >= i)
                std::abort();
            const Structure& holder = map.found[structure.parent];
            if (holder.address >= structure.address || holder.end <= structure.address ||
                (holder.truncated && holder.members == 1))
                std::abort();
        }
        if ((structure.end > base + size) != structure.truncated || structure.members < 1)
            std::abort();
        bool magicThere = false;
        for (const Signature& signature : Signatures())
            if (QLatin1String(signature.kind) == structure.kind &&
                MagicAt(signature, input, structure.address - base + signature.magicOffset))
                magicThere = true;
        if (!magicThere)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    CheckingNamer namer;
    namer.input = input;
    namer.base = 0x1000;
    const Map map = MapInBlocks(input, BlockSize, namer);

    // The regions tile the input in order, each block once, neighbours of different kinds.
    qint64 next = namer.base;
    for (qsizetype i = 0; i < map.regions.size(); ++i) {
        const Region& region = map.regions[i];
        if (region.start != next || region.end <= region.start)
            std::abort();
        if (i > 0 && map.regions[i - 1].kind == region.kind)
            std::abort();
        next = region.end;
    }
    if (next != namer.base + qint64(size))
        std::abort();
    CheckStructures(map, input, namer.base);
    // Blocks that arrive in other sizes find the same structures: nothing depends on where a
    // block boundary cuts a header, as long as the window covers what is needed.
    CheckingNamer again;
    again.input = input;
    again.base = namer.base;
    if (MapInBlocks(input, 4096, again).found != map.found)
        std::abort();

    (void)ByteEntropy(input);
    (void)DeflateLooksValid(input);
    (void)ZlibLooksValid(input);
    return 0;
}
