#include "VersionInfo.h"

#include <sstream>

namespace VersionInfo {

std::string Format(const Version& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + std::to_string(v[2]) + " Build " +
           std::to_string(v[3]);
}

std::string ProgramVersion() {
    const auto version = ExecutableVersion();
    if (!version)
        return "unknown";
    const Version& v = *version;
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
}

std::optional<Version> Parse(const std::string& dotted) {
    Version version{};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? dotted.find('.', at) : dotted.size();
        if (end == std::string::npos || end == at || end - at > 5)
            return std::nullopt;
        unsigned long value = 0;
        for (std::size_t k = at; k < end; ++k) {
            if (dotted[k] < '0' || dotted[k] > '9')
                return std::nullopt;
            value = value * 10 + unsigned(dotted[k] - '0');
        }
        if (value > 0xFFFF) // each part is a 16-bit field of the file version
            return std::nullopt;
        version[std::size_t(i)] = std::uint16_t(value);
        at = end + 1;
    }
    return version;
}

} // namespace VersionInfo
