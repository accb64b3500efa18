#pragma once

#include "ConsoleGuess.h"
#include "Dialect.h"
#include "Line.h"
#include "MemoryRead.h"

#include <atomic>
#include <optional>
#include <QByteArray>
#include <QList>
#include <QString>

// halvern-dump --probe: asks the box for one block through the same exchange a dump uses, and
// shows what came back, what the exchange made of it, and why.
namespace Probe {

// A console that a dump learns (a prompt, an echo, a slow start) may need a few requests
// before a reply is kept; the probe asks as often, and no more.
constexpr int MostRequests = 3;
// A console that prints a line of its own after every reply (a log line, a status) makes each
// reply longer than a whole one; a dump learns its way past it within a few more replies, and
// the probe asks as many while every reply is whole with text after it.
constexpr int MostRequestsPastConsoleLines = 8;
// A reply after one the dump did not keep is kept once a second read agrees: that read is
// asked on top of them.
constexpr int MostConfirmations = 1;

struct Finding {
    bool accepted = false; // a dump would keep the block
    bool stopped = false;  // the stop request ended the probe
    QString report;        // lines for the terminal, each ending with a newline
    // Another console than the one asked answered, by its own words: the asking stopped there.
    std::optional<console::ConsoleGuess> otherConsole;
    // Whether the answers were the 400 console's replies, kept or not (a reply of about its
    // length): a console that is asked nothing more to tell which it is.
    bool todaysReplies = false;
};

struct AskOptions {
    // The console's dialect; none: the 400 console, as a dump asks it by default.
    std::optional<console::Dialect> dialect;
    // Stop asking at the first answer that names another console (see ConsoleGuess.h).
    bool stopAtAnotherConsole = false;
};

// Asks for the block at `address` over an open Line, as a dump's first block is asked for.
// Ends within a bound whatever the console sends, and at the stop request.
Finding AskForOneBlock(Line& link, Clock& clock, const std::atomic<bool>& stop, qint64 address,
                       const AskOptions& options = {});

// Which console answers: the 400 read first (up to the requests a dump learns from), then the
// harmless questions one at a time, until an answer names a console. `told` is the guess when
// one did; the finding is the 400 read's, its report followed by the questions and answers.
struct Told {
    Finding todays;
    std::optional<console::ConsoleGuess> told;
};
Told TellConsole(Line& link, Clock& clock, const std::atomic<bool>& stop, qint64 address);

// What came back for one request, as it is shown: its length against the accepted one (when
// the console's replies have one), the first character's time, its lines, CR, LF and NUL
// counts, and the text escaped and folded.
QString ShownReply(const QByteArray& received, double firstCharacterMs,
                   int expectedLength = MemoryRead::AcceptedReplyLength);

// A text with CR, LF, TAB and every character outside printable ASCII written as escapes.
QString Escaped(const QByteArray& text);

} // namespace Probe
