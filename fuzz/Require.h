#pragma once
// A promise of a fuzz target: when it does not hold, the target says which one and aborts,
// which libFuzzer reports as a finding and the corpus replay as a failed test.
#include <cstdio>
#include <cstdlib>

#define REQUIRE(promise)                                                                         \
    do {                                                                                         \
        if (!(promise)) {                                                                        \
            std::fprintf(stderr, "broken promise at %s:%d: %s\n", __FILE__, __LINE__, #promise); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)
