#pragma once

#include <QString>

namespace DumpCommandLine {

// The port table: number, device, description, and whether it can be opened now, or why not.
QString PortListing();

} // namespace DumpCommandLine
