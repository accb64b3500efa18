#pragma once

#include <string>

// The device of port n on Windows: COMn, named as \\.\COMn so that COM10 and above open too.
inline std::string WindowsPortDevice(int n) {
    return "\\\\.\\COM" + std::to_string(n);
}
