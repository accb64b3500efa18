#include "WindowDisplay.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

bool isSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// QT_QPA_PLATFORM is a list of platforms to try, "wayland;xcb", each with options after a colon.
bool onlyDisplayPlatforms(std::string_view platforms) {
    while (!platforms.empty()) {
        const std::size_t end = platforms.find(';');
        std::string_view entry = platforms.substr(0, end);
        entry = entry.substr(0, entry.find(':'));
        if (!entry.empty() && entry != "xcb" && entry.substr(0, 7) != "wayland")
            return false;
        platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
    }
    return true;
}

} // namespace

namespace WindowDisplay {

bool Missing() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && !onlyDisplayPlatforms(platform))
        return false;
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"))
        return false;
    // Without WAYLAND_DISPLAY, a Wayland client connects to wayland-0 of the session.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    return runtime == nullptr || *runtime == '\0' ||
           !std::filesystem::exists(std::filesystem::path(runtime) / "wayland-0", ignored);
}

} // namespace WindowDisplay
