#pragma once

#include "CommandArguments.h"
#include "DumpRun.h"
#include "TAfComPort.h"

#include <cstdio>

namespace DumpCommandLine {

// Draws the progress of a run on the terminal, or as plain lines for logs and pipes.
class TerminalView : public DumpView {
public:
    TerminalView(std::FILE* err, bool terminal, bool quiet);
    ~TerminalView() override { finishLine(); }

    TAfComPort& port() { return m_port; }
    void setStatusText(const QString&) override {}
    void setProgressRange(int, int) override {}
    void setProgressPosition(int) override {}
    void processEvents() override;
    void passStarted(const Pass& pass) override;
    // The last line of a completed run: the whole range, at 100 %.
    void finished(qint64 elapsedMs);
    void finishLine();
    // True once the run has begun its first block: its files are open, and what it keeps
    // stays there.
    bool runBegan() const { return m_seen; }

private:
    void draw(const Pass& pass, bool last = false);

    TAfComPort m_port;
    std::FILE* m_err;
    bool m_terminal;
    bool m_quiet;
    bool m_lineOpen = false;
    int m_lastPercentShown = -1;
    int m_lastLength = 0;
    Pass m_last;
    bool m_seen = false;
};

// What a completed run did, on `out`; false when it could not all be written there.
bool PrintSummary(std::FILE* out, const Arguments& args, const DumpReport& report);

} // namespace DumpCommandLine
