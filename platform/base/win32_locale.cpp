/*
 * Answers locale questions from a fixed table that pairs Windows language identifiers with ISO
 * language and country codes. The host's environment picks the default entry and is read again
 * whenever a default is asked for, while a thread keeps its own locale once it has read or set
 * one. Lookups by identifier compare the low 16 bits of a locale, so its sort bits play no part in
 * them. CrtSetLocale stands apart: it changes the C library's locale and touches neither the table
 * nor the thread's value.
 */
#include "platform/base/win32_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct LocaleName {
    LANGID id;
    const char* language;  // ISO 639
    const char* country;   // ISO 3166
};

// Windows language identifiers and the ISO names Windows reports for them.
const LocaleName kLocales[] = {
    {0x0401, "ar", "SA"}, {0x0402, "bg", "BG"}, {0x0403, "ca", "ES"}, {0x0404, "zh", "TW"},
    {0x0405, "cs", "CZ"}, {0x0406, "da", "DK"}, {0x0407, "de", "DE"}, {0x0408, "el", "GR"},
    {0x0409, "en", "US"}, {0x040B, "fi", "FI"}, {0x040C, "fr", "FR"}, {0x040D, "he", "IL"},
    {0x040E, "hu", "HU"}, {0x040F, "is", "IS"}, {0x0410, "it", "IT"}, {0x0411, "ja", "JP"},
    {0x0412, "ko", "KR"}, {0x0413, "nl", "NL"}, {0x0414, "nb", "NO"}, {0x0415, "pl", "PL"},
    {0x0416, "pt", "BR"}, {0x0418, "ro", "RO"}, {0x0419, "ru", "RU"}, {0x041A, "hr", "HR"},
    {0x041B, "sk", "SK"}, {0x041D, "sv", "SE"}, {0x041E, "th", "TH"}, {0x041F, "tr", "TR"},
    {0x0422, "uk", "UA"}, {0x0424, "sl", "SI"}, {0x0425, "et", "EE"}, {0x0426, "lv", "LV"},
    {0x0427, "lt", "LT"}, {0x0804, "zh", "CN"}, {0x0807, "de", "CH"}, {0x0809, "en", "GB"},
    {0x080A, "es", "MX"}, {0x080C, "fr", "BE"}, {0x0810, "it", "CH"}, {0x0813, "nl", "BE"},
    {0x0816, "pt", "PT"}, {0x0C07, "de", "AT"}, {0x0C09, "en", "AU"}, {0x0C0A, "es", "ES"},
    {0x0C0C, "fr", "CA"}, {0x1009, "en", "CA"}, {0x100C, "fr", "CH"}, {0x040A, "es", "ES"},
};

const LocaleName* Find(LANGID id) {
    for (const LocaleName& l : kLocales)
        if (l.id == id)
            return &l;
    return nullptr;
}

bool Lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool Upper(char c) {
    return c >= 'A' && c <= 'Z';
}

// "de_DE.UTF-8", "de_DE@euro", "de_DE": the first entry of the table for that
// language and country.
LCID FromHostName(const char* name) {
    // The length test comes before the fixed positions are read. "C" and "POSIX" fail here and
    // give 0, which HostDefault turns into 0x0409.
    if (!name || strlen(name) < 5 || !Lower(name[0]) || !Lower(name[1]) || name[2] != '_' ||
        !Upper(name[3]) || !Upper(name[4]))
        return 0;
    // The codes sit at offsets 0 and 3. "es_ES" fits two entries, 0x0C0A and 0x040A; the earlier
    // one, 0x0C0A, wins, so the order of the table matters.
    for (const LocaleName& l : kLocales)
        if (strncmp(l.language, name, 2) == 0 && strncmp(l.country, name + 3, 2) == 0)
            return l.id;
    return 0;
}

LCID HostDefault() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(var);
        // An empty variable counts as unset. With LC_ALL=C and LANG=de_DE the answer is 0x0409,
        // because LANG is not reached.
        if (v && *v) {
            // The first variable that is set decides, as for the C library.
            LCID id = FromHostName(v);
            return id ? id : 0x0409;
        }
    }
    return 0x0409;
}

thread_local bool t_localeSet = false;
thread_local LCID t_locale = 0;

}  // namespace

LCID GetUserDefaultLCID() {
    return HostDefault();
}
LANGID GetUserDefaultLangID() {
    return LANGIDFROMLCID(HostDefault());
}

int GetLocaleInfoA(LCID locale, LCTYPE type, char* data, int cchData) {
    if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT)
        locale = HostDefault();
    const LocaleName* l = Find(LANGIDFROMLCID(locale));
    // These flags are cleared so that a request carrying them still matches one of the two
    // supported types.
    LCTYPE what = type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP);
    const char* text = nullptr;
    if (l && what == LOCALE_SISO639LANGNAME)
        text = l->language;
    if (l && what == LOCALE_SISO3166CTRYNAME)
        text = l->country;
    if (!text || cchData < 0 || (cchData > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Includes the terminator: "de" needs 3, so a buffer of 2 fails with nothing written.
    int needed = static_cast<int>(strlen(text)) + 1;
    if (cchData == 0)
        return needed;
    if (cchData < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(data, text, static_cast<size_t>(needed));
    return needed;
}

LCID GetThreadLocale() {
    // Read once per thread and kept, so a later change of the environment does not move a thread
    // that has already asked.
    if (!t_localeSet) {
        t_locale = HostDefault();
        t_localeSet = true;
    }
    return t_locale;
}

BOOL SetThreadLocale(LCID locale) {
    if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT)
        locale = HostDefault();
    if (!Find(LANGIDFROMLCID(locale))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Stored as given, sort bits included; the check above looked at the language part alone.
    t_locale = locale;
    t_localeSet = true;
    return TRUE;
}

namespace platform {

const char* CrtSetLocale(int category, const char* name) {
    const char* result = setlocale(category, name);
    // Only a plain name is retried: null asks for the current locale, an empty name takes the
    // environment's, and '.' or '@' already states a codeset or variant.
    if (result || !name || !*name || strchr(name, '.') || strchr(name, '@'))
        return result;
    for (const char* codeset : {".UTF-8", ".utf8"}) {
        std::string full = std::string(name) + codeset;
        result = setlocale(category, full.c_str());
        if (result)
            return result;
    }
    return nullptr;
}

}  // namespace platform
