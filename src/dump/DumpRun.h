#pragma once

#include "Dialect.h"
#include "RecordText.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <QByteArray>
#include <QList>
#include <QString>

class Clock;
class Line;

// Where a run shows itself. The window implements it with its status box and progress bar;
// the command-line tool with its terminal. Each front end draws its progress from the figures
// of every pass, and its ending from the DumpReport the run returns.
class DumpView {
public:
    virtual ~DumpView() = default;

    // The figures of one pass, before its block is fetched.
    struct Pass {
        qint64 start = 0, end = 0; // the range asked for
        qint64 runStart = 0;       // where this run began (later than start when resuming)
        qint64 offset = 0;         // the block being fetched
        qint64 elapsedMs = 0;      // since the run began
        qint64 elapsedAtLastBlockMs = 0;
        int droppedReplies = 0; // replies not accepted so far
        double estimateMs = 0;  // the whole run's, from its pace so far; 0 before a block is kept
    };
    virtual void passStarted(const Pass& pass) = 0;
    // Lets the front end handle what is waiting (a CANCEL click, a close request).
    virtual void processEvents() = 0;
    // A block the run has just written to the file, with its address: for front ends that
    // look at what was dumped while the run goes on.
    virtual void blockKept(qint64 address, const QByteArray& bytes) {
        (void)address;
        (void)bytes;
    }
};

struct DumpOptions {
    QString devicePath; // open this device instead of the port number's
    // Keep the whole blocks of an existing file and go on from there, once the box has been
    // seen to hold the last of them.
    bool resume = false;
    // Accept a block only when two reads agree, made in an order no shifted stream can match.
    bool verify = false;
    qint64 stallTimeoutMs = 0;     // give up when no block was accepted for so long; 0: never
    bool makeLogTxt = true;        // the empty "Log.txt" beside the dump
    bool toStandardOutput = false; // write the dump there instead of fileName (no resume)
    // The stop request the run obeys; CancelRequested (cleared when the run starts) if none.
    std::atomic<bool>* stop = nullptr;
    // How the console is asked and how it answers; none: the 400 console, as the window
    // dumps it. With a dialect that has a checksum command, --verify asks the console for the
    // checksum of every stretch instead of reading it twice.
    std::optional<console::Dialect> dialect;
    // Bytes one request asks for where the dialect takes any count: whole 512-byte blocks, at
    // most the dialect's largest; 0: the dialect's largest (the 400 console: always 512).
    qint64 readSize = 0;
};

// Refused: the run touched no file. Failed: a file or the port failed once the run had begun;
// the blocks it accepted are on disk.
enum class DumpOutcome { Completed, Refused, Cancelled, TimedOut, Stalled, Failed };

struct DumpReport {
    DumpOutcome outcome = DumpOutcome::Refused;
    // Why a run was refused, stalled or failed. A failure says where: "The dump into box.bin
    // stopped at 0x1400 (5120 bytes kept): <the cause>".
    QString reason;
    qint64 stoppedAt = 0;    // the block the run was on when it ended
    qint64 resumedBytes = 0; // kept from an earlier run
    qint64 bytesWritten = 0; // by this run
    int droppedReplies = 0;
    // Of them, the ones dropped for what they held (a length, a token, a count, an address),
    // rather than missing: what a noisy line does.
    int spoiltReplies = 0;
    // Why those were dropped: what the console did, or the line (see RecordText.h).
    DropCauses dropCauses;
    // A run that stopped early proved the blocks it had kept since its last proof: true when
    // every block it kept is proven; the ones that could not be were cut from the file.
    bool keptProven = false;
    qint64 unprovenCutBytes = 0;
    // Blocks whose reads never agreed (memory that changes between reads, a counter or a
    // buffer in use): the last read was kept. In address order.
    QList<qint64> unstableBlocks;
    // --verify compared every stretch with the console's own checksum of it: the checksum's
    // name ("CRC-32", "POSIX cksum", "MD5"); empty where every block was read twice instead.
    QString checksumName;
    int checksumMismatches = 0; // stretches read again because their checksum differed
    // A run that kept nothing, whose box answered as another console does: which one (its
    // name, the dialect that dumps it, the line that told it); empty otherwise.
    struct OtherConsole {
        QString console, dialect, evidence;
    } otherConsole;
    qint64 elapsedMs = 0;
    QByteArray sha256; // of the bytes the file holds at the end, as this run kept and wrote them
    // What the line carried since the last accepted block, when a run ended without the
    // blocks it asked for: "31 replies of 1886 characters (1882 expected)".
    QString lineReport;

    // What the run learnt of the console, for the summary.
    struct Console {
        qint64 slowestStartMs = 0;       // the longest a reply took to start
        bool echoes = false;             // it echoes each request line
        bool prompts = false;            // it prints a prompt around each reply
        bool showsAddress = false;       // its first line carries the requested address
        int proofs = 0;                  // proofs of the step it was asked
        int proofsFailed = 0;            // of them, the ones that found the stream out of step
        qint64 readAgainBytes = 0;       // bytes read again after a failed proof
        bool askedAhead = false;         // requests went out while the reply before them came
        bool stoppedAskingAhead = false; // ... until a reply was not what it should be
        // A killed run's late answer was taken for the first blocks: they were read again.
        bool firstBlocksReadAgain = false;
        QString dialect = QStringLiteral("400"); // the console's dialect
        int bytesPerRequest = 512;               // the most one request asked for
    } console;
};

// A box that answers nothing within this long of the run's start ends the run ("Timeout
// error!").
constexpr qint64 RunTimeoutMs = 5000;

// The run itself, over a line that is open: the collaborators are handed in, so tests can give
// it a simulated console on a virtual clock. `stop` is the program's stop request; the run reads
// it at every pass, sets it on a timeout and clears it when it stops. The line is closed at
// every end of the run, and every end is a report: nothing is thrown.
DumpReport RunDumpOn(Line& line, Clock& clock, DumpView& view, std::atomic<bool>& stop,
                     const std::filesystem::path& fileName, qint64 start, qint64 end,
                     const DumpOptions& options = {});
