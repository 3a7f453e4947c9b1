// Formatting with the Windows C run-time's conventions. In a wide format %s
// and %c take wide text (WCHAR) and %S and %C narrow text; in a narrow format
// the other way round; %hs/%hc are always narrow, %ls/%lc/%ws always wide.
// Narrow text meets wide text through the ANSI code page.
//
// Integer sizes follow this platform's C library, as printf does here: %d an
// int, %ld a long (so 32-bit Windows types are cast, as for printf), %lld and
// %I64d 64 bits, %I32d 32 bits, %Id and %zd pointer-sized. %p prints the
// pointer as upper-case hex digits; %n writes nothing.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/base/win32_base.h"

// Write at most count characters. Returns the length when it is below count
// (terminated), count when it is exactly count (not terminated), and -1 when
// the text was cut at count (not terminated). With a null buffer and count 0,
// returns the length the whole text needs.
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int _snprintf(char* buffer, size_t count, const char* format, ...);
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);

namespace platform {

// The formatted text cut at maxChars characters.
WString FormatWide(size_t maxChars, const WCHAR* format, ...);
WString FormatWideV(size_t maxChars, const WCHAR* format, va_list args);
std::string FormatNarrow(size_t maxChars, const char* format, ...);

}  // namespace platform
