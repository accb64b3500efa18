#include "VersionText.h"

#include "Branding.h"

#include <QStringList>

QString FormatVersionText(int major, int minor, int release, int build) {
    return QStringLiteral("%1.%2%3 Build %4").arg(major).arg(minor).arg(release).arg(build);
}

QString FormatVersionText(const QString& dottedVersion) {
    const QStringList parts = dottedVersion.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return {};
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toInt(&ok);
        // Each part is a 16-bit field of the file version.
        if (!ok || numbers[i] < 0 || numbers[i] > 0xFFFF)
            return {};
    }
    return FormatVersionText(numbers[0], numbers[1], numbers[2], numbers[3]);
}

QString GetVersionText() {
    return FormatVersionText(QStringLiteral(HALVERN_VERSION_STRING));
}
