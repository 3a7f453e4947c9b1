/*
 * Deep-copies MAPI property values into memory from the caller's allocators, and compares and
 * looks up such values. CopyRow makes one block for the row and its value array, then
 * CopyPropValues passes each value to CopyValue, which has Duplicate copy whatever the value
 * points to and chain it to that block. Copying and comparing both ask StoredPropType which union
 * member to use, so an instance of a multi-valued column is handled as the single value it holds.
 * No state is kept between calls.
 */
#include "platform/mapi/mapi_props.h"

#include <cstring>

#include "platform/mapi/mapi_codes.h"

namespace platform {
namespace mapi {

namespace {

// Counts WCHAR units without the terminator. The text must not be null; CopyValue and
// PropValuesEqual test for that before calling.
size_t WideLength(const WCHAR* text) {
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Copies size bytes into a new block chained to parent; null stays null.
template <typename T>
SCODE Duplicate(const T* from, size_t size, LPALLOCATEMORE allocMore, LPVOID parent, T** to) {
    *to = nullptr;
    // The size is not looked at for a null source, so a null array with a nonzero count gives a
    // null copy and no allocation.
    if (!from)
        return S_OK;
    // The allocator takes a ULONG. Without this test a size of 0x100000008 would be cut to 8 by
    // the cast while memcpy still wrote the full length.
    if (size > 0xFFFFFFFFu)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    void* block = nullptr;
    SCODE sc = allocMore((ULONG)size, parent, &block);
    if (FAILED(sc))
        return sc;
    // A non-null source of size 0 still gets a block, so empty data stays distinct from null.
    if (size)
        memcpy(block, from, size);
    *to = static_cast<T*>(block);
    return S_OK;
}

SCODE CopyValue(const SPropValue& src, SPropValue& dst, LPALLOCATEMORE allocMore, LPVOID parent) {
    // The plain assignment brings over the tag, the inline values and the counts (cb, cValues). It
    // also brings the source's pointers, which the cases below must replace, or the copy would
    // depend on the source's memory.
    dst = src;
    const _PV& s = src.Value;
    _PV& d = dst.Value;
    switch (StoredPropType(src.ulPropTag)) {
        case PT_STRING8:
            // The length includes the terminator: "abc" takes 4 bytes here, and 4 WCHARs in the
            // PT_UNICODE case.
            return Duplicate(s.lpszA, s.lpszA ? strlen(s.lpszA) + 1 : 0, allocMore, parent,
                             &d.lpszA);
        case PT_UNICODE:
            return Duplicate(s.lpszW, s.lpszW ? (WideLength(s.lpszW) + 1) * sizeof(WCHAR) : 0,
                             allocMore, parent, &d.lpszW);
        case PT_BINARY:
            return Duplicate(s.bin.lpb, s.bin.cb, allocMore, parent, &d.bin.lpb);
        case PT_CLSID:
            return Duplicate(s.lpguid, sizeof(GUID), allocMore, parent, &d.lpguid);
        case PT_MV_I2:
            return Duplicate(s.MVi.lpi, s.MVi.cValues * sizeof(short), allocMore, parent,
                             &d.MVi.lpi);
        case PT_MV_LONG:
            return Duplicate(s.MVl.lpl, s.MVl.cValues * sizeof(LONG), allocMore, parent,
                             &d.MVl.lpl);
        case PT_MV_R4:
            return Duplicate(s.MVflt.lpflt, s.MVflt.cValues * sizeof(float), allocMore, parent,
                             &d.MVflt.lpflt);
        case PT_MV_DOUBLE:
        case PT_MV_APPTIME:
            return Duplicate(s.MVdbl.lpdbl, s.MVdbl.cValues * sizeof(double), allocMore, parent,
                             &d.MVdbl.lpdbl);
        case PT_MV_CURRENCY:
            return Duplicate(s.MVcur.lpcur, s.MVcur.cValues * sizeof(CURRENCY), allocMore, parent,
                             &d.MVcur.lpcur);
        case PT_MV_SYSTIME:
            return Duplicate(s.MVft.lpft, s.MVft.cValues * sizeof(FILETIME), allocMore, parent,
                             &d.MVft.lpft);
        case PT_MV_I8:
            return Duplicate(s.MVli.lpli, s.MVli.cValues * sizeof(LARGE_INTEGER), allocMore, parent,
                             &d.MVli.lpli);
        case PT_MV_CLSID:
            return Duplicate(s.MVguid.lpguid, s.MVguid.cValues * sizeof(GUID), allocMore, parent,
                             &d.MVguid.lpguid);
        case PT_MV_STRING8: {
            // This first step copies only the array of pointers, which still point at the source's
            // strings; the loop then gives each entry its own block, so three strings take four
            // allocations. If one fails, the later entries still hold source pointers, and the
            // copy is fit only for freeing through parent.
            SCODE sc = Duplicate(s.MVszA.lppszA, s.MVszA.cValues * sizeof(LPSTR), allocMore, parent,
                                 &d.MVszA.lppszA);
            for (ULONG i = 0; SUCCEEDED(sc) && d.MVszA.lppszA && i < s.MVszA.cValues; ++i) {
                const char* text = s.MVszA.lppszA[i];
                sc = Duplicate(text, text ? strlen(text) + 1 : 0, allocMore, parent,
                               &d.MVszA.lppszA[i]);
            }
            return sc;
        }
        case PT_MV_UNICODE: {
            SCODE sc = Duplicate(s.MVszW.lppszW, s.MVszW.cValues * sizeof(LPWSTR), allocMore,
                                 parent, &d.MVszW.lppszW);
            for (ULONG i = 0; SUCCEEDED(sc) && d.MVszW.lppszW && i < s.MVszW.cValues; ++i) {
                const WCHAR* text = s.MVszW.lppszW[i];
                sc = Duplicate(text, text ? (WideLength(text) + 1) * sizeof(WCHAR) : 0, allocMore,
                               parent, &d.MVszW.lppszW[i]);
            }
            return sc;
        }
        case PT_MV_BINARY: {
            // Copying the SBinary array already brings each cb, so the loop has only the lpb
            // pointers to replace.
            SCODE sc = Duplicate(s.MVbin.lpbin, s.MVbin.cValues * sizeof(SBinary), allocMore,
                                 parent, &d.MVbin.lpbin);
            for (ULONG i = 0; SUCCEEDED(sc) && d.MVbin.lpbin && i < s.MVbin.cValues; ++i) {
                const SBinary& bin = s.MVbin.lpbin[i];
                sc = Duplicate(bin.lpb, bin.cb, allocMore, parent, &d.MVbin.lpbin[i].lpb);
            }
            return sc;
        }
        default:
            return S_OK;  // the value lives in the union itself
    }
}

bool SameBytes(const void* a, const void* b, size_t size) {
    // Null equals only null, and memcmp is not called with a null pointer.
    if (!a || !b)
        return a == b;
    return memcmp(a, b, size) == 0;
}

}  // namespace

ULONG StoredPropType(ULONG propTag) {
    ULONG type = PROP_TYPE(propTag);
    // Both flags must be set for the type to be reduced: 0x301F becomes 0x001F (PT_UNICODE), while
    // 0x101F, a whole multi-valued string property, stays as it is.
    if ((type & (MV_FLAG | MV_INSTANCE)) == (MV_FLAG | MV_INSTANCE))
        type &= ~(MV_FLAG | MV_INSTANCE);
    return type;
}

SCODE CopyPropValues(ULONG count, const SPropValue* src, SPropValue* dst, LPALLOCATEMORE allocMore,
                     LPVOID parent) {
    // With a count of 0 the pointers may be null, so an empty row copies without error.
    if (count && (!src || !dst || !allocMore))
        return MAPI_E_INVALID_PARAMETER;
    for (ULONG i = 0; i < count; ++i) {
        SCODE sc = CopyValue(src[i], dst[i], allocMore, parent);
        if (FAILED(sc))
            return sc;
    }
    return S_OK;
}

SCODE CopyRow(ULONG count, const SPropValue* props, LPALLOCATEBUFFER allocBuffer,
              LPALLOCATEMORE allocMore, LPFREEBUFFER freeBuffer, LPSRow* row) {
    if (!row || !allocBuffer || !allocMore || !freeBuffer || (count && !props))
        return MAPI_E_INVALID_PARAMETER;
    *row = nullptr;
    // The count is widened before the multiplication so that a 64-bit build sees the true size and
    // can refuse it, instead of a product wrapped to 32 bits.
    size_t size = sizeof(SRow) + (size_t)count * sizeof(SPropValue);
    if (size > 0xFFFFFFFFu)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    void* block = nullptr;
    SCODE sc = allocBuffer((ULONG)size, &block);
    if (FAILED(sc))
        return sc;
    LPSRow out = static_cast<LPSRow>(block);
    out->ulAdrEntryPad = 0;
    out->cValues = count;
    // The values start right behind the SRow in the same block. With a count of 0 this points at
    // the end of the block and must not be read.
    out->lpProps = reinterpret_cast<LPSPropValue>(out + 1);
    sc = CopyPropValues(count, props, out->lpProps, allocMore, block);
    if (FAILED(sc)) {
        // Copies made before the failure are chained to block, so this one free releases them too,
        // and *row is still null for the caller.
        freeBuffer(block);
        return sc;
    }
    *row = out;
    return S_OK;
}

bool PropValuesEqual(const SPropValue& a, const SPropValue& b) {
    // The whole tag is compared, type included, so the same property as PT_STRING8 and as
    // PT_UNICODE is not equal even with the same text.
    if (a.ulPropTag != b.ulPropTag)
        return false;
    const _PV& x = a.Value;
    const _PV& y = b.Value;
    switch (StoredPropType(a.ulPropTag)) {
        case PT_I2:
            return x.i == y.i;
        case PT_BOOLEAN:
            return x.b == y.b;
        case PT_LONG:
        case PT_ERROR:
            return x.l == y.l;
        case PT_R4:
            return x.flt == y.flt;
        case PT_DOUBLE:
        case PT_APPTIME:
            return x.dbl == y.dbl;
        case PT_CURRENCY:
        case PT_I8:
            // Currency is read through li as well, since both members are 64-bit integers at the
            // same place in the union.
            return x.li.QuadPart == y.li.QuadPart;
        case PT_SYSTIME:
            return x.ft.dwLowDateTime == y.ft.dwLowDateTime &&
                   x.ft.dwHighDateTime == y.ft.dwHighDateTime;
        case PT_STRING8:
            return (x.lpszA && y.lpszA) ? strcmp(x.lpszA, y.lpszA) == 0 : x.lpszA == y.lpszA;
        case PT_UNICODE:
            if (!x.lpszW || !y.lpszW)
                return x.lpszW == y.lpszW;
            // Equal lengths are required first, so the byte comparison cannot run past the end of
            // the shorter string.
            return WideLength(x.lpszW) == WideLength(y.lpszW) &&
                   SameBytes(x.lpszW, y.lpszW, WideLength(x.lpszW) * sizeof(WCHAR));
        case PT_BINARY:
            return x.bin.cb == y.bin.cb && SameBytes(x.bin.lpb, y.bin.lpb, x.bin.cb);
        case PT_CLSID:
            return SameBytes(x.lpguid, y.lpguid, sizeof(GUID));
        default:
            return false;  // multi-valued and object values are never index keys
    }
}

// The tag must match exactly, type included: an entry that carries PT_ERROR for the property is
// not found under its normal tag. A null props gives null, and the result points into the caller's
// array.
const SPropValue* FindProp(ULONG count, const SPropValue* props, ULONG propTag) {
    for (ULONG i = 0; props && i < count; ++i)
        if (props[i].ulPropTag == propTag)
            return &props[i];
    return nullptr;
}

}  // namespace mapi
}  // namespace platform
