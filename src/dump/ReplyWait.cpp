#include "MemoryRead.h"
#include "TAfComPort.h"

#include <QThread>

// The waits of the exchange: the only part of it that talks to the port.
namespace MemoryRead {

void DiscardUntilQuiet(TAfComPort& port) {
    using namespace std::chrono;
    using Clock = steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastArrival = start;
    port.PurgeInput();
    while (port.Active()) {
        const Clock::time_point now = Clock::now();
        const auto wait = std::min(ReplyWait::Silence - (now - lastArrival),
                                   ReplyWait::DrainLimit - (now - start));
        if (wait <= Clock::duration::zero())
            return;
        if (port.WaitForInput(int(ceil<milliseconds>(wait).count()))) {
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
        const auto quietNeeded = full ? ReplyWait::QuietAfterFullReply : ReplyWait::Silence;
        const auto wait = std::min(quietNeeded - quiet, ReplyWait::Limit - sinceSent);
        // Waiting for input rather than sleeping ends the wait right when the quiet is over.
        if (port.WaitForInput(int(ceil<milliseconds>(wait).count()))) {
            count = port.InCount();
            lastArrival = Clock::now();
        }
    }
}

} // namespace MemoryRead
