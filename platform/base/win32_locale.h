// Locales: Windows language identifiers and the names the system reports for
// them, the user's default locale and the calling thread's locale.
#pragma once

#include "platform/base/win32_base.h"

typedef DWORD LCTYPE;

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SORT_DEFAULT 0x0
#define MAKELANGID(p, s) ((WORD)((((WORD)(s)) << 10) | (WORD)(p)))
#define PRIMARYLANGID(lgid) ((WORD)(lgid)&0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define LANGIDFROMLCID(lcid) ((WORD)(lcid))

// The system's default locale is the user's here: there is one user.
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_NOUSEROVERRIDE 0x80000000
#define LOCALE_USE_CP_ACP 0x40000000
#define LOCALE_RETURN_NUMBER 0x20000000

#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_SISO3166CTRYNAME 0x0000005A

// The requested text for a known language identifier. Returns the characters
// written with the terminator, or with cchData 0 the size needed; 0 with
// ERROR_INVALID_PARAMETER for an unknown locale or type, ERROR_INSUFFICIENT_BUFFER
// when the buffer is too small.
int GetLocaleInfoA(LCID locale, LCTYPE type, char* data, int cchData);

// The user's default locale comes from the host's own settings (LC_ALL,
// LC_MESSAGES, LANG, in that order, as ll_CC); en-US (1033) when none names a
// language the table knows.
LCID GetUserDefaultLCID();
LANGID GetUserDefaultLangID();

// Per thread; a new thread starts with the user's default locale. FALSE with
// ERROR_INVALID_PARAMETER for an unknown locale.
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);

namespace platform {

// The C run-time's setlocale. The Windows run-time takes a bare ll_CC name
// ("de_DE"); where the host has no locale of that bare name, its UTF-8 form
// ("de_DE.UTF-8") is taken instead. Null when neither exists.
const char* CrtSetLocale(int category, const char* name);

}  // namespace platform
