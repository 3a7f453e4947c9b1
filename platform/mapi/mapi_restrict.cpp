/*
 * Tests one row of property values against a MAPI restriction tree, and orders two values.
 * CheckRestriction must accept a tree before RowMatches walks it, because RowMatches follows child
 * and value pointers without testing them. A content or property test finds its value with Lookup,
 * splits it with Singles and tries each part, through ContentMatches for text and bytes or through
 * CompareValues and Relation for order. INT32_MIN is the shared mark for values that cannot be
 * compared: Relation turns it into no match, CompareProps into a tie.
 */
#include <cstdint>
#include <cstring>

#include "platform/mapi/mapi_codes.h"
#include "platform/mapi/mapi_table.h"
#include "platform/mapi/mapi_util.h"

namespace platform {
namespace mapi {

namespace {

// Clears MV_INSTANCE from the wanted tag, so a table column's instance tag is looked up by its
// multi-valued type. Entries of type PT_ERROR are passed over, so a property that only reports an
// error counts as missing, for RES_EXIST too. The result points into props.
const SPropValue* Lookup(ULONG tag, ULONG count, const SPropValue* props) {
    tag &= ~MV_INSTANCE;
    for (ULONG i = 0; props && i < count; ++i) {
        if (PROP_TYPE(props[i].ulPropTag) == PT_ERROR)
            continue;
        if (TagAnswers(props[i].ulPropTag, tag))
            return &props[i];
    }
    return nullptr;
}

bool IsString(ULONG type) {
    return type == PT_STRING8 || type == PT_UNICODE;
}

// Brings both string types to wide text, so a PT_STRING8 value can be compared with a PT_UNICODE
// one. A null wide string reads as empty.
WString TextOf(const SPropValue& v) {
    if (PROP_TYPE(v.ulPropTag) == PT_UNICODE)
        return v.Value.lpszW ? WString(v.Value.lpszW) : WString();
    return WideFromAnsi(v.Value.lpszA);
}

// ASCII folding only, so no locale changes what matches.
WCHAR Fold(WCHAR c) {
    // For example u'Q' becomes u'q', while an accented capital stays as it is and matches only
    // itself.
    return (c >= u'A' && c <= u'Z') ? (WCHAR)(c - u'A' + u'a') : c;
}

// Both strings are taken by value because the folding below changes them in place.
bool TextMatches(WString hay, WString needle, ULONG fuzzy) {
    if (fuzzy & FL_IGNORECASE) {
        for (WCHAR& c : hay)
            c = Fold(c);
        for (WCHAR& c : needle)
            c = Fold(c);
    }
    // The low 16 bits hold the kind of match. Flags such as FL_IGNORECASE sit above them and must
    // be masked off, or no case label would fit.
    switch (fuzzy & 0xFFFF) {
        case FL_SUBSTRING:
            return hay.find(needle) != WString::npos;
        case FL_PREFIX:
            // compare() clips the range to the text's length, so a text shorter than the prefix is
            // simply unequal: "ab" against "abc" gives false. An empty prefix matches any text.
            return hay.compare(0, needle.size(), needle) == 0;
        default:
            return hay == needle;
    }
}

bool BytesMatch(const SBinary& hay, const SBinary& needle, ULONG fuzzy) {
    // The strings serve as byte containers built with explicit lengths, so zero bytes inside the
    // data take part in the match. Case flags have no effect here.
    std::string h(reinterpret_cast<const char*>(hay.lpb), hay.cb);
    std::string n(reinterpret_cast<const char*>(needle.lpb), needle.cb);
    switch (fuzzy & 0xFFFF) {
        case FL_SUBSTRING:
            return h.find(n) != std::string::npos;
        case FL_PREFIX:
            return h.compare(0, n.size(), n) == 0;
        default:
            return h == n;
    }
}

// One value (not multi-valued) of the row against the restriction's value.
bool ContentMatches(const SPropValue& value, const SPropValue& wanted, ULONG fuzzy) {
    ULONG type = PROP_TYPE(value.ulPropTag);
    if (IsString(type) && IsString(PROP_TYPE(wanted.ulPropTag)))
        return TextMatches(TextOf(value), TextOf(wanted), fuzzy);
    if (type == PT_BINARY && PROP_TYPE(wanted.ulPropTag) == PT_BINARY)
        return BytesMatch(value.Value.bin, wanted.Value.bin, fuzzy);
    return false;
}

// The single values of a (possibly multi-valued) value.
std::vector<SPropValue> Singles(const SPropValue& v) {
    ULONG type = PROP_TYPE(v.ulPropTag);
    // A plain value is its own only part, which lets RowMatches use one loop for both kinds.
    if (!(type & MV_FLAG))
        return {v};
    std::vector<SPropValue> out;
    ULONG id = PROP_ID(v.ulPropTag);
    // The parts borrow the strings and binaries of v, so the result must not outlive the row.
    SPropValue one{};
    switch (type & ~MV_FLAG) {
        case PT_STRING8:
            for (ULONG i = 0; i < v.Value.MVszA.cValues; ++i) {
                one.ulPropTag = PROP_TAG(PT_STRING8, id);
                one.Value.lpszA = v.Value.MVszA.lppszA[i];
                out.push_back(one);
            }
            break;
        case PT_UNICODE:
            for (ULONG i = 0; i < v.Value.MVszW.cValues; ++i) {
                one.ulPropTag = PROP_TAG(PT_UNICODE, id);
                one.Value.lpszW = v.Value.MVszW.lppszW[i];
                out.push_back(one);
            }
            break;
        case PT_BINARY:
            for (ULONG i = 0; i < v.Value.MVbin.cValues; ++i) {
                one.ulPropTag = PROP_TAG(PT_BINARY, id);
                one.Value.bin = v.Value.MVbin.lpbin[i];
                out.push_back(one);
            }
            break;
        case PT_LONG:
            for (ULONG i = 0; i < v.Value.MVl.cValues; ++i) {
                one.ulPropTag = PROP_TAG(PT_LONG, id);
                one.Value.l = v.Value.MVl.lpl[i];
                out.push_back(one);
            }
            break;
        default:
            break;
    }
    return out;
}

// A restriction's value is one value, whatever multi-valued tag it carries.
SPropValue Single(const SPropValue& v) {
    SPropValue out = v;
    // Only the type bits of the tag change, for example 0x101F to 0x001F; the union is then read
    // as the plain type. Without this, CompareValues would find the types different and refuse the
    // comparison.
    out.ulPropTag =
        CHANGE_PROP_TYPE(v.ulPropTag, PROP_TYPE(v.ulPropTag) & ~(MV_FLAG | MV_INSTANCE));
    return out;
}

// Works by operator< alone, so it serves numbers and strings alike, and no subtraction can
// overflow.
template <typename T>
int Cmp(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Comparable values: the same type, or two strings. INT_MIN when not.
int CompareValues(const SPropValue& a, const SPropValue& b) {
    ULONG ta = PROP_TYPE(a.ulPropTag), tb = PROP_TYPE(b.ulPropTag);
    // Strings are compared without folding, unlike in TextMatches, so "Zoe" comes before "anna".
    if (IsString(ta) && IsString(tb))
        return Cmp(TextOf(a), TextOf(b));
    if (ta != tb)
        return INT32_MIN;
    switch (ta) {
        case PT_I2:
            return Cmp(a.Value.i, b.Value.i);
        case PT_LONG:
            return Cmp(a.Value.l, b.Value.l);
        case PT_BOOLEAN:
            // Reduced to true or false first, so that 1 and another nonzero value count as equal.
            return Cmp(a.Value.b != 0, b.Value.b != 0);
        case PT_R4:
            return Cmp(a.Value.flt, b.Value.flt);
        case PT_DOUBLE:
        case PT_APPTIME:
            return Cmp(a.Value.dbl, b.Value.dbl);
        case PT_CURRENCY:
        case PT_I8:
            return Cmp(a.Value.li.QuadPart, b.Value.li.QuadPart);
        case PT_SYSTIME: {
            // The halves are joined so that the high one decides: high 1, low 0 gives 0x100000000,
            // which is above high 0, low 0xFFFFFFFF.
            ULONGLONG x = ((ULONGLONG)a.Value.ft.dwHighDateTime << 32) | a.Value.ft.dwLowDateTime;
            ULONGLONG y = ((ULONGLONG)b.Value.ft.dwHighDateTime << 32) | b.Value.ft.dwLowDateTime;
            return Cmp(x, y);
        }
        case PT_BINARY: {
            // The common length is compared first and the size settles a tie, so {1, 2} comes
            // before {1, 2, 0}. With nothing in common memcmp is skipped, as an empty binary may
            // have a null pointer.
            ULONG n = a.Value.bin.cb < b.Value.bin.cb ? a.Value.bin.cb : b.Value.bin.cb;
            int c = n ? memcmp(a.Value.bin.lpb, b.Value.bin.lpb, n) : 0;
            return c ? (c < 0 ? -1 : 1) : Cmp(a.Value.bin.cb, b.Value.bin.cb);
        }
        case PT_CLSID:
            if (!a.Value.lpguid || !b.Value.lpguid)
                return INT32_MIN;
            {
                int c = memcmp(a.Value.lpguid, b.Value.lpguid, sizeof(GUID));
                return c < 0 ? -1 : (c > 0 ? 1 : 0);
            }
        default:
            return INT32_MIN;
    }
}

bool Relation(int c, ULONG relop) {
    // Must come before the switch: INT32_MIN is negative and would otherwise satisfy RELOP_LT,
    // RELOP_LE and RELOP_NE.
    if (c == INT32_MIN)
        return false;
    switch (relop) {
        case RELOP_LT:
            return c < 0;
        case RELOP_LE:
            return c <= 0;
        case RELOP_GT:
            return c > 0;
        case RELOP_GE:
            return c >= 0;
        case RELOP_EQ:
            return c == 0;
        case RELOP_NE:
            return c != 0;
        default:
            return false;
    }
}

size_t SizeOf(const SPropValue& v) {
    switch (PROP_TYPE(v.ulPropTag)) {
        case PT_STRING8:
            // The terminator counts towards the size, so "abc" measures 4 bytes here and 8 as
            // PT_UNICODE.
            return v.Value.lpszA ? strlen(v.Value.lpszA) + 1 : 0;
        case PT_UNICODE: {
            size_t n = 0;
            while (v.Value.lpszW && v.Value.lpszW[n])
                ++n;
            return (n + 1) * sizeof(WCHAR);
        }
        case PT_BINARY:
            return v.Value.bin.cb;
        case PT_I2:
            return 2;
        case PT_BOOLEAN:
            return 2;
        case PT_LONG:
        case PT_R4:
        case PT_ERROR:
            return 4;
        default:
            return 8;
    }
}

}  // namespace

// Walks the tree recursively and returns the first error found. MAPI_E_INVALID_PARAMETER marks a
// malformed node, MAPI_E_TOO_COMPLEX a known kind that RowMatches does not evaluate.
HRESULT CheckRestriction(const SRestriction* r) {
    if (!r)
        return MAPI_E_INVALID_PARAMETER;
    switch (r->rt) {
        case RES_AND:
        case RES_OR:
            // RES_OR is read through resAnd too, as both structures hold a count and an array in
            // the same layout. A null array is accepted when the count is 0.
            if (r->res.resAnd.cRes && !r->res.resAnd.lpRes)
                return MAPI_E_INVALID_PARAMETER;
            for (ULONG i = 0; i < r->res.resAnd.cRes; ++i)
                if (HRESULT hr = CheckRestriction(&r->res.resAnd.lpRes[i]))
                    return hr;
            return S_OK;
        case RES_NOT:
            // A missing child is caught by the null test at the top of the recursive call, which
            // RowMatches relies on when it dereferences lpRes.
            return CheckRestriction(r->res.resNot.lpRes);
        case RES_CONTENT:
            return r->res.resContent.lpProp ? S_OK : MAPI_E_INVALID_PARAMETER;
        case RES_PROPERTY:
            if (!r->res.resProperty.lpProp)
                return MAPI_E_INVALID_PARAMETER;
            // Relation has no case for RELOP_RE and would answer false, so the caller is told here
            // instead of getting no rows.
            return r->res.resProperty.relop == RELOP_RE ? MAPI_E_TOO_COMPLEX : S_OK;
        case RES_COMPAREPROPS:
            return r->res.resCompareProps.relop == RELOP_RE ? MAPI_E_TOO_COMPLEX : S_OK;
        case RES_BITMASK:
        case RES_SIZE:
        case RES_EXIST:
            return S_OK;
        case RES_COMMENT:
            return r->res.resComment.lpRes ? CheckRestriction(r->res.resComment.lpRes) : S_OK;
        case RES_SUBRESTRICTION:
            // RowMatches would answer false for this kind, and a RES_NOT around it would turn that
            // into a match for each row, so it is refused up front.
            return MAPI_E_TOO_COMPLEX;
        default:
            return MAPI_E_INVALID_PARAMETER;
    }
}

bool RowMatches(const SRestriction& r, ULONG count, const SPropValue* props) {
    switch (r.rt) {
        case RES_AND:
            // Stops at the first child that fails. With no children RES_AND is true and RES_OR
            // below is false.
            for (ULONG i = 0; i < r.res.resAnd.cRes; ++i)
                if (!RowMatches(r.res.resAnd.lpRes[i], count, props))
                    return false;
            return true;
        case RES_OR:
            for (ULONG i = 0; i < r.res.resOr.cRes; ++i)
                if (RowMatches(r.res.resOr.lpRes[i], count, props))
                    return true;
            return false;
        case RES_NOT:
            // A test on a missing property is false, so its negation matches rows that lack the
            // property.
            return !RowMatches(*r.res.resNot.lpRes, count, props);
        case RES_CONTENT: {
            const SContentRestriction& c = r.res.resContent;
            const SPropValue* v = Lookup(c.ulPropTag, count, props);
            if (!v)
                return false;
            SPropValue wanted = Single(*c.lpProp);
            // One matching part is enough for a multi-valued property to match.
            for (const SPropValue& one : Singles(*v))
                if (ContentMatches(one, wanted, c.ulFuzzyLevel))
                    return true;
            return false;
        }
        case RES_PROPERTY: {
            const SPropertyRestriction& p = r.res.resProperty;
            const SPropValue* v = Lookup(p.ulPropTag, count, props);
            if (!v)
                return false;
            SPropValue wanted = Single(*p.lpProp);
            // This holds for RELOP_NE as well: the values {1, 2} against 1 match, because 2
            // differs.
            for (const SPropValue& one : Singles(*v))
                if (Relation(CompareValues(one, wanted), p.relop))
                    return true;
            return false;
        }
        case RES_COMPAREPROPS: {
            const SComparePropsRestriction& p = r.res.resCompareProps;
            const SPropValue* a = Lookup(p.ulPropTag1, count, props);
            const SPropValue* b = Lookup(p.ulPropTag2, count, props);
            // Both properties must be present, even for RELOP_NE. The values are compared whole
            // and not split by Singles.
            return a && b && Relation(CompareValues(*a, *b), p.relop);
        }
        case RES_BITMASK: {
            const SBitMaskRestriction& m = r.res.resBitMask;
            const SPropValue* v = Lookup(m.ulPropTag, count, props);
            // A missing or non-PT_LONG value fails under either relBMR, so BMR_EQZ does not treat
            // an absent property as zero.
            if (!v || PROP_TYPE(v->ulPropTag) != PT_LONG)
                return false;
            // For example the value 6 with mask 4 leaves 4, so zero is false and BMR_EQZ does not
            // match.
            bool zero = ((ULONG)v->Value.l & m.ulMask) == 0;
            return m.relBMR == BMR_EQZ ? zero : !zero;
        }
        case RES_SIZE: {
            const SSizeRestriction& s = r.res.resSize;
            const SPropValue* v = Lookup(s.ulPropTag, count, props);
            if (!v)
                return false;
            size_t n = SizeOf(*v);
            return Relation(n < s.cb ? -1 : (n > s.cb ? 1 : 0), s.relop);
        }
        case RES_EXIST:
            return Lookup(r.res.resExist.ulPropTag, count, props) != nullptr;
        case RES_COMMENT:
            // A comment node without a child restricts nothing and matches each row, in line with
            // CheckRestriction, which accepts it.
            return !r.res.resComment.lpRes || RowMatches(*r.res.resComment.lpRes, count, props);
        default:
            return false;
    }
}

int CompareProps(const SPropValue* a, const SPropValue* b) {
    bool ha = a && PROP_TYPE(a->ulPropTag) != PT_ERROR;
    bool hb = b && PROP_TYPE(b->ulPropTag) != PT_ERROR;
    // A null or PT_ERROR value comes before a present one, and two such values tie.
    if (!ha || !hb)
        return ha == hb ? 0 : (ha ? 1 : -1);
    int c = CompareValues(*a, *b);
    // Values that cannot be compared must tie. Passing INT32_MIN on would say "less" for both (a,
    // b) and (b, a), an order no sort can work with.
    return c == INT32_MIN ? 0 : c;
}

}  // namespace mapi
}  // namespace platform
