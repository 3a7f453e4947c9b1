// ISO 2022 to UTF-8, as ISO 2022 and the mail profiles ISO-2022-JP, -JP-2,
// -KR and -CN use it: escape sequences designate sets into G0-G3, shift-out
// and shift-in choose G1 or G0, single shifts take one character from G2 or
// G3.
#include "mail/utf8/utf8_private.h"

namespace {

const unsigned char ESC = 0x1B, SO = 0x0E, SI = 0x0F, SS2 = 0x8E, SS3 = 0x8F;

enum SetKind {
    SET_NONE,  // nothing designated
    SET_ASCII,
    SET_UK,        // BS 4730: "#" is the pound sign
    SET_JISROMAN,  // JIS X 0201 Roman: yen sign and overline
    SET_JISKANA,   // JIS X 0201 katakana
    SET_96,        // upper half of an ISO 8859 part (table null: Latin-1)
    SET_DOUBLE,    // 94 x 94 set
    SET_UNKNOWN,   // designated, but not a set this layer knows: U+FFFD
    SET_UNKNOWN2,  // the same, two bytes per character
};

struct Designation {
    SetKind kind = SET_NONE;
    const void* table = nullptr;
    unsigned int offset = 0;  // added to rows and cells (KS C 5601 sits at 0xA1)
};

struct Final96 {
    unsigned char final;
    const unsigned short* table;
};

// Registered finals of the 96-character sets: the ISO 8859 upper halves.
const Final96 kSets96[] = {
    {'A', nullptr},
    {'B', utf8_tab_iso8859_2},
    {'C', utf8_tab_iso8859_3},
    {'D', utf8_tab_iso8859_4},
    {'F', utf8_tab_iso8859_7},
    {'G', utf8_tab_iso8859_6},
    {'H', utf8_tab_iso8859_8},
    {'L', utf8_tab_iso8859_5},
    {'M', utf8_tab_iso8859_9},
    {'T', utf8_tab_iso8859_11},
    {'V', utf8_tab_iso8859_10},
    {'Y', utf8_tab_iso8859_13},
    {'_', utf8_tab_iso8859_14},
    {'b', utf8_tab_iso8859_15},
    {'f', utf8_tab_iso8859_16},
};

Designation set94(unsigned char f) {
    Designation d;
    switch (f) {
        case 'B':
        case '@':  // ISO 646 IRV
            d.kind = SET_ASCII;
            break;
        case 'A':
            d.kind = SET_UK;
            break;
        case 'J':
            d.kind = SET_JISROMAN;
            break;
        case 'I':
            d.kind = SET_JISKANA;
            break;
        default:
            d.kind = SET_UNKNOWN;
    }
    return d;
}

Designation set96(unsigned char f) {
    Designation d;
    d.kind = SET_UNKNOWN;
    for (const Final96& s : kSets96)
        if (s.final == f) {
            d.kind = SET_96;
            d.table = s.table;
        }
    return d;
}

Designation set94x94(unsigned char f) {
    Designation d;
    d.kind = SET_DOUBLE;
    switch (f) {
        case '@':  // JIS C 6226-1978, read as its successor
        case 'B':
            d.table = &utf8_tab_jis0208;
            break;
        case 'A':
            d.table = &utf8_tab_gb2312;
            break;
        case 'C':
            d.table = &utf8_tab_ksc5601;
            d.offset = 0x80;
            break;
        case 'D':
            d.table = &utf8_tab_jis0212;
            break;
        case 'G':
            d.table = &utf8_tab_cns11643_1;
            break;
        case 'H':
            d.table = &utf8_tab_cns11643_2;
            break;
        case 'I':
            d.table = &utf8_tab_cns11643_3;
            break;
        case 'J':
            d.table = &utf8_tab_cns11643_4;
            break;
        case 'K':
            d.table = &utf8_tab_cns11643_5;
            break;
        case 'L':
            d.table = &utf8_tab_cns11643_6;
            break;
        case 'M':
            d.table = &utf8_tab_cns11643_7;
            break;
        default:
            d.kind = SET_UNKNOWN2;
    }
    return d;
}

bool intermediate(unsigned char c) {
    return c >= 0x20 && c <= 0x2F;
}
bool final_byte(unsigned char c) {
    return c >= 0x30 && c <= 0x7E;
}

struct State {
    Designation g[4];
    int gl = 0;      // 0 (shift-in) or 1 (shift-out)
    int single = 0;  // 2 or 3 while a single shift waits for its character
};

// Reads the escape sequence at s[0] (an ESC). Returns its length with the
// state changed, or 0 when no complete sequence follows. A complete sequence
// of no known meaning sets *unknown.
unsigned long escape(const unsigned char* s, unsigned long n, State& st, bool* unknown) {
    *unknown = false;
    unsigned long len = 1;
    while (len < n && intermediate(s[len]))
        ++len;
    if (len >= n || !final_byte(s[len]))
        return 0;
    ++len;
    const unsigned char* p = s + 1;
    unsigned long k = len - 2;  // intermediate bytes
    unsigned char f = s[len - 1];
    if (k == 0 && (f == 'N' || f == 'O')) {
        st.single = f == 'N' ? 2 : 3;
    } else if (k == 1 && p[0] >= '(' && p[0] <= '+') {
        st.g[p[0] - '('] = set94(f);
    } else if (k == 1 && p[0] >= '-' && p[0] <= '/') {
        st.g[p[0] - ','] = set96(f);
    } else if (k == 1 && p[0] == '$' && (f == '@' || f == 'A' || f == 'B')) {
        st.g[0] = set94x94(f);
    } else if (k == 2 && p[0] == '$' && p[1] >= '(' && p[1] <= '+') {
        st.g[p[1] - '('] = set94x94(f);
    } else if (k == 1 && p[0] == '&' && f == '@') {
        // announces the 1990 revision of JIS X 0208; the designation follows
    } else {
        *unknown = true;
    }
    return len;
}

// One character of a 94-character set (c is 0x21-0x7E).
unsigned long char94(SetKind kind, unsigned int c) {
    switch (kind) {
        case SET_ASCII:
            return c;
        case SET_UK:
            return c == '#' ? 0xA3 : c;
        case SET_JISROMAN:
            return c == '\\' ? 0xA5 : c == '~' ? 0x203E : c;
        case SET_JISKANA:
            return c <= 0x5F ? 0xFF61 + (c - 0x21) : UBOGON;
        default:
            return UBOGON;
    }
}

}  // namespace

// Control characters stand for themselves and a line end returns to
// shift-in, as the mail profiles start every line there; a byte of 128 or
// more is U+FFFD unless it is a single shift or the character after one.
void utf8_decode_iso2022(const unsigned char* s, unsigned long n, const void*, Utf8Sink& sink) {
    State st;
    st.g[0].kind = SET_ASCII;
    unsigned long i = 0;
    while (i < n) {
        unsigned int c = s[i];
        if (c == ESC) {
            bool unknown;
            unsigned long len = escape(s + i, n - i, st, &unknown);
            if (!len || unknown)
                sink.put(UBOGON);
            i += len ? len : 1;
            continue;
        }
        ++i;
        if (c == SO || c == SI) {
            st.gl = c == SO ? 1 : 0;
            continue;
        }
        if (c == SS2 || c == SS3) {
            st.single = c == SS2 ? 2 : 3;
            continue;
        }
        if (c < 0x20) {
            if (c == '\r' || c == '\n')
                st.gl = 0;
            st.single = 0;
            sink.put(c);
            continue;
        }
        // A single-shifted character may come in its eight-bit form.
        unsigned int high = 0;
        if (c >= 0x80) {
            if (!st.single || c < 0xA0) {
                st.single = 0;
                sink.put(UBOGON);
                continue;
            }
            high = 0x80;
            c &= 0x7F;
        }
        const Designation& d = st.g[st.single ? st.single : st.gl];
        st.single = 0;
        if (d.kind == SET_96) {
            const unsigned short* tab = static_cast<const unsigned short*>(d.table);
            sink.put(tab ? tab[c] : c + 0x80);
            continue;
        }
        if (c == 0x20 || c == 0x7F) {  // not characters of a 94-character set
            sink.put(c);
            continue;
        }
        if (d.kind != SET_DOUBLE && d.kind != SET_UNKNOWN2) {
            sink.put(char94(d.kind, c));
            continue;
        }
        unsigned int c2 = i < n ? s[i] : 0;
        if ((c2 & 0x80) != high || (c2 & 0x7F) < 0x21 || (c2 & 0x7F) > 0x7E) {
            sink.put(UBOGON);  // truncated: the byte after it is read on its own
            continue;
        }
        ++i;
        c2 &= 0x7F;
        if (d.kind == SET_UNKNOWN2)
            sink.put(UBOGON);
        else
            sink.put(utf8_dbtable_lookup(static_cast<const UTF8_DBTABLE*>(d.table), c + d.offset,
                                         c2 + d.offset));
    }
}
