// An installation directory with the four language libraries, gettext
// catalogs built with msgfmt, and host locales built with localedef into a
// private folder (LOCPATH), so translation tests need nothing installed
// system-wide beyond the locales sources and gettext's tools.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Win32.h"

namespace qbtest {

// The folder the build puts iconv.dll, intl.dll, asprintf.dll and charset.dll in.
std::string LanguageLibraryDir();

// A fresh folder holding copies of the four libraries; "" when one is missing.
std::string MakeInstallDir();

// Builds <installDir>/locale/<language>/LC_MESSAGES/messages.mo from the
// pairs (message, translation) with msgfmt; false when msgfmt fails.
bool MakeCatalog(const std::string& installDir, const std::string& language,
                 const std::vector<std::pair<std::string, std::string>>& messages);

// Builds the host locale <name>.UTF-8 (for example de_DE) with localedef into
// a private folder and points LOCPATH at it; false when localedef fails.
bool MakeHostLocale(const std::string& name);

// Sets a DWORD value, creating the key.
void SetRegistryDword(HKEY root, const std::string& key, const std::string& value, unsigned number);

}  // namespace qbtest
