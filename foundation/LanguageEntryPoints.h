// Entry points of the run-time loaded iconv library (iconv.dll of the
// installation). Null until the translation code loads it and again after it
// unloads it; kept in a namespace so they never meet the C library's iconv.
#pragma once

#include <cstddef>

namespace language {

// GNU libiconv's signatures; the descriptor is opaque, (void*)-1 on failure.
typedef void* (*IconvOpenProc)(const char* toCode, const char* fromCode);
typedef size_t (*IconvProc)(void* cd, char** in, size_t* inLeft, char** out, size_t* outLeft);
typedef int (*IconvCloseProc)(void* cd);

extern IconvOpenProc iconv_open;
extern IconvProc iconv;
extern IconvCloseProc iconv_close;

}  // namespace language
