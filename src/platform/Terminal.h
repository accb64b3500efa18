#pragma once

#include <cstdio>
#include <string_view>

// What the console programs need of the terminal they write to. One file per platform.
namespace Terminal {

// Whether the stream is a terminal (on Windows a console; the NUL device is none).
bool IsTerminal(std::FILE* stream);
// The terminal's width now (it may have been resized since the last look); 80 when unknown.
int Columns(std::FILE* stream);

// Writes the UTF-8 text on the stream, the one way every program's console text goes out. To a
// file or a pipe it is the UTF-8 bytes (a Windows text stream still ends a line with CR LF). On
// a Windows console it is the characters the text stands for, whatever the console's code page
// and however the C library would turn 8-bit text into a console's: "日本.bin" and "…" show as
// themselves. Text put on the stream before, through the C library, comes out first, and the
// text is out when it returns: the two streams sent to one file or pipe (2>&1) keep the order
// they were written in, where the C library would keep a stream's text in its buffer for later
// (on Windows even the error stream's, when it is not a console).
void Write(std::FILE* stream, std::string_view utf8);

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
