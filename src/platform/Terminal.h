#pragma once

#include <cstdio>

// What halvern-dump needs to know of the terminal it writes to. One file per platform.
namespace Terminal {

bool IsTerminal(std::FILE* stream);
// The terminal's width now (it may have been resized since the last look); 80 when unknown.
int Columns(std::FILE* stream);

// While one lives, the console shows the program's text as the UTF-8 it is. On Windows the
// program's 8-bit text is UTF-8 (its manifest sets the code page), but a console shows bytes in
// its own output code page (437, 850, ...), where the "…" of UTF-8 is three other characters:
// the console's output code page is UTF-8 meanwhile, and its own again afterwards. Elsewhere
// the terminal follows the locale, and nothing changes.
class Utf8Output {
public:
    Utf8Output();
    ~Utf8Output();
    Utf8Output(const Utf8Output&) = delete;
    Utf8Output& operator=(const Utf8Output&) = delete;
};

// Gives the console its own output code page back now, for a program that ends without
// returning from main (a second Ctrl-C). Nothing when no Utf8Output changed it.
void RestoreOutputCodePage();

} // namespace Terminal
