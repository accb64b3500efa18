#pragma once

#include "Signatures.h"
#include "StructureNamer.h"

#include <QHash>
#include <QList>
#include <QString>
#include <vector>

namespace MemoryMap {

// A known structure and where it starts.
struct Structure {
    qint64 address = 0;
    QString family; // the table's short name, "squashfs"
    QString name;   // what libmagic calls it, "Squashfs filesystem, little endian, ..."
    friend bool operator==(const Structure&, const Structure&) = default;
};

// Finds the structures of the signature table at any byte offset of bytes that arrive a piece
// at a time, also those that cross from one piece into the next. A match is kept until the
// Lookahead bytes after its structure's start have come, then checked and named; only the
// bytes a pending match still needs are held, so memory stays a few kilobytes.
class StructureScanner {
public:
    // `namer` outlives the scanner. A namer with a problem names nothing: no search is done.
    explicit StructureScanner(StructureNamer& namer);

    // Bytes at `address`, following the previous ones; a gap ends what was pending before it.
    void add(qint64 address, QByteArrayView bytes);
    // Checks the matches still waiting for bytes with those at hand: the end of the input.
    void finish();

    // Confirmed structures, in order of their address once finish() has run.
    const QList<Structure>& found() const { return m_found; }
    // How often the namer was asked, and how many matches of the magic numbers there were.
    int namerCalls() const { return m_namerCalls; }
    int candidates() const { return m_candidates; }

private:
    struct Pending {
        qint64 start;
        int signature;
    };
    void scan(qint64 until, bool atEnd);
    void confirmReady(bool atEnd);
    void confirm(const Pending& pending);
    void trim();
    qint64 windowEnd() const { return m_windowStart + qint64(m_window.size()); }

    StructureNamer& m_namer;
    bool m_enabled;
    std::vector<char> m_window; // bytes from m_windowStart on
    qint64 m_windowStart = 0;
    qint64 m_streamStart = 0; // where the bytes began after the last gap
    qint64 m_scanned = 0;     // magic positions before this have been looked at
    std::vector<Pending> m_pending;
    QHash<QString, qint64> m_lastOfSeries; // family → the last header of its series
    QList<Structure> m_found;
    int m_namerCalls = 0, m_candidates = 0;
};

} // namespace MemoryMap
