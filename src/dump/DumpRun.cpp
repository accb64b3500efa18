#include "DumpRun.h"

#include "MemoryRead.h"
#include "OutputFile.h"
#include "PortControl.h"
#include "TAfComPort.h"

#include <chrono>
#include <optional>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

std::atomic<bool> CancelRequested{false};

namespace {

constexpr qint64 TimeoutMs = 5000;
constexpr qint64 DayMs = 24LL * 60 * 60 * 1000;

// "Log.txt" lies beside the dump.
QString logPathFor(const QString& fileName) {
    return QFileInfo(fileName).absoluteDir().filePath(QStringLiteral("Log.txt"));
}

// Closes the port however the run ends.
class PortHold {
public:
    PortHold(TAfComPort& port, int number) : m_port(port), m_number(number) {}
    ~PortHold() { release(); }
    void release() {
        if (m_held)
            ClosePort(m_port, m_number);
        m_held = false;
    }

private:
    TAfComPort& m_port;
    int m_number;
    bool m_held = true;
};

// The bytes of a reply when the reply is one whole block; nothing otherwise.
std::optional<QByteArray> acceptedBlock(const QByteArray& reply) {
    if (!MemoryRead::ReplyLengthAccepted(reply))
        return std::nullopt;
    try {
        QByteArray bytes = MemoryRead::DecodeReply(reply);
        if (bytes.size() != MemoryRead::BlockSize)
            return std::nullopt;
        return bytes;
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

// What the box may still send of a reply that stopped short. A few missing characters were
// lost on the line; a reply short by more than a line was cut by a pause of the box, whose rest
// is still to come.
int owedByCutReply(const QByteArray& reply) {
    constexpr int LineOfReply = 56;
    const int missing = MemoryRead::AcceptedReplyLength - int(reply.size());
    return !reply.isEmpty() && missing > LineOfReply ? missing : 0;
}

struct RunState {
    qint64 offset = 0;
    qint64 kept = 0; // bytes on disk
};

DumpReport runDump(DumpView& view, int port, const QString& fileName, qint32 start, qint32 end,
                   const DumpOptions& options, RunState& state) {
    using Clock = std::chrono::steady_clock;
    DumpReport report;
    TAfComPort& com = view.port();
    com.DevicePath = options.devicePath;
    if (!OpenPort(com, port)) {
        report.reason = LastOpenPortError();
        return report;
    }
    PortHold portHold(com, port);
    if (start >= end) {
        report.reason = QStringLiteral("the range is empty");
        return report;
    }

    view.setProgressRange(0, end - start);
    OutputFile output = options.resume ? OutputFile::openForResume(fileName, MemoryRead::BlockSize)
                                       : OutputFile::createReplacing(fileName);
    report.resumedBytes = qMin<qint64>(output.size(), qint64(end) - start);
    const QString logPath = logPathFor(fileName);
    OutputFile log;
    if (QFileInfo(logPath).absoluteFilePath() != QFileInfo(fileName).absoluteFilePath())
        log = OutputFile::createReplacing(logPath);

    QElapsedTimer clock;
    clock.start();
    const qint64 runStart = qint64(start) + report.resumedBytes;
    qint64 offset = runStart;
    qint64 lastBlockMs = 0;
    QByteArray firstRead; // a read the next one must agree with
    bool lastReplyDropped = false;
    int owedCharacters = 0; // what a reply cut short still lacks
    // Once a reply of a block was dropped, the box may still send the rest of it after the next
    // request, and a tail and the start of a later reply can make a reply of the right length
    // with the bytes out of order. Such a block is kept only when two reads agree.
    bool blockHadDroppedReply = false;
    state = {offset, output.size()};

    while (offset < end) {
        const qint64 done = offset - start;
        const qint64 doneThisRun = offset - runStart;
        view.setProgressPosition(int(done));
        const qint64 elapsed = clock.elapsed();
        const double estimate =
            doneThisRun == 0 ? 0.0 : double(end - runStart) * double(elapsed) / double(doneThisRun);
        view.setStatusText(StatusText(offset, done, elapsed, estimate));
        view.passStarted(
            {start, end, runStart, offset, elapsed, lastBlockMs, report.droppedReplies});

        if (elapsed >= TimeoutMs && FormatDuration(qint64(estimate)) == QLatin1String("00:00:00")) {
            view.setStatusText(QStringLiteral("Timeout error!"));
            report.outcome = DumpOutcome::TimedOut;
            CancelRequested = true;
        } else if (options.stallTimeoutMs > 0 && elapsed - lastBlockMs >= options.stallTimeoutMs) {
            report.outcome = DumpOutcome::Stalled;
            report.reason = QStringLiteral("no reply was accepted for %1 s")
                                .arg(options.stallTimeoutMs / 1000.0);
            CancelRequested = true;
        }
        if (CancelRequested) {
            if (report.outcome == DumpOutcome::Refused)
                report.outcome = DumpOutcome::Cancelled;
            portHold.release();
            output.close();
            view.setProgressPosition(0);
            CancelRequested = false;
            log.close();
            report.elapsedMs = clock.elapsed();
            return report;
        }

        // Input from before the request (the tail of a dropped reply, console chatter) must not
        // become part of this reply.
        if (lastReplyDropped)
            MemoryRead::DiscardUntilQuiet(com, owedCharacters);
        else
            com.PurgeInput();
        com.WriteString(MemoryRead::RequestText(qint32(offset)));
        MemoryRead::WaitForReply(com, Clock::now());
        view.processEvents();
        const QByteArray reply = com.ReadString();
        const std::optional<QByteArray> block = acceptedBlock(reply);
        lastReplyDropped = !block;
        owedCharacters = owedByCutReply(reply);
        if (!block) {
            ++report.droppedReplies;
            blockHadDroppedReply = true;
            continue;
        }
        if ((options.verify || blockHadDroppedReply) && *block != firstRead) {
            firstRead = *block;
            continue;
        }
        firstRead.clear();
        blockHadDroppedReply = false;
        output.write(*block);
        offset += MemoryRead::BlockSize;
        report.bytesWritten += block->size();
        lastBlockMs = clock.elapsed();
        state = {offset, output.size()};
    }

    portHold.release();
    log.close();
    view.setProgressPosition(end - start);
    output.close();
    report.outcome = DumpOutcome::Completed;
    report.elapsedMs = clock.elapsed();
    return report;
}

} // namespace

DumpReport RunDump(DumpView& view, int port, const QString& fileName, qint32 start, qint32 end,
                   const DumpOptions& options) {
    // A stop asked for after the end of an earlier run must not end this one.
    CancelRequested = false;
    RunState state;
    try {
        return runDump(view, port, fileName, start, end, options, state);
    } catch (const DumpError&) {
        throw;
    } catch (const std::exception& error) {
        throw DumpError(QStringLiteral("The dump into %1 stopped at 0x%2 (%3 bytes kept): %4")
                            .arg(fileName)
                            .arg(state.offset, 0, 16)
                            .arg(state.kept)
                            .arg(QString::fromStdString(error.what())));
    }
}

bool DumpRange(DumpView& view, int port, const QString& fileName, qint32 start, qint32 end) {
    return RunDump(view, port, fileName, start, end).outcome == DumpOutcome::Completed;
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
