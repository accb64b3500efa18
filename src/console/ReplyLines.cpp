/*
 * Turns the text a console sent back into bytes and judges whether they answer the request.
 * ParseReply splits the text, sorts each line into a kind by trying the dialect's layouts, then
 * settles the byte order of word values and fills in repeated lines, in that order. CheckReply
 * lays the resulting data lines over the requested range and reports gaps, conflicts and the first
 * problem. ReplyEndsAt works on raw text, before any parsing, to find the prompt that closes a
 * reply. The line readers hand their state along in a LineRead and keep nothing between lines.
 */
#include "ReplyLines.h"

#include <algorithm>
#include <QBitArray>

namespace console {
namespace {

constexpr int BytesPerLine = 16;

enum class Colon { Required, None, Optional };

// What varies between the layouts, as their manuals show them.
struct LayoutRules {
    Colon colon;
    int addressDigits;          // at least, as the console pads it
    int tokenDigits;            // 2 or 8; 0: any even number up to 32 (xxd -g)
    bool tokensAreValues;       // md.l: values in the target's byte order
    bool doubleGapAnywhere;     // two spaces may part any two tokens
    bool doubleGapAtHalf;       // two spaces part the eighth byte from the ninth
    bool spacedAscii;           // the ASCII column after spaces, undelimited
    char asciiOpen, asciiClose; // or between these
    bool endOffset;             // a line of the offset after the last byte
};

// The values follow the order of the fields in LayoutRules, so a field added or moved there must
// be added or moved in each row here. CfeBytes sets both the bars and spacedAscii, which is why
// one column can be read two ways.
LayoutRules rulesOf(Layout layout) {
    switch (layout) {
    case Layout::UBootBytes:
        return {Colon::Required, 8, 2, false, false, false, true, 0, 0, false};
    case Layout::UBootWords:
        return {Colon::Required, 8, 8, true, false, false, true, 0, 0, false};
    case Layout::CfeBytes:
        return {Colon::Optional, 1, 2, false, true, true, true, '|', '|', false};
    case Layout::RedBoot:
        return {Colon::Required, 8, 2, false, false, true, false, '|', '|', false};
    case Layout::HexdumpC:
        return {Colon::None, 8, 2, false, false, true, false, '|', '|', true};
    case Layout::Xxd:
        return {Colon::Required, 8, 0, false, false, false, true, 0, 0, false};
    case Layout::Od:
        return {Colon::None, 6, 2, false, false, false, false, '>', '<', true};
    }
    return {};
}

// Empty text is not hex. This also turns down a line that starts with a space, since its address
// token is empty.
bool isHex(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

char asciiOf(quint8 byte) {
    return byte >= 0x20 && byte <= 0x7e ? char(byte) : '.';
}

QByteArray asciiColumnOf(const QByteArray& bytes) {
    QByteArray text;
    for (char c : bytes)
        text.append(asciiOf(quint8(c)));
    return text;
}

// 0x12345678 becomes 78 56 34 12 for Little and 12 34 56 78 for any other order, so callers settle
// Unknown before they use the result.
QByteArray bytesOfValues(const QList<quint32>& values, ByteOrder order) {
    QByteArray bytes;
    for (quint32 v : values) {
        for (int i = 0; i < 4; ++i) {
            const int shift = order == ByteOrder::Little ? 8 * i : 8 * (3 - i);
            bytes.append(char((v >> shift) & 0xFF));
        }
    }
    return bytes;
}

QByteArray rightTrimmed(QByteArray text) {
    while (!text.isEmpty() && text.back() == ' ')
        text.chop(1);
    return text;
}

QByteArray leftTrimmed(const QByteArray& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    return text.mid(i);
}

// One line being read against one layout.
struct LineRead {
    bool ok = false;
    QString problem;
    quint64 address = 0;
    QByteArray bytes;
    // Filled instead of `bytes` when the layout prints values; their bytes follow once the order
    // is settled.
    QList<quint32> values;
    // What the ASCII column may hold: between bars, or undelimited (then its leading spaces
    // cannot be told from the gap before it). A column that starts with a '|' byte of its own
    // can be either, so each way it may be read is kept.
    struct Ascii {
        QByteArray text;
        bool spaced = false;
    };
    QList<Ascii> ascii;
    bool endOffsetOnly = false;
};

// Starts from a fresh LineRead, so the address and bytes read before the failure do not leak out
// with it.
LineRead failed(const QString& why) {
    LineRead r;
    r.problem = why;
    return r;
}

// The address at the start of a line and where the rest begins.
bool readAddress(const QByteArray& line, const LayoutRules& rules, LineRead& r, qsizetype& pos) {
    const qsizetype space = line.indexOf(' ');
    QByteArray token = space < 0 ? line : line.left(space);
    pos = space < 0 ? line.size() : space;
    const bool colon = token.endsWith(':');
    if (colon)
        token.chop(1);
    if ((rules.colon == Colon::Required && !colon) || (rules.colon == Colon::None && colon)) {
        r.problem = QStringLiteral("the address is not followed as the layout has it");
        return false;
    }
    // The prefix does not count towards the digits: "0x1f" has two, enough for CFE but not for a
    // layout that pads to 8. The upper limit of 16 digits is what a quint64 holds.
    if (token.startsWith("0x") || token.startsWith("0X"))
        token = token.mid(2);
    if (!isHex(token) || token.size() > 16 || token.size() < rules.addressDigits) {
        r.problem = QStringLiteral("the line does not start with an address");
        return false;
    }
    r.address = token.toULongLong(nullptr, 16);
    return true;
}

int spacesAt(const QByteArray& line, qsizetype pos) {
    int n = 0;
    while (pos + n < line.size() && line[pos + n] == ' ')
        ++n;
    return n;
}

// Two spaces join tokens only where the layout allows it; elsewhere they mark the end of the hex
// area. In RedBoot's layout they join the eighth byte to the ninth, but after the fifth byte they
// lead to the ASCII column.
bool gapParts(const LayoutRules& rules, int gap, int bytesSoFar) {
    return gap == 1 || (gap == 2 && (rules.doubleGapAnywhere ||
                                     (rules.doubleGapAtHalf && bytesSoFar == BytesPerLine / 2)));
}

// Keeps a line within 16 bytes: after 14 bytes a token of 8 digits would make 18 and is refused.
// With tokenDigits 0, "4865" fits as two bytes and "486" does not.
bool tokenFits(const LayoutRules& rules, const QByteArray& token, int bytesSoFar) {
    const int digits = int(token.size());
    const bool width =
        rules.tokenDigits == 0 ? (digits % 2 == 0 && digits <= 32) : digits == rules.tokenDigits;
    return width && isHex(token) && bytesSoFar + digits / 2 <= BytesPerLine;
}

// A value's bytes cannot be placed before the byte order is known, so it is kept whole. Other
// tokens already stand in address order: "4865" gives 48, then 65.
void appendToken(const LayoutRules& rules, const QByteArray& token, LineRead& r) {
    if (rules.tokensAreValues) {
        r.values.append(quint32(token.toULongLong(nullptr, 16)));
        return;
    }
    for (qsizetype i = 0; i < token.size(); i += 2)
        r.bytes.append(char(token.mid(i, 2).toUInt(nullptr, 16)));
}

// Takes the ASCII column that follows the hex area, from `pos` (where its gap begins).
bool readAscii(const QByteArray& line, const LayoutRules& rules, qsizetype pos, LineRead& r) {
    const QByteArray tail = leftTrimmed(line.mid(pos));
    // Only spaces are left, which is a line without an ASCII column and no error.
    if (tail.isEmpty())
        return true;
    // The closing bar may be absent, as when the line was cut. Trailing spaces go too, so
    // asciiAgrees can only ask for a matching start.
    if (rules.asciiOpen != 0 && tail.startsWith(rules.asciiOpen)) {
        QByteArray inner = tail.mid(1);
        if (inner.endsWith(rules.asciiClose))
            inner.chop(1);
        r.ascii.append({rightTrimmed(inner), false});
    }
    // Not an else: where both forms are allowed, "|ab|" is kept as "ab" between bars and as the
    // four characters "|ab|".
    if (rules.spacedAscii)
        r.ascii.append({rightTrimmed(tail), true});
    if (r.ascii.isEmpty())
        r.problem = QStringLiteral("text follows the bytes where the layout has none");
    return !r.ascii.isEmpty();
}

// Walks the tokens after the address until the gap, a full line or an opening bar shows that the
// ASCII column begins. `r` comes in by value with the address set; ok becomes true only on a path
// that accepted the whole line.
LineRead readHexArea(const QByteArray& line, const LayoutRules& rules, qsizetype pos, LineRead r) {
    int tokens = 0;
    while (pos < line.size()) {
        // One of the two lists is empty for a given layout; a value stands for four bytes.
        const int bytesSoFar = int(r.bytes.size() + 4 * r.values.size());
        const int gap = spacesAt(line, pos);
        if (pos + gap >= line.size())
            break;
        // The first token may follow one or two spaces in each layout; the layout's own gap rules
        // hold only between tokens.
        const bool parted = tokens == 0 ? (gap >= 1 && gap <= 2) : gapParts(rules, gap, bytesSoFar);
        // A full line ends the hex area whatever the gap, so ASCII text that looks like hex is not
        // tried as a seventeenth byte.
        if (tokens > 0 && (!parted || bytesSoFar == BytesPerLine))
            return readAscii(line, rules, pos, r) ? (r.ok = true, r) : r;
        if (!parted)
            return failed(QStringLiteral("the bytes do not follow the address as they should"));
        qsizetype end = line.indexOf(' ', pos + gap);
        end = end < 0 ? line.size() : end;
        const QByteArray token = line.mid(pos + gap, end - pos - gap);
        if (!tokenFits(rules, token, bytesSoFar)) {
            // An unpadded line of eight bytes has two spaces before its bar, which look just like
            // the gap at the half. The bar itself then shows that the column has begun.
            if (tokens > 0 && rules.asciiOpen != 0 && token.startsWith(rules.asciiOpen))
                return readAscii(line, rules, pos, r) ? (r.ok = true, r) : r;
            return failed(QStringLiteral("\"%1\" is not a value of this layout")
                              .arg(QString::fromLatin1(token)));
        }
        appendToken(rules, token, r);
        ++tokens;
        pos = end;
    }
    // An address alone is the closing offset of hexdump and od, such as "00001014"; in other
    // layouts it is a broken line.
    if (tokens == 0 && !rules.endOffset)
        return failed(QStringLiteral("the line holds an address and nothing else"));
    r.endOffsetOnly = tokens == 0;
    r.ok = true;
    return r;
}

// The column need only match the start of what the bytes would print, since trailing spaces are
// lost and a line may be cut. For a spaced column leading spaces are dropped on both sides: bytes
// 20 41 42 print " AB" but are compared as "AB". One matching reading is enough.
bool asciiAgrees(const LineRead& r, const QByteArray& bytes) {
    if (r.ascii.isEmpty())
        return true;
    const QByteArray expected = asciiColumnOf(bytes);
    return std::any_of(r.ascii.begin(), r.ascii.end(), [&](const LineRead::Ascii& column) {
        return column.spaced ? leftTrimmed(expected).startsWith(leftTrimmed(column.text))
                             : expected.startsWith(column.text);
    });
}

LineRead readLine(const QByteArray& line, Layout layout) {
    const LayoutRules rules = rulesOf(layout);
    LineRead r;
    qsizetype pos = 0;
    if (!readAddress(line, rules, r, pos))
        return r;
    r = readHexArea(line, rules, pos, r);
    // Values cannot be checked against their column until the order is known; settleByteOrder does
    // that for the whole reply.
    if (!r.ok || rules.tokensAreValues || asciiAgrees(r, r.bytes))
        return r;
    return failed(QStringLiteral("the ASCII column does not match the bytes"));
}

ReplyLine dataLine(const QByteArray& text, const LineRead& r, Layout layout) {
    ReplyLine line;
    line.kind = r.endOffsetOnly ? ReplyLine::Kind::EndOffset : ReplyLine::Kind::Data;
    line.text = text;
    line.address = r.address;
    line.bytes = r.bytes;
    line.values = r.values;
    line.layout = layout;
    return line;
}

bool endsWithPrompt(const QByteArray& text, const QByteArrayList& prompts) {
    const QByteArray trimmed = rightTrimmed(text);
    return std::any_of(prompts.begin(), prompts.end(), [&](const QByteArray& prompt) {
        // An empty prompt is skipped because every text ends with an empty one.
        const QByteArray p = rightTrimmed(prompt);
        return !p.isEmpty() && trimmed.endsWith(p);
    });
}

// The order of the tests decides: echo and status come before the layouts, and the prompt is tried
// only on a line that no layout reads. The first layout that fits wins, so the dialect's order
// matters. `wordReads` gains one entry for each line that holds values, in line order, which
// settleByteOrder counts on.
ReplyLine classify(const Dialect& dialect, const QByteArray& text, const QByteArray& request,
                   QList<LineRead>& wordReads) {
    ReplyLine line;
    line.text = text;
    if (text.trimmed().isEmpty()) {
        line.kind = ReplyLine::Kind::Blank;
        return line;
    }
    // The end is compared, not the whole line, as a prompt may stand before the echoed request.
    if (!request.isEmpty() && rightTrimmed(text).endsWith(request)) {
        line.kind = ReplyLine::Kind::Echo;
        return line;
    }
    if (!dialect.statusPrefix.isEmpty() && text.startsWith(dialect.statusPrefix)) {
        // The prefix alone is not enough: without a whole number after it the line goes on to the
        // layouts.
        bool number = false;
        text.mid(dialect.statusPrefix.size()).trimmed().toInt(&number);
        if (number) {
            line.kind = ReplyLine::Kind::Status;
            return line;
        }
    }
    QString firstProblem;
    for (Layout layout : dialect.layouts) {
        const LineRead r = readLine(text, layout);
        if (r.ok) {
            if (!r.values.isEmpty())
                wordReads.append(r);
            return dataLine(text, r, layout);
        }
        if (firstProblem.isEmpty())
            firstProblem = r.problem;
    }
    line.kind =
        endsWithPrompt(text, dialect.prompts) ? ReplyLine::Kind::Prompt : ReplyLine::Kind::Noise;
    if (text.trimmed() == "*")
        line.problem = QStringLiteral("*"); // settled by expandRepeats
    else if (line.kind == ReplyLine::Kind::Noise)
        line.problem = firstProblem;
    return line;
}

// CR, LF and CRLF all end a line, and empty lines vanish, so CRLF does not yield an extra one. The
// last piece is kept without a line end, as a prompt usually has none.
QList<QByteArray> splitLines(const QByteArray& text) {
    QList<QByteArray> lines;
    QByteArray current;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!current.isEmpty())
                lines.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        lines.append(current);
    return lines;
}

// Which orders an md.l line's ASCII column allows: (little, big).
std::pair<bool, bool> ordersAllowed(const LineRead& r) {
    // Without an ASCII column both are true, so such a line favours neither order.
    return {asciiAgrees(r, bytesOfValues(r.values, ByteOrder::Little)),
            asciiAgrees(r, bytesOfValues(r.values, ByteOrder::Big))};
}

// md.l: the order is given, or the one the ASCII columns show; lines that contradict it are
// noise. Without either, the values stay values.
void settleByteOrder(ParsedReply& reply, ByteOrder given, const QList<LineRead>& reads) {
    int little = 0, big = 0;
    QList<std::pair<bool, bool>> allowed;
    for (const LineRead& r : reads) {
        allowed.append(ordersAllowed(r));
        // Only a line that fits exactly one order votes. 0x41424344 beside "DCBA" counts for
        // little; a column of dots for both orders counts for none. A tie leaves the order
        // unknown.
        little += allowed.back().first && !allowed.back().second;
        big += allowed.back().second && !allowed.back().first;
    }
    ByteOrder order = given;
    if (order == ByteOrder::Unknown && little != big)
        order = little > big ? ByteOrder::Little : ByteOrder::Big;
    reply.byteOrder = order;
    qsizetype next = 0;
    for (ReplyLine& line : reply.lines) {
        if (line.kind != ReplyLine::Kind::Data || line.values.isEmpty())
            continue;
        // `allowed` has no line numbers; it stays in step only because the test above passes
        // exactly the lines classify recorded.
        const auto [le, be] = allowed[next++];
        if ((order == ByteOrder::Little && !le) || (order == ByteOrder::Big && !be) ||
            (!le && !be)) {
            line.kind = ReplyLine::Kind::Noise;
            line.problem = QStringLiteral("the ASCII column does not match the values");
        } else if (order != ByteOrder::Unknown) {
            line.bytes = bytesOfValues(line.values, order);
        }
    }
}

// hexdump and od print "*" for lines equal to the one before; the next line's address says
// how many. Lines past the request are not made.
void expandRepeats(ParsedReply& reply, quint64 address, quint64 length) {
    for (qsizetype i = 0; i < reply.lines.size(); ++i) {
        ReplyLine& marker = reply.lines[i];
        if (marker.kind != ReplyLine::Kind::Noise || marker.problem != QLatin1String("*"))
            continue;
        const ReplyLine* before = i > 0 ? &reply.lines[i - 1] : nullptr;
        const ReplyLine* after = i + 1 < reply.lines.size() ? &reply.lines[i + 1] : nullptr;
        // Set before the checks, so a marker left unexpanded by any of the exits below keeps this
        // explanation.
        marker.problem = QStringLiteral("\"*\" without a whole line before and an address after");
        if (!before || !after || before->kind != ReplyLine::Kind::Data || before->bytes.isEmpty() ||
            (after->kind != ReplyLine::Kind::Data && after->kind != ReplyLine::Kind::EndOffset))
            continue;
        const quint64 step = quint64(before->bytes.size());
        const quint64 from = before->address + step;
        // Cut at the end of the request, so a garbled address far ahead does not produce a flood
        // of copies.
        const quint64 end = std::min(after->address, address + length);
        // The gap must be a whole number of lines. With 16 bytes at 0x1000 and the next line at
        // 0x1040, copies go to 0x1010, 0x1020 and 0x1030; a next line at 0x1048 leaves the marker
        // as noise.
        if (after->address < from || (after->address - from) % step != 0 || end < from)
            continue;
        // Built in full before the list changes, because `marker`, `before` and `after` point into
        // it and are not valid after the removal.
        QList<ReplyLine> copies;
        for (quint64 at = from; at < end; at += step) {
            ReplyLine copy = *before;
            copy.address = at;
            copy.repeated = true;
            copy.text = marker.text;
            copies.append(copy);
        }
        reply.lines.remove(i);
        for (qsizetype k = 0; k < copies.size(); ++k)
            reply.lines.insert(i + k, copies[k]);
        // Steps to the last copy. With no copies it steps back by one, so the line that moved into
        // the marker's place is still looked at.
        i += copies.size() - 1;
    }
}

bool overlaps(const ReplyLine& line, quint64 address, quint64 length) {
    const quint64 end = line.address + quint64(line.bytes.size());
    return end > address && line.address - address < length;
}

bool readsAsData(const Dialect& dialect, const QByteArray& segment) {
    return std::any_of(dialect.layouts.begin(), dialect.layouts.end(),
                       [&](Layout layout) { return readLine(segment, layout).ok; });
}

// Where a prompt ends in a line that is not data; 0 when it holds none. A prompt may stand
// at the very end without its trailing space, or in front of the next request's echo.
qsizetype promptEndIn(const QByteArray& segment, const QByteArrayList& prompts) {
    for (const QByteArray& prompt : prompts) {
        // A whole prompt may stand anywhere in the line: for "=> " in "=> md.b" the result is 3.
        // The bare form below counts only at the end, as ">" alone could turn up in the middle of
        // other text.
        if (const qsizetype at = segment.indexOf(prompt); at >= 0 && !prompt.isEmpty())
            return at + prompt.size();
        const QByteArray bare = rightTrimmed(prompt);
        if (!bare.isEmpty() && rightTrimmed(segment).endsWith(bare))
            return segment.size();
    }
    return 0;
}

// Gives the first reason that explains the rest. The unknown byte order comes before missing
// bytes, because values without an order give no bytes and would otherwise show up as a gap. The
// status can be dereferenced because commandFailed is set only from a status that is present.
QString problemOf(const Coverage& c, const ParsedReply& reply) {
    if (c.commandFailed)
        return QStringLiteral("the console says the command failed (status %1)")
            .arg(*reply.commandStatus);
    if (!c.byteOrderKnown)
        return QStringLiteral("the byte order of the values is unknown: give it");
    if (c.firstConflict)
        return QStringLiteral("two lines give 0x%1 different bytes").arg(*c.firstConflict, 0, 16);
    if (c.firstMissing)
        return QStringLiteral("no line gives the byte at 0x%1").arg(*c.firstMissing, 0, 16);
    if (!c.promptSeen)
        return QStringLiteral("the prompt has not come after the reply");
    return {};
}

} // namespace

// Gives the offset just past the prompt, or nothing while the reply is still incomplete. A prompt
// counts only after a data line, so the one in front of the echoed request does not end the reply
// early.
std::optional<qsizetype> ReplyEndsAt(const Dialect& dialect, const QByteArray& text) {
    bool dataSeen = false;
    qsizetype start = 0;
    const auto isLineEnd = [&](qsizetype at) { return text[at] == '\r' || text[at] == '\n'; };
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !isLineEnd(end))
            ++end;
        const QByteArray segment = text.mid(start, end - start);
        const bool data = readsAsData(dialect, segment);
        if (const qsizetype prompt = promptEndIn(segment, dialect.prompts);
            dataSeen && !data && prompt > 0)
            return start + prompt;
        dataSeen = dataSeen || data;
        for (start = end; start < text.size() && isLineEnd(start);)
            ++start;
    }
    return std::nullopt;
}

int ParsedReply::count(ReplyLine::Kind kind) const {
    return int(std::count_if(lines.begin(), lines.end(),
                             [kind](const ReplyLine& l) { return l.kind == kind; }));
}

ParsedReply ParseReply(const Dialect& dialect, const QByteArray& text, quint64 address,
                       quint64 length) {
    ParsedReply reply;
    if (dialect.judgedByMemoryRead()) {
        reply.judgedByMemoryRead = true;
        return reply;
    }
    // Trimmed the same way as the line it is compared with, so trailing spaces on either side do
    // not hide the echo.
    QByteArray request = RequestText(dialect, address, length);
    request = rightTrimmed(request.left(request.size() - dialect.lineEnd.size()));
    QList<LineRead> wordReads;
    for (const QByteArray& line : splitLines(text))
        reply.lines.append(classify(dialect, line, request, wordReads));
    // Must come before the repeats are expanded: copies need the settled bytes of the line before
    // them, and extra lines with values would no longer match `wordReads` one to one.
    settleByteOrder(reply, dialect.byteOrder, wordReads);
    expandRepeats(reply, address, length);
    for (const ReplyLine& line : reply.lines) {
        // With several status lines the last one stands.
        if (line.kind == ReplyLine::Kind::Status)
            reply.commandStatus = line.text.mid(dialect.statusPrefix.size()).trimmed().toInt();
    }
    // Only the last line that is not blank decides, so a prompt with more output after it does not
    // count.
    for (auto it = reply.lines.crbegin(); it != reply.lines.crend(); ++it) {
        if (it->kind != ReplyLine::Kind::Blank) {
            reply.promptSeen = it->kind == ReplyLine::Kind::Prompt;
            break;
        }
    }
    return reply;
}

Coverage CheckReply(const ParsedReply& reply, quint64 address, quint64 length) {
    Coverage c;
    c.promptSeen = reply.promptSeen;
    // A reply without a status line is not taken as failed.
    c.commandFailed = reply.commandStatus.value_or(0) != 0;
    c.noisyLines = reply.count(ReplyLine::Kind::Noise);
    // A reply is one request's worth; a larger range is never one reply.
    if (length > quint64(64) * 1024 * 1024) {
        c.problem = QStringLiteral("a range of %1 bytes is not one reply").arg(length);
        return c;
    }
    QByteArray bytes(qsizetype(length), '\0');
    // Marks which bytes a line gave, since a zero in `bytes` may be one that was read or one never
    // filled.
    QBitArray given{qsizetype(length)};
    for (const ReplyLine& line : reply.lines) {
        if (line.kind != ReplyLine::Kind::Data)
            continue;
        if (line.bytes.isEmpty() && !line.values.isEmpty())
            c.byteOrderKnown = false;
        for (qsizetype i = 0; i < line.bytes.size(); ++i) {
            const quint64 at = line.address + quint64(i);
            if (at < address || at - address >= length) {
                c.linesOutside += i == 0 && !overlaps(line, address, length);
                continue;
            }
            const qsizetype k = qsizetype(at - address);
            // The first conflict in line order, not the lowest address. The later line's byte
            // still replaces the earlier one, and a repeated line with equal bytes is no conflict.
            if (given.testBit(k) && bytes[k] != line.bytes[i] && !c.firstConflict)
                c.firstConflict = at;
            bytes[k] = line.bytes[i];
            given.setBit(k);
        }
    }
    for (qsizetype k = 0; k < given.size() && !c.firstMissing; ++k) {
        if (!given.testBit(k))
            c.firstMissing = address + quint64(k);
    }
    // An empty range has nothing missing and counts as covered. Covered bytes may still come with
    // a problem, such as a conflict or a prompt not yet seen, so callers need to look at both.
    c.covered = !c.firstMissing;
    if (c.covered)
        c.bytes = bytes;
    // Last, as it reads the fields set above.
    c.problem = problemOf(c, reply);
    return c;
}

} // namespace console
