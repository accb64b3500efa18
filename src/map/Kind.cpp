#include "Kind.h"

#include <cmath>

namespace MemoryMap {

namespace {

// n·log2(n) for every count a block can hold, so that a block's entropy costs no logarithms.
const std::array<double, BlockSize + 1>& CountLogs() {
    static const auto table = [] {
        std::array<double, BlockSize + 1> logs{};
        for (int n = 1; n <= BlockSize; ++n)
            logs[n] = n * std::log2(double(n));
        return logs;
    }();
    return table;
}

bool Printable(int byte) {
    return (byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\r' || byte == '\n';
}

// Random bytes of a whole block come out near 7.6 bits a byte and deflate or xz output near
// 7.55; machine code and tables rarely pass 6.5. Fewer bytes cannot reach 8 bits, so the mark
// is set against what they could reach. Under 64 bytes there is too little to tell.
bool HighEntropy(double entropy, qsizetype size) {
    if (size < 64)
        return false;
    const double reachable = std::min(8.0, std::log2(double(size)));
    return entropy >= 0.9 * reachable;
}

constexpr int QuadsLooked = BlockSize - 3;

// How many of the first QuadsLooked 4-byte sequences of the bytes occurred earlier among them.
// An LZ compressor replaces such repeats by references, so its output (LZ4, LZO, deflate) has
// almost none even where its byte entropy stays low; machine code, tables and text repeat
// themselves all the time. Longer pieces are judged on their first block's worth: the table
// must never fill.
int RepeatedQuads(QByteArrayView block) {
    constexpr int Slots = 1024; // twice the quads looked at: short probe chains
    std::array<quint32, Slots> keys{};
    std::array<bool, Slots> used{};
    int repeated = 0;
    const auto* bytes = reinterpret_cast<const quint8*>(block.data());
    const qsizetype quads = std::min<qsizetype>(block.size() - 3, QuadsLooked);
    for (qsizetype i = 0; i < quads; ++i) {
        const quint32 quad = quint32(bytes[i]) | quint32(bytes[i + 1]) << 8 |
                             quint32(bytes[i + 2]) << 16 | quint32(bytes[i + 3]) << 24;
        quint32 slot = (quad * 2654435761u) >> 22;
        while (used[slot] && keys[slot] != quad)
            slot = (slot + 1) % Slots;
        if (used[slot])
            ++repeated;
        used[slot] = true;
        keys[slot] = quad;
    }
    return repeated;
}

// The second test: bytes of a middling entropy that hardly repeat are what an LZ compressor
// wrote (its literals and tokens keep the entropy low). About 2 % of x86 machine code passes,
// and 75 to 100 % of LZ4 and LZO output.
bool LzOutput(double entropy, QByteArrayView block) {
    const qsizetype size = block.size();
    if (size < 256)
        return false;
    const double reachable = std::min(8.0, std::log2(double(size)));
    const qsizetype quads = std::min<qsizetype>(size - 3, QuadsLooked);
    return entropy >= 0.625 * reachable && RepeatedQuads(block) * 50 <= quads;
}

double EntropyOfCounts(const std::array<int, 256>& counts, qsizetype size) {
    if (size == 0)
        return 0;
    double sum = 0;
    if (size <= BlockSize) {
        const auto& logs = CountLogs();
        for (int c : counts)
            sum += logs[c];
    } else {
        for (int c : counts)
            if (c > 0)
                sum += c * std::log2(double(c));
    }
    return std::log2(double(size)) - sum / double(size);
}

} // namespace

QString KindName(Kind kind) {
    switch (kind) {
    case Kind::Erased:
        return QStringLiteral("erased");
    case Kind::Zero:
        return QStringLiteral("zero");
    case Kind::Text:
        return QStringLiteral("text");
    case Kind::Compressed:
        return QStringLiteral("compressed");
    case Kind::Unstable:
        return QStringLiteral("unstable");
    case Kind::Data:
        break;
    }
    return QStringLiteral("data");
}

double ByteEntropy(QByteArrayView bytes) {
    std::array<int, 256> counts{};
    for (char c : bytes)
        ++counts[quint8(c)];
    return EntropyOfCounts(counts, bytes.size());
}

Kind Classify(QByteArrayView block) {
    const qsizetype size = block.size();
    if (size == 0)
        return Kind::Data;
    std::array<int, 256> counts{};
    for (char c : block)
        ++counts[quint8(c)];
    if (counts[0xFF] == size)
        return Kind::Erased;
    if (counts[0x00] == size)
        return Kind::Zero;
    qsizetype printable = 0;
    for (int byte = 0; byte < 256; ++byte)
        if (Printable(byte))
            printable += counts[byte];
    if (printable * 10 >= size * 9)
        return Kind::Text;
    const double entropy = EntropyOfCounts(counts, size);
    if (HighEntropy(entropy, size) || LzOutput(entropy, block))
        return Kind::Compressed;
    return Kind::Data;
}

} // namespace MemoryMap
