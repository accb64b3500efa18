#pragma once

#include "Terminal.h"

#include <cstdio>
#include <QString>
#include <string_view>

namespace DumpCommandLine {

// Puts the text on the stream as its characters: the one way the command line's text goes out.
// The local 8-bit code page (Windows' ANSI one) has no "…" and garbles file names that are not
// in it; UTF-8 through Terminal::Write shows them on a console and keeps them in a file.
inline void Print(std::FILE* stream, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    Terminal::Write(stream, std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

} // namespace DumpCommandLine
