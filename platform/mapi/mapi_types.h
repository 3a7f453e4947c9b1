// Extended MAPI core types: property types and tags, property values, rows and
// named-property names, laid out for this platform (pointers are 64-bit, so
// the value union is 16 bytes wide; code never relies on its size).
#pragma once

#include "platform/base/win32_time.h"
#include "platform/base/win32_types.h"

typedef LONG SCODE;
typedef GUID* LPGUID;
typedef const IID* LPCIID;
typedef ULONG* LPULONG;

// Property types, with their published values.
#define PT_UNSPECIFIED ((ULONG)0x0000)
#define PT_NULL ((ULONG)0x0001)
#define PT_I2 ((ULONG)0x0002)
#define PT_LONG ((ULONG)0x0003)
#define PT_R4 ((ULONG)0x0004)
#define PT_DOUBLE ((ULONG)0x0005)
#define PT_CURRENCY ((ULONG)0x0006)
#define PT_APPTIME ((ULONG)0x0007)
#define PT_ERROR ((ULONG)0x000A)
#define PT_BOOLEAN ((ULONG)0x000B)
#define PT_OBJECT ((ULONG)0x000D)
#define PT_I8 ((ULONG)0x0014)
#define PT_STRING8 ((ULONG)0x001E)
#define PT_UNICODE ((ULONG)0x001F)
#define PT_SYSTIME ((ULONG)0x0040)
#define PT_CLSID ((ULONG)0x0048)
#define PT_BINARY ((ULONG)0x0102)
#define PT_SHORT PT_I2
#define PT_I4 PT_LONG
#define PT_FLOAT PT_R4
#define PT_R8 PT_DOUBLE
#define PT_LONGLONG PT_I8
// The system's data strings are narrow, so the "T" string type is the 8-bit one.
#define PT_TSTRING PT_STRING8

// Combined with a base type by OR: PT_MV_LONG is 0x1003. Clearing the flag gives the element type
// back, which TagAnswers relies on.
#define MV_FLAG ((ULONG)0x1000)
#define MV_INSTANCE ((ULONG)0x2000)
#define PT_MV_I2 (MV_FLAG | PT_I2)
#define PT_MV_LONG (MV_FLAG | PT_LONG)
#define PT_MV_R4 (MV_FLAG | PT_R4)
#define PT_MV_DOUBLE (MV_FLAG | PT_DOUBLE)
#define PT_MV_CURRENCY (MV_FLAG | PT_CURRENCY)
#define PT_MV_APPTIME (MV_FLAG | PT_APPTIME)
#define PT_MV_SYSTIME (MV_FLAG | PT_SYSTIME)
#define PT_MV_STRING8 (MV_FLAG | PT_STRING8)
#define PT_MV_BINARY (MV_FLAG | PT_BINARY)
#define PT_MV_UNICODE (MV_FLAG | PT_UNICODE)
#define PT_MV_CLSID (MV_FLAG | PT_CLSID)
#define PT_MV_I8 (MV_FLAG | PT_I8)
#define PT_MV_TSTRING (MV_FLAG | PT_TSTRING)

#define PROP_TYPE_MASK ((ULONG)0x0000FFFF)
#define PROP_TYPE(ulPropTag) (((ULONG)(ulPropTag)) & PROP_TYPE_MASK)
#define PROP_ID(ulPropTag) (((ULONG)(ulPropTag)) >> 16)
// The id sits in the high 16 bits and the type in the low 16: id 0x3001 with PT_LONG gives
// 0x30010003. Neither argument is masked, so a type wider than 16 bits would spill into the id.
#define PROP_TAG(ulPropType, ulPropID) ((((ULONG)(ulPropID)) << 16) | ((ULONG)(ulPropType)))
// Keeps the id and swaps the type: 0x3001001E changed to PT_UNICODE becomes 0x3001001F.
#define CHANGE_PROP_TYPE(ulPropTag, ulPropType) \
    (((ULONG)0xFFFF0000 & ((ULONG)(ulPropTag))) | ((ULONG)(ulPropType)))
#define PROP_ID_NULL 0
#define PROP_ID_INVALID 0xFFFF
#define PR_NULL PROP_TAG(PT_NULL, PROP_ID_NULL)

// Currency: a 64-bit integer scaled by 10000, seen as two halves.
union CURRENCY {
    // Lo comes first to match a little-endian int64. The amount 1.5 is stored as 15000, so Lo is
    // 15000 and Hi is 0.
    struct {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
};
typedef CURRENCY CY;

// The length is cb alone; the bytes may contain zeros and need no terminator.
struct SBinary {
    ULONG cb;
    LPBYTE lpb;
};
typedef SBinary* LPSBinary;

// Multi-valued arrays: a count and a pointer to the values.
#define QB_MAPI_MV_ARRAY(Name, Type, Member) \
    struct Name {                            \
        ULONG cValues;                       \
        Type* Member;                        \
    }
QB_MAPI_MV_ARRAY(SShortArray, short, lpi);
QB_MAPI_MV_ARRAY(SLongArray, LONG, lpl);
QB_MAPI_MV_ARRAY(SRealArray, float, lpflt);
QB_MAPI_MV_ARRAY(SDoubleArray, double, lpdbl);
QB_MAPI_MV_ARRAY(SCurrencyArray, CURRENCY, lpcur);
QB_MAPI_MV_ARRAY(SAppTimeArray, double, lpat);
QB_MAPI_MV_ARRAY(SDateTimeArray, FILETIME, lpft);
QB_MAPI_MV_ARRAY(SBinaryArray, SBinary, lpbin);
QB_MAPI_MV_ARRAY(SLPSTRArray, LPSTR, lppszA);
QB_MAPI_MV_ARRAY(SWStringArray, LPWSTR, lppszW);
QB_MAPI_MV_ARRAY(SGuidArray, GUID, lpguid);
QB_MAPI_MV_ARRAY(SLargeIntegerArray, LARGE_INTEGER, lpli);
#undef QB_MAPI_MV_ARRAY

// Nothing in the union says which member is set: the type in the owning SPropValue's tag decides,
// so check PROP_TYPE before reading. Reading another member gives meaningless data or a wild
// pointer.
union _PV {
    short i;
    LONG l;
    ULONG ul;
    float flt;
    double dbl;
    // PT_BOOLEAN is 16 bits wide. Reading it through l or ul would take in bytes that setting b
    // does not write.
    unsigned short b;
    CURRENCY cur;
    double at;
    FILETIME ft;
    LPSTR lpszA;
    SBinary bin;
    LPWSTR lpszW;
    LPGUID lpguid;
    LARGE_INTEGER li;
    SShortArray MVi;
    SLongArray MVl;
    SRealArray MVflt;
    SDoubleArray MVdbl;
    SCurrencyArray MVcur;
    SAppTimeArray MVat;
    SDateTimeArray MVft;
    SBinaryArray MVbin;
    SLPSTRArray MVszA;
    SWStringArray MVszW;
    SGuidArray MVguid;
    SLargeIntegerArray MVli;
    // Set when the type is PT_ERROR: the reason why the property has no value, as HrGetOneProp
    // reads it.
    SCODE err;
    LONG x;
};

struct SPropValue {
    ULONG ulPropTag;
    ULONG dwAlignPad;
    union _PV Value;
};
typedef SPropValue* LPSPropValue;

struct SPropTagArray {
    ULONG cValues;
    // Declared with one element but used with cValues of them, so sizeof is no guide to the real
    // size. CbNewSPropTagArray gives it: three tags take 4 + 3 * 4 = 16 bytes.
    ULONG aulPropTag[1];
};
typedef SPropTagArray* LPSPropTagArray;
#define CbNewSPropTagArray(_ctag) \
    (offsetof(SPropTagArray, aulPropTag) + (size_t)(_ctag) * sizeof(ULONG))
#define CbSPropTagArray(_lparray) CbNewSPropTagArray((_lparray)->cValues)
// Declares a fixed-size array with the same layout as SPropTagArray, so that it can live on the
// stack and be passed by a cast, as HrGetOneProp does.
#define SizedSPropTagArray(_ctag, _name) \
    struct _SPropTagArray_##_name {      \
        ULONG cValues;                   \
        ULONG aulPropTag[_ctag];         \
    } _name

struct SRow {
    ULONG ulAdrEntryPad;
    ULONG cValues;
    // In a row set each row's values are a block of their own, apart from the set; FreeProws
    // releases both.
    LPSPropValue lpProps;
};
typedef SRow* LPSRow;

struct SRowSet {
    ULONG cRows;
    SRow aRow[1];
};
typedef SRowSet* LPSRowSet;
// With 64-bit pointers aRow starts at offset 8 and a row takes 16 bytes, so three rows need 8 + 3
// * 16 = 56 bytes.
#define CbNewSRowSet(_crow) (offsetof(SRowSet, aRow) + (size_t)(_crow) * sizeof(SRow))

// Named properties: a property set and either a number or a wide name.
#define MNID_ID 0
#define MNID_STRING 1
// ulKind selects the member of Kind: MNID_ID for lID, MNID_STRING for lpwstrName.
struct MAPINAMEID {
    LPGUID lpguid;
    ULONG ulKind;
    union {
        LONG lID;
        LPWSTR lpwstrName;
    } Kind;
};
typedef MAPINAMEID* LPMAPINAMEID;
