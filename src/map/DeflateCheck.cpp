// After the decoder of RFC 1951 in Mark Adler's puff.c, cut down to checking.
#include "DeflateCheck.h"

#include <algorithm>
#include <array>
#include <vector>

namespace MemoryMap {

namespace {

constexpr int MaxBits = 15;
// Input size alone doesn't bound the output, as one copy of a few bits can stand for 258 bytes, so
// append() stops keeping bytes here.
constexpr size_t OutputLimit = 1 << 20;

// Why decoding stopped.
enum class Stop { None, EndOfInput, Invalid };

// A canonical Huffman code in the form decode() walks: count[n] is how many symbols have n-bit
// codes, and symbol lists the used symbols by code length, then by value. count[0] holds the
// symbols without a code. The 288 places fit the fixed literal code, the largest alphabet here.
struct Huffman {
    std::array<short, MaxBits + 1> count{};
    std::array<short, 288> symbol{};
};

// Decodes one deflate stream from its first block to the one flagged last. Each block method reads
// through bits() or straight from m_in and hands what it decodes to append(), as later copies look
// back into that output, across blocks too. m_stop is sticky: once it is set, bits() gives 0 and
// decode() gives -1, so callers must test it before they trust a value. A Checker is good for one
// run(), and the viewed bytes must outlive it.
class Checker {
public:
    explicit Checker(QByteArrayView input) : m_in(input) {}

    // Where the stream's last block ended, once it has (then `output()` is what it holds).
    qsizetype end() const { return m_pos; }
    const std::vector<char>& output() const { return m_output; }

    Stop run() {
        for (;;) {
            const int last = bits(1);
            const int type = bits(2);
            // When the input ran out, bits() gave 0, which would otherwise pass for a stored
            // block.
            if (m_stop != Stop::None)
                return m_stop;
            if (type == 0)
                stored();
            else if (type == 1)
                fixed();
            else if (type == 2)
                dynamic();
            else
                return Stop::Invalid;
            if (m_stop != Stop::None)
                return m_stop;
            if (last) {
                // The unused bits of the last byte are dropped, so that end() is the first whole
                // byte after the stream.
                m_bitBuffer = 0;
                m_bitCount = 0;
                return Stop::None;
            }
        }
    }

private:
    // Takes the next bits, lowest first, and loads a byte only when the buffer is short, so fewer
    // than 8 bits are left over. With a first byte of 0x05, bits(1) gives 1 (last block), bits(2)
    // then gives 2 (dynamic), and 5 bits remain.
    int bits(int need) {
        if (m_stop != Stop::None)
            return 0;
        quint64 value = m_bitBuffer;
        while (m_bitCount < need) {
            if (m_pos >= m_in.size()) {
                m_stop = Stop::EndOfInput;
                return 0;
            }
            value |= quint64(quint8(m_in[m_pos++])) << m_bitCount;
            m_bitCount += 8;
        }
        m_bitBuffer = value >> need;
        m_bitCount -= need;
        return int(value & ((1u << need) - 1));
    }

    // What a short piece can decode to is bounded; past the bound only validity is followed.
    void append(QByteArrayView bytes) {
        if (m_output.size() + size_t(bytes.size()) > OutputLimit)
            m_overflowed = true;
        if (!m_overflowed)
            m_output.insert(m_output.end(), bytes.begin(), bytes.end());
        else
            m_output.resize(std::max<size_t>(m_output.size(), 32768)); // distances stay valid
    }

    // The first reason to stop stands: input that ran out is not turned into invalid input
    // afterwards.
    void invalid() {
        if (m_stop == Stop::None)
            m_stop = Stop::Invalid;
    }

    void stored() {
        // A stored block starts on a byte boundary. What the buffer holds is the rest of a byte
        // already counted in m_pos, so clearing it is enough to align.
        m_bitBuffer = 0;
        m_bitCount = 0;
        if (m_pos + 4 > m_in.size()) {
            m_stop = Stop::EndOfInput;
            return;
        }
        const int length = quint8(m_in[m_pos]) | quint8(m_in[m_pos + 1]) << 8;
        const int complement = quint8(m_in[m_pos + 2]) | quint8(m_in[m_pos + 3]) << 8;
        m_pos += 4;
        // The length is followed by its complement: 05 00 FA FF announces 5 bytes. A length of 0
        // (00 00 FF FF) is valid and adds nothing.
        if (length != (~complement & 0xFFFF))
            return invalid();
        if (m_pos + length > m_in.size()) {
            m_stop = Stop::EndOfInput;
            return;
        }
        append(m_in.sliced(m_pos, length));
        m_pos += length;
    }

    // Reads bit by bit because Huffman codes come highest bit first, unlike the other fields. At
    // each length, first is the lowest code of that length and index the place of its symbol. In
    // the fixed code, 00110000 is 24 after 7 bits, not below the 24 codes there; first and index
    // become 48 and 24, and at 8 bits code 48 gives symbol[24], literal 0.
    int decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int length = 1; length <= MaxBits; ++length) {
            code |= bits(1);
            if (m_stop != Stop::None)
                return -1;
            const int count = h.count[size_t(length)];
            if (code - count < first)
                return h.symbol[size_t(index + (code - first))];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        // No code matched in 15 bits, which happens only with an incomplete or empty code.
        invalid();
        return -1;
    }

    // 0 for a complete code, > 0 for an incomplete one, < 0 when over-subscribed.
    static int construct(Huffman& h, const short* lengths, int n) {
        h.count.fill(0);
        for (int symbol = 0; symbol < n; ++symbol)
            ++h.count[size_t(lengths[symbol])];
        // No symbol has a code. This passes as complete, so a block of literals alone may have an
        // empty distance code; decode() fails if such a code is used after all.
        if (h.count[0] == n)
            return 0;
        int left = 1;
        for (int length = 1; length <= MaxBits; ++length) {
            // Each further bit doubles the free codes, and those of this length are taken off. For
            // the fixed literal code: 128 - 24 = 104 at 7 bits, 208 - 152 = 56 at 8, 112 - 112 = 0
            // at 9.
            left = (left << 1) - h.count[size_t(length)];
            if (left < 0)
                return left;
        }
        // Where each length's symbols begin in h.symbol; filling in symbol order then keeps them
        // sorted by value within a length.
        std::array<short, MaxBits + 1> offsets{};
        for (int length = 1; length < MaxBits; ++length)
            offsets[size_t(length + 1)] = short(offsets[size_t(length)] + h.count[size_t(length)]);
        for (int symbol = 0; symbol < n; ++symbol)
            if (lengths[symbol] != 0)
                h.symbol[size_t(offsets[size_t(lengths[symbol])]++)] = short(symbol);
        return left;
    }

    void codes(const Huffman& lengthCode, const Huffman& distanceCode) {
        static constexpr short lengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                 15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr short lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static constexpr short distanceBase[30] = {
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static constexpr short distanceExtra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                    4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                    9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            int symbol = decode(lengthCode);
            if (symbol < 0)
                return;
            if (symbol < 256) {
                const char literal = char(symbol);
                append(QByteArrayView(&literal, 1));
                continue;
            }
            if (symbol == 256)
                return;
            symbol -= 257;
            // The fixed code has codes for symbols 286 and 287, which stand for no length and
            // would index past the tables.
            if (symbol >= 29)
                return invalid();
            // Symbol 266 becomes 9: base 13 and one extra bit, so a length of 13 or 14. If the
            // bits run out here, decode() below returns -1.
            const int length = lengthBase[symbol] + bits(lengthExtra[symbol]);
            const int d = decode(distanceCode);
            if (d < 0)
                return;
            if (d >= 30)
                return invalid();
            const qint64 distance = distanceBase[d] + bits(distanceExtra[d]);
            // Must come before the distance is judged: a distance whose extra bits were cut off is
            // not evidence of an invalid stream.
            if (m_stop != Stop::None)
                return;
            if (distance > qint64(m_output.size()))
                return invalid();
            // Byte by byte, since a copy may overlap what it writes: distance 1 and length 5
            // repeat the last byte five times.
            for (int i = 0; i < length; ++i) {
                const char copied = m_output[m_output.size() - size_t(distance)];
                append(QByteArrayView(&copied, 1));
            }
        }
    }

    void fixed() {
        // Built once, at first use, and shared by all checkers, as the fixed codes do not depend
        // on the stream.
        static const auto tables = [] {
            std::pair<Huffman, Huffman> t;
            short lengths[288 + 30];
            int symbol = 0;
            for (; symbol < 144; ++symbol)
                lengths[symbol] = 8;
            for (; symbol < 256; ++symbol)
                lengths[symbol] = 9;
            for (; symbol < 280; ++symbol)
                lengths[symbol] = 7;
            for (; symbol < 288; ++symbol)
                lengths[symbol] = 8;
            construct(t.first, lengths, 288);
            for (symbol = 0; symbol < 30; ++symbol)
                lengths[symbol] = 5;
            // Thirty 5-bit codes leave 2 of 32 unused, so the result, 2, is ignored; decode()
            // finds no symbol for those two.
            construct(t.second, lengths, 30);
            return t;
        }();
        codes(tables.first, tables.second);
    }

    void dynamic() {
        static constexpr short order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
        const int lengthCount = bits(5) + 257;
        const int distanceCount = bits(5) + 1;
        const int codeCount = bits(4) + 4;
        if (m_stop != Stop::None)
            return;
        if (lengthCount > 286 || distanceCount > 30)
            return invalid();
        // Holds the code lengths of the length alphabet first, then is overwritten with up to 286
        // + 30 = 316 literal and distance lengths. Lengths not sent stay 0.
        short lengths[320] = {};
        for (int i = 0; i < codeCount; ++i)
            lengths[order[i]] = short(bits(3));
        if (m_stop != Stop::None)
            return;
        Huffman lengthCode, distanceCode;
        if (construct(lengthCode, lengths, 19) != 0)
            return invalid();
        int index = 0;
        // Literal and distance lengths are one sequence, so a repeat may run from the first into
        // the second, but not past the end of both.
        while (index < lengthCount + distanceCount) {
            int symbol = decode(lengthCode);
            if (symbol < 0)
                return;
            if (symbol < 16) {
                lengths[index++] = short(symbol);
                continue;
            }
            // Stays 0 for symbols 17 and 18, which give runs of 3 to 10 and 11 to 138 unused
            // symbols.
            short repeated = 0;
            int times = 0;
            if (symbol == 16) {
                if (index == 0)
                    return invalid();
                repeated = lengths[index - 1];
                times = 3 + bits(2);
            } else if (symbol == 17) {
                times = 3 + bits(3);
            } else {
                times = 11 + bits(7);
            }
            if (m_stop != Stop::None)
                return;
            if (index + times > lengthCount + distanceCount)
                return invalid();
            while (times--)
                lengths[index++] = repeated;
        }
        // Symbol 256 ends the block; without a code for it the block could not end.
        if (lengths[256] == 0)
            return invalid();
        int left = construct(lengthCode, lengths, lengthCount);
        // An incomplete code is accepted only when a single symbol has a code; the distance code
        // below follows the same rule.
        if (left < 0 || (left > 0 && lengthCount - lengthCode.count[0] != 1))
            return invalid();
        left = construct(distanceCode, lengths + lengthCount, distanceCount);
        if (left < 0 || (left > 0 && distanceCount - distanceCode.count[0] != 1))
            return invalid();
        codes(lengthCode, distanceCode);
    }

    QByteArrayView m_in;
    qsizetype m_pos = 0;
    quint64 m_bitBuffer = 0;
    int m_bitCount = 0;
    std::vector<char> m_output;
    bool m_overflowed = false;
    Stop m_stop = Stop::None;
};

} // namespace

bool DeflateLooksValid(QByteArrayView stream) {
    Checker checker(stream);
    // A stream that is merely cut off counts as valid, even an empty one, so a piece of a longer
    // stream can be checked.
    return checker.run() != Stop::Invalid;
}

namespace {
// Both sums stay below 65521, so b fits the upper half. Bytes 1, 2 give a = 2, 4 and b = 2, 6: the
// result is 0x00060004.
quint32 Adler32(const std::vector<char>& bytes) {
    quint32 a = 1, b = 0;
    for (char c : bytes) {
        a = (a + quint8(c)) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}
} // namespace

bool ZlibLooksValid(QByteArrayView stream) {
    if (stream.size() < 3)
        return false;
    const quint32 header = quint32(quint8(stream[0])) << 8 | quint8(stream[1]);
    // The two bytes as one big-endian number must divide by 31, name method 8 (deflate) and ask
    // for no preset dictionary, as with 78 9C: 0x789C = 30876 = 31 * 996.
    if (header % 31 != 0 || (header & 0x0F00) != 0x0800 || (header & 0x20) != 0)
        return false;
    Checker checker(stream.sliced(2));
    switch (checker.run()) {
    case Stop::Invalid:
        return false;
    case Stop::EndOfInput:
        return true;
    case Stop::None:
        break;
    }
    // The whole stream is here: its Adler-32 must be that of what it decoded to.
    const qsizetype at = 2 + checker.end();
    // The blocks decoded to their end but the checksum is cut off, so there is nothing to compare.
    if (at + 4 > stream.size())
        return true;
    const quint32 stored = quint32(quint8(stream[at])) << 24 |
                           quint32(quint8(stream[at + 1])) << 16 |
                           quint32(quint8(stream[at + 2])) << 8 | quint8(stream[at + 3]);
    return checker.output().size() >= OutputLimit || stored == Adler32(checker.output());
}

} // namespace MemoryMap
