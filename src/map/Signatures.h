#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <span>

namespace MemoryMap {

// How headers of one format follow each other when the format is made of many of them.
enum class Series : quint8 {
    None,
    Nodes,   // JFFS2 and UBIFS nodes, UBI erase blocks: the next within a gap of the last
    Members, // tar and cpio members: the next exactly where the last one ends
};

// A known structure's magic number, and what makes a match at some offset plausible before
// libmagic is asked to name it.
struct Signature {
    const char* kind;         // a short fixed word for scripts: "squashfs", "uimage", ...
    const char* title;        // its name where libmagic is not asked: "Squashfs filesystem"
    QByteArrayView magic;     // the bytes; '?' in `mask` marks a byte that may be anything
    const char* mask;         // nullptr, or one character a magic byte: 'x' must match, '?' any
    int magicOffset;          // where the magic sits from the structure's first byte
    const char* const* names; // words one of which libmagic's description must hold (null-ended)
    // True when the bytes from the structure's first byte on (as many as are at hand, at most
    // Lookahead) look like a header of this format.
    bool (*plausible)(QByteArrayView bytes);
    // The size the header states, in bytes from the structure's first byte; -1 when the format
    // states none (a stream ends where its decoder stops).
    qint64 (*statedSize)(QByteArrayView bytes) = nullptr;
    Series series = Series::None;
    // Its own checks are strong (a CRC, a checksum, a decoded stream): where libmagic has no
    // name for it, or may no longer be asked, it is named by its title.
    bool strong = false;
    // Its name where libmagic has none, when the title alone says too little; nullptr: the title.
    QString (*ownName)(QByteArrayView bytes) = nullptr;
    // How many bytes its check needs, when more than Lookahead (a CRC over a whole area):
    // `plausible` and `statedSize` get as many; libmagic still gets Lookahead.
    int needs = 0;
};

// The bytes from a structure's first byte its checks get: Lookahead, or what it needs.
int Needs(const Signature& signature);

// How many bytes from a structure's first byte are checked and handed to libmagic: an ext2
// superblock's magic sits at 1080.
constexpr int Lookahead = 2048;

// The table of firmware formats searched for.
std::span<const Signature> Signatures();

// The longest magic, and the largest offset of a magic into its structure.
int LongestMagic();
int LargestMagicOffset();

// True when `bytes` at `position` hold the signature's magic (in full).
bool MagicAt(const Signature& signature, QByteArrayView bytes, qsizetype position);

// True when libmagic's description names the format the signature expects.
bool DescriptionMatches(const Signature& signature, const QString& description);

// The stated size of the structure at the start of `bytes`, -1 when its format states none.
qint64 StatedSize(const Signature& signature, QByteArrayView bytes);

// What the structure is called where libmagic has no name for it or is not asked.
QString OwnName(const Signature& signature, QByteArrayView bytes);

// CRC-32 as zlib computes it.
quint32 Crc32(QByteArrayView bytes);

} // namespace MemoryMap
