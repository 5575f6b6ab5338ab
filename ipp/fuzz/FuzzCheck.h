#pragma once

#include <cstdio>
#include <cstdlib>

// A property of a fuzz target that must hold for every input; a violation is a finding.
inline void fuzzCheck(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
}
