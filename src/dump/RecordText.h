#pragma once

#include <QMap>
#include <QString>

// What the link carried since the last kept block (or the start): for a message that says
// what the box sent when a run ends without the blocks it asked for.
struct ExchangeRecord {
    int requests = 0;
    int missing = 0;            // requests nothing came back for
    QMap<int, int> lengths;     // characters of a reply → how many replies had them
    QMap<QString, int> dropped; // why replies were dropped → how many
    // The characters of a whole reply; 0 where a prompt, not a length, ends each reply.
    int expectedLength = 1882;
};

// The record in words, for example "31 replies of 1886 characters (1882 expected)".
QString DescribeRecord(const ExchangeRecord& record);

// Why replies were dropped, from what each one carried: the console's own doing, or the line.
// Named as the probe names them, so that a summary never blames the line for the console.
enum class DropCause {
    AnsweredTwice, // two replies in one, or one for another request: a second or late answer
    OwnLines,      // lines of text that are no reply's: the console printing its own lines
    Prompt,        // a whole reply and a few characters in front of or after it
    CutShort,      // short by more than a line: the box paused inside the reply
    Noise,         // spoilt in its content: a character lost, changed or added on the line
};
// The cause of a dropped reply: `kind` is its reason without figures, `received` what the link
// carried for the request (echo and all).
DropCause CauseOfDrop(const QString& kind, const QByteArray& received);

struct DropCauses {
    QMap<DropCause, int> counts;
    void add(DropCause cause) { ++counts[cause]; }
    int of(DropCause cause) const { return counts.value(cause); }
};
// The causes in a sentence or two, the commonest first, for example "Replies were dropped and
// asked for again because the box answered a request twice (3 replies) and printed a prompt
// (1)." The line is named only for replies spoilt in their content, with what no check can
// see there; `verified` (--verify) says that every block was read twice. Empty for none.
QString DescribeDropCauses(const DropCauses& causes, bool verified);
// How --verify vouched for the blocks: every block read twice (and some changed between
// reads), or every stretch by the console's own checksum (`checksumName`).
enum class Vouched { NotVerified, ReadTwice, ReadTwiceSomeChanged, ByChecksum };
QString DescribeDropCauses(const DropCauses& causes, Vouched vouched,
                           const QString& checksumName = {});
