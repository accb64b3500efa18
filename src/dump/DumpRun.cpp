#include "DumpRun.h"

#include "BlockExchange.h"
#include "Line.h"
#include "MemoryRead.h"
#include "OutputFile.h"
#include "PortControl.h"
#include "PortLine.h"
#include "TAfComPort.h"

#include <chrono>
#include <QDir>
#include <QFileInfo>

std::atomic<bool> CancelRequested{false};

namespace {

constexpr qint64 TimeoutMs = 5000;
constexpr qint64 DayMs = 24LL * 60 * 60 * 1000;

// "Log.txt" lies beside the dump.
QString logPathFor(const QString& fileName) {
    return QFileInfo(fileName).absoluteDir().filePath(QStringLiteral("Log.txt"));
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
                     const QString& fileName, qint32 start, qint32 end, const DumpOptions& options,
                     RunState& state) {
    DumpReport report;
    LineHold lineHold(line);
    view.setProgressRange(0, end - start);
    OutputFile output = options.resume ? OutputFile::openForResume(fileName, MemoryRead::BlockSize)
                                       : OutputFile::createReplacing(fileName);
    report.resumedBytes = qMin<qint64>(output.size(), qint64(end) - start);
    const QString logPath = logPathFor(fileName);
    OutputFile log;
    if (QFileInfo(logPath).absoluteFilePath() != QFileInfo(fileName).absoluteFilePath())
        log = OutputFile::createReplacing(logPath);

    const Clock::TimePoint runClockStart = clock.now();
    const auto elapsedMs = [&] { return millisecondsBetween(runClockStart, clock.now()); };
    const qint64 runStart = qint64(start) + report.resumedBytes;
    qint64 offset = runStart;
    qint64 lastBlockMs = 0;
    BlockExchange exchange(line, clock, stop);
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
            stop = true;
        } else if (options.stallTimeoutMs > 0 && elapsed - lastBlockMs >= options.stallTimeoutMs) {
            report.outcome = DumpOutcome::Stalled;
            report.reason = QStringLiteral("no reply was accepted for %1 s")
                                .arg(options.stallTimeoutMs / 1000.0);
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
    report.elapsedMs = elapsedMs();
    return report;
}

DumpError failedRun(const QString& fileName, const RunState& state, const std::exception& error) {
    return DumpError(QStringLiteral("The dump into %1 stopped at 0x%2 (%3 bytes kept): %4")
                         .arg(fileName)
                         .arg(state.offset, 0, 16)
                         .arg(state.kept)
                         .arg(QString::fromStdString(error.what())));
}

} // namespace

DumpReport RunDumpOn(Line& line, Clock& clock, DumpView& view, std::atomic<bool>& stop,
                     const QString& fileName, qint32 start, qint32 end,
                     const DumpOptions& options) {
    RunState state;
    try {
        return runDumpOn(line, clock, view, stop, fileName, start, end, options, state);
    } catch (const DumpError&) {
        throw;
    } catch (const std::exception& error) {
        throw failedRun(fileName, state, error);
    }
}

DumpReport RunDump(DumpView& view, TAfComPort& com, int port, const QString& fileName, qint32 start,
                   qint32 end, const DumpOptions& options) {
    // A stop asked for after the end of an earlier run must not end this one.
    CancelRequested = false;
    DumpReport report;
    com.DevicePath = options.devicePath;
    if (!OpenPort(com, port)) {
        report.reason = LastOpenPortError();
        return report;
    }
    PortLine line(com, port);
    if (start >= end) {
        line.close();
        report.reason = QStringLiteral("the range is empty");
        return report;
    }
    SteadyClock clock;
    return RunDumpOn(line, clock, view, CancelRequested, fileName, start, end, options);
}

bool DumpRange(DumpView& view, TAfComPort& com, int port, const QString& fileName, qint32 start,
               qint32 end) {
    return RunDump(view, com, port, fileName, start, end).outcome == DumpOutcome::Completed;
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
