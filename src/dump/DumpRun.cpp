#include "DumpRun.h"

#include "BlockExchange.h"
#include "Line.h"
#include "MemoryRead.h"
#include "OutputFile.h"

#include <chrono>
#include <optional>

namespace {

constexpr qint64 TimeoutMs = 5000;
constexpr qint64 DayMs = 24LL * 60 * 60 * 1000;

using Path = std::filesystem::path;

// "Log.txt" lies beside the dump.
Path logPathFor(const Path& fileName) {
    return fileName.parent_path() / "Log.txt";
}

QString hex(qint64 value) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

// Whether the box still holds the block a file ends with: asks for it until a reply is accepted
// and compares; two accepted replies that differ from the file are a mismatch (one could be a
// reply a noisy line changed). Empty text when they match, else why not.
std::optional<QString> lastKeptBlockDiffers(BlockExchange& exchange, qint64 address,
                                            const QByteArray& kept, std::atomic<bool>& stop) {
    constexpr int Attempts = 8;
    int differing = 0;
    for (int attempt = 0; attempt < Attempts && !stop; ++attempt) {
        const BlockExchange::Attempt reply = exchange.fetch(qint32(address));
        if (reply.verdict != BlockExchange::Verdict::Accepted)
            continue;
        if (reply.bytes == kept)
            return std::nullopt;
        if (++differing == 2)
            return QStringLiteral("does not match the box at %1").arg(hex(address));
    }
    if (stop)
        return QString();
    return QStringLiteral("could not be compared with the box at %1: no reply was accepted")
        .arg(hex(address));
}

// Closes the line however the run ends.
class LineHold {
public:
    explicit LineHold(Line& line) : m_line(line) {}
    ~LineHold() { release(); }
    void release() {
        if (m_held)
            m_line.close();
        m_held = false;
    }

private:
    Line& m_line;
    bool m_held = true;
};

struct RunState {
    qint64 offset = 0;
    qint64 kept = 0; // bytes on disk
};

qint64 millisecondsBetween(Clock::TimePoint from, Clock::TimePoint to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

DumpReport runDumpOn(Line& line, Clock& clock, DumpView& view, std::atomic<bool>& stop,
                     const Path& fileName, qint32 start, qint32 end, const DumpOptions& options,
                     RunState& state) {
    DumpReport report;
    LineHold lineHold(line);
    view.setProgressRange(0, end - start);
    // Every file of the run is opened, and the output held, before any of them is changed.
    OutputFile output =
        options.toStandardOutput ? OutputFile::standardOutput() : OutputFile::open(fileName);
    OutputFile log;
    if (options.makeLogTxt && !options.toStandardOutput) {
        OutputFile logFile = OutputFile::open(logPathFor(fileName), false);
        // Only the file system knows whether two names are one file (a USB stick ignores case).
        if (!logFile.sameFileAs(output))
            log = std::move(logFile);
    }
    BlockExchange exchange(line, clock, stop);
    const qint64 range = qint64(end) - start;
    qint64 keep = 0;
    if (options.resume && !options.toStandardOutput) {
        const QString name = output.displayName();
        if (output.size() > range) {
            report.reason = QStringLiteral("%1 holds %2 bytes, more than the range %3-%4 (%5 "
                                           "bytes); it was left as it was")
                                .arg(name)
                                .arg(output.size())
                                .arg(hex(start), hex(end))
                                .arg(range);
            return report;
        }
        keep = output.size() / MemoryRead::BlockSize * MemoryRead::BlockSize;
        if (keep > 0) {
            const qint64 lastAddress = start + keep - MemoryRead::BlockSize;
            const QByteArray last = output.read(lastAddress - start, MemoryRead::BlockSize);
            if (const auto differs = lastKeptBlockDiffers(exchange, lastAddress, last, stop)) {
                if (differs->isEmpty()) {
                    report.outcome = DumpOutcome::Cancelled;
                    stop = false;
                } else {
                    report.reason =
                        QStringLiteral("%1 %2; it was left as it was").arg(name, *differs);
                }
                return report;
            }
            exchange.kept(last);
        }
    }
    if (log.isOpen())
        log.keepOnly(0);
    output.keepOnly(keep);
    report.resumedBytes = keep;

    const Clock::TimePoint runClockStart = clock.now();
    const auto elapsedMs = [&] { return millisecondsBetween(runClockStart, clock.now()); };
    const qint64 runStart = qint64(start) + report.resumedBytes;
    qint64 offset = runStart;
    qint64 lastBlockMs = 0;
    QByteArray firstRead; // a read the next one must agree with
    // Once a reply of a block was dropped, the box may still send the rest of it after the next
    // request, and a tail and the start of a later reply can make a reply of the right length
    // with the bytes out of order. Such a block is kept only when two reads agree.
    bool blockHadDroppedReply = false;
    state = {offset, output.size()};

    while (offset < end) {
        const qint64 done = offset - start;
        const qint64 doneThisRun = offset - runStart;
        view.setProgressPosition(int(done));
        const qint64 elapsed = elapsedMs();
        const double estimate =
            doneThisRun == 0 ? 0.0 : double(end - runStart) * double(elapsed) / double(doneThisRun);
        view.setStatusText(StatusText(offset, done, elapsed, estimate));
        view.passStarted(
            {start, end, runStart, offset, elapsed, lastBlockMs, report.droppedReplies});

        if (elapsed >= TimeoutMs && FormatDuration(qint64(estimate)) == QLatin1String("00:00:00")) {
            view.setStatusText(QStringLiteral("Timeout error!"));
            report.outcome = DumpOutcome::TimedOut;
            report.lineReport = exchange.describeRecord();
            stop = true;
        } else if (options.stallTimeoutMs > 0 && elapsed - lastBlockMs >= options.stallTimeoutMs) {
            report.outcome = DumpOutcome::Stalled;
            report.reason = QStringLiteral("no reply was accepted for %1 s")
                                .arg(options.stallTimeoutMs / 1000.0);
            report.lineReport = exchange.describeRecord();
            stop = true;
        }
        if (stop) {
            if (report.outcome == DumpOutcome::Refused)
                report.outcome = DumpOutcome::Cancelled;
            lineHold.release();
            output.close();
            view.setProgressPosition(0);
            stop = false;
            log.close();
            report.elapsedMs = elapsedMs();
            report.sha256 = output.sha256();
            return report;
        }

        const BlockExchange::Attempt attempt = exchange.fetch(qint32(offset));
        view.processEvents();
        if (attempt.verdict != BlockExchange::Verdict::Accepted) {
            ++report.droppedReplies;
            blockHadDroppedReply = true;
            continue;
        }
        if ((options.verify || blockHadDroppedReply) && attempt.bytes != firstRead) {
            firstRead = attempt.bytes;
            continue;
        }
        firstRead.clear();
        blockHadDroppedReply = false;
        output.write(attempt.bytes);
        view.blockKept(offset, attempt.bytes);
        exchange.kept(attempt.bytes);
        offset += MemoryRead::BlockSize;
        report.bytesWritten += attempt.bytes.size();
        lastBlockMs = elapsedMs();
        state = {offset, output.size()};
    }

    lineHold.release();
    log.close();
    view.setProgressPosition(end - start);
    output.close();
    report.outcome = DumpOutcome::Completed;
    report.sha256 = output.sha256();
    report.elapsedMs = elapsedMs();
    return report;
}

DumpError failedRun(const Path& fileName, const RunState& state, const std::exception& error) {
    return DumpError(QStringLiteral("The dump into %1 stopped at 0x%2 (%3 bytes kept): %4")
                         .arg(OutputFile::displayPath(fileName))
                         .arg(state.offset, 0, 16)
                         .arg(state.kept)
                         .arg(QString::fromStdString(error.what())));
}

} // namespace

DumpReport RunDumpOn(Line& line, Clock& clock, DumpView& view, std::atomic<bool>& stop,
                     const Path& fileName, qint32 start, qint32 end, const DumpOptions& options) {
    RunState state;
    try {
        return runDumpOn(line, clock, view, stop, fileName, start, end, options, state);
    } catch (const DumpError&) {
        throw;
    } catch (const std::exception& error) {
        throw failedRun(fileName, state, error);
    }
}

QString FormatDuration(qint64 milliseconds) {
    const qint64 withinDay = (milliseconds < 0 ? -milliseconds : milliseconds) % DayMs;
    const qint64 seconds = withinDay / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString StatusText(qint64 offset, qint64 done, qint64 elapsedMs, double estimateMs) {
    return QStringLiteral(
               "Offset:\t\t%1\r\nSize:\t\t%2 kB\r\nTime elapsed:\t%3\r\nTime estimated:\t%4")
        .arg(QString::number(offset + MemoryRead::BlockSize, 16).toUpper(), 8, QLatin1Char('0'))
        .arg(done / 1024)
        .arg(FormatDuration(elapsedMs), FormatDuration(qint64(estimateMs)));
}
