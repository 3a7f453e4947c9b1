// UTF-8 and UTF-7 with Windows' lenient rules: malformed UTF-8 becomes U+FFFD
// (one per maximal ill-formed subpart), a lone surrogate is written as U+FFFD,
// and UTF-7 carries any sequence of 16-bit units.
#include <cstring>

#include "platform/codepage/codepage_impl.h"

namespace platform {
namespace codepage {

namespace {
const char16_t kReplacement = 0xFFFD;

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the six-bit value of a base64 character, or -1 for any other byte. DecodeUtf7 relies on
// the -1 to find the end of a run, so both '-' and '=' end one.
int Base64Value(unsigned char c) {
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

// RFC 2152's set D plus the white space it allows; every other character,
// set O included, goes into base64 so mail gateways cannot mangle it.
bool DirectInUtf7(char16_t u) {
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
        return true;
    // strchr also matches the terminating NUL, so u == 0 has to be ruled out first. The 0x80 bound
    // keeps the narrowing cast from dropping high bits: U+0127 would otherwise shrink to 0x27 and
    // pass as an apostrophe.
    return u != 0 && u < 0x80 && std::strchr("'(),-./:? \t\r\n", static_cast<char>(u)) != nullptr;
}

// Expects at most U+10FFFF and no surrogate, which the byte bounds in DecodeUtf8 guarantee.
// 0x1F600 becomes 0xF600 after the subtraction, splits into 0x3D and 0x200, and is stored as D83D
// DE00.
void AppendCodePoint(WString& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}
}  // namespace

// Appends to out without clearing it. Strict mode stops at the first fault and leaves the text
// decoded so far in out, so the caller has to look at malformed, which may be null.
void DecodeUtf8(const char* text, size_t length, bool strict, WString& out, bool* malformed) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    bool bad = false;
    while (i < length) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        int need;
        char32_t cp;
        // Tightened below for four lead bytes. After E0 and F0 a lower byte would be an overlong
        // form, and after F4 anything above 8F would exceed U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the first continuation byte
        // C0 and C1 are left out because they could only begin overlong forms of ASCII.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;  // no encoded surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            // Stray continuation bytes, C0, C1 and F5 to FF end up here and are replaced one byte
            // at a time.
            bad = true;
            if (strict)
                break;
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < length) {
            unsigned char c = s[j];
            if (got == 0 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF))
                break;
            cp = (cp << 6) | (c & 0x3F);
            ++got;
            ++j;
        }
        if (got < need) {
            bad = true;
            if (strict)
                break;
            out += kReplacement;
            // Resumes at the byte that broke the sequence, since it may start a valid character:
            // E2 82 41 gives one U+FFFD and then 'A'. In ED A0 80 the A0 is already out of bounds,
            // so each of the three bytes gets its own U+FFFD.
            i = j;
            continue;
        }
        AppendCodePoint(out, cp);
        i = j;
    }
    if (malformed)
        *malformed = bad;
}

void EncodeUtf8(const WCHAR* text, size_t length, std::string& out, bool* loneSurrogate) {
    bool lone = false;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < 0x80) {
            // A run of ASCII goes in one piece rather than a character at a time.
            size_t end = i + 1;
            while (end < length && text[end] < 0x80)
                ++end;
            size_t at = out.size();
            out.resize(at + (end - i));
            for (size_t k = i; k < end; ++k)
                out[at + (k - i)] = static_cast<char>(text[k]);
            // The loop's own increment then moves on to end.
            i = end - 1;
            continue;
        }
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // For D83D DE00, 0x3D << 10 is 0xF400; adding 0x200 and 0x10000 gives 0x1F600, written
            // below as F0 9F 98 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A high surrogate in the last position counts as lone too, so a pair split over two
            // calls yields two replacements.
            lone = true;
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    if (loneSurrogate)
        *loneSurrogate = lone;
}

void DecodeUtf7(const char* text, size_t length, WString& out, bool* malformed) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    bool bad = false;
    size_t i = 0;
    while (i < length) {
        unsigned char c = s[i];
        if (c != '+') {
            if (c >= 0x80)
                bad = true;
            out += c < 0x80 ? static_cast<char16_t>(c) : kReplacement;
            ++i;
            continue;
        }
        ++i;
        if (i < length && s[i] == '-') {
            out += u'+';
            ++i;
            continue;
        }
        uint32_t bits = 0;
        int nbits = 0;
        int v;
        while (i < length && (v = Base64Value(s[i])) >= 0) {
            // Used bits are not cleared: they move out at the top, and the 0xFFFF mask hides them
            // until then. At most 21 bits are pending at once. "AOk" has the values 0, 14 and 36,
            // 18 bits in all, which give U+00E9 and leave two zero bits.
            bits = (bits << 6) | static_cast<uint32_t>(v);
            nbits += 6;
            if (nbits >= 16) {
                nbits -= 16;
                out += static_cast<char16_t>((bits >> nbits) & 0xFFFF);
            }
            ++i;
        }
        // Left-over bits must be fewer than six and zero; Windows ignores them.
        if (nbits >= 6 || (bits & ((1u << nbits) - 1)) != 0)
            bad = true;
        // Only a closing '-' is swallowed; any other byte that ends the run is decoded by the
        // outer loop as ordinary text.
        if (i < length && s[i] == '-')
            ++i;
    }
    if (malformed)
        *malformed = bad;
}

void EncodeUtf7(const WCHAR* text, size_t length, std::string& out) {
    size_t i = 0;
    while (i < length) {
        char16_t u = text[i];
        if (DirectInUtf7(u)) {
            out += static_cast<char>(u);
            ++i;
            continue;
        }
        if (u == u'+') {
            out += "+-";
            ++i;
            continue;
        }
        out += '+';
        uint32_t bits = 0;
        int nbits = 0;
        while (i < length && !DirectInUtf7(text[i]) && text[i] != u'+') {
            // At most four bits are left from the unit before, so 20 bits are pending at the peak.
            // Three units make exactly eight base64 characters with nothing left over.
            bits = (bits << 16) | text[i];
            nbits += 16;
            while (nbits >= 6) {
                nbits -= 6;
                out += kBase64[(bits >> nbits) & 0x3F];
            }
            ++i;
        }
        // Pads the last group with zero bits on the right. U+00E9 leaves 1001 after "AO", which
        // becomes 100100, or 'k', so the whole run reads "+AOk-".
        if (nbits > 0)
            out += kBase64[(bits << (6 - nbits)) & 0x3F];
        // Always closed, so that a run can be cut out and decoded on its own.
        out += '-';
    }
}

}  // namespace codepage
}  // namespace platform
