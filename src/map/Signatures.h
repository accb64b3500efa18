#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <span>

namespace MemoryMap {

// A known structure's magic number, and what makes a match at some offset plausible before
// libmagic is asked to name it.
struct Signature {
    const char* family;       // short name: "squashfs", "uImage", ...
    QByteArrayView magic;     // the bytes; '?' in `mask` marks a byte that may be anything
    const char* mask;         // nullptr, or one character a magic byte: 'x' must match, '?' any
    int magicOffset;          // where the magic sits from the structure's first byte
    const char* const* names; // words one of which libmagic's description must hold (null-ended)
    // True when the bytes from the structure's first byte on (as many as are at hand, at most
    // Lookahead) look like a header of this format.
    bool (*plausible)(QByteArrayView bytes);
    // Formats made of many headers (nodes, erase blocks): only the first of a series is shown.
    bool series = false;
};

// How many bytes from a structure's first byte are checked and handed to libmagic.
constexpr int Lookahead = 1024;

// The table of firmware formats searched for.
std::span<const Signature> Signatures();

// The longest magic, and the largest offset of a magic into its structure.
int LongestMagic();
int LargestMagicOffset();

// True when `bytes` at `position` hold the signature's magic (in full).
bool MagicAt(const Signature& signature, QByteArrayView bytes, qsizetype position);

// True when libmagic's description names the format the signature expects.
bool DescriptionMatches(const Signature& signature, const QString& description);

// CRC-32 as zlib computes it.
quint32 Crc32(QByteArrayView bytes);

} // namespace MemoryMap
