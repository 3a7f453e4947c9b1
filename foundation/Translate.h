// Translation of user-visible texts through the installation's gettext
// library (intl.dll and the libraries it needs), loaded at run time by the
// export operation and freed again before it returns. Without it every text
// stands as written.
#pragma once

#include <string>

#include "platform/Win32.h"

// Loads iconv.dll, intl.dll, asprintf.dll and charset.dll from directory (no
// trailing backslash). True when all four loaded and libintl_gettext was
// found; libraries that did load stay loaded until UnloadLanguageSupport.
bool LoadDllDependency(std::string directory);

// The ll_CC locale name and language identifier of the language Office shows
// for the given Outlook major version (UILanguage of the current user, else
// SKULanguage of the machine), defaulting to the user's default locale.
bool GetLanguageAndCountry(std::string& locale, unsigned short* langId, int officeMajor);

// Sets the C run-time's and the calling thread's locale to that language (for
// the rest of the process) and binds the "messages" domain under
// directory\locale\ with the codeset UTF-8. False when intl.dll is not loaded
// or no language can be had.
bool SetLanguageAndCountry(int officeMajor, const char* directory);

// The translation of text (UTF-8 once the codeset is bound), or text itself
// when no gettext library is loaded.
const char* Translate(const char* text);

// Frees the libraries and forgets their entry points.
void UnloadLanguageSupport();

namespace language {

// Entry points of intl.dll while it is loaded; null otherwise. They live in a
// namespace so they never meet the library's own libintl_* exports.
typedef char* (*GettextProc)(const char* text);
typedef char* (*TextDomainProc)(const char* domain);
typedef char* (*BindTextDomainProc)(const char* domain, const char* directory);
typedef char* (*BindCodesetProc)(const char* domain, const char* codeset);

extern GettextProc libintl_gettext;
extern BindTextDomainProc libintl_bindtextdomain;
extern TextDomainProc libintl_textdomain;
extern BindCodesetProc libintl_bind_textdomain_codeset;

}  // namespace language
