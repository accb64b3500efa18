#include "UserFolders.h"

#include <windows.h>

namespace UserFolders {

namespace {
std::wstring wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size);
    return result;
}
} // namespace

// Windows keeps users out of Program Files and the system's folders: a folder the user may
// create files in is the user's own (a portable copy on a stick, or in the user's folders).
bool OwnedByUser(const std::string& folder) {
    wchar_t name[MAX_PATH];
    if (!GetTempFileNameW(wide(folder).c_str(), L"hal", 0, name))
        return false;
    DeleteFileW(name);
    return true;
}

} // namespace UserFolders
