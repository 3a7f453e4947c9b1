/* iconv.dll: GNU libiconv's three entry points over the C library's iconv.
 * The library defines the same names itself, so the C library's functions are
 * found behind it (RTLD_NEXT) when it is loaded. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>
#include <stddef.h>

#define EXPORT __attribute__((visibility("default")))

typedef iconv_t (*OpenProc)(const char*, const char*);
typedef size_t (*ConvertProc)(iconv_t, char**, size_t*, char**, size_t*);
typedef int (*CloseProc)(iconv_t);

static OpenProc s_open;
static ConvertProc s_convert;
static CloseProc s_close;

__attribute__((constructor)) static void FindCLibrary(void) {
    s_open = (OpenProc)dlsym(RTLD_NEXT, "iconv_open");
    s_convert = (ConvertProc)dlsym(RTLD_NEXT, "iconv");
    s_close = (CloseProc)dlsym(RTLD_NEXT, "iconv_close");
}

EXPORT iconv_t iconv_open(const char* toCode, const char* fromCode) {
    if (!s_open) {
        errno = ENOSYS;
        return (iconv_t)-1;
    }
    return s_open(toCode, fromCode);
}

EXPORT size_t iconv(iconv_t cd, char** in, size_t* inLeft, char** out, size_t* outLeft) {
    if (!s_convert) {
        errno = EBADF;
        return (size_t)-1;
    }
    return s_convert(cd, in, inLeft, out, outLeft);
}

EXPORT int iconv_close(iconv_t cd) {
    if (!s_close) {
        errno = EBADF;
        return -1;
    }
    return s_close(cd);
}
