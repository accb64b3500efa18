#pragma once

#include "Kind.h"
#include "StructureScanner.h"

#include <array>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace MemoryMap {

// A run of blocks of one kind: [start, end).
struct Region {
    qint64 start = 0;
    qint64 end = 0;
    Kind kind = Kind::Data;
    qint64 size() const { return end - start; }
    friend bool operator==(const Region&, const Region&) = default;
};

// The map of some bytes: their regions in order, the structures found in them.
struct Map {
    QList<Region> regions;
    QList<Structure> found;
    // Set when structures could not be named (libmagic's database did not load): why.
    QString namingProblem;
    // Structures confirmed past the most a map keeps: counted only.
    int notKept = 0;
};

// Builds a map from blocks as a dump keeps them, in order of their address. Each block costs
// a classification and a look at its bytes for magic numbers; libmagic runs only on matches.
class MapBuilder {
public:
    // libmagic with its default database (or HALVERN_MAGIC_FILE).
    MapBuilder();
    // Names structures with `namer`, which outlives the builder.
    explicit MapBuilder(StructureNamer& namer);
    ~MapBuilder();
    MapBuilder(const MapBuilder&) = delete;
    MapBuilder& operator=(const MapBuilder&) = delete;

    // Where the blocks will end, when known before they come (a file's size): structures that
    // claim more are marked truncated at once and hold nothing.
    void expectEnd(qint64 end) { m_scanner.expectEnd(end); }
    // One block (BlockSize bytes, fewer for the last one of a file) at `address`. A block
    // that does not follow the previous one starts new regions and a new search.
    Kind addBlock(qint64 address, QByteArrayView bytes);
    // The structures whose last bytes may still have been missing are checked; call once at
    // the end of the blocks.
    void finish();
    // The block added at `address` is of kind Unstable whatever its bytes: the run that read
    // it saw its reads never agree. Returns the block as it was (its range and the kind its
    // bytes gave), nullopt when no block added starts there. Call it once the block is added;
    // the structures found in it stay.
    std::optional<Region> markUnstable(qint64 address);

    const QList<Region>& regions() const { return m_map.regions; }
    // Found so far; the number only grows, so a viewer can take the new ones.
    const QList<Structure>& found() const { return m_scanner.found(); }
    Map map() const;
    const StructureScanner& scanner() const { return m_scanner; }

private:
    std::unique_ptr<StructureNamer> m_ownNamer;
    StructureNamer& m_namer;
    StructureScanner m_scanner;
    Map m_map;
};

// The regions with flicker folded away: a text, compressed or data region shorter than
// `minimum` joins the larger of its neighbours of those kinds. Erased, zero and unstable
// regions are facts of every byte and stay as they are; so does everything when `minimum` is
// a block or less.
QList<Region> MergeSmallRegions(const QList<Region>& regions, qint64 minimum);

// Bytes of each kind, indexed by Kind.
using KindTotals = std::array<qint64, KindCount>;
KindTotals Totals(const QList<Region>& regions);

// "512 B", "64 KiB", "1.5 MiB", "4 GiB".
QString SizeText(qint64 bytes);
// An address as 0x and at least eight hexadecimal digits.
QString AddressText(qint64 address);

// The region table, one region a line: start, end (exclusive), size in bytes, kind.
//   0x00000000  0x00010000     65536  erased
QStringList RegionLines(const QList<Region>& regions);
// What is found inside a structure, by kind, in the order first found: {"xz", 68}.
using InsideCounts = QList<std::pair<QString, int>>;
// For each structure, what lies inside it at any depth (empty for those inside another).
QList<InsideCounts> CountInside(const QList<Structure>& found);
// The structures that no other holds, as indices into `found`.
QList<int> TopLevel(const QList<Structure>& found);

// A structure's extent and what it says of itself beyond libmagic's name:
//   "3.1 MiB, 68 xz inside", "truncated or false: claims 104857664 bytes", "164 members"
QString StructureNotes(const Structure& structure, const InsideCounts& inside);
// One top-level structure a line: start, end (blank when its format states none), size, kind,
// libmagic's name, then its notes:
//   0x00012040  0x00332040    3.1 MiB  squashfs  Squashfs filesystem, ... (68 xz inside)
QStringList StructureLines(const QList<Structure>& found);
// How much of the map is of each kind, for the end of a run:
//   "8 MiB mapped: 1.5 MiB erased, 256 KiB zero, 12 KiB text, 3.2 MiB compressed, 3 MiB data"
// and ", 1 KiB unstable" after them when some blocks are.
QString SummaryLine(const QList<Region>& regions);
// The structures in a line: "5 structures, 71 more inside them", and ", 12 more not kept" past
// the most a map keeps; empty when none are found.
QString StructureSummary(const QList<Structure>& found, int notKept = 0);

// The file a map was made of, for the JSON: its name, size and SHA-256 (hexadecimal).
struct FileFacts {
    QString name;
    qint64 size = 0;
    QByteArray sha256;
};
// {"file": {...}, "regions": [{"start": N, "end": N, "kind": "..."}],
//  "found": [{"offset": N, "end": N, "kind": "...", "name": "...", "parent": N or null,
//             "truncated": false, "members": N}]}
// "file" is left out when `file` has no name; "end" when the format states none.
QByteArray ToJson(const Map& map, const FileFacts& file = {});

} // namespace MemoryMap
