// The code-point tables of the character-set layer, generated from the C
// library's iconv by scripts/gen-charset-tables.py (utf8_tables_*.cpp). A
// position without a character holds U+FFFD. Only the utf8_*.cpp files use
// them.
#pragma once

// A double-byte table: rows for lead bytes lead_first..lead_last, each as
// wide as the trail bytes trail_first..trail_last followed by
// trail2_first..trail2_last (both 0 when the set has one trail range).
struct UTF8_DBTABLE {
    unsigned char lead_first, lead_last;
    unsigned char trail_first, trail_last;
    unsigned char trail2_first, trail2_last;
    const unsigned short* map;
};

// The code point at a lead and trail byte; U+FFFD outside the table.
inline unsigned short utf8_dbtable_lookup(const UTF8_DBTABLE* t, unsigned int lead,
                                          unsigned int trail) {
    if (!t || lead < t->lead_first || lead > t->lead_last)
        return 0xFFFD;
    unsigned int width1 = t->trail_last - t->trail_first + 1u;
    unsigned int width2 = t->trail2_first ? t->trail2_last - t->trail2_first + 1u : 0u;
    unsigned int col;
    if (trail >= t->trail_first && trail <= t->trail_last)
        col = trail - t->trail_first;
    else if (width2 && trail >= t->trail2_first && trail <= t->trail2_last)
        col = width1 + trail - t->trail2_first;
    else
        return 0xFFFD;
    return t->map[(lead - t->lead_first) * (width1 + width2) + col];
}

// One-byte sets: code points of bytes 128-255 (VISCII: of all 256 bytes).
extern const unsigned short utf8_tab_iso8859_2[128], utf8_tab_iso8859_3[128],
    utf8_tab_iso8859_4[128], utf8_tab_iso8859_5[128], utf8_tab_iso8859_6[128],
    utf8_tab_iso8859_7[128], utf8_tab_iso8859_8[128], utf8_tab_iso8859_9[128],
    utf8_tab_iso8859_10[128], utf8_tab_iso8859_11[128], utf8_tab_iso8859_13[128],
    utf8_tab_iso8859_14[128], utf8_tab_iso8859_15[128], utf8_tab_iso8859_16[128];
extern const unsigned short utf8_tab_koi8_r[128], utf8_tab_koi8_u[128], utf8_tab_koi8_ru[128],
    utf8_tab_tis620[128], utf8_tab_windows_874[128];
extern const unsigned short utf8_tab_windows_1250[128], utf8_tab_windows_1251[128],
    utf8_tab_windows_1252[128], utf8_tab_windows_1253[128], utf8_tab_windows_1254[128],
    utf8_tab_windows_1255[128], utf8_tab_windows_1256[128], utf8_tab_windows_1257[128],
    utf8_tab_windows_1258[128];
extern const unsigned short utf8_tab_ibm437[128], utf8_tab_ibm850[128], utf8_tab_ibm860[128],
    utf8_tab_ibm863[128], utf8_tab_ibm737[128], utf8_tab_ibm869[128], utf8_tab_ibm775[128],
    utf8_tab_ibm852[128], utf8_tab_ibm855[128], utf8_tab_ibm857[128], utf8_tab_ibm861[128],
    utf8_tab_ibm865[128], utf8_tab_ibm862[128], utf8_tab_ibm864[128], utf8_tab_ibm866[128],
    utf8_tab_ibm874[128];
extern const unsigned short utf8_tab_viscii[256];

// Double-byte sets. The 94 x 94 sets have rows and cells 0x21-0x7E; KS C 5601
// is kept as Unified Hangul Code (leads 0x81-0xFE, trails 0x41-0xFE), its own
// rows and cells at 0xA1-0xFE.
extern const UTF8_DBTABLE utf8_tab_gb2312, utf8_tab_jis0208, utf8_tab_jis0212, utf8_tab_ksc5601,
    utf8_tab_big5;
extern const UTF8_DBTABLE utf8_tab_cns11643_1, utf8_tab_cns11643_2, utf8_tab_cns11643_3,
    utf8_tab_cns11643_4, utf8_tab_cns11643_5, utf8_tab_cns11643_6, utf8_tab_cns11643_7;
