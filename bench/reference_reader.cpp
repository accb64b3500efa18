// The least a reader can do: send each request and read exactly 1882 characters, nothing more.
// It knows the reply's length in advance and checks nothing, so it is the speed to measure
// the real reader against.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: reference_reader DEVICE BLOCKS\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    termios line{};
    tcgetattr(fd, &line);
    cfmakeraw(&line);
    cfsetspeed(&line, B115200);
    tcsetattr(fd, TCSANOW, &line);
    const long blocks = std::strtol(argv[2], nullptr, 10);
    char buffer[4096];
    for (long i = 0; i < blocks; ++i) {
        char request[32];
        const int length = std::snprintf(request, sizeof request, "400 %lX 200\r\n", i * 512);
        if (write(fd, request, size_t(length)) != length)
            return 1;
        for (int got = 0; got < 1882;) {
            const ssize_t n = read(fd, buffer, size_t(1882 - got));
            if (n <= 0)
                return 1;
            got += int(n);
        }
    }
    close(fd);
    return 0;
}
