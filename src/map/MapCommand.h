#pragma once

#include <QStringList>
#include <QTextStream>

namespace MemoryMap {

// halvern-map: `arguments` without the program name. Returns the exit code: 0, 1 when a file
// cannot be mapped (or is mapped but ends in a partial block), 2 for bad arguments. The PNG needs a
// QGuiApplication.
int RunMapCommand(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace MemoryMap
