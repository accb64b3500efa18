#include "TerminalView.h"

#include "DialectFormat.h"
#include "DumpCommandLine.h"
#include "MemoryMap.h"
#include "MemoryRead.h"
#include "Print.h"
#include "Progress.h"
#include "RecordText.h"
#include "RunEnding.h"
#include "Terminal.h"

#include <fstream>
#include <QCoreApplication>

namespace DumpCommandLine {

TerminalView::TerminalView(std::FILE* err, bool terminal, bool quiet)
    : m_err(err), m_terminal(terminal), m_quiet(quiet) {}

TerminalView::~TerminalView() {
    finishLine();
}

void TerminalView::mapBlocks(qint64 start) {
    m_map = std::make_unique<MemoryMap::MapBuilder>();
    m_mapStart = m_mapNext = start;
    m_mapBroken = false;
}

void TerminalView::blockKept(qint64 address, const QByteArray& bytes) {
    if (!m_map || m_mapBroken)
        return;
    // A block that does not follow the last one: the run went on from blocks kept before (a
    // resume), or took blocks back and read them again. The file is mapped at the end instead.
    if (address != m_mapNext) {
        m_mapBroken = true;
        return;
    }
    m_map->addBlock(address, bytes);
    m_mapNext += bytes.size();
}

bool TerminalView::mapTheFile(const Arguments& args, qint64 fileBytes) {
    // Read in pieces, so that memory does not grow with the file.
    m_map = std::make_unique<MemoryMap::MapBuilder>();
    std::ifstream in(args.outputPath, std::ios::binary);
    QByteArray piece(64 * MemoryMap::BlockSize, Qt::Uninitialized);
    qint64 address = m_mapStart;
    for (qint64 left = fileBytes; left > 0 && in;) {
        const qint64 want = std::min<qint64>(left, piece.size());
        in.read(piece.data(), want);
        const qint64 got = in.gcount();
        for (qint64 at = 0; at < got; at += MemoryMap::BlockSize) {
            const qint64 size = std::min<qint64>(MemoryMap::BlockSize, got - at);
            m_map->addBlock(address, QByteArrayView(piece.constData() + at, size));
            address += size;
        }
        left -= got;
    }
    return address == m_mapStart + fileBytes;
}

QStringList TerminalView::mapLines(const Arguments& args, qint64 fileBytes,
                                   const QList<qint64>& unstableBlocks) {
    if (!m_map)
        return {};
    if ((m_mapBroken || m_mapNext != m_mapStart + fileBytes) && !mapTheFile(args, fileBytes))
        return {QStringLiteral("The map could not be made: %1 could not be read again.")
                    .arg(args.output)};
    m_map->finish();
    // What their bytes hold is one moment of memory that changes: the table says so instead.
    for (qint64 address : unstableBlocks)
        m_map->markUnstable(address);
    QStringList lines = MemoryMap::RegionLines(m_map->regions());
    lines += MemoryMap::StructureLines(m_map->found());
    if (const QString problem = m_map->map().namingProblem; !problem.isEmpty())
        lines += QStringLiteral("structures are not named: ") + problem;
    return lines;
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
        Print(m_err, QStringLiteral("\n"));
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
        Print(m_err, QLatin1Char('\r') + line + QString(pad, QLatin1Char(' ')));
        m_lineOpen = true;
        return;
    }
    const int percent = Progress::Percent(pass);
    if (last || percent / 5 != m_lastPercentShown / 5 || m_lastPercentShown < 0) {
        m_lastPercentShown = percent;
        Print(m_err, Progress::PlainLine(pass) + QLatin1Char('\n'));
    }
}

namespace {

QString formatSeconds(double seconds) {
    return FormatDuration(qint64(seconds * 1000));
}

// The most bytes a second the line carries at 115200 baud, 8N1, in the replies of the
// console's layout: a reply for as many bytes as a request asked, as that console prints it.
double lineLimit(const Arguments& args, const DumpReport& report) {
    if (!args.dialect)
        return PortLimitBytesPerSecond;
    const int bytes =
        report.console.bytesPerRequest > 0 ? report.console.bytesPerRequest : MemoryRead::BlockSize;
    const qsizetype characters =
        console::FormatDialectReply(*args.dialect, QByteArray(), 0, quint64(bytes)).size();
    return characters > 0 ? bytes / (characters * 10 / 115200.0) : PortLimitBytesPerSecond;
}

// How --verify proved the blocks: the console's own checksum of each stretch, or two reads.
void printVerified(std::FILE* out, const DumpReport& report) {
    if (!report.checksumName.isEmpty()) {
        const int again = report.checksumMismatches;
        Print(out, QStringLiteral("Every stretch matched the box's own %1; %2 %3 read again after "
                                  "a mismatch.\n")
                       .arg(report.checksumName, QString::number(again),
                            again == 1 ? QStringLiteral("stretch was")
                                       : QStringLiteral("stretches were")));
        return;
    }
    Print(out, QStringLiteral("Every block was read twice, upwards and then downwards in groups, "
                              "so that no shifted stream can make the two reads agree; they "
                              "agreed%1.\n")
                   .arg(report.unstableBlocks.isEmpty()
                            ? QString()
                            : QStringLiteral(", but for the blocks that changed")));
}

// Whether the words for a drop the line spoilt may say that every block was read twice and both
// reads agreed: not where the box's checksum proved the stretches instead (no block was read
// twice), nor where some blocks never read the same twice.
Vouched vouchedFor(const Arguments& args, const DumpReport& report) {
    if (!args.verify)
        return Vouched::NotVerified;
    if (!report.checksumName.isEmpty())
        return Vouched::ByChecksum;
    return report.unstableBlocks.isEmpty() ? Vouched::ReadTwice : Vouched::ReadTwiceSomeChanged;
}

} // namespace

bool PrintSummary(std::FILE* out, const Arguments& args, const DumpReport& report) {
    const double seconds = report.elapsedMs / 1000.0;
    const double rate = seconds > 0 ? report.bytesWritten / seconds : 0.0;
    Print(out, QStringLiteral("Wrote %1 bytes to %2 in %3")
                   .arg(QString::number(report.bytesWritten),
                        args.toStandardOutput ? QStringLiteral("standard output") : args.output,
                        formatSeconds(seconds)));
    if (report.resumedBytes > 0)
        Print(out, QStringLiteral(" (after %1 bytes kept from before)")
                       .arg(QString::number(report.resumedBytes)));
    const double limit = lineLimit(args, report);
    if (rate > limit * 1.05)
        Print(out,
              QStringLiteral("\nThroughput: %1 B/s; the box was not limited by a serial line\n")
                  .arg(QString::number(rate, 'f', 0)));
    else
        Print(out,
              QStringLiteral("\nThroughput: %1 B/s, %2% of the line limit (%3 B/s)\n")
                  .arg(QString::number(rate, 'f', 0), QString::number(100.0 * rate / limit, 'f', 1),
                       QString::number(limit, 'f', 0)));
    if (args.dialect)
        Print(out,
              QStringLiteral("Console: %1, %2 bytes a request\n")
                  .arg(report.console.dialect, QString::number(report.console.bytesPerRequest)));
    Print(out, QStringLiteral("Replies dropped and asked for again: %1\n")
                   .arg(QString::number(report.droppedReplies)));
    if (const QString console = RunEnding::ConsoleLearnt(report.console); !console.isEmpty())
        Print(out, console + QLatin1Char('\n'));
    if (const QString unstable = RunEnding::UnstableBlocks(report); !unstable.isEmpty())
        Print(out, unstable + QLatin1Char('\n'));
    if (args.verify)
        printVerified(out, report);
    if (const QString causes =
            DescribeDropCauses(report.dropCauses, vouchedFor(args, report), report.checksumName);
        !causes.isEmpty())
        Print(out, causes + QLatin1Char('\n'));
    Print(out, QStringLiteral("SHA-256: %1\n").arg(QString::fromLatin1(report.sha256.toHex())));
    // A full disk or a closed pipe shows only once the buffer goes out.
    return std::fflush(out) == 0 && !std::ferror(out);
}

} // namespace DumpCommandLine
