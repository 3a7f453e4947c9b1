// The two-pass conversion and the table-driven decoders: one-byte sets, EUC,
// double-byte sets and Shift_JIS.
#include <cstring>

#include "mail/utf8/utf8_private.h"

long utf8_convert_passes(const SIZEDTEXT* text, utf8_decoder_t decoder, const void* table,
                         const char* botch, SIZEDTEXT* ret) {
    Utf8Sink count;
    decoder(text->data, text->size, table, count);
    unsigned char* out = static_cast<unsigned char*>(fs_get(count.size + 1));
    if (!out) {
        *ret = *text;
        return 0;
    }
    Utf8Sink write;
    write.out = out;
    write.limit = count.size;
    decoder(text->data, text->size, table, write);
    if (write.size != count.size) {
        fatal(botch);
        fs_give(&out);
        *ret = *text;
        return 0;
    }
    out[count.size] = '\0';
    ret->data = out;
    ret->size = count.size;
    return 1;
}

void utf8_decode_1byte0(const unsigned char* s, unsigned long n, const void*, Utf8Sink& sink) {
    for (unsigned long i = 0; i < n; ++i)
        sink.put(s[i]);
}

void utf8_decode_1byte(const unsigned char* s, unsigned long n, const void* table, Utf8Sink& sink) {
    const unsigned short* tab = static_cast<const unsigned short*>(table);
    for (unsigned long i = 0; i < n; ++i)
        sink.put(s[i] < 0x80 ? s[i] : tab[s[i] - 0x80]);
}

void utf8_decode_1byte8(const unsigned char* s, unsigned long n, const void* table,
                        Utf8Sink& sink) {
    const unsigned short* tab = static_cast<const unsigned short*>(table);
    for (unsigned long i = 0; i < n; ++i)
        sink.put(tab[s[i]]);
}

// A byte of 128 or more must be followed by another with its top bit set;
// one that lacks it is not taken, so a broken lead byte never swallows the
// ASCII character after it.
void utf8_decode_euc(const unsigned char* s, unsigned long n, const void* table, Utf8Sink& sink) {
    const UTF8_EUCTABLES* t = static_cast<const UTF8_EUCTABLES*>(table);
    unsigned long i = 0;
    while (i < n) {
        unsigned int c = s[i++];
        if (c < 0x80) {
            sink.put(c);
            continue;
        }
        if (i >= n || !(s[i] & 0x80)) {
            sink.put(UBOGON);
            continue;
        }
        unsigned int c1 = s[i++] & 0x7F;
        if (c == 0x8E && (t->ss2 || t->ss2_base)) {
            if (!t->ss2) {
                sink.put(c1 >= t->ss2_first && c1 <= t->ss2_last ? t->ss2_base + (c1 - t->ss2_first)
                                                                 : UBOGON);
            } else if (i < n && (s[i] & 0x80)) {
                sink.put(utf8_dbtable_lookup(t->ss2, c1, s[i++] & 0x7F));
            } else {
                sink.put(UBOGON);
            }
        } else if (c == 0x8F && t->ss3) {
            if (i < n && (s[i] & 0x80))
                sink.put(utf8_dbtable_lookup(t->ss3, c1, s[i++] & 0x7F));
            else
                sink.put(UBOGON);
        } else {
            unsigned int c2 = c & 0x7F;
            unsigned short u = utf8_dbtable_lookup(t->main, c2, c1);
            if (u == UBOGON && t->supplement)
                u = utf8_dbtable_lookup(t->supplement, c2, c1);
            sink.put(u);
        }
    }
}

// A lead byte takes the byte after it when that lies within the table's
// trail bytes (in a gap of them too); a byte below them stays on its own.
void utf8_decode_dbyte(const unsigned char* s, unsigned long n, const void* table, Utf8Sink& sink) {
    const UTF8_DBTABLE* t = static_cast<const UTF8_DBTABLE*>(table);
    unsigned long i = 0;
    while (i < n) {
        unsigned int c = s[i++];
        if (c < 0x80)
            sink.put(c);
        else if (i >= n || s[i] < t->trail_first)
            sink.put(UBOGON);
        else
            sink.put(utf8_dbtable_lookup(t, c, s[i++]));
    }
}

// Shift_JIS over JIS X 0208 (table): bytes below 128 stand for themselves
// (also backslash and tilde), 0xA1-0xDF are half-width katakana, and lead
// bytes 0x81-0x9F and 0xE0-0xFC with their trail byte give a row and cell.
void utf8_decode_sjis(const unsigned char* s, unsigned long n, const void* table, Utf8Sink& sink) {
    const UTF8_DBTABLE* jis = static_cast<const UTF8_DBTABLE*>(table);
    unsigned long i = 0;
    while (i < n) {
        unsigned int c = s[i++];
        if (c < 0x80) {
            sink.put(c);
            continue;
        }
        if (c >= 0xA1 && c <= 0xDF) {
            sink.put(0xFF61 + (c - 0xA1));
            continue;
        }
        if (i >= n || s[i] < 0x40) {
            sink.put(UBOGON);
            continue;
        }
        unsigned int t = s[i++];
        if (!((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) || t == 0x7F) {
            sink.put(UBOGON);
            continue;
        }
        unsigned int row = 0x21 + 2 * (c - (c >= 0xE0 ? 0xC1 : 0x81));
        unsigned int cell;
        if (t >= 0x9F) {
            ++row;
            cell = t - 0x7E;
        } else {
            cell = t - (t >= 0x80 ? 0x20 : 0x1F);
        }
        if (row < 33 || row > 116 || cell < 33 || cell > 126)
            sink.put(UBOGON);
        else
            sink.put(utf8_dbtable_lookup(jis, row, cell));
    }
}
