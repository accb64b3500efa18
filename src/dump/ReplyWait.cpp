#include "MemoryRead.h"

#include <algorithm>

// The waits of the exchange: the only part of it that watches the line's timing.
namespace MemoryRead {

using namespace std::chrono;

ReplyTiming WaitForReply(Line& line, Clock& clock, Clock::TimePoint sent,
                         Clock::Duration firstCharacterLimit, const ReplyWatch& watch) {
    bool askedWhole = false;
    int told = 0;
    ReplyTiming t;
    t.count = line.waiting();
    if (t.count > 0)
        t.first = t.last = clock.now();
    while (line.isOpen()) {
        if (watch.progress && t.count != told)
            watch.progress(told = t.count);
        const Clock::TimePoint now = clock.now();
        const bool echoOnly = t.count > 0 && watch.onlyEcho && watch.onlyEcho(t.count);
        if (t.count == 0 || echoOnly) {
            // A console may think for a long while before it starts; silence only counts
            // between the characters of a reply.
            const Clock::Duration left = firstCharacterLimit - (now - sent);
            if (left <= Clock::Duration::zero())
                return t;
            if (line.waitForInput(left)) {
                t.first = t.last = clock.now();
                t.count = line.waiting();
            }
            continue;
        }
        // Inside a reply that is still short, a console seen to pause there is given longer.
        const Clock::Duration silence =
            t.count < AcceptedReplyLength
                ? std::max<Clock::Duration>(watch.shortSilence, ReplyWait::Silence)
                : ReplyWait::Silence;
        const Clock::Duration replyLimit = ReplyWait::ReplyLimit + (silence - ReplyWait::Silence);
        const Clock::Duration quiet = now - t.last;
        const Clock::Duration sinceFirst = now - t.first;
        const bool full = t.count >= AcceptedReplyLength;
        if (watch.whole && !askedWhole && t.count >= AcceptedReplyLength) {
            askedWhole = true;
            if (watch.whole(line.peek(AcceptedReplyLength))) {
                t.whole = true;
                return t;
            }
        }
        if ((full && quiet >= ReplyWait::QuietAfterFullReply) || quiet >= silence ||
            sinceFirst >= replyLimit || t.count >= ReplyWait::LongestRead)
            return t;
        const Clock::Duration wait = std::min<Clock::Duration>(
            full ? ReplyWait::QuietAfterFullReply - quiet : silence - quiet,
            replyLimit - sinceFirst);
        const int rest = AcceptedReplyLength - t.count;
        if (rest > ReplyWait::WatchedTail) {
            // Far from its end the reply takes at least this long on the line. Sleeping through
            // part of that, rather than waking for every few characters, keeps the processor
            // idle for almost the whole reply.
            const Clock::Duration nap = std::min<Clock::Duration>(
                {duration_cast<Clock::Duration>(ReplyWait::CharacterTime *
                                                (rest - ReplyWait::WatchedTail)),
                 ReplyWait::LongestNap, wait});
            clock.sleepFor(std::max<Clock::Duration>(nap, microseconds(100)));
            const int count = line.waiting();
            if (count != t.count) {
                t.count = count;
                t.last = clock.now();
            }
            continue;
        }
        // Near its end every arrival is seen as it happens, so the quiet that ends the reply is
        // measured from the last character, not from when it was noticed.
        if (line.waitForInput(wait)) {
            t.count = line.waiting();
            t.last = clock.now();
        }
    }
    return t;
}

int DrainUntilQuiet(Line& line, Clock& clock, Clock::Duration quiet, Clock::Duration limit,
                    int owed, const std::atomic<bool>& stop, Clock::TimePoint* firstArrival) {
    const Clock::TimePoint start = clock.now();
    Clock::TimePoint lastArrival = start;
    int received = line.discard();
    if (firstArrival)
        *firstArrival = received > 0 ? start : Clock::TimePoint{};
    while (line.isOpen() && !stop) {
        const Clock::TimePoint now = clock.now();
        // Until the rest of a cut reply has come, a pause of the box is not the end of it.
        const Clock::Duration needed = received >= owed ? quiet : limit;
        const Clock::Duration wait =
            std::min<Clock::Duration>(needed - (now - lastArrival), limit - (now - start));
        if (wait <= Clock::Duration::zero())
            break;
        if (line.waitForInput(wait)) {
            if (firstArrival && received == 0)
                *firstArrival = clock.now();
            received += line.discard();
            lastArrival = clock.now();
        }
    }
    return received;
}

bool MoreArrives(Line& line, Clock& clock, int expected, Clock::Duration within) {
    const Clock::TimePoint deadline = clock.now() + within;
    while (line.isOpen()) {
        if (line.waiting() > expected)
            return true;
        const Clock::Duration left = deadline - clock.now();
        if (left <= Clock::Duration::zero())
            return false;
        line.waitForInput(left);
    }
    return false;
}

} // namespace MemoryRead
