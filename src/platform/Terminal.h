#pragma once

#include <cstdio>

// What halvern-dump needs to know of the terminal it writes to. One file per platform.
namespace Terminal {

bool IsTerminal(std::FILE* stream);
// The terminal's width now (it may have been resized since the last look); 80 when unknown.
int Columns(std::FILE* stream);

} // namespace Terminal
