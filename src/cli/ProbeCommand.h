#pragma once

#include "DumpCommandLine.h"
#include "Probe.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <variant>

class TAfComPort;

namespace DumpCommandLine {

// --probe over `com` (set up with the program's settings, not open): tells which console the
// box offers (unless the arguments name a dialect), prints the command line that dumps it and
// asks for one block as that dump would; 0 only when a dump would keep it, 130 when stopped.
int RunProbe(const Arguments& args, TAfComPort& com, std::FILE* out, std::FILE* err,
             std::atomic<bool>& stop);

// The arguments for a dump of the console the probe told, with `dialect` ("400", "md.b", ...):
// what was given for another console (--file for a shell, --byte-order for md.l) is left out.
// Nothing, and `error`, when the arguments do not fit it.
std::optional<Arguments> ForTheToldConsole(const Arguments& args, const QString& dialect,
                                           QString& error);

// --console auto: what the probe told of the console, or why it could not tell.
struct AutoConsole {
    QString dialect;      // the dialect to dump with: "400", "md.b", ...
    QString said;         // one line for the user: which console, and how it was told
    QString failure;      // why there is none; empty when dialect is set
    bool stopped = false; // the stop request came first
};
AutoConsole TellForDump(const Arguments& args, TAfComPort& com, std::atomic<bool>& stop);

} // namespace DumpCommandLine
