// Base64 (RFC 2045) each way: the writer's encoding of binary contents, and
// the decoding of contents, encoded words and authentication data.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/rfc822/rfc822.h"

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 character, or -1.
int digit_value(unsigned char c) {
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

bool skipped(unsigned char c) {
    return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The rest of the input from p for a report: at most 80 bytes, cut at the
// first CR or LF (the input need not be NUL-terminated).
std::string report_tail(const unsigned char* p, const unsigned char* end) {
    std::string tail;
    while (p < end && tail.size() < 80 && *p && *p != '\r' && *p != '\n')
        tail += static_cast<char>(*p++);
    return tail;
}

}  // namespace

unsigned char* rfc822_binary(const void* src, unsigned long srcl, unsigned long* len) {
    *len = 0;
    // Beyond this the length below no longer fits in a size_t.
    if (srcl > SIZE_MAX / 2) {
        fatal("Out of memory");
        return nullptr;
    }
    const unsigned char* s = static_cast<const unsigned char*>(src);
    size_t chars = (static_cast<size_t>(srcl) + 2) / 3 * 4;
    size_t total = chars + 2 * (chars / 60 + 1);
    unsigned char* ret = static_cast<unsigned char*>(fs_get(total + 1));
    if (!ret)
        return nullptr;
    unsigned char* d = ret;
    size_t groups = 0;
    for (unsigned long i = 0; i < srcl; i += 3) {
        unsigned long left = srcl - i;
        unsigned int b0 = s[i], b1 = left > 1 ? s[i + 1] : 0, b2 = left > 2 ? s[i + 2] : 0;
        *d++ = alphabet[b0 >> 2];
        *d++ = alphabet[((b0 << 4) | (b1 >> 4)) & 0x3f];
        *d++ = left > 1 ? alphabet[((b1 << 2) | (b2 >> 6)) & 0x3f] : '=';
        *d++ = left > 2 ? alphabet[b2 & 0x3f] : '=';
        if (++groups == 15) {
            *d++ = '\r';
            *d++ = '\n';
            groups = 0;
        }
    }
    *d++ = '\r';
    *d++ = '\n';
    *d = '\0';
    if (static_cast<size_t>(d - ret) != total) {
        fatal("rfc822_binary logic flaw");
        fs_give(&ret);
        return nullptr;
    }
    *len = total;
    return ret;
}

unsigned char* rfc822_base64(const unsigned char* src, unsigned long srcl, unsigned long* len) {
    *len = 0;
    if (srcl > SIZE_MAX / 2) {
        fatal("Out of memory");
        return nullptr;
    }
    size_t size = static_cast<size_t>(srcl) * 3 / 4 + 4;
    unsigned char* ret = static_cast<unsigned char*>(fs_get(size));
    if (!ret)
        return nullptr;
    memset(ret, 0, size);
    unsigned char* d = ret;
    const unsigned char* end = src + srcl;
    int position = 0;   // of the next character within its group of four
    bool done = false;  // padding has ended the data
    for (const unsigned char* p = src; p < end; ++p) {
        unsigned char c = *p;
        if (skipped(c))
            continue;
        int v = digit_value(c);
        if (c != '=' && v < 0) {
            fs_give(&ret);
            return nullptr;
        }
        if (done) {
            // Only more padding may follow the end of the data.
            if (c == '=')
                continue;
            char tmp[MAILTMPLEN];
            snprintf(tmp, sizeof tmp, "Possible data truncation in rfc822_base64(): %.80s",
                     report_tail(p, end).c_str());
            mm_log(nullptr, tmp, MM_PARSE);
            break;
        }
        if (c == '=') {
            if (position < 2) {
                fs_give(&ret);
                return nullptr;
            }
            if (position == 2 && (p + 1 >= end || p[1] != '=')) {
                fs_give(&ret);
                return nullptr;
            }
            if (position == 2)
                ++p;
            done = true;
            continue;
        }
        switch (position) {
            case 0:
                *d = static_cast<unsigned char>(v << 2);
                break;
            case 1:
                *d++ |= static_cast<unsigned char>(v >> 4);
                *d = static_cast<unsigned char>(v << 4);
                break;
            case 2:
                *d++ |= static_cast<unsigned char>(v >> 2);
                *d = static_cast<unsigned char>(v << 6);
                break;
            default:
                *d++ |= static_cast<unsigned char>(v);
                break;
        }
        position = (position + 1) % 4;
    }
    // A group left open keeps the bits of its last character in *d: the
    // result ends before it.
    *d = '\0';
    *len = static_cast<unsigned long>(d - ret);
    return ret;
}
