/*
 * Serves a fixed set of property rows as an IMAPITable in memory. The table owns the rows and
 * never reorders them; it works through a view, a list of row indices that restricting rebuilds
 * and sorting rearranges, each putting the cursor back at the start. Querying copies the viewed
 * rows, cut down to the current columns, into buffers the caller frees. One mutex guards the
 * columns, view, sort order, bookmarks and cursor, while the rows themselves stay unchanged after
 * construction.
 */
#include "platform/mapi/mapi_table.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <new>

#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/mapi_codes.h"
#include "platform/mapi/mapi_guids.h"
#include "platform/mapi/mapi_propbag.h"
#include "platform/mapi/mapi_props.h"
#include "platform/mapi/mapi_testing.h"
#include "platform/mapi/mapi_util.h"

namespace platform {
namespace mapi {

namespace {

// Same scheme as for the session: Injected("FindRow") asks about "IMAPITable::FindRow", and a
// nonzero result ends the call before it does anything.
HRESULT Injected(const char* method) {
    std::string name = std::string("IMAPITable::") + method;
    return InjectedFailure(name.c_str());
}

// Finds the value of a row that answers a column. The search makes two passes so that a real value
// wins over an error with the same id, even when the error comes first in the row. Returns null
// when the row has neither; otherwise the pointer belongs to the row.
const SPropValue* Answer(const TableRow& row, ULONG tag) {
    // A PT_ERROR value stands for its id (a value too large, say).
    for (ULONG i = 0; i < row.count; ++i)
        if (TagAnswers(row.props[i].ulPropTag, tag))
            return &row.props[i];
    for (ULONG i = 0; i < row.count; ++i)
        if (PROP_TYPE(row.props[i].ulPropTag) == PT_ERROR &&
            PROP_ID(row.props[i].ulPropTag) == PROP_ID(tag))
            return &row.props[i];
    return nullptr;
}

class RowTable final : public IMAPITable {
  public:
    RowTable(std::vector<TableRow> rows, std::vector<ULONG> columns)
        : m_rows(std::move(rows)), m_columns(std::move(columns)) {
        // Collects each tag once, in the order it is first met: rows with tags A, B and B, C give
        // A, B, C.
        for (const TableRow& r : m_rows)
            for (ULONG i = 0; i < r.count; ++i) {
                ULONG tag = r.props[i].ulPropTag;
                if (std::find(m_all.begin(), m_all.end(), tag) == m_all.end())
                    m_all.push_back(tag);
            }
        // Without default columns the table shows everything its rows contain.
        if (m_columns.empty())
            m_columns = m_all;
        for (size_t i = 0; i < m_rows.size(); ++i)
            m_view.push_back(i);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IMAPITable)
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IMAPITable*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hr, ULONG, LPMAPIERROR* out) override;
    HRESULT STDMETHODCALLTYPE Advise(ULONG, LPMAPIADVISESINK, ULONG*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    // The rows are all there from the start, so the table is complete at once, and it is a
    // snapshot because later changes at the source do not reach it.
    HRESULT STDMETHODCALLTYPE GetStatus(ULONG* status, ULONG* type) override {
        if (status)
            *status = TBLSTAT_COMPLETE;
        if (type)
            *type = TBLTYPE_SNAPSHOT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColumns(LPSPropTagArray tags, ULONG) override {
        if (HRESULT hr = Injected("SetColumns"))
            return hr;
        if (!tags)
            return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> g(m_lock);
        try {
            // Replaces the whole column set for the following queries. Tags that no row has are
            // accepted; QueryRows reports them as errors.
            m_columns.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        } catch (const std::bad_alloc&) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryColumns(ULONG flags, LPSPropTagArray* out) override {
        if (HRESULT hr = Injected("QueryColumns"))
            return hr;
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<ULONG> tags;
        try {
            tags = m_columns;
            // The current columns keep their order and come first, followed by the remaining known
            // tags. A tag in both lists appears once.
            if (flags & TBL_ALL_COLUMNS)
                for (ULONG t : m_all)
                    if (std::find(tags.begin(), tags.end(), t) == tags.end())
                        tags.push_back(t);
        } catch (const std::bad_alloc&) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        LPSPropTagArray array = nullptr;
        SCODE sc = MAPIAllocateTagArray((ULONG)tags.size(), &array);
        if (FAILED(sc))
            return sc;
        std::copy(tags.begin(), tags.end(), array->aulPropTag);
        *out = array;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRowCount(ULONG, ULONG* count) override {
        if (HRESULT hr = Injected("GetRowCount"))
            return hr;
        if (!count)
            return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> g(m_lock);
        *count = (ULONG)m_view.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SeekRow(BOOKMARK origin, LONG rows, LONG* sought) override {
        if (HRESULT hr = Injected("SeekRow"))
            return hr;
        std::lock_guard<std::mutex> g(m_lock);
        // Works out the starting row, then limits the target to the table. With 10 rows and the
        // cursor at 8, moving by 5 stops at 10 and reports 2; moving by -5 from row 2 stops at 0
        // and reports -2. A bookmark beyond a view that has since shrunk counts as the end.
        LONGLONG base;
        if (origin == BOOKMARK_BEGINNING)
            base = 0;
        else if (origin == BOOKMARK_CURRENT)
            base = (LONGLONG)m_pos;
        else if (origin == BOOKMARK_END)
            base = (LONGLONG)m_view.size();
        else if (m_bookmarks.count(origin))
            base = (LONGLONG)std::min(m_bookmarks[origin], m_view.size());
        else
            return MAPI_E_INVALID_BOOKMARK;
        // The sum is made in 64 bits, so an extreme row count cannot overflow before it is
        // limited.
        LONGLONG to = std::max<LONGLONG>(0, std::min<LONGLONG>(base + rows, m_view.size()));
        m_pos = (size_t)to;
        if (sought)
            *sought = (LONG)(to - base);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SeekRowApprox(ULONG num, ULONG denom) override {
        if (!denom)
            return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> g(m_lock);
        // Multiplying first, in 64 bits, keeps the precision that dividing first would lose: 10
        // rows at 1/3 give row 3. A fraction above one ends at the last position.
        m_pos = std::min(m_view.size(), (size_t)((ULONGLONG)m_view.size() * num / denom));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryPosition(ULONG* row, ULONG* num, ULONG* denom) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (row)
            *row = (ULONG)m_pos;
        if (num)
            *num = (ULONG)m_pos;
        // An empty table reports 0/1, so a caller can divide by the denominator.
        if (denom)
            *denom = (ULONG)(m_view.empty() ? 1 : m_view.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindRow(LPSRestriction res, BOOKMARK origin, ULONG) override {
        if (HRESULT hr = Injected("FindRow"))
            return hr;
        // The restriction is checked as a whole before the lock is taken and before a row is
        // matched against it.
        if (HRESULT hr = CheckRestriction(res))
            return hr;
        std::lock_guard<std::mutex> g(m_lock);
        // An unknown bookmark is turned into one more than the row count, a position no cursor can
        // have, which the next test rejects.
        size_t from = origin == BOOKMARK_BEGINNING ? 0
                      : origin == BOOKMARK_END     ? m_view.size()
                      : origin == BOOKMARK_CURRENT ? m_pos
                      : m_bookmarks.count(origin)  ? m_bookmarks[origin]
                                                   : m_view.size() + 1;
        if (from > m_view.size())
            return MAPI_E_INVALID_BOOKMARK;
        // The starting row itself is tested too. A match moves the cursor onto that row, so to
        // find the next one the caller must step past it first. When nothing matches, the cursor
        // stays where it was.
        for (size_t i = from; i < m_view.size(); ++i) {
            const TableRow& r = m_rows[m_view[i]];
            if (RowMatches(*res, r.count, r.props)) {
                m_pos = i;
                return S_OK;
            }
        }
        return MAPI_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE Restrict(LPSRestriction res, ULONG) override {
        if (HRESULT hr = Injected("Restrict"))
            return hr;
        if (res)
            if (HRESULT hr = CheckRestriction(res))
                return hr;
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<size_t> view;
        try {
            // Goes through all rows, not the present view, so a new restriction replaces the
            // earlier one instead of narrowing it. A null restriction brings every row back.
            for (size_t i = 0; i < m_rows.size(); ++i)
                if (!res || RowMatches(*res, m_rows[i].count, m_rows[i].props))
                    view.push_back(i);
        } catch (const std::bad_alloc&) {
            return MAPI_E_NOT_ENOUGH_MEMORY;  // the view stays as it was
        }
        m_view.swap(view);
        // The new view is in the original row order, so the sort order chosen earlier has to be
        // applied again.
        ApplySort();
        m_pos = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateBookmark(BOOKMARK* out) override {
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> g(m_lock);
        *out = m_nextBookmark++;
        // A bookmark stores a position, not a row. After a sort or a restriction it refers to
        // whatever row is at that position then.
        m_bookmarks[*out] = m_pos;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FreeBookmark(BOOKMARK bk) override {
        std::lock_guard<std::mutex> g(m_lock);
        // The three predefined bookmarks are not in the map, so trying to free one gives
        // MAPI_E_INVALID_BOOKMARK.
        return m_bookmarks.erase(bk) ? S_OK : MAPI_E_INVALID_BOOKMARK;
    }
    HRESULT STDMETHODCALLTYPE SortTable(LPSSortOrderSet sort, ULONG) override {
        if (HRESULT hr = Injected("SortTable"))
            return hr;
        if (!sort)
            return MAPI_E_INVALID_PARAMETER;
        // Grouping rows into categories is not offered, which is also why the expand and collapse
        // methods report no support.
        if (sort->cCategories)
            return MAPI_E_TOO_COMPLEX;
        std::lock_guard<std::mutex> g(m_lock);
        try {
            // Kept as well as applied, because Restrict needs it again for each new view.
            m_sort.assign(sort->aSort, sort->aSort + sort->cSorts);
        } catch (const std::bad_alloc&) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        ApplySort();
        m_pos = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QuerySortOrder(LPSSortOrderSet* out) override {
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> g(m_lock);
        LPVOID block = nullptr;
        // Allocated for exactly the stored keys. The caller frees it with MAPIFreeBuffer; with no
        // sort order set it gets a set of zero keys.
        SCODE sc = MAPIAllocateBuffer((ULONG)CbNewSSortOrderSet(m_sort.size()), &block);
        if (FAILED(sc))
            return sc;
        LPSSortOrderSet set = static_cast<LPSSortOrderSet>(block);
        set->cSorts = (ULONG)m_sort.size();
        set->cCategories = set->cExpanded = 0;
        std::copy(m_sort.begin(), m_sort.end(), set->aSort);
        *out = set;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryRows(LONG count, ULONG flags, LPSRowSet* out) override {
        if (HRESULT hr = Injected("QueryRows"))
            return hr;
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        std::lock_guard<std::mutex> g(m_lock);
        size_t from, to;
        // A positive count reads forward from the cursor and a negative one reads the rows before
        // it, still in view order. With the cursor at 5, a count of -3 returns rows 2, 3 and 4 and
        // leaves the cursor at 2. Both directions stop at the edge of the view, so fewer rows than
        // asked for, or none, is a success.
        if (count >= 0) {
            from = m_pos;
            to = std::min(m_view.size(), m_pos + (size_t)count);
        } else {
            to = m_pos;
            // Widened before the sign is changed, since the smallest LONG has no positive
            // counterpart in 32 bits.
            size_t back = (size_t)(-(LONGLONG)count);
            from = m_pos > back ? m_pos - back : 0;
        }
        LPVOID block = nullptr;
        SCODE sc = MAPIAllocateBuffer((ULONG)CbNewSRowSet(to - from), &block);
        if (FAILED(sc))
            return sc;
        LPSRowSet set = static_cast<LPSRowSet>(block);
        // Counts only the rows already filled. If a later row fails, FreeProws releases exactly
        // those and does not look at the uninitialised rest.
        set->cRows = 0;
        for (size_t i = from; i < to; ++i) {
            SRow& row = set->aRow[set->cRows];
            if (FAILED(sc = Project(m_rows[m_view[i]], &row))) {
                FreeProws(set);
                return sc;
            }
            ++set->cRows;
        }
        // The cursor moves only after every row was built, so a failed query can be repeated from
        // the same place.
        if (!(flags & TBL_NOADVANCE))
            m_pos = count >= 0 ? to : from;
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
        if (status)
            *status = TBLSTAT_COMPLETE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) override {
        return MAPI_E_NO_SUPPORT;
    }

  private:
    // Frees the property block of each row, so every block must have come from MAPIAllocateBuffer,
    // as those from CopyTableRow do.
    ~RowTable() {
        for (TableRow& r : m_rows)
            MAPIFreeBuffer(r.props);
    }

    // A row's values in the current columns; absent ones as PT_ERROR.
    SCODE Project(const TableRow& src, SRow* row) const {
        row->ulAdrEntryPad = 0;
        row->cValues = (ULONG)m_columns.size();
        // Stays null until all the values are ready, so a failure does not leave the row pointing
        // at a freed block.
        row->lpProps = nullptr;
        LPVOID block = nullptr;
        // Room for at least one value, so that a table without columns still gives each row a real
        // block to free.
        SCODE sc = MAPIAllocateBuffer(
            (ULONG)((m_columns.empty() ? 1 : m_columns.size()) * sizeof(SPropValue)), &block);
        if (FAILED(sc))
            return sc;
        LPSPropValue values = static_cast<LPSPropValue>(block);
        for (size_t c = 0; c < m_columns.size(); ++c) {
            ULONG tag = m_columns[c];
            const SPropValue* v = Answer(src, tag);
            values[c] = SPropValue{};
            // The column keeps its id but changes its type: a missing 0x3001001E comes back as
            // 0x3001000A holding MAPI_E_NOT_FOUND. Each row thus has one value per column, at the
            // column's index.
            if (!v) {
                values[c].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
                values[c].Value.err = MAPI_E_NOT_FOUND;
            } else if (PROP_TYPE(v->ulPropTag) == PT_ERROR || PROP_TYPE(tag) == PT_UNSPECIFIED ||
                       PROP_TYPE(tag) == PROP_TYPE(v->ulPropTag)) {
                // Errors, columns of unspecified type and values already of the wanted type are
                // copied as they are. What they point to is allocated with MAPIAllocateMore on the
                // row's block, so one MAPIFreeBuffer releases the whole row.
                sc = CopyPropValues(1, v, &values[c], MAPIAllocateMore, block);
            } else {
                // What is left is a value that answers the column but has another type, such as an
                // 8-bit string wanted as Unicode.
                sc = ConvertStringProp(*v, tag, block, &values[c]);
            }
            if (FAILED(sc)) {
                MAPIFreeBuffer(block);
                return sc;
            }
        }
        row->lpProps = values;
        return S_OK;
    }

    // Reorders the view only, never the rows. It takes no lock, because its callers hold the mutex
    // already and that mutex is not recursive.
    void ApplySort() {
        if (m_sort.empty())
            return;
        // The keys are tried in order and the first that differs decides. The sort is stable, so
        // rows equal in every key keep their order. Descending reverses the comparison but still
        // answers false for equal rows, as the sort algorithm requires. A row without the key
        // takes part with a null value.
        std::stable_sort(m_view.begin(), m_view.end(), [this](size_t a, size_t b) {
            for (const SSortOrder& s : m_sort) {
                int c =
                    CompareProps(Answer(m_rows[a], s.ulPropTag), Answer(m_rows[b], s.ulPropTag));
                if (c)
                    return s.ulOrder == TABLE_SORT_DESCEND ? c > 0 : c < 0;
            }
            return false;
        });
    }

    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    std::vector<TableRow> m_rows;
    std::vector<ULONG> m_columns;
    // The distinct tags of all rows, fixed at construction; SetColumns does not change it.
    std::vector<ULONG> m_all;
    // Indices into m_rows in the order the client sees them. Cursor and bookmark positions count
    // in this list, not in m_rows.
    std::vector<size_t> m_view;
    std::vector<SSortOrder> m_sort;
    std::map<BOOKMARK, size_t> m_bookmarks;
    // The values 0, 1 and 2 are the predefined beginning, current and end bookmarks, so the
    // table's own start at 3.
    BOOKMARK m_nextBookmark = 3;
    // Between 0 and the size of the view; the size itself means after the last row.
    size_t m_pos = 0;
};

HRESULT STDMETHODCALLTYPE RowTable::GetLastError(HRESULT hr, ULONG, LPMAPIERROR* out) {
    return MakeErrorRecord(hr, "IMAPITable", out);
}

}  // namespace

// Takes over the rows' property blocks whatever the outcome, so a caller must not free them after
// a failure. That is why even a null table pointer leads to freeing them here.
HRESULT CreateRowTable(std::vector<TableRow> rows, std::vector<ULONG> defaultColumns,
                       LPMAPITABLE* table) {
    if (!table) {
        for (TableRow& r : rows)
            MAPIFreeBuffer(r.props);
        return MAPI_E_INVALID_PARAMETER;
    }
    *table = nullptr;
    RowTable* t = nullptr;
    try {
        t = new RowTable(std::move(rows), std::move(defaultColumns));
    } catch (const std::bad_alloc&) {
        for (TableRow& r : rows)  // still ours when the move did not happen
            MAPIFreeBuffer(r.props);
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    *table = t;
    return S_OK;
}

// Makes a deep copy of the properties in a form the table can own: everything hangs on one block
// that a single MAPIFreeBuffer releases. The source can be freed or changed afterwards.
HRESULT CopyTableRow(ULONG count, const SPropValue* props, TableRow* row) {
    if (!row || (count && !props))
        return MAPI_E_INVALID_PARAMETER;
    // Emptied first and filled in only after the copy has succeeded, so on failure the row holds
    // no properties and no freed pointer.
    row->count = 0;
    row->props = nullptr;
    LPVOID block = nullptr;
    // A row with no properties still gets a block with room for one value, so its props is not
    // null.
    SCODE sc = MAPIAllocateBuffer((ULONG)((count ? count : 1) * sizeof(SPropValue)), &block);
    if (FAILED(sc))
        return sc;
    sc = CopyPropValues(count, props, static_cast<LPSPropValue>(block), MAPIAllocateMore, block);
    if (FAILED(sc)) {
        MAPIFreeBuffer(block);
        return sc;
    }
    row->count = count;
    row->props = static_cast<LPSPropValue>(block);
    return S_OK;
}

}  // namespace mapi
}  // namespace platform
