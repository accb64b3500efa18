#pragma once

#include "DumpCommandLine.h"

#include <atomic>
#include <cstdio>

namespace DumpCommandLine {

// --probe: asks for one block as a dump would; 0 only when a dump would keep it, 130 when
// stopped.
int RunProbe(const Arguments& args, std::FILE* out, std::FILE* err, std::atomic<bool>& stop);

} // namespace DumpCommandLine
