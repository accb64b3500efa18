#include "MemoryRead.h"
#include "TAfComPort.h"

#include <QThread>

// The waits of the exchange: the only part of it that talks to the port.
namespace MemoryRead {

void DiscardUntilQuiet(TAfComPort& port, int owed) {
    using namespace std::chrono;
    using Clock = steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastArrival = start;
    int received = port.InCount();
    port.PurgeInput();
    while (port.Active()) {
        const Clock::time_point now = Clock::now();
        // Until the rest of a cut reply has come, a pause of the box is not the end of it.
        const auto silence = received >= owed ? ReplyWait::Silence : ReplyWait::DrainLimit;
        const auto wait =
            std::min(silence - (now - lastArrival), ReplyWait::DrainLimit - (now - start));
        if (wait <= Clock::duration::zero())
            return;
        if (port.WaitForInput(int(ceil<milliseconds>(wait).count()))) {
            received += port.InCount();
            port.PurgeInput();
            lastArrival = Clock::now();
        }
    }
}

void WaitForReply(TAfComPort& port, std::chrono::steady_clock::time_point sent) {
    using namespace std::chrono;
    using Clock = steady_clock;
    QThread::msleep(ReplyWait::FirstPause.count());
    int count = port.InCount();
    Clock::time_point lastArrival = count > 0 ? Clock::now() : sent;
    while (port.Active()) {
        const Clock::time_point now = Clock::now();
        const auto quiet = now - lastArrival;
        const auto sinceSent = now - sent;
        const bool full = count >= AcceptedReplyLength;
        if (sinceSent >= ReplyWait::Limit || (full && quiet >= ReplyWait::QuietAfterFullReply) ||
            quiet >= ReplyWait::Silence)
            return;
        if (!full) {
            // The characters still to come take at least this long on the line. Sleeping
            // through part of that, rather than waking for every few characters, keeps the
            // processor idle for almost the whole reply.
            const Clock::duration nap = std::min<Clock::duration>(
                {ReplyWait::CharacterTime * (AcceptedReplyLength - count), ReplyWait::LongestNap,
                 ReplyWait::Silence - quiet, ReplyWait::Limit - sinceSent});
            QThread::usleep(qMax<qint64>(duration_cast<microseconds>(nap).count(), 100));
            const int now = port.InCount();
            if (now != count) {
                count = now;
                lastArrival = Clock::now();
            }
            continue;
        }
        const auto wait =
            std::min(ReplyWait::QuietAfterFullReply - quiet, ReplyWait::Limit - sinceSent);
        // Waiting for input rather than sleeping ends the wait right when the quiet is over.
        if (port.WaitForInput(int(ceil<milliseconds>(wait).count()))) {
            count = port.InCount();
            lastArrival = Clock::now();
        }
    }
}

} // namespace MemoryRead
