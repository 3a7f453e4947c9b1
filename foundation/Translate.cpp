/*
 * Loads gettext and iconv at run time, finds the language Office is set to, and passes texts
 * through gettext. The calls belong in the order LoadDllDependency, SetLanguageAndCountry,
 * Translate as often as needed, and UnloadLanguageSupport. They share module handles and entry
 * points, and a null entry point tells the other functions that the library cannot be used. The
 * iconv entry points set here also serve convertEncoding. No lock guards this state.
 */
#include "foundation/Translate.h"

#include <clocale>
#include <cstdio>

#include "foundation/DebugLog.h"
#include "foundation/LanguageEntryPoints.h"

namespace language {
GettextProc libintl_gettext = nullptr;
BindTextDomainProc libintl_bindtextdomain = nullptr;
TextDomainProc libintl_textdomain = nullptr;
BindCodesetProc libintl_bind_textdomain_codeset = nullptr;
}  // namespace language

namespace {

// Each handle stands for one reference that FreeModule gives back. A second LoadDllDependency
// overwrites them, so UnloadLanguageSupport has to come in between.
HMODULE g_iconv = nullptr;
HMODULE g_intl = nullptr;
HMODULE g_asprintf = nullptr;
HMODULE g_charset = nullptr;

template <typename Proc>
Proc Lookup(HMODULE module, const char* name) {
    // Through void (*)(), which converts to any function type without a warning.
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The ll_CC name of a locale; false when either part cannot be had.
bool LocaleName(LCID locale, std::string& name) {
    char language[100];
    char country[100];
    if (GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, language, 99) == 0)
        return false;
    if (GetLocaleInfoA(locale, LOCALE_SISO3166CTRYNAME, country, 99) == 0)
        return false;
    // For US English the parts are "en" and "US", giving "en_US", the form in which gettext names
    // its catalogue directories.
    name = std::string(language) + "_" + country;
    return true;
}

// Taken by reference so the handle becomes null as well, which makes a repeated unload harmless.
void FreeModule(HMODULE& module) {
    if (module)
        FreeLibrary(module);
    module = nullptr;
}

}  // namespace

bool LoadDllDependency(std::string directory) {
    // iconv.dll comes before intl.dll: if intl.dll imports it, Windows uses the copy already
    // loaded from this directory.
    g_iconv = LoadLibraryA((directory + "\\iconv.dll").c_str());
    g_intl = LoadLibraryA((directory + "\\intl.dll").c_str());
    g_asprintf = LoadLibraryA((directory + "\\asprintf.dll").c_str());
    g_charset = LoadLibraryA((directory + "\\charset.dll").c_str());
    // One missing library fails the whole load before an entry point is looked up, although
    // asprintf.dll and charset.dll supply none here.
    if (!g_iconv || !g_intl || !g_asprintf || !g_charset) {
        DebugLog(1,
                 "[%s:%d] LoadDllDependency: One or more of the following DLL(s) is missing from "
                 "%s: asprintf.dll, charset.dll, iconv.dll, or intl.dll\n",
                 QB_FILE, __LINE__, directory.c_str());
        return false;
    }
    // gettext itself is the one required entry point. The others may come back null without
    // failing the load, so their users test them.
    language::libintl_gettext = Lookup<language::GettextProc>(g_intl, "libintl_gettext");
    if (!language::libintl_gettext)
        return false;

    language::iconv_open = Lookup<language::IconvOpenProc>(g_iconv, "iconv_open");
    language::iconv_close = Lookup<language::IconvCloseProc>(g_iconv, "iconv_close");
    language::iconv = Lookup<language::IconvProc>(g_iconv, "iconv");
    language::libintl_bindtextdomain =
        Lookup<language::BindTextDomainProc>(g_intl, "libintl_bindtextdomain");
    language::libintl_textdomain = Lookup<language::TextDomainProc>(g_intl, "libintl_textdomain");
    language::libintl_bind_textdomain_codeset =
        Lookup<language::BindCodesetProc>(g_intl, "libintl_bind_textdomain_codeset");
    return true;
}

bool GetLanguageAndCountry(std::string& locale, unsigned short* langId, int officeMajor) {
    // The user's default locale is the starting value and stays in place when the registry holds
    // no language number.
    if (!LocaleName(LOCALE_USER_DEFAULT, locale))
        return false;
    if (langId)
        *langId = LANGIDFROMLCID(GetThreadLocale());

    char keyName[128];
    // Major version 16 gives "SOFTWARE\Microsoft\Office\16.0\Common\LanguageResources".
    snprintf(keyName, sizeof keyName,
             "SOFTWARE\\Microsoft\\Office\\%d.0\\Common\\LanguageResources", officeMajor);
    struct Place {
        HKEY root;
        const char* rootName;
        const char* value;
    };
    // Searched in this order, so the user's choice wins over the machine's. A key that cannot be
    // opened ends the search with false, while an unreadable or zero value moves on to the next
    // place.
    const Place places[] = {{HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "UILanguage"},
                            {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "SKULanguage"}};
    bool lastQueryOk = false;
    for (const Place& place : places) {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExA(place.root, keyName, 0, KEY_QUERY_VALUE, &key);
        if (rc != ERROR_SUCCESS) {
            // The registry functions return their error; the log line reads it back.
            SetLastError(static_cast<DWORD>(rc));
            DebugLog(1, "[%s:%d] GetLanguageAndCountry: Failed to open \"%s\\%s\" %d\n", QB_FILE,
                     __LINE__, place.rootName, keyName, static_cast<int>(GetLastError()));
            return false;
        }
        DWORD number = 0;
        DWORD size = sizeof number;
        rc = RegQueryValueExA(key, place.value, nullptr, nullptr, reinterpret_cast<BYTE*>(&number),
                              &size);
        RegCloseKey(key);
        lastQueryOk = rc == ERROR_SUCCESS;
        if (!lastQueryOk) {
            // A failed query may have touched the buffer; zero makes sure it is not taken for a
            // language.
            number = 0;
            SetLastError(static_cast<DWORD>(rc));
            DebugLog(1,
                     "[%s:%d] GetLanguageAndCountry: Failed to get \"%s\\%s\\%s\" registry value. "
                     "%d\n",
                     QB_FILE, __LINE__, place.rootName, keyName, place.value,
                     static_cast<int>(GetLastError()));
        }
        if (number != 0) {
            // The low 16 bits are the language identifier: 1033 is 0x0409, US English, which
            // LocaleName turns into "en_US".
            LANGID id = static_cast<LANGID>(number & 0xFFFF);
            if (langId)
                *langId = id;
            return LocaleName(MAKELCID(id, SORT_DEFAULT), locale);
        }
    }
    // Reached when neither place gave a number. The machine's query decides: a value that was read
    // but is 0 counts as success, with the default locale kept.
    return lastQueryOk;
}

bool SetLanguageAndCountry(int officeMajor, const char* directory) {
    if (!language::libintl_bindtextdomain || !language::libintl_textdomain) {
        DebugLog(1,
                 "[%s:%d] SetLanguageAndCountry: Cannot set locale file because intl.dll is "
                 "missing.\n",
                 QB_FILE, __LINE__);
        return false;
    }
    std::string locale;
    unsigned short langId = 0;
    if (!GetLanguageAndCountry(locale, &langId, officeMajor)) {
        DebugLog(1, "[%s:%d] SetLanguageAndCountry: GetLanguageAndCountry() failed.\n", QB_FILE,
                 __LINE__);
        return false;
    }
    DebugLog(500, "[%s:%d] SetLanguageAndCountry: LangID %lu, Locale %s\n", QB_FILE, __LINE__,
             static_cast<unsigned long>(langId), locale.c_str());
    // Both locales are changed after the last check that can fail, so a false return leaves them
    // as they were.
    platform::CrtSetLocale(LC_ALL, locale.c_str());
    SetThreadLocale(MAKELCID(langId, SORT_DEFAULT));

    // A directory of "C:\App" gives "C:\App\locale\", below which gettext looks for
    // <locale>\LC_MESSAGES\messages.mo.
    std::string localeDir = std::string(directory ? directory : "") + "\\locale\\";
    language::libintl_bindtextdomain("messages", localeDir.c_str());
    language::libintl_textdomain("messages");
    // Without this call gettext converts its texts to the character set of the current locale
    // instead of UTF-8.
    if (language::libintl_bind_textdomain_codeset)
        language::libintl_bind_textdomain_codeset("messages", "UTF-8");
    return true;
}

const char* Translate(const char* text) {
    if (!text || !language::libintl_gettext)
        return text;
    // The result belongs to the library: callers must not change or free it, nor use it after
    // UnloadLanguageSupport.
    return language::libintl_gettext(text);
}

void UnloadLanguageSupport() {
    FreeModule(g_asprintf);
    FreeModule(g_intl);
    FreeModule(g_charset);
    FreeModule(g_iconv);
    // Once these are null, Translate returns its argument and convertEncoding copies its input,
    // instead of calling into a module that is gone.
    language::libintl_gettext = nullptr;
    language::libintl_bindtextdomain = nullptr;
    language::libintl_textdomain = nullptr;
    language::libintl_bind_textdomain_codeset = nullptr;
    language::iconv_open = nullptr;
    language::iconv = nullptr;
    language::iconv_close = nullptr;
}
