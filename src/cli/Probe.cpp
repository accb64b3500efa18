#include "Probe.h"

#include "BlockExchange.h"
#include "ConsoleGuess.h"
#include "MemoryRead.h"

#include <algorithm>
#include <chrono>

#include <QStringList>

namespace Probe {
namespace {

constexpr int LongestShownLine = 100;
constexpr int LinesShownAtStart = 3;

QByteArray withoutNuls(QByteArray text) {
    text.removeIf([](char c) { return c == '\0'; });
    return text;
}

// A line of a reply as it is shown: escaped, and folded in the middle when long.
QString shownLine(const QByteArray& line) {
    if (line.size() <= LongestShownLine)
        return Escaped(line);
    return Escaped(line.left(60)) + QStringLiteral(" … (%1 characters) … ").arg(line.size()) +
           Escaped(line.right(20));
}

QList<QByteArray> linesOf(const QByteArray& text) {
    QList<QByteArray> lines;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            lines.append(text.mid(from, i + 1 - from));
            from = i + 1;
        }
    if (from < text.size())
        lines.append(text.mid(from));
    return lines;
}

QString shownText(const QByteArray& text) {
    const QList<QByteArray> lines = linesOf(text);
    QString shown;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == LinesShownAtStart && lines.size() > LinesShownAtStart + 2) {
            shown +=
                QStringLiteral("  … (%1 more lines) …\n").arg(lines.size() - LinesShownAtStart - 1);
            i = lines.size() - 1;
        }
        shown += QStringLiteral("  ") + shownLine(lines[i]) + QLatin1Char('\n');
    }
    return shown;
}

// What the user should read about a reply of the right length that a dump would still drop.
QString problemOf(const MemoryRead::Judgement& judgement) {
    switch (judgement.problem) {
    case MemoryRead::Judgement::Problem::ByteCount:
        return QStringLiteral("It decodes to %1 bytes, not %2: one data line has more or fewer "
                              "numbers than the others.")
            .arg(judgement.bytes.size())
            .arg(MemoryRead::BlockSize);
    case MemoryRead::Judgement::Problem::BadToken:
        return QStringLiteral("A token is not hexadecimal: \"%1\" (noise on the line, or a "
                              "layout Halvern does not read).")
            .arg(Escaped(judgement.badToken));
    case MemoryRead::Judgement::Problem::Lines:
        return judgement.why + QLatin1Char('.');
    case MemoryRead::Judgement::Problem::None:
    case MemoryRead::Judgement::Problem::Length:
    case MemoryRead::Judgement::Problem::OpenLastLine:
        break;
    }
    return {};
}

} // namespace

QString Escaped(const QByteArray& text) {
    QString shown;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            shown += QStringLiteral("\\r");
        else if (c == '\n')
            shown += QStringLiteral("\\n");
        else if (c == '\t')
            shown += QStringLiteral("\\t");
        else if (c == '\\')
            shown += QStringLiteral("\\\\");
        else if (u < 0x20 || u > 0x7E)
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            shown += QLatin1Char(c);
    }
    return shown;
}

QString ShownReply(const QByteArray& received, double firstCharacterMs, int expectedLength) {
    if (received.isEmpty())
        return QStringLiteral("Received nothing.\n");
    const QByteArray reply = withoutNuls(received);
    const int nuls = int(received.size() - reply.size());
    const QString expected =
        expectedLength > 0 ? QStringLiteral(" (%1 expected)").arg(expectedLength) : QString();
    return QStringLiteral("Received %1 characters%2, the first after %3 ms: %4 "
                          "lines, %5 CR, %6 LF, %7 NUL (the port drops NULs)\n")
               .arg(reply.size())
               .arg(expected)
               .arg(qRound(firstCharacterMs))
               .arg(linesOf(reply).size())
               .arg(reply.count('\r'))
               .arg(reply.count('\n'))
               .arg(nuls) +
           shownText(reply);
}

namespace {

// What the user should do about the last reply a dump would not keep.
QString hintFor(const BlockExchange::Attempt& last, const QByteArray& request,
                Clock::Duration firstCharacterLimit,
                const std::optional<console::Dialect>& dialect) {
    using namespace std::chrono;
    const QByteArray reply = withoutNuls(last.received);
    if (last.verdict == BlockExchange::Verdict::Missing)
        return QStringLiteral(
                   "Nothing came back within %1 s.\n"
                   "Check the cable and that TX and RX are crossed (a null-modem cable or "
                   "adapter), "
                   "that the box's console is on and not in another mode, and that it runs at "
                   "115200 baud, 8N1.\n")
            .arg(duration<double>(firstCharacterLimit).count(), 0, 'g', 2);
    if (reply.trimmed() == request.trimmed())
        return QStringLiteral("The request came back as it was sent, and nothing else came: a "
                              "loop-back (TX wired to RX), or a console that echoes and does not "
                              "answer this command.\n");
    if (dialect)
        return last.reason + QLatin1Char('\n');
    const MemoryRead::Judgement whole = MemoryRead::JudgeReply(reply);
    if (last.kind == QLatin1String("another length")) {
        if (reply.size() > MemoryRead::AcceptedReplyLength &&
            MemoryRead::JudgeReply(reply.left(MemoryRead::AcceptedReplyLength)).accepted()) {
            const QByteArray extra = reply.mid(MemoryRead::AcceptedReplyLength);
            return QStringLiteral("A whole reply came, and text after it: %1 characters, \"%2\" "
                                  "(a console line that does not come after every reply).\n")
                .arg(extra.size())
                .arg(shownLine(extra));
        }
        return QStringLiteral("The reply has %1 characters, not %2: this box's reply layout "
                              "differs from the one Halvern reads (or the line is noisy, when "
                              "another probe gives another length). Its first line: \"%3\"\n")
            .arg(reply.size())
            .arg(MemoryRead::AcceptedReplyLength)
            .arg(shownLine(linesOf(reply).value(0)));
    }
    if (whole.problem != MemoryRead::Judgement::Problem::None &&
        whole.problem != MemoryRead::Judgement::Problem::Length)
        return problemOf(whole) + QLatin1Char('\n');
    return last.reason + QLatin1Char('\n');
}

// What the exchange learnt of the console before it kept the reply.
QString learnt(const BlockExchange& exchange) {
    using namespace std::chrono;
    QString text;
    if (exchange.echoSeen())
        text += QStringLiteral("The console echoes each request; a dump takes the echo off.\n");
    if (exchange.promptSeen())
        text += QStringLiteral("The console prints a prompt with each reply; a dump learns it "
                               "and waits for it.\n");
    const auto slowest = exchange.slowestStart();
    if (slowest >= 500ms)
        text += QStringLiteral("The box takes about %1 s to start each reply; a dump waits for "
                               "it, at that cost a block.\n")
                    .arg(duration<double>(slowest).count(), 0, 'f', 1);
    return text;
}

// Text that came after the kept reply: a prompt, or console chatter. Bounded in time and size.
QByteArray textAfter(Line& link, Clock& clock) {
    using namespace std::chrono_literals;
    constexpr Clock::Duration Watch = 300ms;
    const Clock::TimePoint until = clock.now() + Watch;
    QByteArray later;
    while (clock.now() < until && later.size() < MemoryRead::ReplyWait::LongestRead &&
           MemoryRead::MoreArrives(link, clock, 0,
                                   std::min<Clock::Duration>(100ms, until - clock.now())))
        later += link.read().left(MemoryRead::ReplyWait::LongestRead - later.size());
    return later;
}

QByteArray requestOf(const AskOptions& options, qint64 address) {
    return options.dialect
               ? console::RequestText(*options.dialect, quint64(address), MemoryRead::BlockSize)
               : MemoryRead::RequestText(quint32(address));
}

// The 400 console's replies, whole or nearly: an answer of about their length that names no
// other console.
bool looksLikeTodaysReply(const QByteArray& received) {
    const qsizetype length = withoutNuls(received).size();
    return length >= MemoryRead::AcceptedReplyLength - 100 && !console::GuessConsole(received);
}

// A whole reply of the 400 console with more text after it in the same answer.
bool wholeWithTextAfter(const QByteArray& received) {
    const QByteArray reply = withoutNuls(received);
    return reply.size() > MemoryRead::AcceptedReplyLength &&
           MemoryRead::JudgeReply(reply.left(MemoryRead::AcceptedReplyLength)).accepted();
}

// What still comes within a bound once a console has fallen quiet: the words of a console
// that echoes at once and thinks before it answers, which the exchange, waiting for the 400
// console's reply, may have stopped short of.
QByteArray lateWords(Line& link, Clock& clock) {
    using namespace std::chrono_literals;
    MemoryRead::ReplyWatch watch;
    watch.shortSilence = 200ms; // a banner of several lines may pause between them
    const MemoryRead::ReplyTiming timing = MemoryRead::WaitForReply(
        link, clock, clock.now(), MemoryRead::ReplyWait::FirstCharacterLimit, watch);
    return timing.count > 0 ? link.read().left(MemoryRead::ReplyWait::LongestRead) : QByteArray();
}

// The console an answer to the 400 read names, waiting for the rest of a short answer
// (an echo alone, say) first; what came late is shown in `out`.
std::optional<console::ConsoleGuess> anotherConsole(Line& link, Clock& clock,
                                                    const QByteArray& received, QString& out) {
    if (auto other = console::GuessConsole(received))
        return other;
    if (received.isEmpty() || looksLikeTodaysReply(received))
        return std::nullopt;
    const QByteArray late = lateWords(link, clock);
    if (late.isEmpty())
        return std::nullopt;
    out += QStringLiteral("Then came %1 characters:\n").arg(withoutNuls(late).size()) +
           shownText(withoutNuls(late));
    return console::GuessConsole(received + late);
}

// The requests of one probe, asked as a dump asks its first block: the finding so far.
struct Asking {
    Finding finding;
    BlockExchange::Attempt last;
    QList<qsizetype> lengths; // of every answer, NULs left out
    // What came after a whole reply in the same answer, for each answer that had it.
    QByteArrayList textsAfterWholeReplies;
    int asked = 0;
};

// One request and what came back; false when the asking ends here.
bool askOnce(Asking& asking, BlockExchange& exchange, Line& link, Clock& clock,
             const AskOptions& options, const std::atomic<bool>& stop, qint64 address,
             int& confirmations) {
    QString& out = asking.finding.report;
    asking.last = exchange.fetch(address);
    if (stop)
        return false;
    ++asking.asked;
    const BlockExchange::Attempt& last = asking.last;
    asking.lengths.append(withoutNuls(last.received).size());
    if (!options.dialect && last.verdict != BlockExchange::Verdict::Accepted &&
        wholeWithTextAfter(last.received))
        asking.textsAfterWholeReplies.append(
            withoutNuls(last.received).mid(MemoryRead::AcceptedReplyLength));
    asking.finding.todaysReplies |= !options.dialect && looksLikeTodaysReply(last.received);
    out += QStringLiteral("Sent: %1\n").arg(Escaped(requestOf(options, address)));
    out += ShownReply(last.received, last.firstCharacterMs,
                      options.dialect ? 0 : MemoryRead::AcceptedReplyLength);
    if (last.verdict == BlockExchange::Verdict::Accepted)
        return false;
    if (options.stopAtAnotherConsole)
        if (auto other = anotherConsole(link, clock, last.received, out)) {
            asking.finding.otherConsole = other;
            out += QStringLiteral("This is not the 400 console: \"%1\" is what %2 answers.\n")
                       .arg(Escaped(other->evidence.toLatin1()), other->console);
            return false;
        }
    if (last.verdict == BlockExchange::Verdict::Unconfirmed && confirmations < MostConfirmations) {
        ++confirmations;
        out += QStringLiteral("A dump would read the block again before it keeps it: %1.\n")
                   .arg(last.reason);
        return true;
    }
    out += QStringLiteral("A dump would not keep it: %1.\n").arg(last.reason);
    return true;
}

// The lengths of the answers, when they differ from one another and from a whole reply's:
// what a noisy line does to the same reply, where another layout gives one length every time.
QString noiseOf(const QList<qsizetype>& lengths) {
    QList<qsizetype> distinct;
    for (qsizetype length : lengths)
        if (length > 0 && !distinct.contains(length))
            distinct.append(length);
    if (distinct.size() < 2)
        return {};
    QStringList shown;
    for (qsizetype length : lengths)
        shown << QString::number(length);
    return QStringLiteral("The replies came with %1 characters: a reply whose length changes "
                          "from one request to the next is spoilt on the way, by a noisy line "
                          "or a loose contact (another layout gives the same length every "
                          "time). Check the cable and the ground wire, and use --verify.\n")
        .arg(shown.join(QStringLiteral(", ")));
}

// Whether `text` begins with two whole replies of the 400 console: one request answered twice.
bool twoWholeReplies(const QByteArray& text) {
    constexpr int Whole = MemoryRead::AcceptedReplyLength;
    return text.size() >= 2 * Whole && MemoryRead::JudgeReply(text.left(Whole)).accepted() &&
           MemoryRead::JudgeReply(text.mid(Whole, Whole)).accepted();
}

// What a kept reply says of the console beyond the block: an answer given twice, text after it.
QString afterTheKeptReply(Line& link, Clock& clock, const AskOptions& options,
                          const Asking& asking) {
    QString out;
    const QByteArray reply = withoutNuls(asking.last.received);
    const QByteArray later = textAfter(link, clock);
    const QByteArray shownLater = withoutNuls(later);
    const QByteArrayList& lines = asking.textsAfterWholeReplies;
    if (!lines.isEmpty() && !later.isEmpty() && !lines.contains(shownLater))
        out += QStringLiteral("The console prints a line of its own after every reply, another "
                              "each time (\"%1\", then \"%2\"): not noise. A dump learns its "
                              "way past it, asking a reply again now and then, as here.\n")
                   .arg(shownLine(lines.first()), shownLine(shownLater));
    else if (!options.dialect &&
             (twoWholeReplies(reply) ||
              MemoryRead::JudgeReply(shownLater.left(MemoryRead::AcceptedReplyLength)).accepted()))
        out += QStringLiteral("The console answered the request twice: a second whole reply "
                              "came after the first. A dump takes the first, proves the step "
                              "and reads the second away.\n");
    else if (!later.isEmpty())
        out += QStringLiteral("After the reply, %1 more characters came: \"%2\" (a prompt a dump "
                              "learns to wait for when it follows every reply).\n")
                   .arg(later.size())
                   .arg(shownLine(shownLater));
    return out;
}

int mostRequests(const Asking& asking, const AskOptions& options) {
    if (options.dialect || asking.asked == 0 || !wholeWithTextAfter(asking.last.received))
        return MostRequests;
    return MostRequestsPastConsoleLines;
}

} // namespace

Finding AskForOneBlock(Line& link, Clock& clock, const std::atomic<bool>& stop, qint64 address,
                       const AskOptions& options) {
    BlockExchange exchange(link, clock, stop);
    if (options.dialect)
        exchange.setDialect(*options.dialect, MemoryRead::BlockSize);
    // As a dump begins: whatever the box still says from before is read away first.
    exchange.startFresh();
    Asking asking;
    int confirmations = 0;
    while (asking.asked < mostRequests(asking, options) + confirmations && !stop &&
           askOnce(asking, exchange, link, clock, options, stop, address, confirmations)) {
    }
    Finding& finding = asking.finding;
    QString& out = finding.report;
    const BlockExchange::Attempt& last = asking.last;
    if (stop) {
        finding.stopped = true;
        out += QStringLiteral("Stopped.\n");
        return finding;
    }
    if (finding.otherConsole)
        return finding;
    if (last.verdict != BlockExchange::Verdict::Accepted) {
        const QString noise = options.dialect ? QString() : noiseOf(asking.lengths);
        out += !noise.isEmpty() ? noise
                                : hintFor(last, requestOf(options, address),
                                          exchange.firstCharacterLimit(), options.dialect);
        return finding;
    }
    finding.accepted = true;
    out +=
        QStringLiteral("Decoded %1 bytes. A dump would accept this reply").arg(last.bytes.size());
    if (asking.asked > 1)
        out += QStringLiteral(", once it has learnt from the %1 before it, as a dump does")
                   .arg(asking.asked == 2 ? QStringLiteral("reply")
                                          : QStringLiteral("%1 replies").arg(asking.asked - 1));
    out += QStringLiteral(".\n") + learnt(exchange);
    out += afterTheKeptReply(link, clock, options, asking);
    return finding;
}

namespace {

struct Answer {
    QByteArray text;
    double firstCharacterMs = 0;
};

// Everything the console sends back for one question, until it has been quiet for a while.
Answer answerTo(Line& link, Clock& clock, const QByteArray& question) {
    using namespace std::chrono_literals;
    const Clock::TimePoint sent = clock.now();
    link.send(console::QuestionText(question));
    MemoryRead::ReplyWatch watch;
    watch.shortSilence = 200ms; // a banner of several lines may pause between them
    const MemoryRead::ReplyTiming timing = MemoryRead::WaitForReply(
        link, clock, sent, MemoryRead::ReplyWait::FirstCharacterLimit, watch);
    return {link.read().left(MemoryRead::ReplyWait::LongestRead),
            timing.count > 0 ? Clock::millisecondsBetween(sent, timing.first) : 0};
}

} // namespace

Told TellConsole(Line& link, Clock& clock, const std::atomic<bool>& stop, qint64 address) {
    Told told;
    AskOptions todays;
    todays.stopAtAnotherConsole = true;
    told.todays = AskForOneBlock(link, clock, stop, address, todays);
    Finding& finding = told.todays;
    told.told = finding.otherConsole;
    // The 400 console answered (or the probe was stopped): nothing more to ask.
    if (finding.accepted || finding.stopped || told.told || finding.todaysReplies)
        return told;
    for (const QByteArray& question : console::HarmlessQuestions()) {
        if (stop) {
            finding.stopped = true;
            return told;
        }
        const Answer answer = answerTo(link, clock, question);
        finding.report +=
            QStringLiteral("Sent: %1\n").arg(Escaped(console::QuestionText(question)));
        finding.report += ShownReply(answer.text, answer.firstCharacterMs, 0);
        if ((told.told = console::GuessConsole(answer.text))) {
            finding.report += QStringLiteral("\"%1\" is what %2 answers.\n")
                                  .arg(Escaped(told.told->evidence.toLatin1()), told.told->console);
            return told;
        }
    }
    return told;
}

} // namespace Probe
