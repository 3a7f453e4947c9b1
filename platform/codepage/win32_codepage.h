// Code-page conversion: MultiByteToWideChar and WideCharToMultiByte with the
// Windows rules, over iconv (UTF-8 and UTF-7 done natively).
#pragma once

#include "platform/base/win32_base.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif

// Returns the number of wide characters written (or needed, when wideSize is
// 0); 0 on failure with the reason in GetLastError: ERROR_INVALID_PARAMETER
// (bad arguments or a code page the system does not know), ERROR_INVALID_FLAGS,
// ERROR_INSUFFICIENT_BUFFER, ERROR_NO_UNICODE_TRANSLATION (only with
// MB_ERR_INVALID_CHARS). Without that flag malformed input is replaced, never
// rejected. A length of -1 means NUL-terminated, the terminator counted.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteSize,
                        LPWSTR wide, int wideSize);

// Returns the number of bytes written (or needed, when multiByteSize is 0);
// 0 on failure as above. A character the code page lacks becomes defaultChar
// ('?' when null) and sets *usedDefaultChar; for UTF-8 and UTF-7 both of
// those must be null.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideSize, LPSTR multiByte,
                        int multiByteSize, LPCSTR defaultChar, BOOL* usedDefaultChar);

UINT GetACP();
UINT GetOEMCP();
BOOL IsValidCodePage(UINT codePage);

namespace platform {

// The ANSI and OEM code pages of the stand-in system (1252 and 437 unless set;
// reset between tests). A code page the system does not know is refused. The
// installation chooses its ANSI code page as Windows does, by the REG_SZ value
// "ACP" under HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Nls\CodePage,
// read on first use.
bool SetAnsiCodePage(UINT codePage);
bool SetOemCodePage(UINT codePage);

// Test switch: make the system not know a code page, as a Windows without the
// language pack would (MLang may still know it). Reset between tests.
void SetCodePageKnown(UINT codePage, bool known);

}  // namespace platform
