#pragma once

#include "ConsoleTraits.h"
#include "Line.h"
#include "MemoryRead.h"

#include <optional>
#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>

// Every rule that depends on how a reply is laid out: its length, its lines and their ends,
// where its first line names the request, a reply sent twice, a prompt after it, and the words
// that say why a reply was dropped. Another console dialect lays its replies out otherwise:
// this is the one place that knows the layout of this one.
namespace Exchange {

// What the wait carried for one request.
struct Read {
    qint64 address = -1;
    qint64 length = MemoryRead::BlockSize; // the bytes asked for
    bool aheadOfTime = false;              // the request went out while the reply before it came
    QByteArray received;                   // every character the wait took
    QByteArray reply;                      // ... without the console's echo of the request
    MemoryRead::ReplyTiming timing;
    Clock::TimePoint sent{};
    // What the early end of the wait judged the reply, when it ended on a whole one; for a
    // console whose lines name their addresses, what its lines give, always.
    std::optional<MemoryRead::Judgement> judgedWhole;
};

// Why a reply was dropped: the words for the user, and the same without its figures, which
// counts replies dropped alike ("another length", …).
struct DropReason {
    QString why;
    QString kind;
};

class ReplyJudge {
public:
    // What `read` carried, judged: the reply (without the echo) of the accepted length, or two
    // equal copies of it, or it and the prompt learnt to follow each reply.
    static MemoryRead::Judgement judge(const Read& read, const Prompt& prompt);
    // A reply judged as it stands; one whose last line has no line end is not whole.
    static MemoryRead::Judgement judgeLines(const QByteArray& reply);
    // The first AcceptedReplyLength characters that came, where the first line was proven to
    // name each request (or the box to hide the address): their judgement when they are a whole
    // reply for `address`, so that the wait need not wait for quiet.
    static std::optional<MemoryRead::Judgement>
    judgeWholeEarly(const QByteArray& head, const HeaderGuard& header, quint32 address);
    // Why a reply of `received` characters judged so is dropped; nothing for an accepted one.
    static std::optional<DropReason> reasonFor(const MemoryRead::Judgement& judgement,
                                               qsizetype received);
    static DropReason namesAnotherAddress();

    // Characters of a reply beyond the accepted length: a prompt's, where the rest is whole.
    static int extraText(const QByteArray& reply);
    // Whether the reply is whole before the extra text (a prompt printed after it) ...
    static bool wholeBeforeExtraText(const QByteArray& reply);
    // ... or after it (a prompt printed late, in front of it).
    static bool wholeAfterExtraText(const QByteArray& reply);
    // What the box may still send of a reply that stopped short. A few missing characters were
    // lost on the link; a reply short by more than a line was cut by a pause of the box, whose
    // rest is still to come.
    static int owedByCutReply(const QByteArray& reply);

    // Whether the first line of what has come of a reply is whole, so that what it names can
    // be read.
    static bool firstLineEnded(const QByteArray& head) { return head.contains('\n'); }
    // The places among the first line's tokens that carry `address`.
    static QList<int> placesNaming(const QByteArray& reply, quint32 address);
    // Whether the first line's token at `place` is `address`.
    static bool namesAt(const QByteArray& reply, int place, quint32 address);

private:
    // A reply ends with its last line's end.
    static bool endsItsLastLine(const QByteArray& reply) { return reply.endsWith("\r\n"); }
    static QByteArrayList firstLineTokens(const QByteArray& reply);
};

} // namespace Exchange
