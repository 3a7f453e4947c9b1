// The table of known character sets, lookup by name, detection of unlabelled
// texts, and the choice of conversion.
#include <cstring>
#include <string>

#include "mail/utf8/utf8_private.h"

namespace {

// EUC-JP: JIS X 0208, half-width katakana after single shift 2, JIS X 0212
// after single shift 3.
const UTF8_EUCTABLES kEucJp = {&utf8_tab_jis0208, nullptr, nullptr, 0x21, 0x5F, 0xFF61,
                               &utf8_tab_jis0212};
// GB 2312, and GB 12345 too: no table of GB 12345 is at hand, so its names
// read as GB 2312, the nearest set that has one.
const UTF8_EUCTABLES kGb2312 = {&utf8_tab_gb2312, nullptr, nullptr, 0, 0, 0, nullptr};

}  // namespace

// Table order is the order of the "[BADCHARSET (...)]" list.
const CHARSET utf8_csvalid[] = {
    {"US-ASCII", CT_ASCII, nullptr, 0, nullptr},
    {"IBM367", CT_ASCII, nullptr, 0, "US-ASCII"},
    {"ANSI_X3.4-1968", CT_ASCII, nullptr, 0, "US-ASCII"},
    {"UTF-8", CT_UTF8, nullptr, SC_UNICODE, nullptr},
    {"UTF-7", CT_UTF7, nullptr, SC_UNICODE, "UTF-8"},
    {"ISO-8859-1", CT_1BYTE0, nullptr, SC_LATIN_1, nullptr},
    {"ISO-8859-2", CT_1BYTE, utf8_tab_iso8859_2, SC_LATIN_2, nullptr},
    {"ISO-8859-3", CT_1BYTE, utf8_tab_iso8859_3, SC_LATIN_3, nullptr},
    {"ISO-8859-4", CT_1BYTE, utf8_tab_iso8859_4, SC_LATIN_4, nullptr},
    {"ISO-8859-5", CT_1BYTE, utf8_tab_iso8859_5, SC_CYRILLIC, "KOI8-R"},
    {"ISO-8859-6", CT_1BYTE, utf8_tab_iso8859_6, SC_ARABIC, nullptr},
    {"ISO-8859-7", CT_1BYTE, utf8_tab_iso8859_7, SC_GREEK, nullptr},
    {"ISO-8859-8", CT_1BYTE, utf8_tab_iso8859_8, SC_HEBREW, nullptr},
    {"ISO-8859-9", CT_1BYTE, utf8_tab_iso8859_9, SC_LATIN_5, nullptr},
    {"ISO-8859-10", CT_1BYTE, utf8_tab_iso8859_10, SC_LATIN_6, nullptr},
    {"ISO-8859-11", CT_1BYTE, utf8_tab_iso8859_11, SC_THAI, nullptr},
    {"ISO-8859-13", CT_1BYTE, utf8_tab_iso8859_13, SC_LATIN_7, nullptr},
    {"ISO-8859-14", CT_1BYTE, utf8_tab_iso8859_14, SC_LATIN_8, nullptr},
    {"ISO-8859-15", CT_1BYTE, utf8_tab_iso8859_15, SC_LATIN_9, nullptr},
    {"ISO-8859-16", CT_1BYTE, utf8_tab_iso8859_16, SC_LATIN_10, nullptr},
    {"KOI8-R", CT_1BYTE, utf8_tab_koi8_r, SC_CYRILLIC, nullptr},
    {"KOI8-U", CT_1BYTE, utf8_tab_koi8_u, SC_CYRILLIC | SC_UKRAINIAN, nullptr},
    {"KOI8-RU", CT_1BYTE, utf8_tab_koi8_ru, SC_CYRILLIC | SC_UKRAINIAN, "KOI8-U"},
    {"TIS-620", CT_1BYTE, utf8_tab_tis620, SC_THAI, "ISO-8859-11"},
    {"WINDOWS-874", CT_1BYTE, utf8_tab_windows_874, SC_THAI, "ISO-8859-11"},
    {"WINDOWS-1250", CT_1BYTE, utf8_tab_windows_1250, SC_LATIN_2, "ISO-8859-2"},
    {"WINDOWS-1251", CT_1BYTE, utf8_tab_windows_1251, SC_CYRILLIC, "KOI8-R"},
    {"WINDOWS-1252", CT_1BYTE, utf8_tab_windows_1252, SC_LATIN_1, "ISO-8859-1"},
    {"WINDOWS-1253", CT_1BYTE, utf8_tab_windows_1253, SC_GREEK, "ISO-8859-7"},
    {"WINDOWS-1254", CT_1BYTE, utf8_tab_windows_1254, SC_LATIN_5, "ISO-8859-9"},
    {"WINDOWS-1255", CT_1BYTE, utf8_tab_windows_1255, SC_HEBREW, "ISO-8859-8"},
    {"WINDOWS-1256", CT_1BYTE, utf8_tab_windows_1256, SC_ARABIC, "ISO-8859-6"},
    {"WINDOWS-1257", CT_1BYTE, utf8_tab_windows_1257, SC_LATIN_7, "ISO-8859-13"},
    {"WINDOWS-1258", CT_1BYTE, utf8_tab_windows_1258, SC_VIETNAMESE, "VISCII"},
    {"IBM437", CT_1BYTE, utf8_tab_ibm437, SC_LATIN_1, "ISO-8859-1"},
    {"IBM850", CT_1BYTE, utf8_tab_ibm850, SC_LATIN_1, "ISO-8859-1"},
    {"IBM860", CT_1BYTE, utf8_tab_ibm860, SC_LATIN_1, "ISO-8859-1"},
    {"IBM863", CT_1BYTE, utf8_tab_ibm863, SC_LATIN_1, "ISO-8859-1"},
    {"IBM737", CT_1BYTE, utf8_tab_ibm737, SC_GREEK, "ISO-8859-7"},
    {"IBM869", CT_1BYTE, utf8_tab_ibm869, SC_GREEK, "ISO-8859-7"},
    {"IBM775", CT_1BYTE, utf8_tab_ibm775, SC_LATIN_7, "ISO-8859-13"},
    {"IBM852", CT_1BYTE, utf8_tab_ibm852, SC_LATIN_2, "ISO-8859-2"},
    {"IBM855", CT_1BYTE, utf8_tab_ibm855, SC_CYRILLIC, "ISO-8859-5"},
    {"IBM857", CT_1BYTE, utf8_tab_ibm857, SC_LATIN_5, "ISO-8859-9"},
    {"IBM861", CT_1BYTE, utf8_tab_ibm861, SC_LATIN_6, "ISO-8859-10"},
    {"IBM865", CT_1BYTE, utf8_tab_ibm865, SC_LATIN_6, "ISO-8859-10"},
    {"IBM862", CT_1BYTE, utf8_tab_ibm862, SC_HEBREW, "ISO-8859-8"},
    {"IBM864", CT_1BYTE, utf8_tab_ibm864, SC_ARABIC, "ISO-8859-6"},
    {"IBM866", CT_1BYTE, utf8_tab_ibm866, SC_CYRILLIC, "KOI8-R"},
    {"IBM874", CT_1BYTE, utf8_tab_ibm874, SC_THAI, "ISO-8859-11"},
    {"VISCII", CT_1BYTE8, utf8_tab_viscii, SC_VIETNAMESE, nullptr},
    {"GB2312", CT_EUC, &kGb2312, SC_CHINESE_SIMPLIFIED, nullptr},
    {"CN-GB", CT_EUC, &kGb2312, SC_CHINESE_SIMPLIFIED, "GB2312"},
    {"CN-GB-12345", CT_EUC, &kGb2312, SC_CHINESE_TRADITIONAL, "BIG5"},
    {"EUC-JP", CT_EUC, &kEucJp, SC_JAPANESE, "ISO-2022-JP"},
    {"EUC-KR", CT_DBYTE, &utf8_tab_ksc5601, SC_KOREAN, nullptr},
    {"KSC_5601", CT_DBYTE, &utf8_tab_ksc5601, SC_KOREAN, "EUC-KR"},
    {"KS_C_5601-1987", CT_DBYTE, &utf8_tab_ksc5601, SC_KOREAN, "EUC-KR"},
    {"KS_C_5601-1989", CT_DBYTE, &utf8_tab_ksc5601, SC_KOREAN, "EUC-KR"},
    {"KS_C_5601-1992", CT_DBYTE, &utf8_tab_ksc5601, SC_KOREAN, "EUC-KR"},
    {"KS_C_5601-1997", CT_DBYTE, &utf8_tab_ksc5601, SC_KOREAN, "EUC-KR"},
    {"WINDOWS-949", CT_DBYTE, &utf8_tab_ksc5601, SC_KOREAN, "EUC-KR"},
    {"CP949", CT_DBYTE, &utf8_tab_ksc5601, SC_KOREAN, "EUC-KR"},
    {"X-WINDOWS-949", CT_DBYTE, &utf8_tab_ksc5601, SC_KOREAN, "EUC-KR"},
    {"BIG5", CT_DBYTE2, &utf8_tab_big5, SC_CHINESE_TRADITIONAL, nullptr},
    {"CN-BIG5", CT_DBYTE2, &utf8_tab_big5, SC_CHINESE_TRADITIONAL, "BIG5"},
    {"BIG-5", CT_DBYTE2, &utf8_tab_big5, SC_CHINESE_TRADITIONAL, "BIG5"},
    {"ISO-2022-CN", CT_2022, nullptr, SC_CHINESE_SIMPLIFIED | SC_CHINESE_TRADITIONAL, nullptr},
    {"ISO-2022-JP", CT_2022, nullptr, SC_JAPANESE, nullptr},
    {"ISO-2022-JP-1", CT_2022, nullptr, SC_JAPANESE, "ISO-2022-JP"},
    {"ISO-2022-JP-2", CT_2022, nullptr,
     SC_LATIN_1 | SC_GREEK | SC_JAPANESE | SC_KOREAN | SC_CHINESE_SIMPLIFIED, "UTF-8"},
    {"ISO-2022-KR", CT_2022, nullptr, SC_KOREAN, "EUC-KR"},
    {"SHIFT_JIS", CT_SJIS, &utf8_tab_jis0208, SC_JAPANESE, "ISO-2022-JP"},
    {"SHIFT-JIS", CT_SJIS, &utf8_tab_jis0208, SC_JAPANESE, "ISO-2022-JP"},
    {nullptr, 0, nullptr, 0, nullptr},
};

// Eight-bit text without a label is passed through unchanged.
const CHARSET utf8_untagged_7bit = {"UNTAGGED-7BIT", CT_ASCII, nullptr, 0, "US-ASCII"};
const CHARSET utf8_untagged_8bit = {"UNTAGGED-8BIT", CT_UTF8, nullptr, 0, nullptr};
// Like the two records above, this one is outside utf8_csvalid. Only detect hands it out; a text
// labelled "ISO-2022" counts as having an unknown charset.
const CHARSET utf8_iso2022 = {"ISO-2022", CT_2022, nullptr, 0, nullptr};

// An alias returns its own record: "cp949" gives the CP949 row, not EUC-KR. The preferred field is
// not followed here, and conversion does not need it, because an alias row carries its own type
// and table.
const CHARSET* utf8_charset(const char* charset) {
    if (!charset || !*charset || strlen(charset) >= 128)
        return nullptr;
    // The row with a null name ends the scan, so it must stay last in the table; a row added after
    // it would never be found.
    for (const CHARSET* cs = utf8_csvalid; cs->name; ++cs)
        if (!compare_cstring(charset, cs->name))
            return cs;
    return nullptr;
}

namespace {

// Lists the known names in table order, separated by spaces, so a new row in utf8_csvalid shows up
// in the message without a change here.
void report_unknown(const char* charset) {
    std::string msg = "[BADCHARSET (";
    for (const CHARSET* cs = utf8_csvalid; cs->name; ++cs) {
        msg += cs->name;
        msg += ' ';
    }
    // Removes the space after the last name, so that the closing bracket follows it directly. This
    // relies on the table holding at least one name.
    msg.pop_back();
    char name[96];
    // The name comes from the message being read and may be very long, so only its first 80
    // characters are shown.
    snprintf(name, sizeof name, "%.80s", charset);
    msg += ")] Unknown charset: ";
    msg += name;
    mm_log(nullptr, msg.c_str(), MM_ERROR);
}

// ESC "$" and one more byte mean ISO 2022; else eight-bit or seven-bit text.
const CHARSET* detect(const SIZEDTEXT* text) {
    // Only remembered, not returned at once: an ISO 2022 escape later in the text still takes
    // precedence over eight-bit bytes.
    bool eight = false;
    for (unsigned long i = 0; text && i < text->size; ++i) {
        // Adding to i instead of subtracting from size avoids unsigned wraparound on short texts.
        // The bytes 1B 24 42 match, since 0 + 2 < 3; 1B 24 alone does not, as the byte after "$"
        // is missing.
        if (text->data[i] == 0x1B && i + 2 < text->size && text->data[i + 1] == '$')
            return &utf8_iso2022;
        if (text->data[i] & 0x80)
            eight = true;
    }
    // A null or empty text never enters the loop and so counts as seven-bit.
    return eight ? &utf8_untagged_8bit : &utf8_untagged_7bit;
}

// NO_CONVERSION is a success that needs no decoder, which is why it is kept apart from
// UNKNOWN_TYPE. The decoder pointer is set only for DECODER, so callers must check the result
// before using it.
enum Conversion { UNKNOWN_TYPE, NO_CONVERSION, DECODER };

// The decoder of a conversion kind, and the text its passes report when
// they disagree.
Conversion conversion(unsigned short type, utf8_decoder_t* decoder, const char** botch) {
    *botch = "Charset to UTF-8 botch";
    // A new CT_ kind needs a case here, or sets of that kind are found by name but fail to
    // convert. The decoder chosen here later receives the record's table as an untyped pointer, so
    // type and table in a row of utf8_csvalid must belong together.
    switch (type) {
        case CT_ASCII:
        case CT_UTF8:
            return NO_CONVERSION;
        case CT_UTF7:
            *decoder = utf8_decode_utf7;
            *botch = "UTF-7 to UTF-8 botch";
            return DECODER;
        case CT_1BYTE0:
            *decoder = utf8_decode_1byte0;
            return DECODER;
        case CT_1BYTE:
            *decoder = utf8_decode_1byte;
            return DECODER;
        case CT_1BYTE8:
            *decoder = utf8_decode_1byte8;
            return DECODER;
        case CT_EUC:
            *decoder = utf8_decode_euc;
            return DECODER;
        // Both kinds go to one decoder. Their rows differ in the table passed along, which for
        // BIG5 describes two trail-byte ranges.
        case CT_DBYTE:
        case CT_DBYTE2:
            *decoder = utf8_decode_dbyte;
            return DECODER;
        case CT_SJIS:
            *decoder = utf8_decode_sjis;
            return DECODER;
        case CT_2022:
            *decoder = utf8_decode_iso2022;
            *botch = "ISO-2022 to UTF-8 botch";
            return DECODER;
        default:
            return UNKNOWN_TYPE;
    }
}

}  // namespace

// Finds the record by name or by detection, then leaves the work to utf8_text_cs. The text is
// examined for its charset only when no name is given, so a wrong label is not corrected here.
long utf8_text(const SIZEDTEXT* text, const char* charset, SIZEDTEXT* ret, long errflg) {
    const CHARSET* cs;
    if (charset && *charset) {
        cs = utf8_charset(charset);
        if (!cs) {
            if (errflg)
                report_unknown(charset);
            if (ret && text)
                *ret = *text;
            // At this point ret, if given, shares the caller's data pointer, so freeing both would
            // free the same memory twice.
            return 0;
        }
    } else {
        cs = detect(text);
    }
    // Without ret this is only a question whether the set can be converted. The text is not
    // decoded, so 1 does not promise that its bytes are valid in that set.
    if (!ret) {
        utf8_decoder_t decoder;
        const char* botch;
        return conversion(cs->type, &decoder, &botch) != UNKNOWN_TYPE;
    }
    // With a result wanted but no source, ret is emptied and the call fails even though a set was
    // found. Without ret, a null text and no name give 1, since detect then chooses the seven-bit
    // record.
    if (!text) {
        ret->data = nullptr;
        ret->size = 0;
        return 0;
    }
    return utf8_text_cs(text, cs, ret);
}

// Neither text, cs nor ret may be null, as all three are used without a test; utf8_text makes sure
// of this before calling.
long utf8_text_cs(const SIZEDTEXT* text, const CHARSET* cs, SIZEDTEXT* ret) {
    utf8_decoder_t decoder = nullptr;
    const char* botch;
    switch (conversion(cs->type, &decoder, &botch)) {
        case NO_CONVERSION:
            *ret = *text;
            // Only the structure is copied, so ret->data equals text->data. Callers compare these
            // two pointers to decide whether there is a new text to free.
            return 1;
        case DECODER:
            // The table is null for UTF-7 and ISO 2022, whose rows have none. The botch text names
            // the kind of conversion in the error message.
            return utf8_convert_passes(text, decoder, cs->table, botch, ret);
        default:
            *ret = *text;
            // The source is handed back here too, so the return value alone tells this failure
            // from a text that needed no conversion.
            return 0;
    }
}
