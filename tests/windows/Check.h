#pragma once

// The checks of the Windows test programs: each prints PASS or FAIL with what it checked, and
// the program's exit code is the number that failed.

#include <cstdio>
#include <string>

inline int failures = 0;

inline void check(const char* what, bool ok, const std::string& detail = {}) {
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", what, detail.empty() ? "" : ": ",
                detail.c_str());
    failures += ok ? 0 : 1;
}
