#pragma once

#include "DumpCommandLine.h"

#include <atomic>
#include <cstdio>

class TAfComPort;

namespace DumpCommandLine {

// --probe over `com` (set up with the program's settings, not open): asks for one block as a
// dump would; 0 only when a dump would keep it, 130 when stopped.
int RunProbe(const Arguments& args, TAfComPort& com, std::FILE* out, std::FILE* err,
             std::atomic<bool>& stop);

} // namespace DumpCommandLine
