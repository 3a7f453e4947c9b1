// libFuzzer target: whole IMAP server replies, literals included, through the
// driver's reply reading and server-data parsing.
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzImap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string fault = qbfuzz::FuzzImapReply(data, size);
    if (!fault.empty()) {
        fprintf(stderr, "invariant broken: %s\n", fault.c_str());
        abort();
    }
    return 0;
}
