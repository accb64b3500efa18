#include "StopSignals.h"

#include <csignal>
#include <unistd.h>

namespace {

std::atomic<bool>* stopFlag = nullptr;
volatile std::sig_atomic_t firstSignal = 0;

void onStopSignal(int signal) {
    if (firstSignal != 0)
        _exit(128 + firstSignal); // asked twice: now, whatever the program is waiting for
    firstSignal = signal;
    if (stopFlag)
        stopFlag->store(true); // lock-free, so safe in a signal handler
}

} // namespace

namespace StopSignals {

void install(std::atomic<bool>& stop) {
    static_assert(std::atomic<bool>::is_always_lock_free);
    stopFlag = &stop;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    KeepFileErrorsFromKilling();
}

void KeepFileErrorsFromKilling() {
    std::signal(SIGXFSZ, SIG_IGN); // a file-size limit is an error to report, not a kill
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe on stdout or stderr is no reason to die
}

int exitCode() {
    return firstSignal != 0 ? 128 + firstSignal : 0;
}

} // namespace StopSignals
