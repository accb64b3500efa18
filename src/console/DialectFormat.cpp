/*
 * Writes memory out as the text a console's dump command prints. FormatDialectReply joins the
 * echoed request, one line per 16 bytes, the end offset where the layout has one, and the prompt.
 * FormatLine picks the writer for the layout, and the writers share the hex and ASCII helpers. The
 * overload for an image wraps it in a reader and passes it on. Nothing is kept between calls.
 */
#include "DialectFormat.h"

namespace console {
namespace {

constexpr int BytesPerLine = 16;

// Pads but never cuts: 0x1f with 4 digits is "001f", while a value wider than `digits` prints in
// full.
QByteArray hexOf(quint64 value, int digits, bool upper) {
    QByteArray text = QByteArray::number(value, 16).rightJustified(digits, '0');
    return upper ? text.toUpper() : text;
}

QByteArray asciiOf(const QByteArray& bytes) {
    QByteArray text;
    for (char c : bytes)
        text.append(quint8(c) >= 0x20 && quint8(c) <= 0x7e ? c : '.');
    return text;
}

// Needs four bytes from `at`. Bytes 12 34 56 78 give 0x12345678 for Big and 0x78563412 for any
// other order, so Unknown reads as little.
quint32 valueAt(const QByteArray& bytes, qsizetype at, ByteOrder order) {
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) {
        // Through quint8 first: a signed char of 0x80 or more would widen with its sign and set
        // the bits of the other bytes.
        const quint32 byte = quint8(bytes[at + i]);
        v |= order == ByteOrder::Big ? byte << (8 * (3 - i)) : byte << (8 * i);
    }
    return v;
}

// U-Boot's print_buffer (md.b, md.l) and CFE's dm: values parted by one space, the ASCII
// column four spaces after the last place of a full line.
QByteArray spacedLine(Layout layout, quint64 address, const QByteArray& bytes,
                      const FormatOptions& o, bool upper) {
    const bool words = layout == Layout::UBootWords;
    const int width = words ? 4 : 1;
    QByteArray line = hexOf(address, 8, upper) + ':';
    for (qsizetype i = 0; i + width <= bytes.size(); i += width)
        line += ' ' + (words ? hexOf(valueAt(bytes, i, o.byteOrder), 8, upper)
                             : hexOf(quint8(bytes[i]), 2, upper));
    if (!o.asciiColumn)
        return line;
    if (o.padShortLine)
        line += QByteArray((BytesPerLine - bytes.size()) / width * (2 * width + 1), ' ');
    return line + "    " + asciiOf(bytes);
}

// RedBoot's dump and hexdump -C: sixteen places, two spaces at the half, the ASCII column
// between bars.
QByteArray barredLine(Layout layout, quint64 address, const QByteArray& bytes,
                      const FormatOptions& o, bool upper) {
    QByteArray line = hexOf(address, 8, upper) + (layout == Layout::RedBoot ? ": " : "  ");
    const int places = o.padShortLine ? BytesPerLine : int(bytes.size());
    for (int i = 0; i < places; ++i) {
        line += i < bytes.size() ? hexOf(quint8(bytes[i]), 2, upper) + ' ' : QByteArray("   ");
        // The half gap needs a ninth place, so an unpadded line of eight bytes goes without it.
        if (i == BytesPerLine / 2 - 1 && places > BytesPerLine / 2)
            line += ' ';
    }
    if (!o.asciiColumn)
        return line;
    return line + " |" + asciiOf(bytes) + '|';
}

QByteArray xxdLine(quint64 address, const QByteArray& bytes, const FormatOptions& o, bool upper) {
    QByteArray line = hexOf(address, 8, upper) + ": ";
    const int places = o.padShortLine ? BytesPerLine : int(bytes.size());
    for (int i = 0; i < places; ++i) {
        line += i < bytes.size() ? hexOf(quint8(bytes[i]), 2, upper) : QByteArray("  ");
        // Bytes stand in pairs; the second test closes a lone last byte, as in an unpadded line of
        // three: "0102 03 ".
        if (i % 2 == 1 || i == places - 1)
            line += ' ';
    }
    return o.asciiColumn ? line + ' ' + asciiOf(bytes) : line;
}

QByteArray odLine(quint64 address, const QByteArray& bytes, const FormatOptions& o, bool upper) {
    QByteArray line = hexOf(address, 6, upper);
    for (char c : bytes)
        line += ' ' + hexOf(quint8(c), 2, upper);
    if (!o.asciiColumn)
        return line;
    // A missing byte takes three columns, its space and two digits: a line of 10 bytes gets 18
    // spaces.
    if (o.padShortLine)
        line += QByteArray((BytesPerLine - bytes.size()) * 3, ' ');
    return line + "  >" + asciiOf(bytes) + '<';
}

} // namespace

QByteArray FormatLine(Layout layout, quint64 address, const QByteArray& bytes,
                      const FormatOptions& options) {
    const bool upper = options.uppercase.value_or(layout == Layout::RedBoot);
    switch (layout) {
    case Layout::UBootBytes:
    case Layout::UBootWords:
    case Layout::CfeBytes:
        return spacedLine(layout, address, bytes, options, upper);
    case Layout::RedBoot:
    case Layout::HexdumpC:
        return barredLine(layout, address, bytes, options, upper);
    case Layout::Xxd:
        return xxdLine(address, bytes, options, upper);
    case Layout::Od:
        return odLine(address, bytes, options, upper);
    }
    return {};
}

QByteArray FormatDialectReply(const Dialect& dialect, const MemoryReader& memory, quint64 address,
                              quint64 length, const FormatOptions& options) {
    const QByteArray request = RequestText(dialect, address, length);
    if (dialect.judgedByMemoryRead() || request.isEmpty())
        return {};
    // value_or evaluates its argument even when the options give a layout, so the dialect must
    // list at least one.
    const Layout layout = options.layout.value_or(dialect.layouts.first());
    QByteArray reply;
    if (options.echo)
        reply += request.left(request.size() - dialect.lineEnd.size()) + options.lineEnd;
    // Offsets are compared, not end addresses, because address + length can wrap to 0 at the top
    // of the address space. Lines count from `address`, not from a multiple of 16: 20 bytes at
    // 0x1004 make lines at 0x1004 and 0x1014.
    for (quint64 at = address; at - address < length; at += BytesPerLine) {
        QByteArray bytes;
        for (quint64 i = at; i - address < length && i - at < BytesPerLine; ++i)
            bytes.append(char(memory(i)));
        reply += FormatLine(layout, at, bytes, options) + options.lineEnd;
    }
    if (options.endOffset && (layout == Layout::HexdumpC || layout == Layout::Od)) {
        const bool upper = options.uppercase.value_or(false);
        reply += hexOf(address + length, layout == Layout::Od ? 6 : 8, upper) + options.lineEnd;
    }
    if (options.prompt)
        reply += options.promptText.isEmpty() ? dialect.prompts.value(0) : options.promptText;
    return reply;
}

QByteArray FormatDialectReply(const Dialect& dialect, const QByteArray& image, quint64 address,
                              quint64 length, const FormatOptions& options) {
    // Captured by reference, as the reader is used only within this call. The bound is checked
    // before the cast, so a large address cannot become a negative index.
    const MemoryReader read = [&image](quint64 at) {
        return at < quint64(image.size()) ? quint8(image[qsizetype(at)]) : quint8(0xFF);
    };
    return FormatDialectReply(dialect, read, address, length, options);
}

} // namespace console
