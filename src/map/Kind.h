#pragma once

#include <array>
#include <QByteArrayView>
#include <QString>

// The map of a dump: what each 512-byte block holds, and where known structures start.
namespace MemoryMap {

constexpr int BlockSize = 512;

// What a block holds. All but Unstable are judged from its bytes alone.
enum class Kind : quint8 {
    Erased,     // every byte 0xFF: erased flash
    Zero,       // every byte 0x00
    Text,       // at least 90 % printable ASCII, CR, LF, TAB
    Compressed, // high byte entropy, or bytes that hardly repeat (LZ4, LZO): compressed or
                // encrypted
    Data,       // anything else
    // Its reads never agreed (a counter, a buffer in use): the bytes are one moment of memory
    // that changes, not a snapshot. Only the run that read it can tell; Classify never says so.
    Unstable,
};
constexpr int KindCount = 6;
constexpr std::array<Kind, KindCount> AllKinds{Kind::Erased,     Kind::Zero, Kind::Text,
                                               Kind::Compressed, Kind::Data, Kind::Unstable};

// "erased", "zero", "text", "compressed", "data", "unstable".
QString KindName(Kind kind);

// The kind of one block; a block shorter than BlockSize (the end of a file) is judged on the
// bytes it has. Needs no allocation, so a dump can call it for every block.
Kind Classify(QByteArrayView block);

// Shannon entropy of the bytes, in bits a byte (0 to 8).
double ByteEntropy(QByteArrayView bytes);

} // namespace MemoryMap
