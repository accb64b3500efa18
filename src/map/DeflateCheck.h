#pragma once

#include <QByteArrayView>

namespace MemoryMap {

// True when `stream` begins as a deflate stream can: every block header, Huffman table, code
// and back reference valid for as far as the bytes go (the end of a short piece is no fault).
// Two bytes of zlib header turn up every few kilobytes of random data; decoding a little of
// what follows tells a stream from chance. Nothing is written out: only lengths are counted.
bool DeflateLooksValid(QByteArrayView stream);

// The same for a zlib stream (RFC 1950): its header, and where the whole stream is at hand, the
// Adler-32 of what it decodes to.
bool ZlibLooksValid(QByteArrayView stream);

} // namespace MemoryMap
