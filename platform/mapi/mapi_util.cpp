/*
 * Helper functions over MAPI tables, property objects and string values. HrQueryAllRows drains a
 * table into one row set, which FreeProws releases; HrGetOneProp and HrSetOneProp turn
 * per-property errors into a plain result. The platform::mapi part lets 8-bit and wide strings
 * stand in for each other: TagAnswers decides whether a stored tag can serve a wanted one, and
 * ConvertStringProp then builds the converted value, chaining its memory to a parent block so that
 * one free releases everything.
 */
#include "platform/mapi/mapi_util.h"

#include <cstring>
#include <vector>

#include "platform/codepage/win32_codepage.h"
#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/mapi_codes.h"
#include "platform/mapi/mapi_props.h"
#include "platform/mapi/mapi_testing.h"

namespace {

const LONG kChunk = 256;

}  // namespace

// Sets up the table, rewinds it and reads it to the end in chunks. The columns, restriction and
// sort order stay set on the caller's table afterwards. On success the caller owns the set and
// frees it with FreeProws; on failure *lppRows stays null.
HRESULT HrQueryAllRows(LPMAPITABLE lpTable, LPSPropTagArray lpPropTags,
                       LPSRestriction lpRestriction, LPSSortOrderSet lpSortOrderSet, LONG crowsMax,
                       LPSRowSet* lppRows) {
    if (!lpTable || !lppRows)
        return MAPI_E_INVALID_PARAMETER;
    *lppRows = nullptr;
    if (HRESULT hr = platform::mapi::InjectedFailure("HrQueryAllRows"))
        return hr;
    HRESULT hr = S_OK;
    // TBL_BATCH lets the table put off the work until its rows are read, so the three settings can
    // be applied together.
    if (lpPropTags && FAILED(hr = lpTable->SetColumns(lpPropTags, TBL_BATCH)))
        return hr;
    if (lpRestriction && FAILED(hr = lpTable->Restrict(lpRestriction, TBL_BATCH)))
        return hr;
    if (lpSortOrderSet && FAILED(hr = lpTable->SortTable(lpSortOrderSet, TBL_BATCH)))
        return hr;
    // The cursor may stand anywhere when the table is passed in; without this, earlier rows would
    // be missed.
    if (FAILED(hr = lpTable->SeekRow(BOOKMARK_BEGINNING, 0, nullptr)))
        return hr;
    std::vector<SRow> rows;
    // Releases the values collected so far. The chunk that carried them is freed on each pass, so
    // these blocks have no other owner.
    auto freeRows = [&rows] {
        for (SRow& r : rows)
            MAPIFreeBuffer(r.lpProps);
    };
    for (;;) {
        LPSRowSet chunk = nullptr;
        hr = lpTable->QueryRows(kChunk, 0, &chunk);
        if (FAILED(hr)) {
            freeRows();
            return hr;
        }
        ULONG got = chunk ? chunk->cRows : 0;
        for (ULONG i = 0; i < got; ++i)
            rows.push_back(chunk->aRow[i]);
        MAPIFreeBuffer(chunk);  // the rows' values now belong to rows
        // Only an empty chunk means the end, since a table may return fewer rows than asked. 600
        // rows can arrive as 256, 256, 88 and 0.
        if (got == 0)
            break;
        // Zero or a negative crowsMax means no limit. With a limit of 300, exactly 300 rows pass,
        // while a total of 301 gives an error and no partial result.
        if (crowsMax > 0 && rows.size() > (size_t)crowsMax) {
            freeRows();
            return MAPI_E_TABLE_TOO_BIG;
        }
    }
    LPVOID block = nullptr;
    // An empty table still yields a set, with cRows 0, so success never comes with a null pointer.
    if (FAILED(hr = MAPIAllocateBuffer((ULONG)CbNewSRowSet(rows.size()), &block))) {
        freeRows();
        return hr;
    }
    LPSRowSet set = static_cast<LPSRowSet>(block);
    set->cRows = (ULONG)rows.size();
    for (size_t i = 0; i < rows.size(); ++i)
        set->aRow[i] = rows[i];
    *lppRows = set;
    return S_OK;
}

void FreeProws(LPSRowSet lpRows) {
    if (!lpRows)
        return;
    // The values go first, because the pointers to them are inside the set's own block.
    for (ULONG i = 0; i < lpRows->cRows; ++i)
        MAPIFreeBuffer(lpRows->aRow[i].lpProps);
    MAPIFreeBuffer(lpRows);
}

void FreePadrlist(LPADRLIST lpAdrList) {
    // Relies on an address list having the same layout as a row set: a count, then entries of pad,
    // value count and value pointer.
    FreeProws(reinterpret_cast<LPSRowSet>(lpAdrList));
}

// On success the caller frees *lppProp with MAPIFreeBuffer.
HRESULT HrGetOneProp(LPMAPIPROP lpMapiProp, ULONG ulPropTag, LPSPropValue* lppProp) {
    if (!lpMapiProp || !lppProp)
        return MAPI_E_INVALID_PARAMETER;
    *lppProp = nullptr;
    SizedSPropTagArray(1, tags) = {1, {ulPropTag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    HRESULT hr = lpMapiProp->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
    if (FAILED(hr))
        return hr;
    if (!values || count != 1) {
        MAPIFreeBuffer(values);
        return MAPI_E_NOT_FOUND;
    }
    // GetProps can succeed and still report a property as a PT_ERROR value. Its code becomes the
    // result; a code that is not a failure is replaced, so the caller never sees success with a
    // null value.
    if (PROP_TYPE(values->ulPropTag) == PT_ERROR) {
        hr = values->Value.err;
        MAPIFreeBuffer(values);
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    *lppProp = values;
    return S_OK;
}

HRESULT HrSetOneProp(LPMAPIPROP lpMapiProp, LPSPropValue lpProp) {
    if (!lpMapiProp || !lpProp)
        return MAPI_E_INVALID_PARAMETER;
    LPSPropProblemArray problems = nullptr;
    HRESULT hr = lpMapiProp->SetProps(1, lpProp, &problems);
    // SetProps can succeed as a whole while refusing the property. Only one was sent, so the first
    // problem is the one that matters.
    if (SUCCEEDED(hr) && problems && problems->cProblem)
        hr = problems->aProblem[0].scode;
    MAPIFreeBuffer(problems);
    return hr;
}

// Returns a pointer into the caller's array, not a copy. A PT_UNSPECIFIED tag matches on the id
// alone; otherwise the type must be equal too, with no exchange of string types as in TagAnswers.
LPSPropValue PpropFindProp(LPSPropValue lpPropArray, ULONG cValues, ULONG ulPropTag) {
    for (ULONG i = 0; lpPropArray && i < cValues; ++i) {
        ULONG tag = lpPropArray[i].ulPropTag;
        if (tag == ulPropTag ||
            (PROP_TYPE(ulPropTag) == PT_UNSPECIFIED && PROP_ID(tag) == PROP_ID(ulPropTag)))
            return &lpPropArray[i];
    }
    return nullptr;
}

SCODE MAPIAllocateTagArray(ULONG count, LPSPropTagArray* out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    LPVOID block = nullptr;
    // Room for at least one tag is allocated even for count 0, while cValues keeps the real count.
    // The caller fills in the tags.
    SCODE sc = MAPIAllocateBuffer((ULONG)CbNewSPropTagArray(count ? count : 1), &block);
    if (FAILED(sc))
        return sc;
    *out = static_cast<LPSPropTagArray>(block);
    (*out)->cValues = count;
    return S_OK;
}

namespace platform {
namespace mapi {

std::string AnsiFromWide(const WCHAR* text) {
    if (!text || !*text)
        return std::string();
    // A length of -1 makes n include the terminator: "abc" gives 4, and the final resize cuts it
    // to 3. A failed conversion returns 0 and ends as an empty string.
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize((size_t)n - 1);
    return out;
}

WString WideFromAnsi(const char* text) {
    if (!text || !*text)
        return WString();
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 1)
        return WString();
    WString out((size_t)n, u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n);
    out.resize((size_t)n - 1);
    return out;
}

// Stored 0x3001001E answers 0x3001001F and 0x30010000, but not 0x30010003. Single and multi-valued
// strings do not answer each other, so 0x3001101E does not serve 0x3001001F.
bool TagAnswers(ULONG storedTag, ULONG wantedTag) {
    if (storedTag == wantedTag)
        return true;
    if (PROP_ID(storedTag) != PROP_ID(wantedTag))
        return false;
    ULONG have = PROP_TYPE(storedTag), want = PROP_TYPE(wantedTag);
    if (want == PT_UNSPECIFIED)
        return true;
    if ((have & ~MV_FLAG) == PT_STRING8 && (want & ~MV_FLAG) == PT_UNICODE)
        return (have & MV_FLAG) == (want & MV_FLAG);
    if ((have & ~MV_FLAG) == PT_UNICODE && (want & ~MV_FLAG) == PT_STRING8)
        return (have & MV_FLAG) == (want & MV_FLAG);
    return false;
}

namespace {

SCODE ChainText(const std::string& text, LPVOID parent, LPSTR* out) {
    LPVOID block = nullptr;
    // Memory from MAPIAllocateMore is released with parent, so the text must not be freed by
    // itself.
    SCODE sc = MAPIAllocateMore((ULONG)text.size() + 1, parent, &block);
    if (FAILED(sc))
        return sc;
    memcpy(block, text.c_str(), text.size() + 1);
    *out = static_cast<LPSTR>(block);
    return S_OK;
}

SCODE ChainWide(const WString& text, LPVOID parent, LPWSTR* out) {
    LPVOID block = nullptr;
    SCODE sc = MAPIAllocateMore((ULONG)((text.size() + 1) * sizeof(WCHAR)), parent, &block);
    if (FAILED(sc))
        return sc;
    memcpy(block, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    *out = static_cast<LPWSTR>(block);
    return S_OK;
}

}  // namespace

// Equal types are refused, as there is nothing to convert; the caller uses src directly then.
// Parent must come from MAPIAllocateBuffer. A null source string becomes an empty one.
SCODE ConvertStringProp(const SPropValue& src, ULONG wantedTag, LPVOID parent, SPropValue* dst) {
    ULONG have = PROP_TYPE(src.ulPropTag), want = PROP_TYPE(wantedTag);
    if (!dst || !TagAnswers(src.ulPropTag, wantedTag) || have == want || want == PT_UNSPECIFIED)
        return MAPI_E_INVALID_TYPE;
    *dst = SPropValue{};
    dst->ulPropTag = wantedTag;
    SCODE sc = S_OK;
    switch (have) {
        case PT_STRING8:
            return ChainWide(WideFromAnsi(src.Value.lpszA), parent, &dst->Value.lpszW);
        case PT_UNICODE:
            return ChainText(AnsiFromWide(src.Value.lpszW), parent, &dst->Value.lpszA);
        case PT_MV_STRING8: {
            ULONG n = src.Value.MVszA.cValues;
            LPVOID block = nullptr;
            // The extra byte keeps the request above zero when the array is empty.
            if (FAILED(sc = MAPIAllocateMore(n * sizeof(LPWSTR) + 1, parent, &block)))
                return sc;
            dst->Value.MVszW.cValues = n;
            dst->Value.MVszW.lppszW = static_cast<LPWSTR*>(block);
            // Stops at the first failure. Strings already made stay chained to parent, but cValues
            // is already n, so dst must not be read after an error.
            for (ULONG i = 0; SUCCEEDED(sc) && i < n; ++i)
                sc = ChainWide(WideFromAnsi(src.Value.MVszA.lppszA[i]), parent,
                               &dst->Value.MVszW.lppszW[i]);
            return sc;
        }
        case PT_MV_UNICODE: {
            ULONG n = src.Value.MVszW.cValues;
            LPVOID block = nullptr;
            if (FAILED(sc = MAPIAllocateMore(n * sizeof(LPSTR) + 1, parent, &block)))
                return sc;
            dst->Value.MVszA.cValues = n;
            dst->Value.MVszA.lppszA = static_cast<LPSTR*>(block);
            for (ULONG i = 0; SUCCEEDED(sc) && i < n; ++i)
                sc = ChainText(AnsiFromWide(src.Value.MVszW.lppszW[i]), parent,
                               &dst->Value.MVszA.lppszA[i]);
            return sc;
        }
        default:
            return MAPI_E_INVALID_TYPE;
    }
}

}  // namespace mapi
}  // namespace platform
