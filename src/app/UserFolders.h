#pragma once

#include <QString>

// Which folders are the user's own. One file per platform implements it.
namespace UserFolders {

// True when the folder belongs to the user running the program, so that offering it for new
// files is right: not a system folder (which the administrator owns, every one of them).
bool OwnedByUser(const QString& folder);

} // namespace UserFolders
