#include "TerminalView.h"

#include "DumpCommandLine.h"
#include "PortControl.h"
#include "Progress.h"
#include "Terminal.h"

#include <QCoreApplication>

namespace DumpCommandLine {

TerminalView::TerminalView(std::FILE* err, bool terminal, bool quiet)
    : m_err(err), m_terminal(terminal), m_quiet(quiet) {
    SetUpComPort(m_port);
}

void TerminalView::processEvents() {
    QCoreApplication::processEvents();
}

void TerminalView::passStarted(const Pass& pass) {
    m_last = pass;
    m_seen = true;
    draw(pass);
}

void TerminalView::finished(qint64 elapsedMs) {
    if (m_seen)
        draw(Progress::Finished(m_last, elapsedMs), true);
}

void TerminalView::finishLine() {
    if (m_lineOpen)
        std::fputc('\n', m_err);
    m_lineOpen = false;
}

void TerminalView::draw(const Pass& pass, bool last) {
    if (m_quiet)
        return;
    if (m_terminal) {
        // Asked every time: the terminal may have been resized.
        const QString line = Progress::TerminalLine(pass, Terminal::Columns(m_err));
        const int pad = qMax(0, m_lastLength - int(line.size()));
        m_lastLength = int(line.size());
        std::fputs(("\r" + line + QString(pad, QLatin1Char(' '))).toLocal8Bit().constData(), m_err);
        std::fflush(m_err);
        m_lineOpen = true;
        return;
    }
    const int percent = Progress::Percent(pass);
    if (last || percent / 5 != m_lastPercentShown / 5 || m_lastPercentShown < 0) {
        m_lastPercentShown = percent;
        std::fprintf(m_err, "%s\n", qPrintable(Progress::PlainLine(pass)));
        std::fflush(m_err);
    }
}

namespace {

QString formatSeconds(double seconds) {
    return FormatDuration(qint64(seconds * 1000));
}

} // namespace

bool PrintSummary(std::FILE* out, const Arguments& args, const DumpReport& report) {
    const double seconds = report.elapsedMs / 1000.0;
    const double rate = seconds > 0 ? report.bytesWritten / seconds : 0.0;
    std::fprintf(
        out, "Wrote %lld bytes to %s in %s", static_cast<long long>(report.bytesWritten),
        qPrintable(args.toStandardOutput ? QStringLiteral("standard output") : args.output),
        qPrintable(formatSeconds(seconds)));
    if (report.resumedBytes > 0)
        std::fprintf(out, " (after %lld bytes kept from before)",
                     static_cast<long long>(report.resumedBytes));
    if (rate > LineLimitBytesPerSecond * 1.05)
        std::fprintf(out, "\nThroughput: %.0f B/s; the box was not limited by a serial line\n",
                     rate);
    else
        std::fprintf(out, "\nThroughput: %.0f B/s, %.1f%% of the line limit (%.0f B/s)\n", rate,
                     100.0 * rate / LineLimitBytesPerSecond, LineLimitBytesPerSecond);
    std::fprintf(out, "Replies dropped and asked for again: %d\n", report.droppedReplies);
    if (args.verify)
        std::fprintf(out, "Every block was read twice, and the two reads agreed.\n");
    else if (report.droppedReplies > 0)
        std::fprintf(out, "The line dropped replies: a noisy line can also change a byte without "
                          "changing a reply's length, which no check can see. --verify reads "
                          "every block twice.\n");
    std::fprintf(out, "SHA-256: %s\n", report.sha256.toHex().constData());
    // A full disk or a closed pipe shows only once the buffer goes out.
    return std::fflush(out) == 0 && !std::ferror(out);
}

} // namespace DumpCommandLine
