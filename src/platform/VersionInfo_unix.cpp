#include "VersionInfo.h"

namespace VersionInfo {

std::optional<Version> ExecutableVersion() {
    return Parse(HALVERN_VERSION);
}

} // namespace VersionInfo
