#pragma once

#include "CommandArguments.h"
#include "DumpRun.h"

#include <cstdio>
#include <memory>
#include <QStringList>

namespace MemoryMap {
class MapBuilder;
}

namespace DumpCommandLine {

// Draws the progress of a run on the terminal, or as plain lines for logs and pipes.
class TerminalView : public DumpView {
public:
    TerminalView(std::FILE* err, bool terminal, bool quiet);
    ~TerminalView() override;

    void processEvents() override;
    void passStarted(const Pass& pass) override;
    // Maps the blocks kept from now on, as blocks of the range that begins at `start`.
    void mapBlocks(qint64 start);
    void blockKept(qint64 address, const QByteArray& bytes) override;
    // The map of the dump, once the run has ended and its file holds `fileBytes`: the region
    // table, the structures found, and why they are not named if they are not. Where the blocks
    // seen do not make up the file (a resume, a stretch read again), the file itself is mapped.
    // The blocks the run saw change between reads (DumpReport::unstableBlocks) are regions of
    // their own, "unstable".
    QStringList mapLines(const Arguments& args, qint64 fileBytes,
                         const QList<qint64>& unstableBlocks = {});
    // The last line of a completed run: the whole range, at 100 %.
    void finished(qint64 elapsedMs);
    void finishLine();
    // True once the run has begun its first block: its files are open, and what it keeps
    // stays there.
    bool runBegan() const { return m_seen; }

private:
    // A new map of the file's first `fileBytes`; false when they could not all be read.
    bool mapTheFile(const Arguments& args, qint64 fileBytes);
    void draw(const Pass& pass, bool last = false);

    std::FILE* m_err;
    bool m_terminal;
    bool m_quiet;
    bool m_lineOpen = false;
    int m_lastPercentShown = -1;
    int m_lastLength = 0;
    Pass m_last;
    bool m_seen = false;
    std::unique_ptr<MemoryMap::MapBuilder> m_map;
    qint64 m_mapStart = 0;
    qint64 m_mapNext = 0; // the address the next block must have to carry the map on
    bool m_mapBroken = false;
};

// What a completed run did, on `out`; false when it could not all be written there.
bool PrintSummary(std::FILE* out, const Arguments& args, const DumpReport& report);

} // namespace DumpCommandLine
