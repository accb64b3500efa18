#include "DumpRun.h"

#include "BlockExchange.h"
#include "Line.h"
#include "MemoryRead.h"
#include "OutputFile.h"

#include <chrono>
#include <limits>
#include <optional>

namespace {

constexpr qint64 TimeoutMs = RunTimeoutMs;
constexpr qint64 DayMs = 24LL * 60 * 60 * 1000;

using Path = std::filesystem::path;

// "Log.txt" lies beside the dump.
Path logPathFor(const Path& fileName) {
    return fileName.parent_path() / "Log.txt";
}

QString hex(qint64 value) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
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

// The blocks on disk, as the exchange asks about them.
class FileBlocks : public KeptBlocks {
public:
    FileBlocks(OutputFile& file, qint64 start, qint64 end)
        : m_file(file), m_start(start), m_end(end) {}
    qint64 keptStart() const override { return m_start; }
    qint64 keptEnd() const override { return m_end; }
    QByteArray keptBlock(qint64 address) override {
        return m_file.read(address - m_start, MemoryRead::BlockSize);
    }
    void setEnd(qint64 end) { m_end = end; }

private:
    OutputFile& m_file;
    qint64 m_start;
    qint64 m_end; // what this run keeps of the file: an old file is cut only later
};

// The blocks of a file to be resumed that are compared with the box before the run goes on:
// the last, blocks spread over the file, highest first, and the first: a wrong block in the
// middle, or a file shifted by a block whose last block is right by chance, is found.
QList<qint64> resumeQuestions(KeptBlocks& kept) {
    constexpr int Spread = 16;
    const qint64 first = kept.keptStart(), last = kept.keptEnd() - MemoryRead::BlockSize;
    QList<qint64> addresses{last};
    const qint64 blocks = (last - first) / MemoryRead::BlockSize;
    const qint64 step = std::max<qint64>(1, blocks / Spread);
    for (qint64 i = blocks - step; i > 0; i -= step)
        addresses.append(first + i * MemoryRead::BlockSize);
    if (first != last)
        addresses.append(first);
    return addresses;
}

// Reading every block twice in an order no shifted stream can make agree: a group of blocks
// is read upwards and then downwards, so where block i's first read would be answered by the
// reply for block i − s, its second read would be answered by the one for block i + s.
constexpr qint64 VerifyGroup = 8;

void noteConsole(DumpReport& report, const BlockExchange& exchange) {
    using namespace std::chrono;
    report.console.slowestStartMs = duration_cast<milliseconds>(exchange.slowestStart()).count();
    report.console.echoes = exchange.echoSeen();
    report.console.prompts = exchange.promptSeen();
    report.console.showsAddress = exchange.headerShowsAddress();
    report.console.proofs = exchange.proofsGiven();
    report.console.proofsFailed = exchange.proofsFailed();
}

DumpReport runDumpOn(Line& line, Clock& clock, DumpView& view, std::atomic<bool>& stop,
                     const Path& fileName, qint64 start, qint64 end, const DumpOptions& options,
                     RunState& state) {
    DumpReport report;
    LineHold lineHold(line);
    const qint64 range = end - start;
    // A progress bar counts in int: a range past 2 GiB is shown in blocks.
    const qint64 progressUnit = range > std::numeric_limits<int>::max() ? MemoryRead::BlockSize : 1;
    view.setProgressRange(0, int(range / progressUnit));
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
    }
    FileBlocks fileBlocks(output, start, start + keep);
    BlockExchange exchange(line, clock, stop, options.toStandardOutput ? nullptr : &fileBlocks);
    if (keep > 0) {
        output.keepOnly(keep); // a partial last block is the only thing cut before the proof
        const BlockExchange::ResumeResult check = exchange.proveResume(resumeQuestions(fileBlocks));
        switch (check.check) {
        case BlockExchange::ResumeCheck::Matches:
            break;
        case BlockExchange::ResumeCheck::Stopped:
            report.outcome = DumpOutcome::Cancelled;
            stop = false;
            return report;
        case BlockExchange::ResumeCheck::Differs:
            report.reason = QStringLiteral("%1 does not match the box at %2; it was left as it was")
                                .arg(output.displayName(), hex(check.address));
            return report;
        case BlockExchange::ResumeCheck::NoReply:
            report.reason = QStringLiteral("%1 could not be compared with the box at %2: no reply "
                                           "was accepted; it was left as it was")
                                .arg(output.displayName(), hex(check.address));
            return report;
        }
    } else {
        exchange.startFresh();
    }
    report.resumedBytes = keep;
    // An existing file is cut only once this run has a block to put in its place.
    bool cut = keep > 0 || options.toStandardOutput;
    const auto cutOnce = [&] {
        if (cut)
            return;
        if (log.isOpen())
            log.keepOnly(0);
        output.keepOnly(0);
        cut = true;
    };

    const Clock::TimePoint runClockStart = clock.now();
    exchange.setDeadline(runClockStart + std::chrono::milliseconds(TimeoutMs));
    const auto elapsedMs = [&] { return millisecondsBetween(runClockStart, clock.now()); };
    const qint64 runStart = start + report.resumedBytes;
    qint64 offset = runStart;
    qint64 lastBlockMs = 0;
    QByteArray firstRead; // a read the next one must agree with
    // Once a reply of a block was dropped, the box may still send the rest of it after the next
    // request, and a tail and the start of a later reply can make a reply of the right length
    // with the bytes out of order. Such a block is kept only when two reads agree.
    bool blockHadDroppedReply = false;
    // --verify: the group being read, its first reads, and how far into it the run is.
    QList<QByteArray> group;
    qint64 groupStart = -1;
    // The first groups are small, so that the first block is kept soon.
    const auto groupBlocks = [&] {
        const qint64 keptThisRun = (groupStart - runStart) / MemoryRead::BlockSize;
        return keptThisRun < 2 ? 2 : keptThisRun < 6 ? 4 : VerifyGroup;
    };
    state = {offset, keep};

    bool answered = false; // a reply of this run was accepted
    const auto keepBlock = [&](const QByteArray& bytes) {
        cutOnce();
        output.write(bytes);
        view.blockKept(offset, bytes);
        exchange.kept(offset, bytes);
        offset += MemoryRead::BlockSize;
        report.bytesWritten += bytes.size();
        lastBlockMs = elapsedMs();
        state = {offset, output.size()};
        fileBlocks.setEnd(offset);
    };
    const auto rewind = [&](qint64 to) {
        if (options.toStandardOutput || to >= offset) {
            // What went out on standard output cannot be taken back: the proof failed with
            // nothing to read again, or the run stops.
            return to >= offset;
        }
        output.keepOnly(to - start);
        exchange.rewound(to);
        report.console.readAgainBytes += offset - to;
        report.bytesWritten -= offset - to;
        offset = to;
        state = {offset, output.size()};
        fileBlocks.setEnd(offset);
        return true;
    };

    while (true) {
        if (offset >= end) {
            // Blocks taken without proof are proven before the run says it is done (a stop
            // that came with the last block leaves them for a resume to prove).
            if (!exchange.proofPending() || stop)
                break;
            if (!exchange.proveNow() && !rewind(exchange.rewindTo()))
                throw DumpError(QStringLiteral("the console was out of step with the requests "
                                               "after blocks went to standard output"));
            continue;
        }
        const qint64 done = offset - start;
        const qint64 doneThisRun = offset - runStart;
        view.setProgressPosition(int(done / progressUnit));
        const qint64 elapsed = elapsedMs();
        const double estimate =
            doneThisRun == 0 ? 0.0 : double(end - runStart) * double(elapsed) / double(doneThisRun);
        view.setStatusText(StatusText(offset, done, elapsed, estimate));
        view.passStarted(
            {start, end, runStart, offset, elapsed, lastBlockMs, report.droppedReplies});

        // The box has not answered a single request of this run within the timeout. (A run
        // that went back to read blocks again has been answered.)
        if (elapsed >= TimeoutMs && !answered &&
            FormatDuration(qint64(estimate)) == QLatin1String("00:00:00")) {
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
            // Every accepted block stays: a resume proves the file before it goes on.
            exchange.finish();
            lineHold.release();
            output.close();
            view.setProgressPosition(0);
            stop = false;
            log.close();
            report.elapsedMs = elapsedMs();
            report.sha256 = output.sha256();
            noteConsole(report, exchange);
            return report;
        }

        // --verify reads a group upwards, then downwards; otherwise the block the run is on.
        qint64 address = offset;
        if (options.verify) {
            if (groupStart != offset) {
                groupStart = offset;
                group.clear();
            }
            const qint64 groupEnd =
                std::min(end, groupStart + groupBlocks() * MemoryRead::BlockSize);
            const qint64 size = (groupEnd - groupStart) / MemoryRead::BlockSize;
            address = group.size() < size
                          ? groupStart + group.size() * MemoryRead::BlockSize
                          : groupEnd - (group.size() - size + 1) * MemoryRead::BlockSize;
        }
        const BlockExchange::Attempt attempt = exchange.fetch(address);
        view.processEvents();
        if (attempt.verdict == BlockExchange::Verdict::OutOfStep) {
            ++report.droppedReplies;
            groupStart = -1;
            if (!rewind(attempt.rewindTo))
                throw DumpError(QStringLiteral("the console was out of step with the requests "
                                               "after blocks went to standard output"));
            continue;
        }
        if (attempt.verdict != BlockExchange::Verdict::Accepted) {
            ++report.droppedReplies;
            blockHadDroppedReply = true;
            continue;
        }
        if (!answered)
            exchange.setDeadline(std::nullopt);
        answered = true;
        if (options.verify) {
            const qint64 groupEnd =
                std::min(end, groupStart + groupBlocks() * MemoryRead::BlockSize);
            const qint64 size = (groupEnd - groupStart) / MemoryRead::BlockSize;
            group.append(attempt.bytes);
            if (group.size() < 2 * size)
                continue;
            // Both reads of every block are in: keep the blocks up to the first disagreement.
            groupStart = -1;
            for (qint64 i = 0; i < size; ++i) {
                if (group[i] != group[2 * size - 1 - i]) {
                    ++report.droppedReplies;
                    exchange.readsDisagreed();
                    break;
                }
                keepBlock(group[i]);
            }
            continue;
        }
        if (blockHadDroppedReply && attempt.bytes != firstRead) {
            if (!firstRead.isEmpty())
                exchange.readsDisagreed();
            firstRead = attempt.bytes;
            continue;
        }
        firstRead.clear();
        blockHadDroppedReply = false;
        keepBlock(attempt.bytes);
    }

    exchange.finish();
    lineHold.release();
    cutOnce();
    log.close();
    view.setProgressPosition(int(range / progressUnit));
    output.close();
    report.outcome = DumpOutcome::Completed;
    report.sha256 = output.sha256();
    report.elapsedMs = elapsedMs();
    noteConsole(report, exchange);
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
                     const Path& fileName, qint64 start, qint64 end, const DumpOptions& options) {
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
