// Character sets: the table of sets that mail declares, conversion of their
// texts to UTF-8, detection of unlabelled texts, RFC 2047 encoded words, and
// the strings of search programs (utf8_*.cpp).
//
// Every conversion writes UTF-8 of code points up to U+FFFF into a new sized
// text with a NUL after it. When no conversion is needed the result is the
// source itself (same data pointer): callers free a result with fs_give only
// when its data differs from the source's.
#pragma once

#include "mail/access/mail.h"

// Conversion kinds (CHARSET.type).
#define CT_ASCII 1     // no conversion
#define CT_1BYTE0 10   // ISO-8859-1: the byte is the code point
#define CT_1BYTE 11    // bytes 128-255 through a table of 128 code points
#define CT_1BYTE8 12   // every byte through a table of 256 code points
#define CT_EUC 100     // EUC: double-byte table, single shifts 2 and 3
#define CT_DBYTE 101   // double-byte table
#define CT_DBYTE2 102  // double-byte table with two trail-byte ranges
#define CT_UTF8 1001   // already UTF-8, no conversion
#define CT_UTF7 1002   // UTF-7 (RFC 2152)
#define CT_2022 10000  // ISO 2022 escape sequences
#define CT_SJIS 10001  // Shift_JIS

// Scripts a set covers (CHARSET.script).
#define SC_UNICODE 0x1
#define SC_LATIN_1 0x2
#define SC_LATIN_2 0x4
#define SC_LATIN_3 0x8
#define SC_LATIN_4 0x10
#define SC_CYRILLIC 0x20
#define SC_ARABIC 0x40
#define SC_GREEK 0x80
#define SC_HEBREW 0x100
#define SC_LATIN_5 0x200
#define SC_LATIN_6 0x400
#define SC_THAI 0x800
#define SC_LATIN_7 0x1000
#define SC_LATIN_8 0x2000
#define SC_LATIN_9 0x4000
#define SC_LATIN_10 0x8000
#define SC_UKRAINIAN 0x10000
#define SC_VIETNAMESE 0x20000
#define SC_CHINESE_SIMPLIFIED 0x40000
#define SC_CHINESE_TRADITIONAL 0x80000
#define SC_JAPANESE 0x100000
#define SC_KOREAN 0x200000

// One known character set. The records are static: never freed.
struct CHARSET {
    const char* name;
    unsigned short type;    // CT_*
    const void* table;      // the conversion table or table set; null when none
    unsigned long script;   // SC_* bits
    const char* preferred;  // the set preferred for this script, or null
};

// The record of a set name (ASCII case ignored); null for null, empty or
// unknown names and names of 128 characters or more.
const CHARSET* utf8_charset(const char* charset);

// Chooses the conversion of text: from the named set, or, without a name
// (null or empty), by looking at the text (ISO 2022 escapes, eight-bit bytes,
// seven-bit text). When ret is given the text is converted into it. Returns 1
// when a set was found and the conversion (if asked for) worked, else 0 with
// ret (if given) the source itself. An unknown name is reported at MM_ERROR
// ("[BADCHARSET (...)] Unknown charset: ...") when errflg is set.
long utf8_text(const SIZEDTEXT* text, const char* charset, SIZEDTEXT* ret, long errflg);
// The same conversion from a known record.
long utf8_text_cs(const SIZEDTEXT* text, const CHARSET* cs, SIZEDTEXT* ret);

// Decodes the RFC 2047 encoded words of header text src into dst. Returns 1,
// or 0 when an encoded word cannot be decoded; dst is then src itself, as it
// is when src holds no encoded word. When charset is given and an encoded
// word was decoded, it receives a new copy of the last word's charset name,
// its size counting the terminating NUL.
long utf8_mime2text(const SIZEDTEXT* src, SIZEDTEXT* dst, SIZEDTEXT* charset);

// Converts, in place, the strings of a search program (bcc, cc, from, to,
// subject, body, text, both texts of each header criterion, and the programs
// under OR and NOT) from charset to UTF-8; a string is replaced only when the
// conversion made a new text. Returns 0 when the charset is unknown.
long utf8_searchpgm(SEARCHPGM* pgm, const char* charset);
// The same for every string of one list.
long utf8_stringlist(STRINGLIST* st, const char* charset);

// Converts UTF-8 text into "ISO-2022-JP" or "EUC-JP" (the only targets) into
// ret. A character the target lacks becomes the target code errch, or fails
// the conversion when errch is 0. Returns 1, or 0 with ret cleared.
long utf8_cstext(const SIZEDTEXT* text, const char* charset, SIZEDTEXT* ret, unsigned long errch);
// The reverse map of a target set: 65536 target codes by code point, 0xFFFF
// for none. Built for one set at a time and kept until another is asked for;
// null for a set that is no target.
const unsigned short* utf8_rmap(const char* charset);
