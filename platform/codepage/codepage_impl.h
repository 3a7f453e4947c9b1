// The converters behind MultiByteToWideChar, WideCharToMultiByte and MLang;
// only platform sources include this.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/win32_types.h"

namespace platform {
namespace codepage {

// The iconv name of a Windows code page, "" when no table exists for it.
// UTF-8 and UTF-7 have their own converters and report "UTF-8"/"UTF-7".
std::string CharsetOf(UINT codePage);

// Bytes to UTF-16. Lenient: malformed input becomes replacement characters
// and the call succeeds; strict: false at the first malformed sequence.
// Also false when the code page has no converter.
bool Decode(UINT codePage, const char* text, size_t length, bool strict, WString& out);

// UTF-16 to bytes. A character the code page lacks (or a lone surrogate)
// becomes defaultChar (or '?' when it is empty) and sets usedDefault; strict
// gives false instead. False when the code page has no converter.
bool Encode(UINT codePage, const WCHAR* text, size_t length, const std::string& defaultChar,
            bool strict, std::string& out, bool* usedDefault);

// The Unicode transformation formats, done here rather than through iconv so
// that malformed input and lone surrogates are handled the Windows way.
void DecodeUtf8(const char* text, size_t length, bool strict, WString& out, bool* malformed);
void EncodeUtf8(const WCHAR* text, size_t length, std::string& out, bool* loneSurrogate);
void DecodeUtf7(const char* text, size_t length, WString& out, bool* malformed);
void EncodeUtf7(const WCHAR* text, size_t length, std::string& out);

}  // namespace codepage
}  // namespace platform
