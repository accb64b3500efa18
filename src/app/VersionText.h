#pragma once

#include <QString>

// "major.minor" + "release" + " Build " + "build": 1.0.0.7 gives "1.00 Build 7".
QString FormatVersionText(int major, int minor, int release, int build);
// The same for a dotted version of four numbers; empty text for anything else.
QString FormatVersionText(const QString& dottedVersion);
// The version of this program as the window caption shows it, or empty text.
QString GetVersionText();
