#pragma once

#include <atomic>
#include <QString>
#include <stdexcept>

class TAfComPort;

// The one stop request of the program: set by CANCEL, by closing the window, by Ctrl-C in the
// command-line tool and by the run's own timeout; cleared by the run.
extern std::atomic<bool> CancelRequested;

// Where a run shows itself and which port it uses. The window implements it with its status
// box and progress bar; the command-line tool with its terminal.
class DumpView {
public:
    virtual ~DumpView() = default;
    virtual TAfComPort& port() = 0;
    virtual void setStatusText(const QString& text) = 0;
    virtual void setProgressRange(int minimum, int maximum) = 0;
    virtual void setProgressPosition(int position) = 0;
    // Lets the front end handle what is waiting (a CANCEL click, a close request).
    virtual void processEvents() = 0;

    // Figures of one pass, before its block is fetched, for front ends that show more.
    struct Pass {
        qint64 start = 0, end = 0; // the range asked for
        qint64 runStart = 0;       // where this run began (later than start when resuming)
        qint64 offset = 0;         // the block being fetched
        qint64 elapsedMs = 0;      // since the run began
        qint64 elapsedAtLastBlockMs = 0;
        int droppedReplies = 0; // replies not accepted so far
    };
    virtual void passStarted(const Pass&) {}
};

struct DumpOptions {
    QString devicePath;     // open this device instead of the port number's
    bool resume = false;    // keep the whole blocks of an existing file and go on from there
    bool verify = false;    // accept a block only when two reads agree
    int stallTimeoutMs = 0; // give up when no block was accepted for so long; 0: never
};

enum class DumpOutcome { Completed, Refused, Cancelled, TimedOut, Stalled };

struct DumpReport {
    DumpOutcome outcome = DumpOutcome::Refused;
    QString reason;          // why a run was refused or stalled
    qint64 resumedBytes = 0; // kept from an earlier run
    qint64 bytesWritten = 0; // by this run
    int droppedReplies = 0;
    qint64 elapsedMs = 0;
};

// A run that ended on an error: the port and both files are closed, the accepted blocks are on
// disk, and the message names the cause and the file.
class DumpError : public std::runtime_error {
public:
    explicit DumpError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Reads [start, end) block by block into fileName; see DumpReport for how it ended.
DumpReport RunDump(DumpView& view, int port, const QString& fileName, qint32 start, qint32 end,
                   const DumpOptions& options = {});

// True when every block of the range was fetched, accepted and written.
bool DumpRange(DumpView& view, int port, const QString& fileName, qint32 start, qint32 end);

// A duration as hh:mm:ss: within one day, seconds cut, the absolute value of a negative one.
QString FormatDuration(qint64 milliseconds);

// The status box text of one pass.
QString StatusText(qint64 offset, qint64 done, qint64 elapsedMs, double estimateMs);
