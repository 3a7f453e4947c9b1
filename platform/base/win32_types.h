// Windows data types with their Windows sizes, for code written against Win32.
// Wide text is UTF-16 (char16_t); Linux wchar_t is 32-bit and is never used for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Built on fixed-width types because long is 64 bits on 64-bit Linux; with it, structures would
// change size and 32-bit wraparound would be lost.
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int32_t INT;
// A 32-bit integer, not a C++ bool: every nonzero value counts as true, so test against FALSE
// rather than for equality with TRUE.
typedef int32_t BOOL;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t BYTE;
// Signed on purpose: failure codes have the top bit set and so are negative, which is what
// SUCCEEDED and FAILED test.
typedef int32_t HRESULT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef char CHAR;
// Literals for this type need the u prefix; the L prefix makes 32-bit wchar_t text on Linux.
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
// Wide enough for a pointer on 32-bit and 64-bit builds alike; a DWORD would cut a 64-bit pointer
// in half.
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uint32_t COLORREF;
typedef uint16_t LANGID;
typedef uint32_t LCID;

// The wide string class of the system's code: UTF-16 code units.
typedef std::u16string WString;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260

#define S_OK ((HRESULT)0)
// A success code that is not zero: SUCCEEDED accepts it, but a comparison with S_OK does not.
#define S_FALSE ((HRESULT)1)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_FAIL ((HRESULT)0x80004005)
#define E_POINTER ((HRESULT)0x80004003)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_ACCESSDENIED ((HRESULT)0x80070005)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// Zero and values already negative pass through unchanged, so applying it twice does no harm.
// Otherwise 5 becomes 5 | 0x70000 | 0x80000000 = 0x80070005, the same value as E_ACCESSDENIED. The
// argument is evaluated more than once, so it must have no side effects.
#define HRESULT_FROM_WIN32(x) \
    ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (7 << 16) | 0x80000000)))

#define LOWORD(l) ((WORD)(((uintptr_t)(l)) & 0xffff))
// Takes bits 16 to 31 even of a 64-bit value: 0x12345678 gives 0x1234 here and 0x5678 from LOWORD.
#define HIWORD(l) ((WORD)((((uintptr_t)(l)) >> 16) & 0xffff))
// The low word comes first: MAKELONG(0x5678, 0x1234) is 0x12345678. The high word is widened to
// DWORD before the shift, so that 0x8000 and above do not overflow a signed int.
#define MAKELONG(a, b)                                                                         \
    ((LONG)(((WORD)(((uintptr_t)(a)) & 0xffff)) | ((DWORD)((WORD)(((uintptr_t)(b)) & 0xffff))) \
                                                      << 16))

// Win32 error codes the stand-ins report.
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_KEY_DELETED 1018L

// GUID with the Windows layout.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
// Data4 is compared over exactly 8 bytes, so a zero byte inside it does not end the comparison
// early.
inline bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::char_traits<char>::compare(reinterpret_cast<const char*>(a.Data4),
                                           reinterpret_cast<const char*>(b.Data4), 8) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}
#define IsEqualGUID(a, b) ((a) == (b))
#define IsEqualIID(a, b) ((a) == (b))

// Opaque handles.
struct HINSTANCE__;
// HMODULE and HINSTANCE are one type and mix freely, while the compiler refuses an HWND in their
// place.
typedef HINSTANCE__* HMODULE;
typedef HINSTANCE__* HINSTANCE;
typedef void* HANDLE;
struct HWND__;
typedef HWND__* HWND;
// All bits set, hence different from null: a null check alone does not catch it.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define WINAPI
#define CALLBACK
#define STDMETHODCALLTYPE

// Security attributes are accepted and ignored: the stand-ins keep no ACLs.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// 64-bit integers in the two-halves layout that MAPI values and streams use.
union LARGE_INTEGER {
    // Both views share the same 64 bits, low half first, which matches QuadPart on little-endian
    // machines only. A QuadPart of -1 reads as LowPart 0xFFFFFFFF and HighPart -1.
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
typedef ULARGE_INTEGER* PULARGE_INTEGER;

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
