#pragma once

#include "ConsoleTraits.h"
#include "Line.h"

#include <atomic>
#include <functional>

// The serial link between requests: what the console may still owe of earlier requests, and
// reading it away before the next request goes out, so that no late or cut answer becomes the
// start of the next reply.
namespace Exchange {

// Answers the console may still send for earlier requests.
struct OwedReplies {
    bool unsettled = true;  // the link may carry answers to earlier requests
    int owedCharacters = 0; // the rest of a reply that was cut short
    int mayOwe = 0;         // requests whose answer never came
};

class LinkUpkeep {
public:
    // A prompt or a stray line end between replies is not a reply.
    static constexpr int StrayAllowance = 16;

    LinkUpkeep(Line& link, Clock& clock, const std::atomic<bool>& stop, ConsoleTraits& traits)
        : m_link(link), m_clock(clock), m_stop(stop), m_traits(traits) {}

    OwedReplies owed;

    // A request went out.
    void noteRequest() { ++m_requests; }
    int requestsSent() const { return m_requests; }
    // Whether a stop request ends the reading away (off while the run proves before it stops:
    // the stop request waits for that proof).
    void heedStop(bool heed) { m_heedStop = heed; }
    bool stopHeeded() const { return m_heedStop; }

    // Before a request: reads away what may be owed. Where what came before the request was
    // more than a prompt, the console answered something else: `answeredSomethingElse` is told
    // before the link is read away.
    void prepare(const std::function<void()>& answeredSomethingElse);
    bool linkOpen() { return m_link.isOpen(); }
    // Waits for a learnt prompt and drops what came before the request; false when that was
    // more than a prompt: an answer to something else.
    bool clearForRequest();
    // Reads the link away until it has been quiet for `quiet`, and the rest of a cut reply has
    // come; learns the console's pauses and the late answer to a missed request from it.
    void settle(Clock::Duration quiet);
    // A reply was cut short: its rest may still come.
    void cutReply(const QByteArray& received, Clock::TimePoint end);
    // The same for a reply whose owed rest is known otherwise (a console whose replies end
    // with a prompt owes no count of characters: its prompt, not a length, ends the rest).
    void cutReply(int owedCharacters, Clock::TimePoint end);
    // The run ends: whatever the console still owes is read away within a bound, so that the
    // next run meets a quiet link.
    void finish(bool answerSentAheadOwed);

private:
    // A link read away until quiet, with nothing asked and nothing come since, is settled
    // still.
    bool settledStill(Clock::Duration quiet);

    Line& m_link;
    Clock& m_clock;
    const std::atomic<bool>& m_stop;
    ConsoleTraits& m_traits;
    bool m_heedStop = true;
    int m_requests = 0;
    // The request count and the quiet of the last settle.
    int m_settledAfterRequests = -1;
    Clock::Duration m_settledQuiet{};
};

} // namespace Exchange
