#pragma once

#include "Line.h"

#include <atomic>
#include <QByteArray>
#include <QString>

// halvern-dump --probe: asks the box for one block through the same exchange a dump uses, and
// shows what came back, what the exchange made of it, and why.
namespace Probe {

// A console that a dump learns (a prompt, an echo, a slow start) may need a few requests
// before a reply is kept; the probe asks as often, and no more.
constexpr int MostRequests = 3;
// A reply after one the dump did not keep is kept once a second read agrees: that read is
// asked on top of them.
constexpr int MostConfirmations = 1;

struct Finding {
    bool accepted = false; // a dump would keep the block
    bool stopped = false;  // the stop request ended the probe
    QString report;        // lines for the terminal, each ending with a newline
};

// Asks for the block at `address` over an open Line, as a dump's first block is asked for.
// Ends within a bound whatever the console sends, and at the stop request.
Finding AskForOneBlock(Line& link, Clock& clock, const std::atomic<bool>& stop, qint64 address);

// What came back for one request, as it is shown: its length against the accepted one, the
// first character's time, its lines, CR, LF and NUL counts, and the text escaped and folded.
QString ShownReply(const QByteArray& received, double firstCharacterMs);

// A text with CR, LF, TAB and every character outside printable ASCII written as escapes.
QString Escaped(const QByteArray& text);

} // namespace Probe
