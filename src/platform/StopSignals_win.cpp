#include "StopSignals.h"

#include "Terminal.h"

#include <windows.h>

namespace {

std::atomic<bool>* stopFlag = nullptr;
std::atomic<int> firstRequest{0};

// The exit codes a shell shows for the same requests on Linux: Ctrl-C as SIGINT (130);
// Ctrl-Break and a closed console as SIGTERM (143) and SIGHUP (129).
int exitCodeOf(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return 130;
    case CTRL_BREAK_EVENT:
        return 143;
    default:
        return 129;
    }
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    int none = 0;
    if (!firstRequest.compare_exchange_strong(none, exitCodeOf(event))) {
        Terminal::RestoreOutputCodePage();      // the console is the user's again
        ExitProcess(UINT(firstRequest.load())); // asked twice: now
    }
    if (stopFlag)
        stopFlag->store(true);
    if (event == CTRL_CLOSE_EVENT) {
        // The console is closing: the system ends the process when this returns, so give the
        // run the moment it needs to close its files.
        Sleep(3000);
    }
    return TRUE;
}

} // namespace

namespace StopSignals {

void install(std::atomic<bool>& stop) {
    stopFlag = &stop;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// Windows ends no program for a full disk or a closed pipe: the call that met it fails.
void KeepFileErrorsFromKilling() {}

int exitCode() {
    return firstRequest.load();
}

} // namespace StopSignals
