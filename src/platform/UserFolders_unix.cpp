#include "UserFolders.h"

#include <sys/stat.h>
#include <unistd.h>

namespace UserFolders {

bool OwnedByUser(const std::string& folder) {
    struct stat info {};
    // Root owns /usr/bin and every other system folder: owning one says nothing there.
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && geteuid() != 0 &&
           info.st_uid == geteuid() && ::access(folder.c_str(), W_OK) == 0;
}

} // namespace UserFolders
