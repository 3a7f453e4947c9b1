/*
 * Checks the in-memory table behind ITableData and the copying of property values that such tables
 * depend on. The fixture creates an empty table keyed by one column, and Put feeds it rows from
 * stack buffers that it then overwrites, so any pointer the table kept would show up as wrong
 * text. Other tests cover failed allocations, reference counts, and copies hanging from a parent
 * buffer. Rows and copies are freed with a single MAPIFreeBuffer on the outer block.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Mapi.h"

namespace {

using platform::mapi::LiveAllocationCount;

// PROP_TAG puts the id in the high 16 bits and the type in the low 16: with PT_LONG being 3, this
// tag is 0x60010003.
const ULONG kIndex = PROP_TAG(PT_LONG, 0x6001);
const ULONG kName = PROP_TAG(PT_STRING8, 0x6002);
const ULONG kList = PROP_TAG(PT_MV_STRING8, 0x6003);

struct TableFixture : ::testing::Test {
    void SetUp() override {
        // kIndex is passed below as the index column, so its value identifies a row and must be
        // present in each one.
        SizedSPropTagArray(3, columns) = {3, {kIndex, kName, kList}};
        ASSERT_EQ(CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore,
                              MAPIFreeBuffer, nullptr, TBLTYPE_DYNAMIC, kIndex,
                              reinterpret_cast<LPSPropTagArray>(&columns), &table),
                  S_OK);
    }
    void TearDown() override {
        if (table) {
            // A count of zero shows that no reference is left over, so a test has to give back any
            // it takes.
            EXPECT_EQ(table->Release(), 0u);
        }
    }
    // Adds or replaces the row with that index; the caller's data is copied.
    HRESULT Put(LONG index, const char* name) {
        // Names longer than 63 characters would be cut off here.
        char nameCopy[64];
        snprintf(nameCopy, sizeof nameCopy, "%s", name);
        char first[] = "first";
        char second[] = "second";
        LPSTR list[] = {first, second};
        SPropValue props[3] = {};
        props[0].ulPropTag = kIndex;
        props[0].Value.l = index;
        props[1].ulPropTag = kName;
        props[1].Value.lpszA = nameCopy;
        props[2].ulPropTag = kList;
        props[2].Value.MVszA.cValues = 2;
        props[2].Value.MVszA.lppszA = list;
        // The leading 0 is the struct's padding field; 3 is the number of properties.
        SRow row = {0, 3, props};
        HRESULT hr = table->HrModifyRow(&row);
        // If the table had kept the pointer, later reads would find X's in place of the name.
        memset(nameCopy, 'X', sizeof nameCopy - 1);  // the table must not keep our buffer
        return hr;
    }
    LPTABLEDATA table = nullptr;
};

TEST_F(TableFixture, EnumeratesRowsInOrderAndEndsWithNoRow) {
    ASSERT_EQ(Put(1, "one"), S_OK);
    ASSERT_EQ(Put(2, "two"), S_OK);
    ASSERT_EQ(Put(1, "uno"), S_OK);  // same index: replaced in place

    // "uno" stands first because a replaced row keeps its position; there are two rows, not three.
    const char* expected[] = {"uno", "two"};
    for (ULONG i = 0; i < 2; ++i) {
        LPSRow row = nullptr;
        ASSERT_EQ(table->HrEnumRow(i, &row), S_OK);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->cValues, 3u);
        EXPECT_STREQ(row->lpProps[1].Value.lpszA, expected[i]);
        EXPECT_STREQ(row->lpProps[2].Value.MVszA.lppszA[1], "second");
        // One call frees the row together with its strings and list, which hang from the same
        // block.
        MAPIFreeBuffer(row);
    }
    // Starts as a non-null dummy so that the null check proves the call wrote to it. Reading past
    // the end is a success without a row, not an error.
    LPSRow none = reinterpret_cast<LPSRow>(1);
    EXPECT_EQ(table->HrEnumRow(2, &none), S_OK);
    EXPECT_EQ(none, nullptr);
}

TEST_F(TableFixture, QueryAndDeleteFindRowsByIndexValue) {
    ASSERT_EQ(Put(7, "seven"), S_OK);
    ASSERT_EQ(Put(9, "nine"), S_OK);
    SPropValue key = {};
    key.ulPropTag = kIndex;
    key.Value.l = 9;
    LPSRow row = nullptr;
    // 99 is a value the call must replace. The row number counts from zero, so index value 9,
    // added second, is row 1.
    ULONG number = 99;
    ASSERT_EQ(table->HrQueryRow(&key, &row, &number), S_OK);
    EXPECT_EQ(number, 1u);
    EXPECT_STREQ(row->lpProps[1].Value.lpszA, "nine");
    MAPIFreeBuffer(row);

    EXPECT_EQ(table->HrDeleteRow(&key), S_OK);
    // The row number is optional. The row pointer still holds the freed address from above, so the
    // call must reset it to null even when it finds nothing.
    EXPECT_EQ(table->HrQueryRow(&key, &row, nullptr), MAPI_E_NOT_FOUND);
    EXPECT_EQ(row, nullptr);
    EXPECT_EQ(table->HrDeleteRow(&key), MAPI_E_NOT_FOUND);
}

TEST_F(TableFixture, RowWithoutIndexOrFailedCopyLeavesTableAlone) {
    SPropValue prop = {};
    prop.ulPropTag = kName;
    char text[] = "no index";
    prop.Value.lpszA = text;
    SRow row = {0, 1, &prop};
    EXPECT_EQ(table->HrModifyRow(&row), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(table->HrModifyRow(nullptr), MAPI_E_INVALID_PARAMETER);

    size_t before = LiveAllocationCount();
    // Two allocations succeed and the third fails, which leaves a half-built copy to be undone.
    platform::mapi::FailAllocationsAfter(2);  // the row block and one string, not the list
    EXPECT_EQ(Put(3, "three"), MAPI_E_NOT_ENOUGH_MEMORY);
    // Turns the injected failure off, so the calls that follow can allocate again.
    platform::mapi::FailAllocationsAfter(-1);
    // The two blocks that had been allocated were freed again.
    EXPECT_EQ(LiveAllocationCount(), before);
    LPSRow first = nullptr;
    EXPECT_EQ(table->HrEnumRow(0, &first), S_OK);
    // The failed row was not added, not even in part.
    EXPECT_EQ(first, nullptr);
}

TEST(MapiTableData, CreateRefusesOtherInterfacesAndMissingArguments) {
    SizedSPropTagArray(1, columns) = {1, {kIndex}};
    LPSPropTagArray cols = reinterpret_cast<LPSPropTagArray>(&columns);
    // A non-null dummy, to show that a refused creation clears the output pointer.
    LPTABLEDATA table = reinterpret_cast<LPTABLEDATA>(1);
    EXPECT_EQ(CreateTable(&IID_IMAPITable, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                          nullptr, TBLTYPE_SNAPSHOT, kIndex, cols, &table),
              MAPI_E_INTERFACE_NOT_SUPPORTED);
    EXPECT_EQ(table, nullptr);
    // The missing allocator is what is refused here: the null interface id is accepted in the call
    // below.
    EXPECT_EQ(CreateTable(nullptr, nullptr, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                          TBLTYPE_SNAPSHOT, kIndex, cols, &table),
              MAPI_E_INVALID_PARAMETER);

    ASSERT_EQ(CreateTable(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                          TBLTYPE_SNAPSHOT, kIndex, cols, &table),
              S_OK);
    void* same = nullptr;
    // Success adds a reference and the failed query adds none, which is why two releases follow,
    // returning 1 and then 0.
    EXPECT_EQ(table->QueryInterface(IID_IMAPITableData, &same), S_OK);
    EXPECT_EQ(same, table);
    EXPECT_EQ(table->QueryInterface(IID_IMAPIProp, &same), E_NOINTERFACE);
    EXPECT_EQ(table->Release(), 1u);
    EXPECT_EQ(table->Release(), 0u);
}

TEST(MapiProps, CopiesEveryPointedValueIntoTheParent) {
    WCHAR wide[] = u"wide";
    GUID guid = PSETID_Common;
    BYTE bytes[] = {1, 2, 3};
    // The second entry is empty with a null pointer, which the copy has to preserve.
    SBinary bins[] = {{3, bytes}, {0, nullptr}};
    SPropValue src[4] = {};
    src[0].ulPropTag = PROP_TAG(PT_UNICODE, 0x6010);
    src[0].Value.lpszW = wide;
    src[1].ulPropTag = PROP_TAG(PT_CLSID, 0x6011);
    src[1].Value.lpguid = &guid;
    src[2].ulPropTag = PROP_TAG(PT_MV_BINARY, 0x6012);
    src[2].Value.MVbin.cValues = 2;
    src[2].Value.MVbin.lpbin = bins;
    src[3].ulPropTag = PROP_TAG(PT_STRING8, 0x6013);  // a null string stays null

    void* parent = nullptr;
    // The copied array sits in this block, and MAPIAllocateMore ties each pointed-to value to it.
    ASSERT_EQ(MAPIAllocateBuffer(sizeof src, &parent), S_OK);
    SPropValue* dst = static_cast<SPropValue*>(parent);
    ASSERT_EQ(platform::mapi::CopyPropValues(4, src, dst, MAPIAllocateMore, parent), S_OK);
    // The sources change after the copy, so a value that was only pointed to would now differ.
    wide[0] = u'X';
    bytes[0] = 9;
    guid.Data1 = 0;
    EXPECT_EQ(WString(dst[0].Value.lpszW), u"wide");
    EXPECT_EQ(*dst[1].Value.lpguid, PSETID_Common);
    EXPECT_NE(dst[1].Value.lpguid, &guid);
    ASSERT_EQ(dst[2].Value.MVbin.cValues, 2u);
    EXPECT_EQ(dst[2].Value.MVbin.lpbin[0].lpb[0], 1);
    EXPECT_EQ(dst[2].Value.MVbin.lpbin[1].lpb, nullptr);
    EXPECT_EQ(dst[3].Value.lpszA, nullptr);
    for (int i : {0, 1, 3}) {
        EXPECT_TRUE(platform::mapi::PropValuesEqual(dst[i], dst[i])) << i;
    }
    // The source now reads "Xide" and the copy "wide".
    EXPECT_FALSE(platform::mapi::PropValuesEqual(src[0], dst[0]));  // content now differs
    // Frees the array and everything that was allocated against it.
    MAPIFreeBuffer(parent);
}

}  // namespace
