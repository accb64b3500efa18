#include "UserFolders.h"

#include <QFileInfo>
#include <unistd.h>

namespace UserFolders {

bool OwnedByUser(const QString& folder) {
    const QFileInfo info(folder);
    // Root owns /usr/bin and every other system folder: owning one says nothing there.
    return info.isDir() && info.isWritable() && geteuid() != 0 && info.ownerId() == geteuid();
}

} // namespace UserFolders
