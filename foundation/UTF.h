// Text conversion between code pages (the ANSI code page, UTF-8, a message's
// code page), UTF-16 and IMAP's modified UTF-7 (RFC 3501, 5.1.3).
#pragma once

#include <string>

#include "platform/Win32.h"

// Code page to UTF-16 and back. True with out holding the result; false with
// out empty. A code page the system does not know is tried through MLang (on
// a thread with COM initialised) and then as the ANSI code page (0).
bool MultiByteToUnicode(const std::string& text, int codePage, WString& out);
bool UnicodeToMultiByte(const WString& text, int codePage, std::string& out);

// Mailbox names in modified UTF-7 and back. Encoding cannot fail; decoding
// takes text outside the encoded runs (and a malformed run) as ANSI.
void EncodeMailboxName(const WString& name, std::string& out);
void DecodeMailboxName(const std::string& name, WString& out);

// A byte of 0x80 or above; a byte below 0x20 other than TAB, or 0x80 or above.
bool HasEightBitChars(const char* text);
bool HasControlChars(const char* text);

// Through the installation's iconv library; out receives text unchanged when
// that library is not loaded or the conversion fails.
void convertEncoding(std::string toCode, std::string fromCode, std::string text, std::string* out);

// Latin-1 to UTF-8, and UTF-8 to the low 8 bits of each character.
std::string EncodeToUTF8(const unsigned char* text);
std::string DecodeFromUTF8(const unsigned char* text);

// UTF-8 (length -1: NUL-terminated) to the ANSI code page. Returns the
// result's length with its terminating NUL, or 0 (out unchanged) on failure.
unsigned UTF8ToANSI(const char* utf8, int length, std::string& out);

// UTF-7 through the system's code page 65000. On the UTF-16 side the narrow
// string carries UTF-16LE: two bytes per unit, low byte first. Each returns
// its input unchanged on failure.
std::string UnicodeToUTF7(std::string text);
std::string UTF7ToUnicode(std::string text);

// Modified UTF-7 from and to UTF-16LE in a narrow string, and standard UTF-7
// to UTF-16LE, one encoded run at a time.
std::string EncodeModifiedUTF7(std::string text);
std::string DecodeModifiedUTF7(std::string text);
std::string DecodeUTF7(std::string text);

// Replaces every occurrence of from by to; to must not contain from.
void ReplaceAll(std::string& text, const char* from, const char* to);
