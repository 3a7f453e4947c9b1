/*
 * Serves a fixed set of property rows through IMAPITable. CreateRowTable builds a RowTable, whose
 * Init deep-copies the caller's rows, so the source vectors may go away afterwards. Three pieces
 * of state steer the reads: m_view lists the rows that pass the last restriction, m_cursor is a
 * position in that view, and m_columns picks and orders the values handed out. Select rebuilds the
 * view and puts the cursor back to 0, both at Init and on each Restrict. QueryRows then walks the
 * view from the cursor and gives the caller fresh copies, so nothing it returns points into the
 * table.
 */
#include "platform/mapi/pst/pst_table.h"

#include <atomic>

#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/mapi_codes.h"
#include "platform/mapi/mapi_guids.h"
#include "platform/mapi/mapi_props.h"
#include "platform/mapi/mapi_util.h"

namespace platform {
namespace mapi {
namespace pst {

namespace {

// The values and all the data they point to hang off one MAPI allocation, so a single
// MAPIFreeBuffer on values releases the whole row. Row has no destructor of its own; RowTable
// frees the blocks, and a copied Row is just a second pointer to the same block.
struct Row {
    LPSPropValue values = nullptr;  // one block
    ULONG count = 0;
};

// Evaluates a restriction tree against one row by recursion. A null restriction passes each row,
// which lets FindRow be called without one.
bool Matches(const Row& row, const SRestriction* r) {
    if (!r) return true;
    switch (r->rt) {
        case RES_AND:
            for (ULONG i = 0; i < r->res.resAnd.cRes; ++i)
                if (!Matches(row, &r->res.resAnd.lpRes[i])) return false;
            // An AND with no terms is true, while an OR with no terms is false.
            return true;
        case RES_OR:
            for (ULONG i = 0; i < r->res.resOr.cRes; ++i)
                if (Matches(row, &r->res.resOr.lpRes[i])) return true;
            return false;
        case RES_NOT:
            return !Matches(row, r->res.resNot.lpRes);
        case RES_EXIST:
            return PpropFindProp(row.values, row.count, r->res.resExist.ulPropTag) != nullptr;
        case RES_PROPERTY: {
            const SPropValue* v = PpropFindProp(row.values, row.count, r->res.resProperty.ulPropTag);
            // A row without the property fails the test whatever the operator, so RELOP_NE does
            // not select rows that lack it.
            if (!v || !r->res.resProperty.lpProp) return false;
            bool eq = PropValuesEqual(*v, *r->res.resProperty.lpProp);
            return r->res.resProperty.relop == RELOP_NE ? !eq : eq;
        }
        case RES_BITMASK: {
            const SPropValue* v = PpropFindProp(row.values, row.count, r->res.resBitMask.ulPropTag);
            if (!v) return false;
            // True when at least one bit of the mask is set, not all of them: value 0x4 with mask
            // 0x6 gives 0x4, so BMR_NEZ passes and the opposite test fails.
            bool set = (v->Value.ul & r->res.resBitMask.ulMask) != 0;
            return r->res.resBitMask.relBMR == BMR_NEZ ? set : !set;
        }
        default:
            // A restriction type not handled above matches no row. Under RES_NOT that answer turns
            // round and matches each row.
            return false;
    }
}

class RowTable final : public IMAPITable {
  public:
    RowTable() = default;
    ~RowTable() {
        for (Row& r : m_rows) MAPIFreeBuffer(r.values);
        MAPIFreeBuffer(m_restriction);
    }

    // Called once, before the table is handed out. On failure the table may hold some of the rows;
    // the destructor frees those, so the caller only has to release it.
    HRESULT Init(const std::vector<std::vector<SPropValue>>& rows, const std::vector<ULONG>& columns) {
        m_columns = columns;
        for (const auto& src : rows) {
            Row r;
            // The extra element keeps the request above zero bytes for a row that has no values.
            if (MAPIAllocateBuffer(ULONG(sizeof(SPropValue) * (src.size() + 1)),
                                   reinterpret_cast<LPVOID*>(&r.values)) != S_OK)
                return E_OUTOFMEMORY;
            // The row joins m_rows before its values are copied, so that the destructor frees the
            // block if the copy fails. The reference taken next is good only until the following
            // push_back.
            m_rows.push_back(r);
            Row& kept = m_rows.back();
            // MAPIAllocateMore chains strings and binaries to kept.values, which is what makes the
            // row one block to free.
            if (CopyPropValues(ULONG(src.size()), src.data(), kept.values, MAPIAllocateMore,
                               kept.values) != S_OK)
                return E_OUTOFMEMORY;
            // Set only after the copy succeeded, so count never covers values that were not filled
            // in.
            kept.count = ULONG(src.size());
        }
        Select();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IMAPITable) return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IMAPITable*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
        if (error) *error = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(ULONG, LPMAPIADVISESINK, ULONG*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT STDMETHODCALLTYPE GetStatus(ULONG* status, ULONG* type) override {
        if (status) *status = TBLSTAT_COMPLETE;
        // A snapshot does not change after it is made, so the table is complete from the start and
        // WaitForCompletion has nothing to wait for.
        if (type) *type = TBLTYPE_SNAPSHOT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColumns(LPSPropTagArray tags, ULONG) override {
        if (!tags) return MAPI_E_INVALID_PARAMETER;
        // Replaces the whole column set; the order given here is the order of lpProps in each row
        // QueryRows returns. The rows, the view and the cursor stay as they are.
        m_columns.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryColumns(ULONG flags, LPSPropTagArray* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        std::vector<ULONG> tags = m_columns;
        // The full list is gathered from m_rows, not from the view, so it also names tags found
        // only in rows that a restriction hides. Tags appear in the order they are first met, each
        // once.
        if (flags & TBL_ALL_COLUMNS) {
            tags.clear();
            for (const Row& r : m_rows)
                for (ULONG i = 0; i < r.count; ++i) {
                    ULONG t = r.values[i].ulPropTag;
                    bool seen = false;
                    for (ULONG k : tags) seen = seen || k == t;
                    if (!seen) tags.push_back(t);
                }
        }
        if (MAPIAllocateTagArray(ULONG(tags.size()), out) != S_OK) return E_OUTOFMEMORY;
        for (size_t i = 0; i < tags.size(); ++i) (*out)->aulPropTag[i] = tags[i];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRowCount(ULONG, ULONG* count) override {
        if (!count) return MAPI_E_INVALID_PARAMETER;
        *count = ULONG(m_view.size());
        return S_OK;
    }
    // Moves the cursor by a signed number of rows and stops at either end of the view instead of
    // failing. With 10 rows and the cursor at 8, a move of +5 lands on 10 and reports 2 as the
    // distance moved.
    HRESULT STDMETHODCALLTYPE SeekRow(BOOKMARK origin, LONG rows, LONG* sought) override {
        long base;
        if (origin == BOOKMARK_BEGINNING)
            base = 0;
        else if (origin == BOOKMARK_CURRENT)
            base = long(m_cursor);
        else if (origin == BOOKMARK_END)
            base = long(m_view.size());
        else
            return MAPI_E_INVALID_BOOKMARK;
        long target = base + rows;
        if (target < 0) target = 0;
        if (target > long(m_view.size())) target = long(m_view.size());
        if (sought) *sought = LONG(target - base);
        // A cursor equal to the size of the view is valid and means past the last row; QueryRows
        // then returns no rows.
        m_cursor = size_t(target);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SeekRowApprox(ULONG num, ULONG den) override {
        if (den == 0) return MAPI_E_INVALID_PARAMETER;
        // The product is formed in 64 bits so that a large numerator cannot overflow it before the
        // division. With 200 rows, 1/4 gives row 50; a fraction above one is held to the end by
        // the next line.
        m_cursor = size_t(uint64_t(m_view.size()) * num / den);
        if (m_cursor > m_view.size()) m_cursor = m_view.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryPosition(ULONG* row, ULONG* num, ULONG* den) override {
        if (row) *row = ULONG(m_cursor);
        if (num) *num = ULONG(m_cursor);
        // An empty view reports 0/1, so a caller can divide by the denominator.
        if (den) *den = ULONG(m_view.empty() ? 1 : m_view.size());
        return S_OK;
    }
    // The search includes the row under the cursor. To find the next match, a caller must first
    // move past the one just found; on failure the cursor stays where the search began.
    HRESULT STDMETHODCALLTYPE FindRow(LPSRestriction r, BOOKMARK origin, ULONG) override {
        if (origin == BOOKMARK_BEGINNING) m_cursor = 0;
        for (size_t i = m_cursor; i < m_view.size(); ++i)
            if (Matches(m_rows[m_view[i]], r)) {
                m_cursor = i;
                return S_OK;
            }
        return MAPI_E_NOT_FOUND;
    }
    // Filters the full row set again on each call, so a new restriction replaces the last one
    // instead of narrowing it, and null brings all rows back. The cursor returns to the first row.
    HRESULT STDMETHODCALLTYPE Restrict(LPSRestriction r, ULONG) override {
        MAPIFreeBuffer(m_restriction);
        m_restriction = nullptr;
        m_restrict = false;
        if (r) {
            // Kept as given: the caller's restriction must outlive the call only.
            m_kept = *r;
            m_restrict = true;
        }
        Select();
        if (r) m_restrict = false;  // evaluated now; the view holds the result
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateBookmark(BOOKMARK* bk) override {
        if (!bk) return MAPI_E_INVALID_PARAMETER;
        *bk = BOOKMARK(m_cursor + 3);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FreeBookmark(BOOKMARK) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SortTable(LPSSortOrderSet, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE QuerySortOrder(LPSSortOrderSet* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        if (MAPIAllocateBuffer(ULONG(CbNewSSortOrderSet(0)), reinterpret_cast<LPVOID*>(out)) != S_OK)
            return E_OUTOFMEMORY;
        (*out)->cSorts = (*out)->cCategories = (*out)->cExpanded = 0;
        return S_OK;
    }
    // Returns copies of up to |count| rows; the caller frees them with FreeProws. Reaching the end
    // is no error: the result is then S_OK with fewer rows, or none.
    HRESULT STDMETHODCALLTYPE QueryRows(LONG count, ULONG flags, LPSRowSet* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        size_t from = m_cursor, to = m_cursor;
        if (count >= 0) {
            to = std::min(m_view.size(), m_cursor + size_t(count));
        } else {
            // A negative count reads the rows before the cursor, still in forward order. With the
            // cursor at 5, -3 returns rows 2, 3 and 4; with the cursor at 2 it returns rows 0 and
            // 1.
            from = m_cursor > size_t(-long(count)) ? m_cursor - size_t(-long(count)) : 0;
        }
        size_t n = to - from;
        LPSRowSet set = nullptr;
        if (MAPIAllocateBuffer(ULONG(CbNewSRowSet(n ? n : 1)), reinterpret_cast<LPVOID*>(&set)) != S_OK)
            return E_OUTOFMEMORY;
        set->cRows = 0;
        for (size_t i = from; i < to; ++i) {
            const Row& src = m_rows[m_view[i]];
            SRow& dst = set->aRow[set->cRows];
            dst.ulAdrEntryPad = 0;
            dst.cValues = ULONG(m_columns.size());
            dst.lpProps = nullptr;
            if (MAPIAllocateBuffer(ULONG(sizeof(SPropValue) * (m_columns.size() + 1)),
                                   reinterpret_cast<LPVOID*>(&dst.lpProps)) != S_OK) {
                FreeProws(set);
                return E_OUTOFMEMORY;
            }
            // Counted as soon as its lpProps exists, so that FreeProws on a later failure frees
            // this row too, and does not touch rows that were never set up.
            ++set->cRows;
            for (size_t c = 0; c < m_columns.size(); ++c) {
                const SPropValue* v = PpropFindProp(src.values, src.count, m_columns[c]);
                SPropValue& o = dst.lpProps[c];
                if (!v) {
                    // The property id is kept and only the type becomes PT_ERROR, so the values
                    // stay lined up with m_columns by position.
                    o.ulPropTag = CHANGE_PROP_TYPE(m_columns[c], PT_ERROR);
                    o.dwAlignPad = 0;
                    o.Value.err = MAPI_E_NOT_FOUND;
                    continue;
                }
                if (CopyPropValues(1, v, &o, MAPIAllocateMore, dst.lpProps) != S_OK) {
                    FreeProws(set);
                    return E_OUTOFMEMORY;
                }
            }
        }
        // After a backward read the cursor goes to the first row returned, so that repeated
        // negative counts page towards the start. The failure returns above leave it unmoved.
        if (!(flags & TBL_NOADVANCE)) m_cursor = count >= 0 ? to : from;
        *out = set;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Abort() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE CollapseRow(ULONG, LPBYTE, ULONG, ULONG*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE WaitForCompletion(ULONG, ULONG, ULONG* status) override {
        if (status) *status = TBLSTAT_COMPLETE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) override {
        return MAPI_E_NO_SUPPORT;
    }

  private:
    // Keeps the original row order, since indices are added in ascending order. Any earlier cursor
    // would be meaningless in the new view, hence the reset.
    void Select() {
        m_view.clear();
        for (size_t i = 0; i < m_rows.size(); ++i)
            if (!m_restrict || Matches(m_rows[i], &m_kept)) m_view.push_back(i);
        m_cursor = 0;
    }

    // Starts at 1, the reference CreateRowTable passes to its caller. Only this count is atomic;
    // the cursor, view and columns have no lock, so callers on several threads must take turns.
    std::atomic<ULONG> m_refs{1};
    std::vector<Row> m_rows;
    // Indices into m_rows, which does not change after Init, so they stay valid.
    std::vector<size_t> m_view;  // rows that pass the restriction
    std::vector<ULONG> m_columns;
    // A position in m_view, not in m_rows, kept between 0 and m_view.size() inclusive.
    size_t m_cursor = 0;
    SRestriction m_kept{};
    bool m_restrict = false;
    LPVOID m_restriction = nullptr;
};

}  // namespace

HRESULT CreateRowTable(const std::vector<std::vector<SPropValue>>& rows,
                       const std::vector<ULONG>& defaultColumns, LPMAPITABLE* table) {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    RowTable* t = new RowTable();
    HRESULT hr = t->Init(rows, defaultColumns);
    if (FAILED(hr)) {
        // Drops the only reference, which deletes the table along with the rows copied so far;
        // *table stays null.
        t->Release();
        return hr;
    }
    *table = t;
    return S_OK;
}

}  // namespace pst
}  // namespace mapi
}  // namespace platform
