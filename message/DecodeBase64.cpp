/*
 * Decodes base64 in one pass, gathering six bits per character and writing three bytes for every
 * four characters. The result comes from fs_get and belongs to the caller.
 */
#include "message/DecodeBase64.h"

#include <cstring>

#include "mail/access/mail.h"

namespace {

int Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

unsigned char* DecodeBase64(const char* text, size_t length, size_t* outLength) {
    // Seven characters give 7 * 3 / 4 + 4 = 9 bytes of room, while decoding writes at most 5. The
    // 4 extra bytes also keep the request above zero for empty input.
    size_t capacity = length * 3 / 4 + 4;
    auto* out = static_cast<unsigned char*>(fs_get(capacity));
    if (!out) {
        *outLength = 0;
        return nullptr;
    }
    memset(out, 0, capacity);
    size_t n = 0;
    unsigned long group = 0;
    int have = 0;
    for (size_t i = 0; i < length; ++i) {
        int v = Value(static_cast<unsigned char>(text[i]));
        if (v < 0)
            continue;
        group = (group << 6) | static_cast<unsigned long>(v);
        if (++have == 4) {
            out[n++] = static_cast<unsigned char>(group >> 16);
            out[n++] = static_cast<unsigned char>(group >> 8);
            out[n++] = static_cast<unsigned char>(group);
            group = 0;
            have = 0;
        }
    }
    // A short last group (its padding skipped) still gives its whole bytes.
    if (have == 3) {
        // Three characters carry 18 bits, so two bytes are taken and the low 2 bits dropped; two
        // characters carry 12 bits and give one byte. A single leftover character gives nothing.
        out[n++] = static_cast<unsigned char>(group >> 10);
        out[n++] = static_cast<unsigned char>(group >> 2);
    } else if (have == 2) {
        out[n++] = static_cast<unsigned char>(group >> 4);
    }
    *outLength = n;
    return out;
}
