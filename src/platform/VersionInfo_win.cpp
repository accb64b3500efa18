#include "VersionInfo.h"

#include <iterator>
#include <vector>
#include <windows.h>

namespace VersionInfo {

std::optional<Version> ExecutableVersion() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    if (length == 0 || length >= std::size(path))
        return std::nullopt;
    // How big the version information of the running program's file is; 0: it has none.
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<unsigned char> buffer(size); // released on every path
    if (!GetFileVersionInfoW(path, 0, size, buffer.data()))
        return std::nullopt;
    // The root block holds the fixed file information.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (!VerQueryValueW(buffer.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
        fixed == nullptr || fixedSize < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    return Version{std::uint16_t(HIWORD(fixed->dwFileVersionMS)),
                   std::uint16_t(LOWORD(fixed->dwFileVersionMS)),
                   std::uint16_t(HIWORD(fixed->dwFileVersionLS)),
                   std::uint16_t(LOWORD(fixed->dwFileVersionLS))};
}

} // namespace VersionInfo
