#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The version of the running program. One file per platform implements ExecutableVersion().
namespace VersionInfo {

using Version = std::array<std::uint16_t, 4>; // major, minor, release, build

// Windows: the file version of the executable's version resource, read as the system gives it;
// nothing when the executable has none or it cannot be read. Elsewhere, where executables
// carry no version resource: the version the program was built as.
std::optional<Version> ExecutableVersion();

// The version a program prints for --version, "1.0.0.7": on Windows from the executable's
// version resource (what Explorer and the window's caption show, too), elsewhere the version it
// was built as. "unknown" when the executable carries none.
std::string ProgramVersion();

// "major.minor" + "release" + " Build " + "build": 1.0.0.7 gives "1.00 Build 7".
std::string Format(const Version& version);

// A dotted version of four 16-bit numbers, "1.0.0.7"; nothing for anything else.
std::optional<Version> Parse(const std::string& dotted);

} // namespace VersionInfo
