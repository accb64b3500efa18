#include "SerialDevice.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

namespace SerialDevice {
namespace {

namespace fs = std::filesystem;

// The lock file a serial program leaves for a device: LCK.. and the path below /dev, with its
// slashes as underscores, in the system's lock folder.
fs::path lockFileOf(std::string device) {
    if (device.rfind("/dev/", 0) == 0)
        device.erase(0, 5);
    for (char& c : device)
        if (c == '/')
            c = '_';
    for (const char* folder : {"/run/lock", "/var/lock", "/var/spool/locks", "/var/spool/uucp"}) {
        const fs::path path = fs::path(folder) / ("LCK.." + device);
        std::error_code ignored;
        if (fs::exists(path, ignored))
            return path;
    }
    std::error_code ignored;
    return fs::temp_directory_path(ignored) / ("LCK.." + device);
}

} // namespace

bool RequestLowLatency(std::intptr_t handle) {
    const int fd = int(handle);
    serial_struct serial{};
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false; // not a serial driver of that kind (a pseudo-terminal, say)
    if (serial.flags & ASYNC_LOW_LATENCY)
        return true;
    serial.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

Details DetailsOf(const std::string& device) {
    Details details;
    std::error_code error;
    const fs::path real = fs::canonical(device, error);
    if (!error) {
        std::ifstream latency("/sys/class/tty/" + real.filename().string() +
                              "/device/latency_timer");
        int ms = -1;
        if (latency >> ms)
            details.latencyTimerMs = ms;
    }
    std::ifstream lock(lockFileOf(device));
    long long pid = 0;
    std::string program;
    if (lock >> pid) {
        lock >> program;
        // A lock file whose process is gone holds nothing.
        if (pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM)) {
            details.lockedByProcess = pid;
            details.lockedByProgram = program;
        }
    }
    return details;
}

std::string WhyLost(std::intptr_t handle, const std::string& device) {
    // A pulled adapter takes its device node with it: that is the cause to name first.
    struct stat node {};
    if (!device.empty() && ::stat(device.c_str(), &node) != 0)
        return std::strerror(errno);
    // A device that is still there but hung up refuses its settings with the reason.
    const int fd = int(handle);
    termios settings{};
    if (fd >= 0 && ::tcgetattr(fd, &settings) != 0)
        return std::strerror(errno);
    pollfd watched{fd, POLLIN, 0};
    if (fd >= 0 && ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLHUP | POLLERR)))
        return "the line hung up";
    return {};
}

} // namespace SerialDevice
