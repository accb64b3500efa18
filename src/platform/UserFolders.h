#pragma once

#include <string>

// Which folders are the user's own. One file per platform implements it.
namespace UserFolders {

// True when the folder (UTF-8) belongs to the user running the program, so that offering it
// for new files is right: not a system folder.
bool OwnedByUser(const std::string& folder);

} // namespace UserFolders
