#pragma once

#include <atomic>

// How a terminal asks halvern-dump to stop. The first request sets the stop flag, and the run
// ends at its next block with the port and files closed; a second one ends the program at once.
// One file per platform implements it.
namespace StopSignals {

// From now on a stop request sets `stop`. Also keeps a file-size limit or a closed pipe from
// killing the program: they become errors of the call that met them.
void install(std::atomic<bool>& stop);

// Only the second half of install(): a file-size limit or a closed pipe becomes an error of the
// call that met it, not the end of the program. For the window, which handles no signals.
void KeepFileErrorsFromKilling();

// The exit code that says which request stopped the program (128 plus the signal's number, as
// shells report them), or 0 when none came.
int exitCode();

} // namespace StopSignals
