#pragma once

// Only commands that read are ever sent to a box. A console line is checked before it is
// used: every character must be one that cannot chain, pipe, redirect or expand; no word may
// name a command that writes, erases, loads, boots, resets or changes the console; and the
// command itself must be one known to display memory. Anything else is refused, because a
// console runs whatever it is given and a box written by mistake may never start again.

#include <QByteArray>
#include <QString>

namespace console {

// Empty when `command` is plainly a read; otherwise why not, naming the word or character.
QString ReadOnlyRefusal(const QByteArray& command);

} // namespace console
