#pragma once

#include "Signatures.h"
#include "StructureNamer.h"

#include <deque>
#include <optional>
#include <QHash>
#include <QList>
#include <QString>
#include <vector>

namespace MemoryMap {

// A known structure: where it starts, where its header says it ends, and what holds it.
struct Structure {
    qint64 address = 0;
    qint64 end = -1;        // where its stated size ends; -1 when its format states none
    QString kind;           // a short fixed word, "squashfs" (the table's)
    QString name;           // what libmagic calls it, "Squashfs filesystem, little endian, ..."
    int parent = -1;        // the index in found() of the innermost structure that holds it
    int members = 1;        // headers of one series folded into it: JFFS2 nodes, tar members
    bool truncated = false; // it states an end past the end of the bytes: truncated, or false
    qint64 claimed() const { return end < 0 ? -1 : end - address; }
    friend bool operator==(const Structure&, const Structure&) = default;
};

// Finds the structures of the signature table at any byte offset of bytes that arrive a piece
// at a time, also those that cross from one piece into the next. A match is kept until the
// Lookahead bytes after its structure's start have come, then checked and named; only the
// bytes a pending match still needs are held, so memory stays a few kilobytes.
//
// The work is bounded whatever the bytes: what lies inside a structure whose size is stated is
// checked by its header and counted under it, never shown to libmagic; libmagic's verdicts are
// kept for identical bytes; a signature libmagic turned down many times in a row rests for a
// while; and libmagic is asked a fixed number of times at most, after which only formats whose
// own checks are strong are still named (by their own names).
class StructureScanner {
public:
    // Structures kept at most; more are counted, not kept.
    static constexpr int MaxKept = 20000;
    // libmagic calls at most, a few seconds of its time.
    static constexpr int NamerBudget = 8000;
    // A signature turned down this many times in a row rests for RestBytes of input.
    static constexpr int RestAfter = 32;
    static constexpr qint64 RestBytes = 1 << 20;

    // `namer` outlives the scanner. A namer with a problem names nothing: no search is done.
    explicit StructureScanner(StructureNamer& namer);

    // Where the bytes will end, when known before they come (a file's size): a structure that
    // states an end past it is truncated (or false) at once, and holds nothing.
    void expectEnd(qint64 end) { m_expectedEnd = end; }
    // Bytes at `address`, following the previous ones; a gap ends what was pending before it.
    void add(qint64 address, QByteArrayView bytes);
    // Checks the matches still waiting for bytes with those at hand: the end of the input.
    void finish();

    // Confirmed structures, in order of their address once finish() has run.
    const QList<Structure>& found() const { return m_found; }
    // How often the namer was asked (the cache's answers not counted), how many matches of
    // the magic numbers there were, how many confirmed structures were not kept (MaxKept), and
    // how many candidates went unnamed once the namer's budget was spent.
    int namerCalls() const { return m_namerCalls; }
    int candidates() const { return m_candidates; }
    int notKept() const { return m_notKept; }
    int unnamed() const { return m_unnamed; }

private:
    struct Pending {
        qint64 start;
        int signature;
    };
    void scan(qint64 until, bool atEnd);
    void confirmReady(bool atEnd);
    void confirm(const Pending& pending);
    bool checked(int index, qint64 start, QByteArrayView bytes);
    bool continuesSeries(const Signature& signature, qint64 start, QByteArrayView bytes);
    int holderOf(qint64 start);
    std::optional<QString> nameOf(int signature, qint64 start, QByteArrayView bytes);
    QString ownName(int index, QByteArrayView bytes) const;
    void keep(Structure structure, const Signature& signature);
    void markTruncated();
    void trim();
    qint64 windowEnd() const { return m_windowStart + qint64(m_window.size()); }

    StructureNamer& m_namer;
    bool m_enabled;
    std::vector<char> m_window; // bytes from m_windowStart on
    qint64 m_windowStart = 0;
    qint64 m_streamStart = 0; // where the bytes began after the last gap
    qint64 m_scanned = 0;     // magic positions before this have been looked at
    qint64 m_expectedEnd = -1;
    std::deque<Pending> m_pending;          // in order of their start
    std::vector<int> m_open;                // structures with a stated end not yet passed
    QHash<quintptr, int> m_lastOfSeries;    // header check → the structure its series makes
    QHash<QByteArray, QString> m_verdicts;  // the bytes' digest → libmagic's name, or empty
    std::vector<QString> m_kinds, m_titles; // by signature, shared by the structures found
    std::vector<int> m_turnedDown;          // by signature: libmagic's refusals in a row
    std::vector<qint64> m_restUntil;        // by signature: not asked before this address
    QList<Structure> m_found;
    int m_namerCalls = 0, m_candidates = 0, m_notKept = 0, m_unnamed = 0;
};

} // namespace MemoryMap
