/*
 * Checks the table object that MAPI callers browse: filtering, columns, cursor movement,
 * bookmarks, sorting and reading all rows at once. People builds one fixed set of five rows, with
 * gaps and one wide name put there on purpose, and each test works on its own copy. Small builders
 * wrap the restriction structures, which hold plain pointers to values or nested restrictions;
 * those must stay alive while the restriction is in use. Expected results are given as the names
 * of the surviving rows, in order.
 */
#include <gtest/gtest.h>

#include "platform/Mapi.h"
#include "platform/mapi/mapi_memstore.h"
#include "platform/mapi/mapi_table.h"
#include "platform/mapi/mapi_testing.h"
#include "tests/support/MapiFixture.h"

using namespace platform::mapi;
using qbtest::Column;

namespace {

typedef std::vector<std::string> Texts;

const ULONG kName = PR_DISPLAY_NAME_A;
const ULONG kSize = PROP_TAG(PT_LONG, 0x6601);
const ULONG kFlags = PROP_TAG(PT_LONG, 0x6602);
const ULONG kKey = PROP_TAG(PT_BINARY, 0x6603);
const ULONG kList = PROP_TAG(PT_MV_STRING8, 0x6604);

// Five rows: name (narrow, or wide in the last), size, flags, key, keywords.
IMAPITable* People() {
    static char a[] = "red", b[] = "Blue", c[] = "green";
    static LPSTR words1[] = {a, b};
    static LPSTR words2[] = {c};
    std::vector<std::vector<SPropValue>> rows = {
        {StringProp(kName, "Alice"), LongProp(kSize, 10), LongProp(kFlags, 0x1),
         BinaryProp(kKey, "\x01\x02")},
        {StringProp(kName, "bob"), LongProp(kSize, 20), LongProp(kFlags, 0x3)},
        {StringProp(kName, "Carol Ann"), LongProp(kSize, 30), BinaryProp(kKey, "\x01\x03")},
        {StringProp(kName, "alice cooper"), LongProp(kFlags, 0x4)},
        {WideProp(PR_DISPLAY_NAME_W, u"D\u00e9sir\u00e9e"), LongProp(kSize, 20)},
    };
    // One variable serves both rows because push_back copies it: "bob" gets two keywords, "Carol
    // Ann" one.
    SPropValue list{};
    list.ulPropTag = kList;
    list.Value.MVszA.cValues = 2;
    list.Value.MVszA.lppszA = words1;
    rows[1].push_back(list);
    list.Value.MVszA.cValues = 1;
    list.Value.MVszA.lppszA = words2;
    rows[2].push_back(list);
    std::vector<TableRow> table;
    for (auto& r : rows) {
        TableRow row;
        EXPECT_EQ(CopyTableRow((ULONG)r.size(), r.data(), &row), S_OK);
        table.push_back(row);
    }
    IMAPITable* out = nullptr;
    // Only name and size are the initial columns; flags, key and keywords exist in the rows but
    // appear only when asked for.
    EXPECT_EQ(CreateRowTable(std::move(table), {kName, kSize}, &out), S_OK);
    // The caller owns the table and must release it.
    return out;
}

// Tag and value are given separately because they may differ in type, such as a narrow column
// searched with a wide value.
SRestriction Content(ULONG tag, ULONG fuzzy, SPropValue* value) {
    SRestriction r{};
    r.rt = RES_CONTENT;
    r.res.resContent.ulFuzzyLevel = fuzzy;
    r.res.resContent.ulPropTag = tag;
    r.res.resContent.lpProp = value;
    return r;
}

SRestriction Property(ULONG relop, ULONG tag, SPropValue* value) {
    SRestriction r{};
    r.rt = RES_PROPERTY;
    r.res.resProperty.relop = relop;
    r.res.resProperty.ulPropTag = tag;
    r.res.resProperty.lpProp = value;
    return r;
}

SRestriction Exist(ULONG tag) {
    SRestriction r{};
    r.rt = RES_EXIST;
    r.res.resExist.ulPropTag = tag;
    return r;
}

SRestriction Join(ULONG rt, SRestriction* parts, ULONG n) {
    SRestriction r{};
    r.rt = rt;
    // Serves RES_OR as well as RES_AND: both structures consist of a count followed by a pointer,
    // so filling resAnd also fills resOr.
    r.res.resAnd.cRes = n;
    r.res.resAnd.lpRes = parts;
    return r;
}

SRestriction Not(SRestriction* inner) {
    SRestriction r{};
    r.rt = RES_NOT;
    r.res.resNot.lpRes = inner;
    return r;
}

// Always asks for the narrow name, so the wide one comes back converted, with a single byte for
// each accented letter.
Texts Names(IMAPITable* t) {
    return Column(t, kName);
}

TEST(MapiTableTest, RestrictionsSelectTheRowsTheyDescribe) {
    SPropValue alice = StringProp(kName, "alice");
    SPropValue aliceW = WideProp(PR_DISPLAY_NAME_W, u"ALICE");
    SPropValue ro = StringProp(kName, "o");
    SPropValue desi = WideProp(PR_DISPLAY_NAME_W, u"D\u00e9sir\u00e9e");
    SPropValue twenty = LongProp(kSize, 20);
    SPropValue key = BinaryProp(kKey, "\x01");
    SPropValue blue = StringProp(kList, "blue");
    SRestriction is20 = Property(RELOP_EQ, kSize, &twenty);
    SRestriction hasKey = Exist(kKey);
    SRestriction bothParts[] = {is20, Exist(kFlags)};
    // Alice and Carol Ann have a key and only Carol Ann's 30 is above 20, so the OR gives those
    // two, each once.
    SRestriction eitherParts[] = {hasKey, Property(RELOP_GT, kSize, &twenty)};
    SRestriction bitmask{};
    bitmask.rt = RES_BITMASK;
    // Matches when flags & 0x2 is not zero: Alice 1 gives 0, bob 3 gives 2, alice cooper 4 gives
    // 0. The two rows without flags do not match.
    bitmask.res.resBitMask = {BMR_NEZ, kFlags, 0x2};
    // A row without the property fails even "not equal": alice cooper has no size and is absent
    // there. The accented names are split into two literals because the final "e" would otherwise
    // be read as another hex digit of \xe9.
    struct Case {
        const char* what;
        SRestriction r;
        Texts names;
    } cases[] = {
        {"full string is case-sensitive", Content(kName, FL_FULLSTRING, &alice), {}},
        {"ignoring case", Content(kName, FL_FULLSTRING | FL_IGNORECASE, &alice), {"Alice"}},
        {"prefix", Content(kName, FL_PREFIX | FL_IGNORECASE, &alice), {"Alice", "alice cooper"}},
        {"substring", Content(kName, FL_SUBSTRING, &ro), {"bob", "Carol Ann", "alice cooper"}},
        {"wide value on narrow column", Content(kName, FL_IGNORECASE, &aliceW), {"Alice"}},
        {"narrow column finds a wide value",
         Content(PR_DISPLAY_NAME_A, 0, &desi),
         {"D\xe9sir\xe9"
          "e"}},
        {"binary prefix", Content(kKey, FL_PREFIX, &key), {"Alice", "Carol Ann"}},
        {"one of many values", Content(kList, FL_IGNORECASE, &blue), {"bob"}},
        {"property equal",
         is20,
         {"bob",
          "D\xe9sir\xe9"
          "e"}},
        {"property missing never matches",
         Property(RELOP_NE, kSize, &twenty),
         {"Alice", "Carol Ann"}},
        {"exist", hasKey, {"Alice", "Carol Ann"}},
        {"and", Join(RES_AND, bothParts, 2), {"bob"}},
        {"or", Join(RES_OR, eitherParts, 2), {"Alice", "Carol Ann"}},
        {"not",
         Not(&hasKey),
         {"bob", "alice cooper",
          "D\xe9sir\xe9"
          "e"}},
        {"bit mask", bitmask, {"bob"}},
    };
    IMAPITable* t = People();
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each restriction replaces the previous one; if they added up, later cases would find too
        // few rows.
        ASSERT_EQ(t->Restrict(&c.r, 0), S_OK);
        ULONG count = 0;
        EXPECT_EQ(t->GetRowCount(0, &count), S_OK);
        // The row count must follow the restriction, not the size of the underlying table.
        EXPECT_EQ(count, c.names.size());
        EXPECT_EQ(Names(t), c.names);
    }
    // A null restriction brings all the rows back.
    ASSERT_EQ(t->Restrict(nullptr, 0), S_OK);
    EXPECT_EQ(Names(t).size(), 5u);
    SRestriction sub{};
    sub.rt = RES_SUBRESTRICTION;
    // Sub-restrictions are refused outright, so a caller cannot mistake an unfiltered table for a
    // filtered one.
    EXPECT_EQ(t->Restrict(&sub, 0), MAPI_E_TOO_COMPLEX);
    // A content restriction without a value to look for is malformed.
    SRestriction broken = Content(kName, 0, nullptr);
    EXPECT_EQ(t->Restrict(&broken, 0), MAPI_E_INVALID_PARAMETER);
    t->Release();
}

TEST(MapiTableTest, ColumnsCursorAndSorting) {
    IMAPITable* t = People();
    LPSPropTagArray cols = nullptr;
    ASSERT_EQ(t->QueryColumns(0, &cols), S_OK);
    // The current columns, as given to CreateRowTable.
    EXPECT_EQ(cols->cValues, 2u);
    MAPIFreeBuffer(cols);
    ASSERT_EQ(t->QueryColumns(TBL_ALL_COLUMNS, &cols), S_OK);
    EXPECT_EQ(cols->cValues, 6u);  // name, size, flags, key, keywords, and the wide name
    MAPIFreeBuffer(cols);

    // Rows come in the current columns, a missing value as PT_ERROR.
    LONG moved = 0;
    ASSERT_EQ(t->SeekRow(BOOKMARK_BEGINNING, 3, &moved), S_OK);
    EXPECT_EQ(moved, 3);
    LPSRowSet rows = nullptr;
    // Five rows are asked for but only two remain after skipping three: alice cooper, who has no
    // size, and the wide name.
    ASSERT_EQ(t->QueryRows(5, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 2u);
    EXPECT_EQ(rows->aRow[0].cValues, 2u);
    EXPECT_EQ(PROP_TYPE(rows->aRow[0].lpProps[1].ulPropTag), PT_ERROR);
    EXPECT_EQ(rows->aRow[0].lpProps[1].Value.err, MAPI_E_NOT_FOUND);
    EXPECT_EQ(rows->aRow[1].lpProps[0].ulPropTag, kName);  // the wide name, made narrow
    FreeProws(rows);
    // At the end a read succeeds with an empty set, which still has to be freed.
    ASSERT_EQ(t->QueryRows(5, 0, &rows), S_OK);
    EXPECT_EQ(rows->cRows, 0u);
    FreeProws(rows);
    // The end is position 5, so moving back 10 stops at the first row, and the distance really
    // moved, -5, is reported.
    ASSERT_EQ(t->SeekRow(BOOKMARK_END, -10, &moved), S_OK);
    EXPECT_EQ(moved, -5);
    // Moves from Alice to bob, and the bookmark then remembers bob.
    ASSERT_EQ(t->SeekRow(BOOKMARK_CURRENT, 1, nullptr), S_OK);
    BOOKMARK mark = 0;
    ASSERT_EQ(t->CreateBookmark(&mark), S_OK);
    // A negative count reads backwards from the cursor, so this returns the row before bob.
    ASSERT_EQ(t->QueryRows(-1, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 1u);
    EXPECT_STREQ(rows->aRow[0].lpProps[0].Value.lpszA, "Alice");
    FreeProws(rows);
    ASSERT_EQ(t->SeekRow(mark, 0, nullptr), S_OK);
    // TBL_NOADVANCE reads the row without moving the cursor past it.
    ASSERT_EQ(t->QueryRows(1, TBL_NOADVANCE, &rows), S_OK);
    EXPECT_STREQ(rows->aRow[0].lpProps[0].Value.lpszA, "bob");
    FreeProws(rows);
    EXPECT_EQ(t->FreeBookmark(mark), S_OK);
    // A freed bookmark is no longer a valid starting point.
    EXPECT_EQ(t->SeekRow(mark, 0, nullptr), MAPI_E_INVALID_BOOKMARK);

    // The first key is size, descending, and the name decides ties. That gives 30, the two rows
    // with 20, then 10, and last the row with no size. Among the 20s the wide name precedes bob,
    // because capital D sorts before small b.
    SizedSSortOrderSet(2, order) = {
        2, 0, 0, {{kSize, TABLE_SORT_DESCEND}, {kName, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(t->SortTable(reinterpret_cast<LPSSortOrderSet>(&order), 0), S_OK);
    EXPECT_EQ(Names(t), (Texts{"Carol Ann",
                               "D\xe9sir\xe9"
                               "e",
                               "bob", "Alice", "alice cooper"}));
    t->Release();
}

TEST(MapiTableTest, HrQueryAllRowsReadsEveryRowOrSaysWhy) {
    IMAPITable* t = People();
    SizedSPropTagArray(1, cols) = {1, {PR_DISPLAY_NAME_W}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(
        HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows),
        S_OK);
    ASSERT_EQ(rows->cRows, 5u);
    EXPECT_EQ(rows->aRow[0].lpProps[0].ulPropTag, PR_DISPLAY_NAME_W);
    EXPECT_EQ(WString(rows->aRow[0].lpProps[0].Value.lpszW), u"Alice");
    FreeProws(rows);
    rows = nullptr;
    // The limit of 3 is below the five rows, and the call fails instead of returning the first
    // three.
    EXPECT_EQ(HrQueryAllRows(t, nullptr, nullptr, nullptr, 3, &rows), MAPI_E_TABLE_TOO_BIG);
    EXPECT_EQ(rows, nullptr);
    // Lets no call through and fails one, so the very first read inside HrQueryAllRows reports
    // busy.
    FailCall("IMAPITable::QueryRows", MAPI_E_BUSY, 0, 1);
    EXPECT_EQ(HrQueryAllRows(t, nullptr, nullptr, nullptr, 0, &rows), MAPI_E_BUSY);
    EXPECT_EQ(rows, nullptr);
    t->Release();
    // With the table released nothing may remain allocated, including whatever the two failed
    // reads had begun.
    EXPECT_EQ(LiveAllocationCount(), 0u);
}

}  // namespace
