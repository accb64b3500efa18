#pragma once

// A console's reply as the console prints it, from memory: what the simulated box sends, and
// what the tests read back. Today's console (400) is formatted by the box itself
// (tools/halvern-box/BoxCore), so it gives nothing here.

#include "Dialect.h"

#include <functional>
#include <optional>
#include <QByteArray>

namespace console {

using MemoryReader = std::function<quint8(quint64 address)>;

// The ways one console's replies differ from another's of the same kind.
struct FormatOptions {
    bool echo = true;            // the request line first, as the console echoes it
    QByteArray lineEnd = "\r\n"; // how the console ends its lines
    bool asciiColumn = true;
    std::optional<bool> uppercase; // hex digits; default as the console prints them
    bool padShortLine = true;      // a short last line padded so its ASCII column aligns
    bool prompt = true;
    QByteArray promptText;                   // default: the dialect's first prompt
    ByteOrder byteOrder = ByteOrder::Little; // md.l: the target's
    std::optional<Layout> layout;            // default: the dialect's first layout
    bool endOffset = true;                   // hexdump and od: the offset after the last byte
};

QByteArray FormatDialectReply(const Dialect& dialect, const MemoryReader& memory, quint64 address,
                              quint64 length, const FormatOptions& options = {});

// The same from an image of memory from address 0, 0xFF past its end (as the simulated box
// keeps it).
QByteArray FormatDialectReply(const Dialect& dialect, const QByteArray& image, quint64 address,
                              quint64 length, const FormatOptions& options = {});

// One line of a layout for the bytes at `address` (at most 16), without its line end.
QByteArray FormatLine(Layout layout, quint64 address, const QByteArray& bytes,
                      const FormatOptions& options = {});

} // namespace console
