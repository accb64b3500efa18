#include "MemoryRead.h"

#include <algorithm>
#include <optional>

// The waits of the exchange: the only part of it that watches the link's timing.
namespace MemoryRead {

using namespace std::chrono;

namespace {

// Before the reply starts (or while only the echo of the request has come): a console may
// think for a long while, and silence only counts between the characters of a reply. False
// when the first-character limit has passed.
bool awaitStart(Line& link, Clock& clock, ReplyTiming& t, Clock::Duration left) {
    if (left <= Clock::Duration::zero())
        return false;
    if (link.waitForInput(left)) {
        t.first = t.last = clock.now();
        t.count = link.waiting();
    }
    return true;
}

// How much longer the reply come so far may be waited on; nothing when it has ended.
std::optional<Clock::Duration> waitLeft(const ReplyTiming& t, Clock::TimePoint now,
                                        const ReplyWatch& watch) {
    // A reply ended by a prompt is never full by its count: the prompt ends it, or quiet.
    const bool full = !watch.endsWithPrompt && t.count >= AcceptedReplyLength;
    // Inside a reply that is still short, a console seen to pause there is given longer.
    const Clock::Duration silence =
        !full ? std::max<Clock::Duration>(watch.shortSilence, ReplyWait::Silence)
              : ReplyWait::Silence;
    const Clock::Duration replyLimit = watch.replyLimit + (silence - ReplyWait::Silence);
    const Clock::Duration quiet = now - t.last;
    const Clock::Duration sinceFirst = now - t.first;
    if ((full && quiet >= ReplyWait::QuietAfterFullReply) || quiet >= silence ||
        sinceFirst >= replyLimit || t.count >= watch.longestRead)
        return std::nullopt;
    return std::min<Clock::Duration>(
        full ? ReplyWait::QuietAfterFullReply - quiet : silence - quiet, replyLimit - sinceFirst);
}

// Waits up to `wait` for more of a reply that has started.
void awaitMore(Line& link, Clock& clock, ReplyTiming& t, Clock::Duration wait,
               const ReplyWatch& watch) {
    const int rest = watch.leastLength - t.count;
    if (rest > ReplyWait::WatchedTail) {
        // Far from its end the reply takes at least this long on the link. Sleeping through
        // part of that, rather than waking for every few characters, keeps the processor
        // idle for almost the whole reply.
        const Clock::Duration nap = std::min<Clock::Duration>(
            {duration_cast<Clock::Duration>(ReplyWait::CharacterTime *
                                            (rest - ReplyWait::WatchedTail)),
             ReplyWait::LongestNap, wait});
        clock.sleepFor(std::max<Clock::Duration>(nap, microseconds(100)));
        const int count = link.waiting();
        if (count != t.count) {
            t.count = count;
            t.last = clock.now();
        }
        return;
    }
    // Near its end every arrival is seen as it happens, so the quiet that ends the reply is
    // measured from the last character, not from when it was noticed.
    if (link.waitForInput(wait)) {
        t.count = link.waiting();
        t.last = clock.now();
    }
}

} // namespace

ReplyTiming WaitForReply(Line& link, Clock& clock, Clock::TimePoint sent,
                         Clock::Duration firstCharacterLimit, const ReplyWatch& watch) {
    bool askedWhole = false;
    int askedWholeAt = 0;
    int told = 0;
    ReplyTiming t;
    t.count = link.waiting();
    if (t.count > 0)
        t.first = t.last = clock.now();
    while (link.isOpen()) {
        if (watch.progress && t.count != told)
            watch.progress(told = t.count);
        const Clock::TimePoint now = clock.now();
        const bool echoOnly = t.count > 0 && watch.onlyEcho && watch.onlyEcho(t.count);
        if (t.count == 0 || echoOnly) {
            if (!awaitStart(link, clock, t, firstCharacterLimit - (now - sent)))
                return t;
            continue;
        }
        if (watch.whole && watch.endsWithPrompt && t.count != askedWholeAt) {
            // Asked with everything that has come, each time more has.
            askedWholeAt = t.count;
            if (watch.whole(link.peek(t.count))) {
                t.whole = true;
                return t;
            }
        } else if (watch.whole && !askedWhole && t.count >= AcceptedReplyLength) {
            askedWhole = true;
            if (watch.whole(link.peek(AcceptedReplyLength))) {
                t.whole = true;
                return t;
            }
        }
        const std::optional<Clock::Duration> wait = waitLeft(t, now, watch);
        if (!wait)
            return t;
        awaitMore(link, clock, t, *wait, watch);
    }
    return t;
}

int DrainUntilQuiet(Line& link, Clock& clock, Clock::Duration quiet, Clock::Duration limit,
                    int owed, const std::atomic<bool>& stop, Clock::TimePoint* firstArrival) {
    const Clock::TimePoint start = clock.now();
    Clock::TimePoint lastArrival = start;
    int received = link.discard();
    if (firstArrival)
        *firstArrival = received > 0 ? start : Clock::TimePoint{};
    while (link.isOpen() && !stop) {
        const Clock::TimePoint now = clock.now();
        // Until the rest of a cut reply has come, a pause of the box is not the end of it.
        const Clock::Duration needed = received >= owed ? quiet : limit;
        const Clock::Duration wait =
            std::min<Clock::Duration>(needed - (now - lastArrival), limit - (now - start));
        if (wait <= Clock::Duration::zero())
            break;
        if (link.waitForInput(wait)) {
            if (firstArrival && received == 0)
                *firstArrival = clock.now();
            received += link.discard();
            lastArrival = clock.now();
        }
    }
    return received;
}

bool MoreArrives(Line& link, Clock& clock, int expected, Clock::Duration within) {
    const Clock::TimePoint deadline = clock.now() + within;
    while (link.isOpen()) {
        if (link.waiting() > expected)
            return true;
        const Clock::Duration left = deadline - clock.now();
        if (left <= Clock::Duration::zero())
            return false;
        link.waitForInput(left);
    }
    return false;
}

} // namespace MemoryRead
