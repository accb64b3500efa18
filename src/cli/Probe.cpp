#include "Probe.h"

#include "MemoryRead.h"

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

bool accepted(const QByteArray& reply) {
    return MemoryRead::JudgeReply(reply).accepted();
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
    case MemoryRead::Judgement::Problem::None:
    case MemoryRead::Judgement::Problem::Length:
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

Finding Describe(const QByteArray& received, const QByteArray& later, const QByteArray& request,
                 double firstCharacterMs) {
    Finding finding;
    QString& out = finding.report;
    out += QStringLiteral("Sent: %1\n").arg(Escaped(request));
    if (received.isEmpty()) {
        out += QStringLiteral(
            "Nothing came back within 1 s.\n"
            "Check the cable and that TX and RX are crossed (a null-modem cable or adapter), "
            "that the box's console is on and not in another mode, and that it runs at 115200 "
            "baud, 8N1.\n");
        return finding;
    }
    const QByteArray reply = withoutNuls(received);
    const int nuls = int(received.size() - reply.size());
    out += QStringLiteral("Received %1 characters (%2 expected), the first after %3 ms: %4 "
                          "lines, %5 CR, %6 LF, %7 NUL (the port drops NULs)\n")
               .arg(reply.size())
               .arg(MemoryRead::AcceptedReplyLength)
               .arg(qRound(firstCharacterMs))
               .arg(linesOf(reply).size())
               .arg(reply.count('\r'))
               .arg(reply.count('\n'))
               .arg(nuls);
    out += shownText(reply);

    const QByteArray requestLine = request.trimmed();
    if (reply.startsWith(requestLine)) {
        out += QStringLiteral("The request came back as it was sent: a loop-back (TX wired to "
                              "RX) or a console that echoes what it gets");
        if (reply.trimmed() == requestLine) {
            out += QStringLiteral(", and nothing else came.\n");
            return finding;
        }
        const QByteArray rest = reply.mid(request.size());
        out += accepted(rest)
                   ? QStringLiteral(". Without the echo the reply would be accepted, but a dump "
                                    "does not take one apart: turn the console's echo off.\n")
                   : QStringLiteral(", in front of whatever came after it.\n");
        return finding;
    }
    const MemoryRead::Judgement whole = MemoryRead::JudgeReply(reply);
    if (whole.accepted()) {
        out += QStringLiteral("Decoded %1 bytes. A dump would accept this reply.\n")
                   .arg(whole.bytes.size());
        finding.accepted = true;
    } else if (reply.size() > MemoryRead::AcceptedReplyLength &&
               accepted(reply.left(MemoryRead::AcceptedReplyLength))) {
        const QByteArray extra = reply.mid(MemoryRead::AcceptedReplyLength);
        out += QStringLiteral("A whole reply came, and text after it: %1 characters, \"%2\" (a "
                              "prompt or a console line).\n")
                   .arg(extra.size())
                   .arg(shownLine(extra));
    } else if (whole.problem != MemoryRead::Judgement::Problem::Length) {
        out += problemOf(whole) + QLatin1Char('\n');
    } else {
        const QByteArray first = linesOf(reply).value(0);
        out += QStringLiteral("The reply has %1 characters, not %2: this box's reply layout "
                              "differs from the one Halvern reads (or the line is noisy, when "
                              "another probe gives another length). Its first line: \"%3\"\n")
                   .arg(reply.size())
                   .arg(MemoryRead::AcceptedReplyLength)
                   .arg(shownLine(first));
    }
    if (!later.isEmpty())
        out += QStringLiteral("After the reply, %1 more characters came: \"%2\" (a prompt a dump "
                              "learns to wait for when it follows every reply).\n")
                   .arg(later.size())
                   .arg(shownLine(withoutNuls(later)));
    return finding;
}

} // namespace Probe
