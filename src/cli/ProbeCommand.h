#pragma once

#include "DumpCommandLine.h"

#include <atomic>
#include <cstdio>

namespace DumpCommandLine {

// --probe: one request and what came back; 0 only when a dump would accept the reply.
int RunProbe(const Arguments& args, std::FILE* out, std::FILE* err, std::atomic<bool>& stop);

} // namespace DumpCommandLine
