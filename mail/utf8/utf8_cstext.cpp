// UTF-8 into the two target sets, ISO-2022-JP and EUC-JP, through a reverse
// map of JIS X 0208 (and, for EUC-JP, half-width katakana).
#include <cstring>

#include "mail/utf8/utf8_private.h"

namespace {

const unsigned short NOCHAR = 0xFFFF;

// The map kept between calls and the set it was built for.
unsigned short* rmap = nullptr;
const CHARSET* rmap_cs = nullptr;

bool euc_jp(const CHARSET* cs) {
    return !strcmp(cs->name, "EUC-JP");
}

bool target(const CHARSET* cs) {
    return cs && (euc_jp(cs) || !strcmp(cs->name, "ISO-2022-JP"));
}

// One code point of UTF-8 text at s[*i]; 0xFFFFFFFF for a malformed
// sequence (one byte taken).
unsigned long next_utf8(const unsigned char* s, unsigned long n, unsigned long* i) {
    unsigned long c = s[(*i)++];
    if (c < 0x80)
        return c;
    int more = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    if (more < 0 || *i + more > n)
        return 0xFFFFFFFFUL;
    c &= 0x3F >> more;
    for (int k = 0; k < more; ++k) {
        if ((s[*i + k] & 0xC0) != 0x80)
            return 0xFFFFFFFFUL;
        c = c << 6 | (s[*i + k] & 0x3F);
    }
    static const unsigned long least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[more] || (c >= 0xD800 && c <= 0xDFFF))
        return 0xFFFFFFFFUL;
    *i += more;
    return c;
}

// Writes the target bytes, or counts them (out null). Returns false when a
// character has no target code and errch is 0.
bool encode(const SIZEDTEXT* text, const unsigned short* map, bool euc, unsigned long errch,
            unsigned char* out, unsigned long* size) {
    unsigned long n = 0;
    bool jis = false;  // ISO-2022-JP: JIS X 0208 designated
    auto put = [&](unsigned int b) {
        if (out)
            out[n] = static_cast<unsigned char>(b);
        ++n;
    };
    auto shift = [&](bool to_jis) {
        if (euc || jis == to_jis)
            return;
        put(0x1B);
        put(to_jis ? '$' : '(');
        put('B');
        jis = to_jis;
    };
    for (unsigned long i = 0; i < text->size;) {
        unsigned long c = next_utf8(text->data, text->size, &i);
        unsigned long code = c < 0x10000 ? map[c] : NOCHAR;
        if (code == NOCHAR) {
            if (!errch)
                return false;
            code = errch;
        }
        if (code < 0x80) {
            shift(false);
            put(code);
        } else if (code < 0x100) {  // EUC-JP half-width katakana
            if (!euc)
                return false;
            put(0x8E);
            put(code);
        } else {
            shift(true);
            put(code >> 8);
            put(code & 0xFF);
        }
    }
    shift(false);
    *size = n;
    return true;
}

}  // namespace

const unsigned short* utf8_rmap(const char* charset) {
    const CHARSET* cs = utf8_charset(charset);
    if (!target(cs))
        return nullptr;
    if (rmap_cs == cs)
        return rmap;
    if (!rmap) {
        rmap = static_cast<unsigned short*>(fs_get(65536 * sizeof(unsigned short)));
        if (!rmap)
            return nullptr;
    }
    for (unsigned long c = 0; c < 65536; ++c)
        rmap[c] = c < 0x80 ? static_cast<unsigned short>(c) : NOCHAR;
    unsigned int high = euc_jp(cs) ? 0x8080 : 0;
    // Backwards, so a character that JIS X 0208 holds twice maps to its first place.
    for (unsigned int row = 0x7E; row >= 0x21; --row)
        for (unsigned int cell = 0x7E; cell >= 0x21; --cell) {
            unsigned short u = utf8_dbtable_lookup(&utf8_tab_jis0208, row, cell);
            if (u != UBOGON)
                rmap[u] = static_cast<unsigned short>((row << 8 | cell) | high);
        }
    if (high)
        for (unsigned int b = 0xA1; b <= 0xDF; ++b)
            rmap[0xFF61 + (b - 0xA1)] = static_cast<unsigned short>(b);
    rmap_cs = cs;
    return rmap;
}

long utf8_cstext(const SIZEDTEXT* text, const char* charset, SIZEDTEXT* ret, unsigned long errch) {
    ret->data = nullptr;
    ret->size = 0;
    const unsigned short* map = utf8_rmap(charset);
    if (!map)
        return 0;
    bool euc = euc_jp(utf8_charset(charset));
    unsigned long size;
    if (!encode(text, map, euc, errch, nullptr, &size))
        return 0;
    unsigned char* out = static_cast<unsigned char*>(fs_get(size + 1));
    if (!out)
        return 0;
    unsigned long written;
    encode(text, map, euc, errch, out, &written);
    out[size] = '\0';
    ret->data = out;
    ret->size = size;
    return 1;
}
