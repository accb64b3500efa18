#pragma once

#include "BoxCore.h"

#include <QStringList>
#include <string>

// halvern-box's command line, read the one way both the program and its simulation on a virtual
// clock read it, so that one list of flags makes the same box.
struct BoxFlags {
    box::Options options;
    bool help = false;   // --help was given; nothing else was read
    std::string problem; // what is wrong with the flags, naming the flag; empty when nothing is
};

// `arguments` without the program's name.
BoxFlags ParseBoxFlags(const QStringList& arguments);
