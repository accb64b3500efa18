#pragma once

#include <QByteArray>
#include <QString>

// halvern-dump --probe: one request, and what came back, shown and explained.
namespace Probe {

struct Finding {
    bool accepted = false; // a dump would take this reply
    QString report;        // lines for the terminal, each ending with a newline
};

// `received`: every character the wait for the reply took (NULs included); `later`: what came
// in the moments after it; `request`: the line that was sent.
Finding Describe(const QByteArray& received, const QByteArray& later, const QByteArray& request,
                 double firstCharacterMs);

// A text with CR, LF, TAB and every character outside printable ASCII written as escapes.
QString Escaped(const QByteArray& text);

} // namespace Probe
