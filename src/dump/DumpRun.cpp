#include "DumpRun.h"

#include "BlockExchange.h"
#include "Checksum.h"
#include "ConsoleGuess.h"
#include "DumpError.h"
#include "Line.h"
#include "MemoryRead.h"
#include "OutputFile.h"
#include "RecordText.h"
#include "RunEnding.h"

#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <utility>

namespace {

constexpr qint64 TimeoutMs = RunTimeoutMs;

using Path = std::filesystem::path;

// "Log.txt" lies beside the dump.
Path logPathFor(const Path& fileName) {
    return fileName.parent_path() / "Log.txt";
}

QString hex(qint64 value) {
    return HexText(value);
}

// Closes the line however the run ends.
class LineHold {
public:
    explicit LineHold(Line& line) : m_line(line) {}
    ~LineHold() {
        try {
            release();
        } catch (const std::exception&) {
        }
    }
    void release() {
        if (std::exchange(m_held, false))
            m_line.close();
    }

private:
    Line& m_line;
    bool m_held = true;
};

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
// the last ones, blocks spread over the file, highest first, and the first: a wrong block in
// the middle, or a file shifted by a block whose last block is right by chance, is found. The
// last blocks of a run that was stopped are the ones most likely taken without a proof.
QList<qint64> resumeQuestions(KeptBlocks& kept) {
    constexpr int Spread = 16;
    constexpr int Tail = 8;
    const qint64 first = kept.keptStart(), last = kept.keptEnd() - MemoryRead::BlockSize;
    const qint64 blocks = (last - first) / MemoryRead::BlockSize;
    QList<qint64> addresses;
    for (qint64 i = blocks; i >= 0 && i > blocks - Tail; --i)
        addresses.append(first + i * MemoryRead::BlockSize);
    const qint64 step = std::max<qint64>(1, blocks / Spread);
    for (qint64 i = blocks - Tail; i > 0; i -= step)
        addresses.append(first + i * MemoryRead::BlockSize);
    if (first != last && !addresses.contains(first))
        addresses.append(first);
    return addresses;
}

// Reading every block twice in an order no shifted stream can make agree: a group of blocks
// is read upwards and then downwards, so where block i's first read would be answered by the
// reply for block i − s, its second read would be answered by the one for block i + s.
constexpr qint64 VerifyGroup = 8;

// --verify on a console with a checksum command asks it for the checksum of every stretch
// this long: short enough that one that differs costs seconds to read again.
constexpr qint64 ChecksumStretch = 16 * 1024;
// An answer that could not be read is asked for again this often before the run gives up.
constexpr int MostChecksumAsks = 3;

void noteConsole(DumpReport& report, const BlockExchange& exchange) {
    using namespace std::chrono;
    report.console.slowestStartMs = duration_cast<milliseconds>(exchange.slowestStart()).count();
    report.console.echoes = exchange.echoSeen();
    report.console.prompts = exchange.promptSeen();
    report.console.showsAddress = exchange.headerShowsAddress();
    report.console.proofs = exchange.proofsGiven();
    report.console.proofsFailed = exchange.proofsFailed();
    report.console.askedAhead = exchange.askedAhead();
    report.console.stoppedAskingAhead = exchange.stoppedAskingAhead();
    report.console.firstBlocksReadAgain = exchange.firstBlocksReadAgain();
    report.console.bytesPerRequest =
        int(std::max<qint64>(exchange.mostAsked(), MemoryRead::BlockSize));
    if (exchange.dialect())
        report.console.dialect = exchange.dialect()->name;
}

DumpError outOfStepAfterStandardOutput() {
    return DumpError(QStringLiteral("the console was out of step with the requests "
                                    "after blocks went to standard output"));
}

// Cleaning up after a failure must not hide it: what fails here is left as it is.
template <typename Step> void bestEffort(Step&& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

// One run over an open line: its files, its exchange with the box and where it is.
class Run {
public:
    Run(Line& line, Clock& clock, DumpView& view, std::atomic<bool>& stop, const Path& fileName,
        qint64 start, qint64 end, const DumpOptions& options)
        : m_line(line), m_clock(clock), m_view(view), m_stop(stop), m_fileName(fileName),
          m_start(start), m_end(end), m_options(options), m_lineHold(line), m_range(end - start),
          m_fileBlocks(m_output, start, start), m_offset(start) {}
    // However the run ends (an error included), a file it made and kept nothing in is gone.
    ~Run() {
        if (!m_cut && m_output.isOpen()) {
            try {
                m_output.closeRemovingIfMadeEmpty();
            } catch (const std::exception&) {
            }
        }
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // However it ends, the run ends with a report: a file or the port that fails ends it as
    // Failed, with where it stopped and what it kept.
    DumpReport run() {
        if (m_end <= m_start) {
            // Nothing to ask for: an existing file must not be cut to nothing for it.
            m_report.reason =
                QStringLiteral("the range %1-%2 is empty; nothing was asked or written")
                    .arg(hex(m_start), hex(m_end));
            return endedReport();
        }
        try {
            return runPasses();
        } catch (const std::exception& error) {
            return failed(error);
        }
    }

private:
    DumpReport runPasses() {
        openFiles();
        if (!findResumePoint())
            return m_report;
        startPasses();
        while (true) {
            if (m_offset >= m_end) {
                // Blocks taken without proof are proven before the run says it is done; a stop
                // that came with the last block proves them once, and what fails is cut.
                if (!m_exchange->proofPending())
                    return completeRun();
                if (m_stop) {
                    proveWhatWasKept();
                    return m_offset >= m_end ? completeRun() : endRun();
                }
                // A line that stops answering here ends the run as anywhere else.
                stopOnTimeoutOrStall(passFigures());
                if (m_stop)
                    return endRun();
                if (!m_exchange->proveNow())
                    rewindOrFail(m_exchange->rewindTo());
                m_view.processEvents();
                continue;
            }
            stopOnTimeoutOrStall(showPass());
            if (m_stop)
                return endRun();
            const qint64 address = nextAddress();
            const BlockExchange::Attempt attempt =
                m_exchange->fetch(address, followingAddress(address), stretchOf(address));
            m_view.processEvents();
            takeAttempt(attempt);
        }
    }

    qint64 elapsedMs() const {
        return qint64(Clock::millisecondsBetween(m_runClockStart, m_clock.now()));
    }

    // Every file of the run is opened, and the output held, before any of them is changed.
    void openFiles() {
        m_output = m_options.toStandardOutput ? OutputFile::standardOutput()
                                              : OutputFile::open(m_fileName);
        if (m_options.makeLogTxt && !m_options.toStandardOutput) {
            OutputFile logFile = OutputFile::open(logPathFor(m_fileName), false);
            // Only the file system knows whether two names are one file (a USB stick ignores
            // case).
            if (!logFile.sameFileAs(m_output))
                m_log = std::move(logFile);
        }
    }

    // The whole blocks of the file a resume keeps (none for a fresh run), or nothing when the
    // file is longer than the range and the run is refused.
    std::optional<qint64> resumableBytes() {
        if (!m_options.resume || m_options.toStandardOutput)
            return 0;
        if (m_output.size() > m_range) {
            m_report.reason = QStringLiteral("%1 holds %2 bytes, more than the range %3-%4 (%5 "
                                             "bytes); it was left as it was")
                                  .arg(m_output.displayName())
                                  .arg(m_output.size())
                                  .arg(hex(m_start), hex(m_end))
                                  .arg(m_range);
            return std::nullopt;
        }
        return m_output.size() / MemoryRead::BlockSize * MemoryRead::BlockSize;
    }

    // Where the run begins: after the blocks a resume keeps, once the box is seen to hold them.
    // False when the run ends here.
    bool findResumePoint() {
        const std::optional<qint64> keep = resumableBytes();
        if (!keep)
            return false;
        m_fileBlocks.setEnd(m_start + *keep);
        m_exchange.emplace(m_line, m_clock, m_stop,
                           m_options.toStandardOutput ? nullptr : &m_fileBlocks);
        if (m_options.dialect)
            m_exchange->setDialect(*m_options.dialect, m_options.readSize);
        m_checksums = m_options.verify && !m_options.toStandardOutput && m_options.dialect &&
                      !m_options.dialect->judgedByMemoryRead() &&
                      m_options.dialect->checksum != console::ChecksumKind::None;
        // --verify reads every block twice, in its own order, unless the console's own
        // checksum vouches for what was read.
        m_exchange->setAgreementAfterDrops(!readsTwice());
        m_exchange->setOrderProvesReads(readsTwice());
        if (*keep > 0) {
            m_output.keepOnly(*keep); // a partial last block is the only thing cut before the proof
            m_keptBytes = *keep;
            if (!boxHoldsTheKeptBlocks())
                return false;
        } else {
            m_exchange->startFresh();
        }
        m_report.resumedBytes = *keep;
        m_cut = *keep > 0 || m_options.toStandardOutput;
        return true;
    }

    // Compares the kept blocks with the box; says why the run ends when they do not match.
    bool boxHoldsTheKeptBlocks() {
        const BlockExchange::ResumeResult check =
            m_exchange->proveResume(resumeQuestions(m_fileBlocks));
        switch (check.check) {
        case BlockExchange::ResumeCheck::Matches:
            break;
        case BlockExchange::ResumeCheck::Stopped:
            m_report.outcome = DumpOutcome::Cancelled;
            m_stop = false;
            return false;
        case BlockExchange::ResumeCheck::Differs:
            m_report.reason =
                QStringLiteral("%1 does not match the box at %2; it was left as it was")
                    .arg(m_output.displayName(), hex(check.address));
            return false;
        case BlockExchange::ResumeCheck::NoReply:
            m_report.reason =
                QStringLiteral("%1 could not be compared with the box at %2: no reply "
                               "was accepted; it was left as it was")
                    .arg(m_output.displayName(), hex(check.address));
            return false;
        }
        return true;
    }

    void startPasses() {
        m_runClockStart = m_clock.now();
        m_exchange->setDeadline(m_runClockStart + std::chrono::milliseconds(TimeoutMs));
        m_runStart = m_start + m_report.resumedBytes;
        m_offset = m_runStart;
        m_checkFrom = m_runStart;
        m_keptBytes = m_report.resumedBytes;
    }

    DumpView::Pass showPass() {
        const DumpView::Pass pass = passFigures();
        m_view.passStarted(pass);
        return pass;
    }

    DumpView::Pass passFigures() const {
        DumpView::Pass pass;
        pass.start = m_start;
        pass.end = m_end;
        pass.runStart = m_runStart;
        pass.offset = m_offset;
        pass.elapsedMs = elapsedMs();
        pass.elapsedAtLastBlockMs = m_lastBlockMs;
        const qint64 doneThisRun = m_offset - m_runStart;
        if (doneThisRun > 0)
            pass.estimateMs =
                double(m_end - m_runStart) * double(pass.elapsedMs) / double(doneThisRun);
        pass.droppedReplies = m_report.droppedReplies;
        return pass;
    }

    // The box has not answered a single request of this run within the timeout. (A run that
    // went back to read blocks again has been answered.)
    bool timedOut(const DumpView::Pass& pass) const {
        return pass.elapsedMs >= TimeoutMs && !m_answered &&
               FormatDuration(qint64(pass.estimateMs)) == QLatin1String("00:00:00");
    }

    bool stalled(const DumpView::Pass& pass) const {
        return m_options.stallTimeoutMs > 0 &&
               pass.elapsedMs - m_lastBlockMs >= m_options.stallTimeoutMs;
    }

    void stopOnTimeoutOrStall(const DumpView::Pass& pass) {
        if (timedOut(pass)) {
            m_report.outcome = DumpOutcome::TimedOut;
            m_report.lineReport = DescribeRecord(m_exchange->record());
            m_stop = true;
        } else if (stalled(pass)) {
            m_report.outcome = DumpOutcome::Stalled;
            m_report.reason = QStringLiteral("no reply was accepted for %1 s")
                                  .arg(m_options.stallTimeoutMs / 1000.0);
            m_report.lineReport = DescribeRecord(m_exchange->record());
            m_stop = true;
        }
    }

    // A run that kept nothing leaves no file: an old one as it was, a new one not at all.
    void closeOutput() {
        if (m_cut)
            m_output.close();
        else
            m_output.closeRemovingIfMadeEmpty();
    }

    // The run stops before the range is done.
    DumpReport endRun() {
        if (m_report.outcome == DumpOutcome::Refused)
            m_report.outcome = DumpOutcome::Cancelled;
        // Every block kept stays once it is proven: what cannot be is cut, so that what the
        // file holds is what the run calls accepted.
        proveWhatWasKept();
        checkLastStretch();
        m_exchange->finish();
        m_lineHold.release();
        checkTheFile();
        closeOutput();
        m_log.close();
        return endedReport();
    }

    // Once per run: the blocks kept since the last proof are proven, or cut from the file.
    void proveWhatWasKept() {
        if (std::exchange(m_keptProofDone, true) || m_options.toStandardOutput)
            return;
        switch (m_exchange->proveBeforeStop()) {
        case BlockExchange::StopProof::NothingPending:
        case BlockExchange::StopProof::Proven:
            break;
        case BlockExchange::StopProof::Failed:
            cutUnproven(m_exchange->rewindTo());
            break;
        case BlockExchange::StopProof::NotProven:
            cutUnproven(m_exchange->unprovenFrom());
            break;
        }
        m_report.keptProven = true;
    }

    // A run that stops mid-stretch under --verify: what no checksum vouches for is cut.
    void checkLastStretch() {
        if (!m_checksums || m_offset <= m_checkFrom)
            return;
        const qint64 from = m_checkFrom;
        bool matched = false;
        bestEffort([&] { matched = checkStretch(); });
        if (!matched)
            cutUnproven(from);
    }

    void cutUnproven(qint64 from) {
        if (from >= m_offset)
            return;
        const qint64 cut = m_offset - from;
        rewind(from);
        m_report.console.readAgainBytes -= cut; // cut, not read again
        m_report.unstableBlocks.removeIf([&](qint64 address) { return address >= from; });
        m_report.unprovenCutBytes += cut;
    }

    // What the file holds is read back and compared with what the run kept; the summary's
    // SHA-256 is the file's own. A file that differs is cut back to its last block that is
    // right, and the run fails naming where.
    void checkTheFile() {
        try {
            m_report.sha256 = m_output.checkedSha256();
        } catch (const FileDiffersError& differs) {
            const qint64 good = differs.offset() / MemoryRead::BlockSize * MemoryRead::BlockSize;
            bestEffort([&] { m_output.keepOnly(std::min(good, m_output.size())); });
            m_offset = m_start + std::min(good, m_output.size());
            m_keptBytes = m_output.size();
            throw;
        }
    }

    // What every ending reports; every ending clears the stop request.
    DumpReport endedReport() {
        m_stop = false;
        m_report.stoppedAt = m_offset;
        m_report.elapsedMs = m_runClockStart == Clock::TimePoint{} ? 0 : elapsedMs();
        if (m_checksums)
            m_report.checksumName = checksumName();
        if (m_exchange) {
            noteConsole(m_report, *m_exchange);
            if (!m_answered)
                noteOtherConsole();
        }
        return m_report;
    }

    // A box that answered as another console does than the one the run speaks: which one, so
    // that the ending can say how to dump it.
    void noteOtherConsole() {
        const std::optional<console::ConsoleGuess> guess =
            console::GuessConsole(m_exchange->firstAnswer());
        const QString spoken =
            m_exchange->dialect() ? m_exchange->dialect()->name : QStringLiteral("400");
        if (!guess || guess->dialect == spoken || guess->dialect.isEmpty())
            return;
        m_report.otherConsole = {guess->console, guess->dialect, guess->evidence};
    }

    // A file or the port failed: the line and the files are closed as well as they still can
    // be, and the report says where the run stopped and what it kept.
    DumpReport failed(const std::exception& error) {
        m_report.outcome = DumpOutcome::Failed;
        m_report.reason = QStringLiteral("The dump into %1 stopped at %2 (%3 bytes kept): %4")
                              .arg(OutputFile::displayPath(m_fileName))
                              .arg(hex(m_offset))
                              .arg(m_keptBytes)
                              .arg(QString::fromUtf8(error.what()));
        if (m_exchange)
            bestEffort([&] { m_exchange->finish(); });
        bestEffort([&] { m_lineHold.release(); });
        if (m_output.isOpen())
            bestEffort([&] { closeOutput(); });
        bestEffort([&] { m_log.close(); });
        return endedReport();
    }

    DumpReport completeRun() {
        m_exchange->finish();
        m_lineHold.release();
        cutOldFileOnce();
        m_log.close();
        checkTheFile();
        m_output.close();
        m_report.outcome = DumpOutcome::Completed;
        return endedReport(); // clears a stop that came with the last block
    }

    // The first groups are small, so that the first block is kept soon.
    qint64 groupBlocks() const {
        const qint64 keptThisRun = (m_groupStart - m_runStart) / MemoryRead::BlockSize;
        return keptThisRun < 2 ? 2 : keptThisRun < 6 ? 4 : VerifyGroup;
    }
    qint64 groupEnd() const {
        return std::min(m_end, m_groupStart + groupBlocks() * MemoryRead::BlockSize);
    }
    qint64 groupSize() const { return (groupEnd() - m_groupStart) / MemoryRead::BlockSize; }

    bool readsTwice() const { return m_options.verify && !m_checksums; }

    // --verify reads a group upwards, then downwards; otherwise the block the run is on.
    qint64 nextAddress() {
        if (!readsTwice())
            return m_offset;
        if (m_groupStart != m_offset) {
            m_groupStart = m_offset;
            m_group.clear();
        }
        const qint64 size = groupSize();
        return m_group.size() < size
                   ? m_groupStart + m_group.size() * MemoryRead::BlockSize
                   : groupEnd() - (m_group.size() - size + 1) * MemoryRead::BlockSize;
    }

    // The block the run will ask for after `address` if its reply is kept, which the exchange
    // may ask for ahead; none where --verify reads its groups, or at the end.
    qint64 followingAddress(qint64 address) const {
        const qint64 following = address + MemoryRead::BlockSize;
        return m_options.verify || following >= m_end ? -1 : following;
    }

    // What one request may read with the block at `address`: the rest of the range, or of the
    // group --verify reads twice (the exchange reads no more than the console takes).
    BlockExchange::Stretch stretchOf(qint64 address) const {
        if (readsTwice())
            return {m_groupStart, groupEnd()};
        if (m_checksums)
            return {address, std::min(m_end, m_checkFrom + ChecksumStretch)};
        return {address, m_end};
    }

    void takeAttempt(const BlockExchange::Attempt& attempt) {
        // md.l values the run cannot put in order: it stops rather than guess.
        if (attempt.kind == QLatin1String(Exchange::LineDropKind::ByteOrderUnknown))
            throw DumpError(QStringLiteral("the console's 32-bit values show no printable "
                                           "bytes to tell their byte order by; give it "
                                           "(--byte-order big or little)"));
        // Not a fault of the line: the step was proven after the reply came.
        if (attempt.verdict == BlockExchange::Verdict::AskAgain)
            return;
        if (attempt.verdict == BlockExchange::Verdict::OutOfStep) {
            ++m_report.droppedReplies;
            m_groupStart = -1;
            rewindOrFail(attempt.rewindTo);
            return;
        }
        // A whole reply after a dropped one: the box answers, and the block is read again.
        if (attempt.verdict == BlockExchange::Verdict::Unconfirmed) {
            noteAnswered();
            return;
        }
        if (attempt.verdict != BlockExchange::Verdict::Accepted) {
            if (attempt.answered)
                noteAnswered();
            ++m_report.droppedReplies;
            if (attempt.verdict == BlockExchange::Verdict::Dropped) {
                ++m_report.spoiltReplies;
                m_report.dropCauses.add(CauseOfDrop(attempt.kind, attempt.received));
            }
            return;
        }
        noteAnswered();
        if (readsTwice()) {
            takeVerifyRead(attempt.bytes);
            return;
        }
        if (attempt.unstable)
            noteUnstable(m_offset);
        keepBlock(attempt.bytes);
        if (m_checksums && (m_offset == m_end || m_offset - m_checkFrom >= ChecksumStretch))
            checkStretch();
    }

    // --verify on a console with a checksum command: the stretch read since the last one that
    // matched is compared with the console's own checksum of it, computed here from what the
    // file holds. A stretch that differs is read again; one that differs as often as a plain
    // run reads a block whose reads disagree is memory that changes, kept as last read.
    bool checkStretch() {
        const qint64 length = m_offset - m_checkFrom;
        if (length <= 0)
            return true;
        std::optional<console::Checksum> theirs;
        for (int ask = 0; ask < MostChecksumAsks && !theirs; ++ask)
            theirs = m_exchange->askChecksum(m_checkFrom, length);
        if (!theirs)
            throw DumpError(QStringLiteral("the console gave no %1 for %2-%3")
                                .arg(checksumName(), hex(m_checkFrom), hex(m_offset)));
        const console::Checksum ours = console::ComputeChecksum(
            m_options.dialect->checksum, m_output.read(m_checkFrom - m_start, length));
        const bool lengthAgrees = theirs->length < 0 || theirs->length == length;
        if (theirs->digest == ours.digest && lengthAgrees) {
            m_checkFrom = m_offset;
            return true;
        }
        ++m_report.checksumMismatches;
        if (2 * ++m_checksumMisses[m_checkFrom] >= Exchange::ReadAgreement::MostReads) {
            for (qint64 at = m_checkFrom; at < m_offset; at += MemoryRead::BlockSize)
                noteUnstable(at);
            m_checkFrom = m_offset;
            return true;
        }
        ++m_report.droppedReplies;
        rewind(m_checkFrom);
        return false;
    }

    QString checksumName() const {
        switch (m_options.dialect->checksum) {
        case console::ChecksumKind::UBootCrc32:
            return QStringLiteral("CRC-32");
        case console::ChecksumKind::PosixCksum:
        case console::ChecksumKind::RedBootCksum:
            return QStringLiteral("POSIX cksum");
        case console::ChecksumKind::Md5:
            return QStringLiteral("MD5");
        case console::ChecksumKind::None:
            break;
        }
        return {};
    }

    void noteUnstable(qint64 address) {
        QList<qint64>& unstable = m_report.unstableBlocks;
        if (!unstable.contains(address))
            unstable.insert(std::lower_bound(unstable.begin(), unstable.end(), address), address);
    }

    void noteAnswered() {
        if (!m_answered)
            m_exchange->setDeadline(std::nullopt);
        m_answered = true;
    }

    void takeVerifyRead(const QByteArray& bytes) {
        const qint64 size = groupSize();
        m_group.append(bytes);
        if (m_group.size() < 2 * size)
            return;
        takeVerifyGroup(size);
    }

    // Both reads of every block are in: keep the blocks up to the first disagreement. A block
    // whose reads never agree (memory that changes between reads) is kept as last read, after
    // as many reads as a plain run gives it.
    void takeVerifyGroup(qint64 size) {
        m_groupStart = -1;
        for (qint64 i = 0; i < size; ++i) {
            const QByteArray& last = m_group[2 * size - 1 - i];
            if (m_group[i] != last) {
                if (2 * ++m_disagreements[m_offset] >= Exchange::ReadAgreement::MostReads) {
                    noteUnstable(m_offset);
                    keepBlock(last);
                    continue;
                }
                ++m_report.droppedReplies;
                m_exchange->readsDisagreed();
                return;
            }
            keepBlock(m_group[i]);
        }
    }

    void cutOldFileOnce() {
        if (m_cut)
            return;
        if (m_log.isOpen())
            m_log.keepOnly(0);
        m_output.keepOnly(0);
        m_cut = true;
    }

    void keepBlock(const QByteArray& bytes) {
        cutOldFileOnce();
        m_output.write(bytes);
        m_view.blockKept(m_offset, bytes);
        m_exchange->kept(m_offset, bytes);
        m_offset += MemoryRead::BlockSize;
        m_report.bytesWritten += bytes.size();
        m_lastBlockMs = elapsedMs();
        m_keptBytes = m_output.size();
        m_fileBlocks.setEnd(m_offset);
    }

    // Takes back the blocks from `to` on, to be read again; false when they cannot be.
    bool rewind(qint64 to) {
        if (m_options.toStandardOutput || to >= m_offset) {
            // What went out on standard output cannot be taken back: the proof failed with
            // nothing to read again, or the run stops.
            return to >= m_offset;
        }
        m_output.keepOnly(to - m_start);
        m_exchange->rewound(to);
        m_report.console.readAgainBytes += m_offset - to;
        m_report.bytesWritten -= m_offset - to;
        m_offset = to;
        m_keptBytes = m_output.size();
        m_fileBlocks.setEnd(m_offset);
        return true;
    }

    void rewindOrFail(qint64 to) {
        // What the failed proof no longer vouches for is cut first, however the run goes on.
        const bool rewound = rewind(to);
        if (m_exchange->answersOtherBlocks())
            throw DumpError(QStringLiteral("the box answers with other blocks than the ones "
                                           "asked for (%1 proofs failed in a row)")
                                .arg(Exchange::StepProof::MostFailedInRow));
        if (!rewound)
            throw outOfStepAfterStandardOutput();
    }

    Line& m_line;
    Clock& m_clock;
    DumpView& m_view;
    std::atomic<bool>& m_stop;
    const Path& m_fileName;
    const qint64 m_start, m_end;
    const DumpOptions& m_options;

    DumpReport m_report;
    LineHold m_lineHold;
    const qint64 m_range;
    OutputFile m_output;
    OutputFile m_log;
    FileBlocks m_fileBlocks;
    std::optional<BlockExchange> m_exchange; // made once the run knows what it keeps of the file

    Clock::TimePoint m_runClockStart;
    qint64 m_runStart = 0;
    qint64 m_offset;
    qint64 m_keptBytes = 0; // on disk
    qint64 m_lastBlockMs = 0;
    bool m_answered = false; // a reply of this run was accepted
    // An existing file is cut only once this run has a block to put in its place.
    bool m_cut = false;
    bool m_keptProofDone = false;
    // --verify: the group being read, its first reads, and how far into it the run is.
    QList<QByteArray> m_group;
    qint64 m_groupStart = -1;
    std::map<qint64, int> m_disagreements; // block → groups whose two reads of it disagreed
    // --verify by the console's checksum: the stretch not yet compared starts here.
    bool m_checksums = false;
    qint64 m_checkFrom = 0;
    std::map<qint64, int> m_checksumMisses; // stretch → checksums of it that differed
};

} // namespace

DumpReport RunDumpOn(Line& line, Clock& clock, DumpView& view, std::atomic<bool>& stop,
                     const Path& fileName, qint64 start, qint64 end, const DumpOptions& options) {
    return Run(line, clock, view, stop, fileName, start, end, options).run();
}
