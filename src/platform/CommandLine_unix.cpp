#include "CommandLine.h"

namespace CommandLine {

std::vector<std::string> Arguments(int argc, char* argv[]) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

bool ArgumentsAreUtf8() {
    return false;
}

} // namespace CommandLine
