// The library's exported operations: the only names libQuickbind.so exports,
// with C linkage. All texts are narrow and NUL-terminated.
#pragma once

#include "platform/Win32.h"

#define QUICKBIND_EXPORT extern "C" __attribute__((visibility("default")))

// Sets up the workstation from the configuration file; arguments 2 to 10 may
// be null (4 and 7 are never read). 0 on success, 1 when the configuration
// cannot be loaded, else E_OUTOFMEMORY or the failing HRESULT or registry error.
QUICKBIND_EXPORT int SetupConnector(const char* configPath, const char* imapUserName,
                                    const char* imapPassword, const char* unused4,
                                    const char* smtpUserName, const char* smtpPassword,
                                    const char* unused7, const char* ldapUserName,
                                    const char* ldapPassword, const char* rememberSmtpPassword);

// Exports Outlook data to the IMAP server as the configuration file (XML or
// INI, or null: ask for everything) says. 0, E_OUTOFMEMORY,
// MAPI_E_USER_CANCEL, or the failing HRESULT.
QUICKBIND_EXPORT int CarrovexFile(HWND owner, const char* configPath, const char* imapUserName,
                                  const char* imapPassword);

// Copies the value named name of an XML configuration file into out, which
// must hold the longest value with its terminator (no size is passed). 0 when
// found; 1 otherwise, with out "".
QUICKBIND_EXPORT int GetXMLParam(const char* configPath, const char* name, char* out);

// Always 1; shows nothing.
QUICKBIND_EXPORT int DisplayBetaMessage();

// Stand-ins for a gettext library: no domain, and every text untranslated.
QUICKBIND_EXPORT char* libintl_textdomain(const char* domain);
QUICKBIND_EXPORT char* libintl_bindtextdomain(const char* domain, const char* directory);
QUICKBIND_EXPORT char* libintl_gettext(const char* text);
