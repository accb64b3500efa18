#include "VersionText.h"

#include "VersionInfo.h"

QString FormatVersionText(int major, int minor, int release, int build) {
    return QString::fromStdString(
        VersionInfo::Format({std::uint16_t(major), std::uint16_t(minor), std::uint16_t(release),
                             std::uint16_t(build)}));
}

QString FormatVersionText(const QString& dottedVersion) {
    const auto version = VersionInfo::Parse(dottedVersion.toStdString());
    return version ? QString::fromStdString(VersionInfo::Format(*version)) : QString();
}

QString GetVersionText() {
    // Windows reads the executable's version resource; elsewhere the version it was built as.
    const auto version = VersionInfo::ExecutableVersion();
    return version ? QString::fromStdString(VersionInfo::Format(*version)) : QString();
}
