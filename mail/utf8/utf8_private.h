// What the character-set files share: the UTF-8 sink every decoder writes
// to, the two-pass conversion around it, and the decoders of each kind.
// Only the utf8_*.cpp files (and their tests) include it.
#pragma once

#include "mail/utf8/utf8.h"
#include "mail/utf8/utf8_tables.h"

#define UBOGON 0xFFFD  // replacement for what a set cannot give

// Where a decoder's code points go. Counting (out null) adds up the UTF-8
// size; writing stores the bytes, never past `limit`.
struct Utf8Sink {
    unsigned char* out = nullptr;
    unsigned long limit = 0;
    unsigned long size = 0;

    void put(unsigned long c) {
        if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = UBOGON;  // output stays well-formed and within the BMP
        unsigned char b[3];
        unsigned long n;
        if (c < 0x80) {
            b[0] = static_cast<unsigned char>(c);
            n = 1;
        } else if (c < 0x800) {
            b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
            b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 2;
        } else {
            b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
            b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 3;
        }
        if (out && size + n <= limit)
            for (unsigned long i = 0; i < n; ++i)
                out[size + i] = b[i];
        size += n;
    }
};

// A decoder: every code point of n bytes of s into the sink.
typedef void (*utf8_decoder_t)(const unsigned char* s, unsigned long n, const void* table,
                               Utf8Sink& sink);

// Runs the decoder twice, counting then writing into one new block, and
// hands the result to ret. When the passes disagree the botch text goes
// through fatal and 0 is returned with ret the source itself.
long utf8_convert_passes(const SIZEDTEXT* text, utf8_decoder_t decoder, const void* table,
                         const char* botch, SIZEDTEXT* ret);

// EUC table set (CT_EUC).
struct UTF8_EUCTABLES {
    const UTF8_DBTABLE* main;        // lead and trail bytes taken modulo 128
    const UTF8_DBTABLE* supplement;  // for main-table gaps in its first rows, or null
    // After single shift 2: a double-byte table, or else a range of single
    // bytes (modulo 128, from ss2_first) with code points from ss2_base.
    const UTF8_DBTABLE* ss2;
    unsigned char ss2_first, ss2_last;
    unsigned short ss2_base;
    const UTF8_DBTABLE* ss3;  // after single shift 3, or null
};

// The decoders of each kind (utf8_convert.cpp, utf8_utf7.cpp,
// utf8_iso2022.cpp); table is the record's.
void utf8_decode_1byte0(const unsigned char* s, unsigned long n, const void* table, Utf8Sink& sink);
void utf8_decode_1byte(const unsigned char* s, unsigned long n, const void* table, Utf8Sink& sink);
void utf8_decode_1byte8(const unsigned char* s, unsigned long n, const void* table, Utf8Sink& sink);
void utf8_decode_euc(const unsigned char* s, unsigned long n, const void* table, Utf8Sink& sink);
void utf8_decode_dbyte(const unsigned char* s, unsigned long n, const void* table, Utf8Sink& sink);
void utf8_decode_sjis(const unsigned char* s, unsigned long n, const void* table, Utf8Sink& sink);
void utf8_decode_utf7(const unsigned char* s, unsigned long n, const void* table, Utf8Sink& sink);
void utf8_decode_iso2022(const unsigned char* s, unsigned long n, const void* table,
                         Utf8Sink& sink);

// The detection records, not found by name.
extern const CHARSET utf8_untagged_7bit, utf8_untagged_8bit, utf8_iso2022;

// Every record found by name, in table order, ending with a null name.
extern const CHARSET utf8_csvalid[];
