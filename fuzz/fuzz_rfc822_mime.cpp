// libFuzzer target: MIME structures of whole messages.
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string fault = qbfuzz::FuzzMime(data, size);
    if (!fault.empty()) {
        fprintf(stderr, "invariant broken: %s\n", fault.c_str());
        abort();
    }
    return 0;
}
