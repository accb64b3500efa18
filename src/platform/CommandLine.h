#pragma once

#include <string>
#include <vector>

// The program's arguments as the system holds them. One file per platform implements it.
namespace CommandLine {

// The arguments after the program's name. Windows: the wide command line (what the system
// keeps) in UTF-8; the 8-bit argv there is in the ANSI code page, which turns a name like
// "日本.bin" into "??.bin" and "Ωmega.bin" into "Omega.bin". Elsewhere: the bytes of argv, which
// are the names themselves whatever their encoding.
std::vector<std::string> Arguments(int argc, char* argv[]);

// Whether Arguments() is UTF-8 (Windows), rather than bytes in the locale's encoding.
bool ArgumentsAreUtf8();

} // namespace CommandLine
