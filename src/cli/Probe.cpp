#include "Probe.h"

#include "BlockExchange.h"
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

QString ShownReply(const QByteArray& received, double firstCharacterMs) {
    if (received.isEmpty())
        return QStringLiteral("Received nothing.\n");
    const QByteArray reply = withoutNuls(received);
    const int nuls = int(received.size() - reply.size());
    return QStringLiteral("Received %1 characters (%2 expected), the first after %3 ms: %4 "
                          "lines, %5 CR, %6 LF, %7 NUL (the port drops NULs)\n")
               .arg(reply.size())
               .arg(MemoryRead::AcceptedReplyLength)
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
                Clock::Duration firstCharacterLimit) {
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

} // namespace

Finding AskForOneBlock(Line& link, Clock& clock, const std::atomic<bool>& stop, qint64 address) {
    Finding finding;
    QString& out = finding.report;
    BlockExchange exchange(link, clock, stop);
    // As a dump begins: whatever the box still says from before is read away first.
    exchange.startFresh();
    const QByteArray request = MemoryRead::RequestText(quint32(address));
    BlockExchange::Attempt last;
    int asked = 0, confirmations = 0;
    while (asked < MostRequests + confirmations && !stop) {
        last = exchange.fetch(address);
        if (stop)
            break;
        ++asked;
        out += QStringLiteral("Sent: %1\n").arg(Escaped(request));
        out += ShownReply(last.received, last.firstCharacterMs);
        if (last.verdict == BlockExchange::Verdict::Accepted)
            break;
        if (last.verdict == BlockExchange::Verdict::Unconfirmed &&
            confirmations < MostConfirmations) {
            ++confirmations;
            out += QStringLiteral("A dump would read the block again before it keeps it: %1.\n")
                       .arg(last.reason);
            continue;
        }
        out += QStringLiteral("A dump would not keep it: %1.\n").arg(last.reason);
    }
    if (stop) {
        finding.stopped = true;
        out += QStringLiteral("Stopped.\n");
        return finding;
    }
    if (last.verdict != BlockExchange::Verdict::Accepted) {
        out += hintFor(last, request, exchange.firstCharacterLimit());
        return finding;
    }
    finding.accepted = true;
    out +=
        QStringLiteral("Decoded %1 bytes. A dump would accept this reply").arg(last.bytes.size());
    if (asked > 1)
        out += QStringLiteral(", once it has learnt from the %1 before it, as a dump does")
                   .arg(asked == 2 ? QStringLiteral("reply")
                                   : QStringLiteral("%1 replies").arg(asked - 1));
    out += QStringLiteral(".\n") + learnt(exchange);
    const QByteArray later = textAfter(link, clock);
    if (!later.isEmpty())
        out += QStringLiteral("After the reply, %1 more characters came: \"%2\" (a prompt a dump "
                              "learns to wait for when it follows every reply).\n")
                   .arg(later.size())
                   .arg(shownLine(withoutNuls(later)));
    return finding;
}

} // namespace Probe
