// Extended MAPI's utility functions over tables and properties, and the
// string-type conversion the stand-ins apply between PT_STRING8 (the ANSI code
// page) and PT_UNICODE.
#pragma once

#include <string>

#include "platform/mapi/mapi_iface.h"

// Sets the columns (null: the table's current ones), restriction and sort
// order, goes to the start and reads every row, or at most crowsMax when it is
// not 0 (MAPI_E_TABLE_TOO_BIG when there are more). The table's own failure is
// returned and *lppRows stays null.
HRESULT HrQueryAllRows(LPMAPITABLE lpTable, LPSPropTagArray lpPropTags,
                       LPSRestriction lpRestriction, LPSSortOrderSet lpSortOrderSet, LONG crowsMax,
                       LPSRowSet* lppRows);

// Frees each row's values and the set; null is allowed.
void FreeProws(LPSRowSet lpRows);
// The same for an address list.
void FreePadrlist(LPADRLIST lpAdrList);

// One property into a new MAPIAllocateBuffer block; MAPI_E_NOT_FOUND when the
// object lacks it (nothing handed out), or the object's failure.
HRESULT HrGetOneProp(LPMAPIPROP lpMapiProp, ULONG ulPropTag, LPSPropValue* lppProp);
HRESULT HrSetOneProp(LPMAPIPROP lpMapiProp, LPSPropValue lpProp);

// The first value with the tag (PT_UNSPECIFIED matches any type), or null.
LPSPropValue PpropFindProp(LPSPropValue lpPropArray, ULONG cValues, ULONG ulPropTag);

// A property tag array of n tags in one MAPIAllocateBuffer block.
SCODE MAPIAllocateTagArray(ULONG count, LPSPropTagArray* out);

namespace platform {
namespace mapi {

// src as the other string type (PT_STRING8 <-> PT_UNICODE, single or
// multi-valued), with wantedTag's tag; narrow text is the ANSI code page's.
// The new text lives in blocks chained to parent. MAPI_E_INVALID_TYPE when
// src is not a string of the other type.
SCODE ConvertStringProp(const SPropValue& src, ULONG wantedTag, LPVOID parent, SPropValue* dst);

// Whether a value stored under storedTag answers a request for wantedTag:
// the same tag, PT_UNSPECIFIED with the same id, or the other string type.
bool TagAnswers(ULONG storedTag, ULONG wantedTag);

// Narrow (ANSI code page) and wide text.
std::string AnsiFromWide(const WCHAR* text);
WString WideFromAnsi(const char* text);

}  // namespace mapi
}  // namespace platform
