#pragma once

#include "Line.h"
#include "MemoryRead.h"

#include <optional>
#include <QByteArray>
#include <QList>

// What the exchange learns about one console, one small type for each thing learnt: how long
// it thinks, the prompt it prints, its echo, its pauses inside replies, and whether its first
// line names the request. Each type holds the rule that learns it and the constants of that
// rule; the exchange asks them, and never decides about a trait itself.
namespace Exchange {

using namespace std::chrono_literals;

// How long this console takes to start a reply. The first character may take up to the
// first-character limit; a console seen to take longer raises it, up to the run's timeout, so a
// console that thinks 1.5 s costs 1.5 s a block rather than a dropped reply.
class ConsoleLatency {
public:
    static constexpr Clock::Duration LongestFirstCharacterLimit = 4500ms;
    // The first request of a run waits this long for its answer.
    static constexpr Clock::Duration FirstRequestLimit = 2000ms;
    // Room for the console's thinking to vary from one reply to the next: a start seen raises
    // the first-character limit to a quarter more than it, and this much more.
    static constexpr Clock::Duration LimitRoom = 100ms;
    // ... and the quiet that settles the link to a quarter more than the slowest, and this.
    static constexpr Clock::Duration SettleRoom = 10ms;
    // A reply after a missed request that starts later than this (and than the slowest start
    // seen) is taken for the late answer to the missed one.
    static constexpr Clock::Duration LateAnswerStart = 100ms;

    // A quarter more than a time seen: room for the console to be a little slower next time.
    static Clock::Duration withMargin(Clock::Duration seen) { return seen * 5 / 4; }

    // What was learnt of the console's times, to be put back when the reply they were learnt
    // from turns out to answer another request (it says nothing of how long this one took).
    struct Learnt {
        Clock::Duration limit, slowest, slowestBefore;
    };
    Learnt learnt() const { return {m_limit, m_slowest, m_slowestBefore}; }
    void unlearn(const Learnt& before) {
        m_limit = before.limit;
        m_slowest = before.slowest;
        m_slowestBefore = before.slowestBefore;
    }

    Clock::Duration firstCharacterLimit() const { return m_limit; }
    void noteStart(Clock::Duration latency);
    Clock::Duration slowestStart() const { return m_slowest; }
    // The quiet that shows that no answer to an earlier request is on its way: longer than the
    // slowest start seen, within the first-character limit.
    Clock::Duration settleQuiet() const;
    // Longer than any start the console may take: what the run waits for where nothing it has
    // kept can prove the step (the start of a fresh run).
    Clock::Duration longQuiet() const { return m_limit + MemoryRead::ReplyWait::Silence; }

    // The request sent at `sent` had no answer in time: its late start is still to be learnt.
    void missed(Clock::TimePoint sent) { m_missedSince = sent; }
    // A reply to the request sent at `sent` started at `first`; after a missed request it may
    // be the late answer to that one, which shows how slow the console has become.
    void noteReply(Clock::TimePoint sent, Clock::TimePoint first);
    // What the link carried while it was read away: `drained` characters, the first at
    // `first`. Half a reply or more is the late answer to a missed request.
    void noteDrained(int drained, Clock::TimePoint first);
    // A proof by questions passed. A late answer to a missed request may have been another
    // one owed from before (a killed run's): where every reply since, the proof's answers
    // among them, started far sooner, what it taught is put back, and the console's times are
    // those of the replies since.
    void stepProven();

private:
    void learnLateAnswer(Clock::Duration late);
    // What was learnt before the last late answer to a missed request, while it is unconfirmed,
    // and the slowest start of the replies since.
    std::optional<Learnt> m_beforeLateAnswer;
    Clock::Duration m_slowestSinceLateAnswer{};
    int m_repliesSinceLateAnswer = 0;

    Clock::Duration m_limit = MemoryRead::ReplyWait::FirstCharacterLimit;
    Clock::Duration m_slowest{};
    Clock::Duration m_slowestBefore{}; // the slowest before the last start noted
    // When the request went out whose answer did not come in time.
    std::optional<Clock::TimePoint> m_missedSince;
};

// Text a console prints around each reply: a prompt right after it, inside the wait, or one
// that comes later and so stands in front of the next reply.
class Prompt {
public:
    static constexpr int LongestPrompt = 64;
    // A prompt is looked for this long after the end of a reply before the next request.
    static constexpr Clock::Duration Limit = 50ms;
    // A prompt learnt in front of replies and then missing this often was text of a moment.
    static constexpr int MissesToForget = 2;

    int leading() const { return m_leading; }
    const QByteArray& trailing() const { return m_trailing; }
    bool seen() const { return m_leading > 0 || !m_trailing.isEmpty(); }
    // A reply of the accepted length and more, for the request for `address`: the extra text
    // is learnt as a prompt where the rest of the reply is whole without it.
    void learn(const QByteArray& reply, quint32 address, const class HeaderGuard& header);
    // A reply ended at `end`: a prompt printed after it comes within Limit of it.
    void noteReplyEnd(Clock::TimePoint end) { m_lastReplyEnd = end; }
    // Before the next request, waits until the prompt a console prints after each reply has
    // come, so that it does not become the start of the next reply. Nothing is read.
    void expect(Line& link, Clock& clock);

private:
    int m_leading = 0; // characters in front of the next reply
    int m_misses = 0;
    QByteArray m_trailing; // text right after each reply
    Clock::TimePoint m_lastReplyEnd{};
};

// A console that pauses inside its replies (busy elsewhere for a moment): the rest of a reply
// cut short was seen to come after a pause this long.
class PausesInReplies {
public:
    // The silence that ends a reply still short: longer than the longest pause seen, within
    // the first-character limit.
    Clock::Duration silence(Clock::Duration firstCharacterLimit) const;
    // A reply was cut short at `end`: its rest may come after a pause.
    void cutAt(Clock::TimePoint end) { m_cutReplyEnd = end; }
    // The link was read away: `drained` characters, the first at `first`. When they were the
    // rest of the cut reply, its pause is learnt.
    void noteDrained(int drained, int owed, Clock::TimePoint first);

private:
    Clock::Duration m_longest{};
    Clock::TimePoint m_cutReplyEnd{}; // when the last reply cut short stopped
};

// A console that echoes each request line in front of its reply.
struct Echo {
    bool seen = false;
    // Whether `received` is the echo of `request`, or the start of it, and nothing more.
    static bool isEchoSoFar(const QByteArray& received, const QByteArray& request);
    // The reply without the echo of `request` at its start (the request's text and the line end
    // the console gives it); the reply itself when it does not start so.
    static QByteArray without(const QByteArray& reply, const QByteArray& request);
};

// Whether the box's first line carries the requested address. Two replies that name their
// own requests at one place show it (a stale reply names another request, so it cannot make
// that so); that the box hides it is learnt only from replies the run has proven to be in
// step, so a stale reply is never taken for a sign that the box hides the address.
class HeaderGuard {
public:
    enum class State { Learning, Shows, Hidden };
    State state() const { return m_state; }
    bool shows() const { return m_state == State::Shows; }
    // Shows, and a proven reply named its request there: only then does the first line tell a
    // reply the link spoilt from one for another request.
    bool provenShows() const { return shows() && m_provenNamed; }
    // A reply accepted for the request for `address`; `proven` when the run has proven that
    // it answers that request.
    void learn(const QByteArray& reply, quint32 address, bool proven);
    // Whether the first line names `address` at the learnt place.
    bool names(const QByteArray& reply, quint32 address) const;
    // Whether a reply for `address` passes the guard: it names its address, or the box was not
    // seen to show it.
    bool passes(const QByteArray& reply, quint32 address) const {
        return !shows() || names(reply, address);
    }

private:
    void learnFromSecondAddress(const QList<int>& places, quint32 address, bool proven);
    State m_state = State::Learning;
    QList<int> m_places;        // places in the first line that carried the address so far
    qint64 m_firstAddress = -1; // of the first reply learnt from
    bool m_provenNamed = false;
};

// Whether the first line names the request a reply answers, or the newest request the console
// has received. A console of the second kind gives the copy of a reply (a request answered
// twice) the next request's address: where the two blocks are alike, only a proof by questions
// tells the copy from that request's answer. To give a copy a later request's address, such a
// console must take its input while it answers; so two requests sent together ahead, while the
// reply before them still comes, are both in its hands before it starts the first of them, and
// its first line names the second. The second asks for a kept block, a question whose answer is
// known: where the first reply names its own request and is unlike the one before it, and the
// question comes back as kept, unlike both, the console names the request it answers and gives
// the bytes it names, and a reply that names the request just sent is that request's answer,
// whatever it is like.
class RequestNaming {
public:
    // Tries a run gives the question; one that ends otherwise (a drop, alike blocks) is no answer.
    // A request of a try that has no answer in time ends the trying: a console that turns slow
    // or does not hear what comes while it answers would lose the next try as well.
    static constexpr int MostTries = 3;

    bool namesAnswered() const { return m_state == State::Answered; }
    bool namesNewest() const { return m_state == State::Newest; }
    // Not learnt yet, but a try is under way or may still be given.
    bool mayYetTell() const { return m_state == State::Unknown && (m_try || m_tries < MostTries); }
    // The run no longer waits for it to be learnt.
    void giveUp() {
        m_tries = std::max(m_tries, MostTries);
        m_try.reset();
    }
    // Whether the next request sent ahead goes with a question.
    bool wanted() const { return m_state == State::Unknown && !m_try && m_tries < MostTries; }
    // The request for `first` and the question for the kept block `question` (its bytes
    // `kept`) went out together while the reply for `during` came.
    void sent(qint64 during, qint64 first, qint64 question, const QByteArray& kept);
    // The reply read for `address`: its block where it was accepted whole, named as asked;
    // nothing where it was not, `missing` where no reply came at all.
    void judged(qint64 address, const std::optional<QByteArray>& bytes, bool missing);
    // The answer to the question: its block where it came whole and named; false where it named
    // its request and gave other bytes than the kept ones (an answer to another request).
    bool answered(const std::optional<QByteArray>& bytes);
    // The reply read for `address` did not name it: where it named the question sent with it,
    // the console names the newest request.
    void namedOther(const QByteArray& reply, qint64 address, const HeaderGuard& header);

private:
    enum class State { Unknown, Answered, Newest };
    struct Try {
        qint64 during, first, question;
        QByteArray kept, duringBytes, firstBytes; // empty: not read yet
    };
    State m_state = State::Unknown;
    std::optional<Try> m_try;
    int m_tries = 0;
};

// Everything learnt about the console a run talks to.
struct ConsoleTraits {
    ConsoleLatency latency;
    Prompt prompt;
    Echo echo;
    PausesInReplies pauses;
    HeaderGuard header;
    RequestNaming naming;
};

} // namespace Exchange
