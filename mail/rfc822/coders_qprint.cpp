// Quoted-printable (RFC 2045) each way: the writer's and the message
// builder's encoding of 8-bit texts, and the decoding of fetched contents.
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/rfc822/rfc822.h"

namespace {

const char hexdigits[] = "0123456789ABCDEF";

// Longest line before a soft line break; with its "=" a line holds 76.
const size_t maxline = 75;

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A result the caller owns: the text, NUL-terminated, or null after a fatal
// report.
unsigned char* give_out(const std::string& text, unsigned long* len) {
    unsigned char* ret = static_cast<unsigned char*>(fs_get(text.size() + 1));
    if (!ret)
        return nullptr;
    memcpy(ret, text.data(), text.size());
    ret[text.size()] = '\0';
    *len = static_cast<unsigned long>(text.size());
    return ret;
}

}  // namespace

unsigned char* rfc822_8bit(const unsigned char* src, unsigned long srcl, unsigned long* len) {
    *len = 0;
    std::string out;
    out.reserve(static_cast<size_t>(srcl) + srcl / 8 + 16);
    size_t count = 0;  // characters on the current output line
    for (unsigned long i = 0; i < srcl; ++i) {
        unsigned char c = src[i];
        if (c == '\r' && i + 1 < srcl && src[i + 1] == '\n') {
            out += "\r\n";
            ++i;
            count = 0;
            continue;
        }
        // A blank that would end a line, or the text, is encoded so that no
        // decoder takes it for transport padding and strips it.
        bool trailing_blank = c == ' ' && (i + 1 == srcl || src[i + 1] == '\r');
        if (c < 0x20 || c >= 0x7f || c == '=' || trailing_blank) {
            if (count + 3 > maxline) {
                out += "=\r\n";
                count = 0;
            }
            out += '=';
            out += hexdigits[c >> 4];
            out += hexdigits[c & 0xf];
            count += 3;
        } else {
            if (count + 1 > maxline) {
                out += "=\r\n";
                count = 0;
            }
            out += static_cast<char>(c);
            ++count;
        }
    }
    return give_out(out, len);
}

unsigned char* rfc822_qprint(const unsigned char* src, unsigned long srcl, unsigned long* len) {
    *len = 0;
    // No sequence decodes to more bytes than it takes up.
    unsigned char* ret = static_cast<unsigned char*>(fs_get(static_cast<size_t>(srcl) + 1));
    if (!ret)
        return nullptr;
    unsigned char* d = ret;
    unsigned char* text = ret;  // just after the last byte that is not a plain blank
    bool reported = false;
    unsigned long p = 0;
    while (p < srcl) {
        unsigned char c = src[p++];
        if (c == '=') {
            if (p == srcl)
                break;  // a lone "=" at the very end
            unsigned char n = src[p];
            if (hex_value(n) >= 0 && p + 1 < srcl && hex_value(src[p + 1]) >= 0) {
                *d++ = static_cast<unsigned char>(hex_value(n) << 4 | hex_value(src[p + 1]));
                p += 2;
                text = d;
            } else if (n == '\r' || n == '\n') {
                // Soft line break; the blanks before it are the text's own.
                ++p;
                if (n == '\r' && p < srcl && src[p] == '\n')
                    ++p;
                text = d;
            } else if (n != '\0') {
                // A broken escape keeps its "=", and what follows is decoded as
                // usual so that no character is lost.
                if (!reported) {
                    std::string tail;
                    for (unsigned long k = p; k < srcl && tail.size() < 80 && src[k]; ++k)
                        tail += static_cast<char>(src[k]);
                    char tmp[MAILTMPLEN];
                    snprintf(tmp, sizeof tmp, "Invalid quoted-printable sequence: =%.80s",
                             tail.c_str());
                    mm_log(nullptr, tmp, MM_PARSE);
                    reported = true;
                }
                *d++ = '=';
                text = d;
            }
            // "=" before a NUL is dropped; the NUL is copied as any byte.
        } else if (c == ' ') {
            *d++ = c;
        } else if (c == '\r' || c == '\n') {
            d = text;  // blanks before a line end were added in transport
            *d++ = c;
            text = d;
        } else {
            *d++ = c;
            text = d;
        }
    }
    *d = '\0';
    *len = static_cast<unsigned long>(d - ret);
    return ret;
}
