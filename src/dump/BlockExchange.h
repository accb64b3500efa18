#pragma once

#include "Line.h"
#include "MemoryRead.h"

#include <atomic>
#include <deque>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// The exchange for one block: request, wait, accept, prove, drain.
//
// A console reads its request lines one at a time in arrival order, thinks before it answers
// and answers every line it was sent, sometimes late and sometimes twice. A reply that is taken
// for a request it does not answer shifts every later block, and two reads of a shifted stream
// agree with each other. So no request is sent while an earlier one may still be answered: after
// a missing or dropped reply the line is read away until it has been quiet for longer than the
// slowest reply seen. What a stale reply carries is always the bytes of a block already kept
// (the run only ever asks for the block it is on), so a reply that looks like one of the last
// kept blocks is taken only once the line has stayed quiet for as long as the console takes to
// start an answer; if another reply comes instead, the stream was out of step. Where the box's
// first line is seen to carry the requested address, it is checked as well.
class BlockExchange {
public:
    BlockExchange(Line& line, Clock& clock, const std::atomic<bool>& stop);

    enum class Verdict { Accepted, Dropped, Missing };
    struct Attempt {
        Verdict verdict = Verdict::Missing;
        QByteArray bytes; // the block, when accepted
        QString reason;   // why a reply was dropped
    };

    // What the line carried since the last kept block (or the start): for a message that says
    // what the box sent when a run ends without the blocks it asked for.
    struct Record {
        int requests = 0;
        int missing = 0;            // requests nothing came back for
        QMap<int, int> lengths;     // characters of a reply → how many replies had them
        QMap<QString, int> dropped; // why replies were dropped → how many
    };
    // For example "31 replies of 1886 characters (1882 expected)".
    QString describeRecord() const;

    // Asks once for the block at address and judges what comes back.
    Attempt fetch(qint32 address);
    // The run keeps a block: later replies are checked against it.
    void kept(const QByteArray& bytes);

    // Whether the box's first line was learnt to show the requested address.
    bool headerShowsAddress() const { return m_header == Header::Shows; }

private:
    enum class Header { Learning, Shows, Hidden };

    void prepare();
    void settle();
    MemoryRead::Judgement judge(const QByteArray& reply) const;
    // Drops the reply; `kind` is how the record counts it (the reason without its figures).
    Attempt drop(const QByteArray& reply, const QString& reason, const QString& kind);
    void learnTrailer(const QByteArray& reply, qint32 address);
    void learnHeader(const QByteArray& reply, qint32 address);
    bool headerNames(const QByteArray& reply, qint32 address) const;
    bool looksLikeKept(const QByteArray& bytes) const;
    void noteStart(Clock::Duration latency);
    Clock::Duration drainQuiet() const;
    Clock::Duration watchQuiet() const;

    Record m_record;
    Line& m_line;
    Clock& m_clock;
    const std::atomic<bool>& m_stop;

    // The line may still carry answers to earlier requests: read it away before the next one.
    bool m_unsettled = true;
    int m_owedCharacters = 0; // the rest of a reply that was cut short
    int m_mayOwe = 0;         // requests whose answer never came
    Clock::TimePoint m_lastReplyEnd{};

    std::deque<QByteArray> m_recent; // the last kept blocks
    std::deque<Clock::Duration> m_recentStarts;
    Clock::Duration m_slowestStart{};

    Header m_header = Header::Learning;
    QList<int> m_headerTokens;        // places in the first line that carried the address so far
    qint32 m_headerFirstAddress = -1; // of the first reply learnt from; -1 before it

    // A console's prompt after each reply, seen in front of the next reply.
    int m_leadingTrailer = 0;
    int m_trailerMisses = 0;
    // Text right after each reply, inside the wait.
    QByteArray m_trailingTrailer;
};
