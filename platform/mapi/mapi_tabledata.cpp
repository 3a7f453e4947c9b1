/*
 * Keeps rows in a vector and finds them by the value of one index column, using a linear search.
 * Each row is held as a private copy in MAPI memory, and callers receive further copies made with
 * the allocator they gave to CreateTable, so neither side ever holds a pointer into the other's
 * memory. One mutex guards the vector, and every lookup and hand-out runs under it. The reference
 * count is atomic and separate from that lock. CreateTable checks its arguments and returns the
 * object with one reference, which the caller ends with Release.
 */
#include "platform/mapi/mapi_tabledata.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "platform/mapi/mapi_codes.h"
#include "platform/mapi/mapi_guids.h"
#include "platform/mapi/mapi_props.h"

namespace {

using platform::mapi::CopyRow;
using platform::mapi::FindProp;
using platform::mapi::PropValuesEqual;

class TableData final : public ITableData {
  public:
    TableData(LPALLOCATEBUFFER allocBuffer, LPALLOCATEMORE allocMore, LPFREEBUFFER freeBuffer,
              ULONG indexTag, std::vector<ULONG> columns)
        : m_allocBuffer(allocBuffer),
          m_allocMore(allocMore),
          m_freeBuffer(freeBuffer),
          m_indexTag(indexTag),
          m_columns(std::move(columns)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IMAPITableData)
            return E_NOINTERFACE;
        // The new reference belongs to the caller, who must balance it with Release.
        AddRef();
        *object = static_cast<ITableData*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object, m_refs included, is gone after the
        // delete.
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE HrModifyRow(LPSRow lpSRow) override {
        if (!lpSRow || (lpSRow->cValues && !lpSRow->lpProps))
            return MAPI_E_INVALID_PARAMETER;
        // A row without the index column could never be found, replaced or deleted later, so it is
        // refused before anything is copied.
        if (!FindProp(lpSRow->cValues, lpSRow->lpProps, m_indexTag))
            return MAPI_E_INVALID_PARAMETER;
        // The table keeps its own copy in MAPI memory, whatever the caller's allocator.
        LPSRow copy = nullptr;
        // Copying before taking the lock keeps the allocation out of the locked section, and a
        // failed copy leaves the table as it was.
        SCODE sc = CopyRow(lpSRow->cValues, lpSRow->lpProps, MAPIAllocateBuffer, MAPIAllocateMore,
                           MAPIFreeBuffer, &copy);
        if (FAILED(sc))
            return sc;
        std::lock_guard<std::mutex> guard(m_lock);
        size_t at = Find(*FindProp(copy->cValues, copy->lpProps, m_indexTag));
        // A replacement keeps the old row's position, so its row number does not change. The old
        // block is freed only now, when its successor already exists.
        if (at < m_rows.size()) {
            MAPIFreeBuffer(m_rows[at]);
            m_rows[at] = copy;
            return S_OK;
        }
        try {
            m_rows.push_back(copy);
        } catch (const std::bad_alloc&) {
            // The vector did not take the pointer, so the copy is still owned here and would leak.
            MAPIFreeBuffer(copy);
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE HrDeleteRow(LPSPropValue lpSPropValue) override {
        if (!lpSPropValue)
            return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> guard(m_lock);
        size_t at = Find(*lpSPropValue);
        if (at >= m_rows.size())
            return MAPI_E_NOT_FOUND;
        MAPIFreeBuffer(m_rows[at]);
        // Later rows move down by one: after deleting row 1 of 0, 1, 2, the former row 2 answers
        // to number 1. A caller that deletes while enumerating must allow for this.
        m_rows.erase(m_rows.begin() + at);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE HrQueryRow(LPSPropValue lpPropValue, LPSRow* lppSRow,
                                         ULONG* lpuliRow) override {
        if (!lpPropValue || !lppSRow)
            return MAPI_E_INVALID_PARAMETER;
        *lppSRow = nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        size_t at = Find(*lpPropValue);
        if (at >= m_rows.size())
            return MAPI_E_NOT_FOUND;
        SCODE sc = GiveOut(m_rows[at], lppSRow);
        // The row number is optional and is written only on success. It holds only until an
        // earlier row is deleted.
        if (SUCCEEDED(sc) && lpuliRow)
            *lpuliRow = (ULONG)at;
        return sc;
    }

    HRESULT STDMETHODCALLTYPE HrEnumRow(ULONG ulRowNumber, LPSRow* lppSRow) override {
        if (!lppSRow)
            return MAPI_E_INVALID_PARAMETER;
        *lppSRow = nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        // Running past the end is not an error: a caller counts up from 0 and stops at the first
        // null row.
        if (ulRowNumber >= m_rows.size())
            return S_OK;
        return GiveOut(m_rows[ulRowNumber], lppSRow);
    }

  private:
    // Private, so the object can end only through Release. No lock is taken, since no reference is
    // left by then.
    ~TableData() {
        for (LPSRow row : m_rows)
            MAPIFreeBuffer(row);
    }

    // Called with the lock held; m_rows.size() when no row has the value.
    size_t Find(const SPropValue& key) const {
        // The whole tag must match, type included: a PT_UNICODE key finds nothing in a table
        // indexed by the PT_STRING8 form of the same property.
        if (key.ulPropTag != m_indexTag)
            return m_rows.size();
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const SPropValue* index = FindProp(m_rows[i]->cValues, m_rows[i]->lpProps, m_indexTag);
            if (index && PropValuesEqual(*index, key))
                return i;
        }
        return m_rows.size();
    }

    // Called with the lock held, so the row cannot be freed or replaced while it is being copied.
    SCODE GiveOut(const SRow* row, LPSRow* out) const {
        return CopyRow(row->cValues, row->lpProps, m_allocBuffer, m_allocMore, m_freeBuffer, out);
    }

    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    LPALLOCATEBUFFER m_allocBuffer;
    LPALLOCATEMORE m_allocMore;
    LPFREEBUFFER m_freeBuffer;
    ULONG m_indexTag;
    std::vector<ULONG> m_columns;  // the columns a view shows, in order
    std::vector<LPSRow> m_rows;
};

}  // namespace

SCODE CreateTable(LPCIID lpInterface, LPALLOCATEBUFFER lpAllocateBuffer,
                  LPALLOCATEMORE lpAllocateMore, LPFREEBUFFER lpFreeBuffer, LPVOID lpvReserved,
                  ULONG ulTableType, ULONG ulPropTagIndexColumn,
                  LPSPropTagArray lpSPropTagArrayColumns, LPTABLEDATA* lppTableData) {
    (void)lpvReserved;
    (void)ulTableType;
    if (!lppTableData)
        return MAPI_E_INVALID_PARAMETER;
    *lppTableData = nullptr;
    // A null lpInterface is accepted and means the default interface.
    if (lpInterface && *lpInterface != IID_IMAPITableData)
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    if (!lpAllocateBuffer || !lpAllocateMore || !lpFreeBuffer || !lpSPropTagArrayColumns)
        return MAPI_E_INVALID_PARAMETER;
    try {
        std::vector<ULONG> columns(
            lpSPropTagArrayColumns->aulPropTag,
            lpSPropTagArrayColumns->aulPropTag + lpSPropTagArrayColumns->cValues);
        *lppTableData = new TableData(lpAllocateBuffer, lpAllocateMore, lpFreeBuffer,
                                      ulPropTagIndexColumn, std::move(columns));
    } catch (const std::bad_alloc&) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    return S_OK;
}
