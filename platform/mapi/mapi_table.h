// IMAPITable over a snapshot of rows, with columns, cursor, bookmarks,
// restrictions and sort orders; the tables of profiles, services, providers,
// sessions and stores are all made by CreateRowTable.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/mapi_iface.h"

namespace platform {
namespace mapi {

struct TableRow {
    ULONG count;
    LPSPropValue props;  // one MAPIAllocateBuffer block, owned by the table
};

// A table (reference count 1) of the rows, in order; takes each row's block
// (also on failure). defaultColumns empty: every tag of the rows, in the order
// first seen. Calls fail in tests under "IMAPITable::<Method>".
HRESULT CreateRowTable(std::vector<TableRow> rows, std::vector<ULONG> defaultColumns,
                       LPMAPITABLE* table);

// A row's values as a table row: a copy (one block) of count values.
HRESULT CopyTableRow(ULONG count, const SPropValue* props, TableRow* row);

// MAPI_E_TOO_COMPLEX for a kind this layer does not evaluate (sub-object
// restrictions, regular expressions), MAPI_E_INVALID_PARAMETER for a
// malformed one, else S_OK.
HRESULT CheckRestriction(const SRestriction* restriction);
// Whether the row's values satisfy the restriction. A value answers a tag of
// the other string type through the ANSI code page; PT_ERROR values count
// as absent; a multi-valued property matches when one of its values does.
bool RowMatches(const SRestriction& restriction, ULONG count, const SPropValue* props);
// <0, 0, >0 as a sorts before, with, after b (absent values first).
int CompareProps(const SPropValue* a, const SPropValue* b);

}  // namespace mapi
}  // namespace platform
