// ITableData: an in-memory table of rows kept by its index column.
#pragma once

#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/mapi_types.h"
#include "platform/codepage/win32_com.h"

#define TBLTYPE_SNAPSHOT ((ULONG)0)
#define TBLTYPE_KEYSET ((ULONG)1)
#define TBLTYPE_DYNAMIC ((ULONG)2)

// Rows handed out are single blocks of the table's allocator (see CreateTable):
// the caller frees each with its free function (MAPIFreeBuffer).
struct ITableData : public IUnknown {
    // Replaces the row with the same index value, else adds the row at the end.
    // MAPI_E_INVALID_PARAMETER when the row lacks the index column.
    STDMETHOD(HrModifyRow)(LPSRow lpSRow) = 0;
    // Removes the row with that index value; MAPI_E_NOT_FOUND when none has it.
    STDMETHOD(HrDeleteRow)(LPSPropValue lpSPropValue) = 0;
    // The row with that index value and its number; MAPI_E_NOT_FOUND when none.
    STDMETHOD(HrQueryRow)(LPSPropValue lpPropValue, LPSRow* lppSRow, ULONG* lpuliRow) = 0;
    // Row number ulRowNumber, or S_OK with *lppSRow null past the last row.
    STDMETHOD(HrEnumRow)(ULONG ulRowNumber, LPSRow* lppSRow) = 0;

  protected:
    ~ITableData() = default;
};
typedef ITableData* LPTABLEDATA;

// Creates an empty table (reference count 1) whose rows are identified by the
// value of ulPropTagIndexColumn. lpInterface is IID_IMAPITableData (or null);
// rows given out are allocated with lpAllocateBuffer and lpAllocateMore.
SCODE CreateTable(LPCIID lpInterface, LPALLOCATEBUFFER lpAllocateBuffer,
                  LPALLOCATEMORE lpAllocateMore, LPFREEBUFFER lpFreeBuffer, LPVOID lpvReserved,
                  ULONG ulTableType, ULONG ulPropTagIndexColumn,
                  LPSPropTagArray lpSPropTagArrayColumns, LPTABLEDATA* lppTableData);
