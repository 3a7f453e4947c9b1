// UTF-7 (RFC 2152) to UTF-8.
#include "mail/utf8/utf8_private.h"

namespace {

int base64_value(unsigned int c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<int>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<int>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

// "+" opens a run of base64 UTF-16 units, ended by "-" (taken) or by any
// other character outside the alphabet (kept); "+-" is a plain "+". Output
// stays within the BMP, so a surrogate pair becomes one U+FFFD, as does a
// surrogate without its partner; an eight-bit byte is no UTF-7 and becomes
// U+FFFD too.
void utf8_decode_utf7(const unsigned char* s, unsigned long n, const void*, Utf8Sink& sink) {
    unsigned long i = 0;
    while (i < n) {
        unsigned int c = s[i++];
        if (c != '+') {
            sink.put(c < 0x80 ? c : UBOGON);
            continue;
        }
        if (i < n && s[i] == '-') {
            sink.put('+');
            ++i;
            continue;
        }
        unsigned long bits = 0;
        int nbits = 0;
        bool high = false;  // a high surrogate waits for its partner
        while (i < n) {
            int v = base64_value(s[i]);
            if (v < 0)
                break;
            ++i;
            bits = ((bits << 6) | static_cast<unsigned long>(v)) & 0x3FFFFF;
            nbits += 6;
            if (nbits < 16)
                continue;
            nbits -= 16;
            unsigned long unit = (bits >> nbits) & 0xFFFF;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                sink.put(UBOGON);  // the pair's one replacement, or a stray low half
                high = false;
                continue;
            }
            if (high)
                sink.put(UBOGON);
            high = unit >= 0xD800 && unit <= 0xDBFF;
            if (!high)
                sink.put(unit);
        }
        if (high)
            sink.put(UBOGON);
        if (i < n && s[i] == '-')
            ++i;
    }
}
