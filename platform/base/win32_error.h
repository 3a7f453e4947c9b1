// System message texts for Win32 error codes, and the local heap that
// FORMAT_MESSAGE_ALLOCATE_BUFFER hands them out from.
#pragma once

#include <cstdarg>

#include "platform/base/win32_base.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((WORD)((((WORD)(s)) << 10) | (WORD)(p)))

#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317L
#endif

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
typedef void* HLOCAL;
HLOCAL LocalAlloc(UINT flags, size_t bytes);
// Null on success, as on Windows.
HLOCAL LocalFree(HLOCAL memory);

// Only FORMAT_MESSAGE_FROM_SYSTEM is served: the English texts of the common
// error codes, ending in "\r\n" as Windows writes them. Returns the number of
// characters written (without the terminator); 0 with ERROR_MR_MID_NOT_FOUND
// for a code without a text, ERROR_INSUFFICIENT_BUFFER when size is too small,
// ERROR_INVALID_PARAMETER for inserts without FORMAT_MESSAGE_IGNORE_INSERTS.
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is a char** that receives a
// LocalAlloc block (free it with LocalFree).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list* arguments);
