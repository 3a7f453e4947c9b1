/*
 * Checks the text that the MAPI debugging helpers produce for result codes, property tags and
 * types, property values, GUIDs, named properties and tables. The lookups return their text to the
 * caller, while the dump functions write to the debug log, which the fixture opens and turns fully
 * up before each test. The tests read that log through Take, which also empties it, so a
 * comparison covers just what was written since the last one. The dump cases compare exact text,
 * including trailing spaces and newlines.
 */
#include "foundation/DebugMapi.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/DebugLog.h"

namespace {

const ULONG kRowId = PROP_TAG(PT_LONG, 0x3000);
const ULONG kRecordKey = PROP_TAG(PT_BINARY, 0x0FF9);

// Every case reads what the log sent to the debugger output.
struct DebugMapiTest : ::testing::Test {
    // The clear comes last so that text written while the log opens and the level changes cannot
    // end up in a test's first Take.
    void SetUp() override {
        OpenDebugLog(nullptr, 2, "");
        SetDebugLevel(0xFFFFFFFFu);
        platform::ClearDebugOutput();
    }
    void TearDown() override {
        SetDebugLevel(0);
        CloseDebugLog();
    }
    // Copies the text before clearing it. A second call with nothing logged in between returns an
    // empty string, which is how the tests prove that a call printed nothing.
    static std::string Take() {
        std::string text = platform::DebugOutput();
        platform::ClearDebugOutput();
        return text;
    }
};

// Callers fill in just the value field they need and count on the rest being zero: the null
// string8 case sets no pointer and expects (null).
SPropValue Prop(ULONG tag) {
    SPropValue v = {};
    v.ulPropTag = tag;
    return v;
}

// SystemTimeToFileTime takes its fields as UTC and ignores the weekday, so the expected text does
// not depend on the time zone of the machine.
FILETIME UtcTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME st = {};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    FILETIME ft = {};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return ft;
}

// Codes are kept unsigned because 0x8004010F and its like would be a narrowing error for a signed
// HRESULT inside braces. In the Win32 rows the low 16 bits hold the system error: 0x80070FA2 is
// error 0x0FA2, or 4002.
TEST_F(DebugMapiTest, ResultNames) {
    const struct {
        ULONG code;
        const char* name;
    } cases[] = {
        {0, "SUCCESS"},
        {1, "S_FALSE"},
        {0x00040380, "MAPI_W_ERRORS_RETURNED"},
        {0x8004010F, "MAPI_E_NOT_FOUND"},
        {0x80040113, "MAPI_E_USER_CANCEL"},
        {0x80070057, "MAPI_E_INVALID_PARAMETER"},
        {0x8007000E, "MAPI_E_NOT_ENOUGH_MEMORY"},
        {0x80070005, "MAPI_E_NO_ACCESS"},
        {0x80004005, "MAPI_E_CALL_FAILED"},
        {0x80030002, "STG_E_FILENOTFOUND"},
        {0x80070002, "WIN32 - ERROR_FILE_NOT_FOUND"},
        {0x80070FA2, "WIN32 - ERROR_STATIC_INIT"},
        {0x800106BA, "RPC Error - RPC_S_SERVER_UNAVAILABLE"},
        {0x80049F0B, "MAPI_E_OFFLINE_MODE"},
        {0x800C8105, "E_ACCT_WRONG_SORT_ORDER"},
        // Only the 0x80010000-based RPC codes are named, and not every one.
        {0x800706BA, "UNKNOWN"},
        {0x800106BC, "UNKNOWN"},
        {0x80040120, "UNKNOWN"},
        {0x80070008, "UNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GetHResultName((HRESULT)c.code), c.name) << std::hex << c.code;
}

// The low 16 bits of a tag are the type and the high 16 the id. A known id with a type that has no
// row falls back to naming both halves: 0x00370003 gives PT_LONG and, for id 0x0037, PR_SUBJECT_W.
// An id without any row is printed in hex. Ids from 0x8000 up are assigned by each message store,
// so the text gives the whole tag and its type.
TEST_F(DebugMapiTest, PropTagNames) {
    const struct {
        ULONG tag;
        const char* name;
    } cases[] = {
        {0x0037001E, "PR_SUBJECT_A"},
        {0x0037001F, "PR_SUBJECT_W"},
        {0x0E1B000B, "PR_HASATTACH"},
        {0x00370003, "Unknown - Type: PT_LONG - ID: PR_SUBJECT_W"},
        {0x7F000003, "Unknown - Type: PT_LONG - ID: 0x7f00"},
        {0x7F003003, "Unknown - Type: Unknown - ID: 0x7f00"},
        {0x8005001F, "User Defined Property: 0x8005001f - PT_UNICODE"},
        {0xFFFF0102, "User Defined Property: 0xffff0102 - PT_BINARY"},
        // Tags in several rows take the first row's name.
        {0x6700001E, "PR_FOLDER_DN_A"},
        {0x00470102, "PR_MESSAGE_SUBMISSION_ID"},
        {0x0FFF0102, "PR_ENTRYID"},
        {0x3A08001E, "PR_BUSINESS_TELEPHONE_NUMBER_A"},
        {0x3A1C001F, "PR_MOBILE_TELEPHONE_NUMBER_W"},
        {0x3A2B001E, "PR_POST_OFFICE_BOX_A"},
        {0x3FE20003, "PR_FOLDER_DESIGN_FLAGS (EDKMDB.H)"},
        {0x663D0003, "PR_OFFLINE_FLAGS (EDKMDB.H)"},
        {0x661D000B, "PR_OOF_STATE (EDKMDB.H)"},
        {0x66310102, "PR_IPM_PUBLIC_FOLDERS_ENTRYID (EDKMDB.H)"},
        {0x10900003, "PR_FLAG_STATUS"},
        {0x67150002, "PR_AW_IMAP_FOLDER_DELIMITER"},
        {0x6713101F, "PR_AW_FOLDER_RIGHTS_DELETE_W"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GetPropTagName(c.tag), c.name) << std::hex << c.tag;
}

// The type is looked up exactly as given. 0x2003 is PT_LONG with the instance flag, and 0x3003 has
// the multivalue flag as well; neither is reduced to PT_LONG, so both come back as Unknown.
TEST_F(DebugMapiTest, PropTypeNames) {
    const struct {
        ULONG type;
        const char* name;
    } cases[] = {
        {0x101E, "PT_MV_TSTRING"}, {0x3003, "Unknown"},  {0x2003, "Unknown"},
        {0x001F, "PT_UNICODE"},    {0x1014, "PT_MV_I8"}, {0x0009, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GetPropTypeName(c.type), c.name) << std::hex << c.type;
}

// The data lives in static locals for two reasons: lambdas without captures can still name them,
// and the returned SPropValue carries bare pointers that must stay valid after the lambda has
// returned.
TEST_F(DebugMapiTest, DumpPropValuePrintsEachType) {
    static char text[] = "plain text";
    static char a[] = "a", b[] = "b";
    static LPSTR narrow[] = {a, b};
    static WCHAR wide[] = u"Gr\u00fc\u00dfe \u20ac \U0001F600";
    static WCHAR x[] = u"x";
    static LPWSTR wides[] = {x, wide};
    static LONG longs[] = {1, -2};
    static short shorts[] = {5, -1};
    static LARGE_INTEGER bigs[1];
    bigs[0].QuadPart = 0x0000000A0000000BLL;
    static GUID guids[2] = {PSETID_Appointment, IID_IMAPITable};
    static FILETIME times[1];
    times[0] = UtcTime(1999, 12, 31, 23, 59, 58);
    // Twenty zero bytes come before the eight that are filled in, which makes 28, the record key
    // length used below. Read as one little-endian number, bytes 20 to 27 are the
    // 578437695752307201 in the expected text.
    static BYTE key[28] = {};
    for (int i = 0; i < 8; ++i)
        key[20 + i] = (BYTE)(i + 1);  // 0x0807060504030201
    static double doubles[] = {0.25, -3.0};
    static SBinary bins[] = {{3, key}};

    struct Case {
        const char* what;
        std::function<SPropValue()> make;
        const char* text;
    };
    const Case cases[] = {
        {"null",
         [] {
             auto v = Prop(PROP_TAG(PT_NULL, 1));
             v.Value.ul = 0x1234;
             return v;
         },
         " PT_NULL [Value: 0x00001234]\n"},
        {"i2",
         [] {
             auto v = Prop(PROP_TAG(PT_I2, 1));
             v.Value.i = 5;
             return v;
         },
         " [0x0005]\n"},
        {"negative i2",
         [] {
             // The short is sign-extended on its way to the formatter, so -1 fills eight digits
             // although 5 is padded to four.
             auto v = Prop(PROP_TAG(PT_I2, 1));
             v.Value.i = -1;
             return v;
         },
         " [0xffffffff]\n"},
        {"long",
         [] {
             auto v = Prop(PROP_TAG(PT_LONG, 1));
             v.Value.l = 42;
             return v;
         },
         " [0x0000002a] \n"},
        {"r4",
         [] {
             auto v = Prop(PROP_TAG(PT_R4, 1));
             v.Value.flt = 1.5f;
             return v;
         },
         " [1.500000]\n"},
        {"apptime",
         [] {
             auto v = Prop(PROP_TAG(PT_APPTIME, 1));
             v.Value.at = -2.25;
             return v;
         },
         " [-2.250000]\n"},
        {"i8",
         [] {
             auto v = Prop(PROP_TAG(PT_I8, 1));
             v.Value.li.QuadPart = 0x100000002LL;
             return v;
         },
         " [Hi: 0x00000001 Lo: 00000002]\n"},
        {"currency",
         [] {
             auto v = Prop(PROP_TAG(PT_CURRENCY, 1));
             v.Value.cur.int64 = -1;
             return v;
         },
         " [Hi: 0xffffffff Lo: ffffffff]\n"},
        {"error",
         [] {
             auto v = Prop(PROP_TAG(PT_ERROR, 1));
             v.Value.err = MAPI_E_NOT_FOUND;
             return v;
         },
         " [Value: 0x8004010f] MAPI_E_NOT_FOUND\n"},
        {"boolean",
         [] {
             // The boolean member of the value union is 16 bits wide. Filling the long with
             // 0x10001 leaves a stray bit above it, and the output of 1 shows that this bit is not
             // read.
             auto v = Prop(PROP_TAG(PT_BOOLEAN, 1));
             v.Value.l = 0x10001;
             return v;
         },
         " [1]\n"},
        {"string8",
         [] {
             auto v = Prop(PR_SUBJECT_A);
             v.Value.lpszA = text;
             return v;
         },
         " [plain text]\n"},
        {"null string8", [] { return Prop(PR_SUBJECT_A); }, " [(null)]\n"},
        {"unicode as UTF-8",
         [] {
             // The expected literal is split after \x9F because the next letter, e, is a hex digit
             // and would otherwise be taken into the escape.
             auto v = Prop(PR_SUBJECT_W);
             v.Value.lpszW = wide;
             return v;
         },
         " [Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x98\x80]\n"},
        {"systime",
         [] {
             auto v = Prop(PR_CREATION_TIME);
             v.Value.ft = UtcTime(2004, 2, 29, 13, 5, 9);
             return v;
         },
         " [02/29/2004 13:05:09]\n"},
        {"clsid",
         [] {
             auto v = Prop(PROP_TAG(PT_CLSID, 1));
             v.Value.lpguid = &guids[0];
             return v;
         },
         " [0x00062002 0x00000000 0x00000000 0xc000000000000046]\n"},
        {"record key",
         [] {
             auto v = Prop(kRecordKey);
             v.Value.bin = {28, key};
             return v;
         },
         " [uRecordKey 578437695752307201]\n"},
        {"binary",
         [] {
             // Same type and same buffer as the record key but a different tag, so just the length
             // is printed.
             auto v = Prop(PR_ENTRYID);
             v.Value.bin = {20, key};
             return v;
         },
         " [data length 20]\n"},
        {"mv i2",
         [] {
             auto v = Prop(PROP_TAG(PT_MV_I2, 1));
             v.Value.MVi = {2, shorts};
             return v;
         },
         " [0x0005] [0xffffffff]\n"},
        {"mv long",
         [] {
             auto v = Prop(PROP_TAG(PT_MV_LONG, 1));
             v.Value.MVl = {2, longs};
             return v;
         },
         " [0x00000001] [0xfffffffe]\n"},
        {"mv double",
         [] {
             auto v = Prop(PROP_TAG(PT_MV_DOUBLE, 1));
             v.Value.MVdbl = {2, doubles};
             return v;
         },
         " [0.250000] [-3.000000]\n"},
        {"mv i8",
         [] {
             auto v = Prop(PROP_TAG(PT_MV_I8, 1));
             v.Value.MVli = {1, bigs};
             return v;
         },
         " [Hi: 0x0000000a Lo: 0x0000000b]\n"},
        {"mv string8",
         [] {
             auto v = Prop(PROP_TAG(PT_MV_STRING8, 1));
             v.Value.MVszA = {2, narrow};
             return v;
         },
         " [a] [b]\n"},
        {"mv unicode",
         [] {
             auto v = Prop(PROP_TAG(PT_MV_UNICODE, 1));
             v.Value.MVszW = {1, wides};
             return v;
         },
         " [x]\n"},
        {"mv unicode without array",
         [] {
             // A count of 2 with no array prints NULL twice instead of reading through the null
             // pointer.
             auto v = Prop(PROP_TAG(PT_MV_UNICODE, 1));
             v.Value.MVszW = {2, nullptr};
             return v;
         },
         " NULL NULL\n"},
        {"mv systime",
         [] {
             auto v = Prop(PROP_TAG(PT_MV_SYSTIME, 1));
             v.Value.MVft = {1, times};
             return v;
         },
         " [12/31/1999 23:59:58]\n"},
        {"mv clsid",
         [] {
             auto v = Prop(PROP_TAG(PT_MV_CLSID, 1));
             v.Value.MVguid = {2, guids};
             return v;
         },
         " [0x00062002 0x00000000 0x00000000 0xc000000000000046]\n"
         " [0x00020301 0x00000000 0x00000000 0xc000000000000046]\n"},
        {"mv binary prints nothing",
         [] {
             // Not even a newline is written for this type, whereas the object case below still
             // gets one.
             auto v = Prop(PROP_TAG(PT_MV_BINARY, 1));
             v.Value.MVbin = {1, bins};
             return v;
         },
         ""},
        {"object", [] { return Prop(PROP_TAG(PT_OBJECT, 1)); }, "\n"},
        {"mv instance prints the plain type",
         [] {
             // MAPI sets both flags, 0x1000 for multivalue and 0x2000 for instance, when a table
             // row carries one element of the array, so the value is read from l and not through a
             // pointer. The instance flag without the multivalue flag, as in the last case, yields
             // just a newline.
             auto v = Prop(PROP_TAG(PT_MV_LONG | MV_INSTANCE, 1));
             v.Value.l = 7;
             return v;
         },
         " [0x00000007] \n"},
        {"instance flag alone", [] { return Prop(PROP_TAG(MV_INSTANCE | PT_LONG, 1)); }, "\n"},
    };
    for (const Case& c : cases) {
        DumpPropValue(c.make());
        EXPECT_EQ(Take(), c.text) << c.what;
    }
}

TEST_F(DebugMapiTest, DumpPropValueKeepsWithinBoundsAndLevel) {
    std::string longText(1500, 'n');
    SPropValue narrow = Prop(PR_BODY_A);
    narrow.Value.lpszA = &longText[0];
    DumpPropValue(narrow);
    EXPECT_EQ(Take(), " [" + std::string(1000, 'n') + "]\n");

    // 999 units and a pair cut by the 1000-unit bound: the lone half is dropped.
    WString wide(999, u'w');
    wide += u"\U0001F600";
    SPropValue unicode = Prop(PR_BODY_W);
    unicode.Value.lpszW = &wide[0];
    DumpPropValue(unicode);
    EXPECT_EQ(Take(), " [" + std::string(999, 'w') + "]\n");

    // Level 899 is too low for value dumps, so the property that printed above now leaves no text.
    SetDebugLevel(899);
    DumpPropValue(narrow);
    EXPECT_EQ(Take(), "");
}

// A name is found when the property set, the kind and the id agree. The cases after the first two
// each break one part: an id with no entry, the right id in another set, a string name, no set,
// and no structure at all.
TEST_F(DebugMapiTest, NamedPropertyNames) {
    GUID appointment = PSETID_Appointment;
    GUID common = PSETID_Common;
    WCHAR name[] = u"Keywords";
    MAPINAMEID start = {&appointment, MNID_ID, {0x820D}};
    MAPINAMEID recurring = {&appointment, MNID_ID, {0x8223}};
    MAPINAMEID other = {&appointment, MNID_ID, {0x8216}};
    MAPINAMEID inCommon = {&common, MNID_ID, {0x820D}};
    MAPINAMEID byString = {&appointment, MNID_STRING, {0}};
    // The braces above can reach just the first member of the Kind union, the numeric id, so the
    // string pointer has to be assigned separately.
    byString.Kind.lpwstrName = name;
    MAPINAMEID noSet = {nullptr, MNID_ID, {0x820D}};
    EXPECT_STREQ(GetNamedPropName(&start), "PR_APPT_START_DATE");
    EXPECT_STREQ(GetNamedPropName(&recurring), "PR_APPT_IS_RECURRING");
    EXPECT_STREQ(GetNamedPropName(&other), "Unknown");
    EXPECT_STREQ(GetNamedPropName(&inCommon), "Unknown");
    EXPECT_STREQ(GetNamedPropName(&byString), "Unknown");
    EXPECT_STREQ(GetNamedPropName(&noSet), "Unknown");
    EXPECT_STREQ(GetNamedPropName(nullptr), "Unknown");
}

TEST_F(DebugMapiTest, GuidNamesAndText) {
    EXPECT_STREQ(GetGuidName(nullptr), "(NULL)");
    EXPECT_STREQ(GetGuidName(&IID_IMAPISession), "IID_IMAPISession");
    EXPECT_STREQ(GetGuidName(&IID_IMAPITableData), "IID_IMAPITableData");
    EXPECT_STREQ(GetGuidName(&MUID_PROFILE_INSTANCE), "MUID_PROFILE_INSTANCE");
    EXPECT_STREQ(GetGuidName(&IID_IStream), "IID_IStream");
    EXPECT_STREQ(GetGuidName(&IID_IExchangeModifyTable), "IID_IExchangeModifyTable");
    // An Outlook property set is not in the list.
    EXPECT_STREQ(GetGuidName(&PSETID_Appointment),
                 "UNKNOWN - {00062002-0000-0000-c000000000000046}");

    GUID odd = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 0xFF}};
    char text[kFormattedGuidSize];
    // The text is 32 digits and three dashes, 35 characters, so with the terminator the buffer
    // needs at least 36. With a buffer given nothing is logged; with null the same text goes to
    // the log and gains a newline.
    FormatGuid(&odd, text);
    EXPECT_STREQ(text, "12345678-9abc-def0-01020304050607ff");
    EXPECT_EQ(Take(), "");
    FormatGuid(&odd, nullptr);
    EXPECT_EQ(Take(), "12345678-9abc-def0-01020304050607ff\n");
}

// When a column fails, MAPI returns its id with type PT_ERROR and the original type is lost. The
// second argument supplies the tag that was asked for, so id 0x8001 with PT_ERROR is logged as
// 0x8001000b, PT_BOOLEAN. Zero stands for no requested tag.
TEST_F(DebugMapiTest, LogPropTagName) {
    const struct {
        ULONG tag;
        ULONG requested;
        const char* text;
    } cases[] = {
        {PR_SUBJECT_A, 0, "\t\t0x0037001e - PR_SUBJECT_A"},
        {PROP_TAG(PT_ERROR, 0x0037), PR_SUBJECT_A,
         "\t\t0x0037000a - Unknown - Type: PT_ERROR - ID: PR_SUBJECT_A"},
        {PROP_TAG(PT_ERROR, 0x8001), 0x8001000B,
         "\t\tUser Defined Property: 0x8001000b - PT_BOOLEAN"},
        {0x7F000003, 0, "\t\tUnknown - Type: PT_LONG - ID: 0x7f00"},
        // Here the last of several rows wins.
        {0x6700001E, 0, "\t\t0x6700001e - PR_AW_YOUR_NAME"},
        {0x3A08001E, 0, "\t\t0x3a08001e - PR_OFFICE_TELEPHONE_NUMBER_A"},
    };
    for (const auto& c : cases) {
        LogPropTagName(Prop(c.tag), c.requested);
        EXPECT_EQ(Take(), c.text) << std::hex << c.tag;
    }
}

TEST_F(DebugMapiTest, DumpTableLogsEveryRowAndFreesIt) {
    DumpTable(nullptr, "Profiles", "Profile.cpp", 12);
    EXPECT_EQ(Take(), "[Profile.cpp:12] Profiles: Table is NULL\n");

    SizedSPropTagArray(2, columns) = {2, {kRowId, PR_DISPLAY_NAME_A}};
    LPTABLEDATA table = nullptr;
    // kRowId is the index column: HrModifyRow uses its value to decide whether a row is new or
    // replaces an existing one.
    ASSERT_EQ(CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                          nullptr, TBLTYPE_DYNAMIC, kRowId,
                          reinterpret_cast<LPSPropTagArray>(&columns), &table),
              S_OK);
    DumpTable(table, "Empty", "f.cpp", 1);
    EXPECT_EQ(Take(), "");

    char first[] = "first", second[] = "second";
    char* names[] = {first, second};
    for (LONG i = 0; i < 2; ++i) {
        SPropValue props[2] = {Prop(kRowId), Prop(PR_DISPLAY_NAME_A)};
        props[0].Value.l = i;
        props[1].Value.lpszA = names[i];
        SRow row = {0, 2, props};
        ASSERT_EQ(table->HrModifyRow(&row), S_OK);
    }
    // Counted after the rows are in, since the table keeps its own allocations. An equal count
    // after the dump means that the rows fetched for printing were freed again.
    size_t live = platform::mapi::LiveAllocationCount();
    DumpTable(table, "Services", "f.cpp", 7);
    EXPECT_EQ(platform::mapi::LiveAllocationCount(), live);
    EXPECT_EQ(Take(),
              "[f.cpp:7] Services\n"
              "Index: 0\n"
              "\t0\tPR_ROWID  [0x00000000] \n"
              "\t1\tPR_DISPLAY_NAME_A  [first]\n"
              "Index: 1\n"
              "\t0\tPR_ROWID  [0x00000001] \n"
              "\t1\tPR_DISPLAY_NAME_A  [second]\n");
    table->Release();
}

// PR_SUBJECT_A appears twice with different values and is reported once per occurrence, x and y.
// PR_BODY_A holds the same text as the first subject, which shows that tags are compared and not
// values. The two PT_ERROR entries share a tag but are not reported. The result is 0 even with
// duplicates present, so callers learn of them from the log alone.
TEST_F(DebugMapiTest, CheckDuplicatePropsReportsEachOccurrence) {
    char x[] = "x", y[] = "y";
    SPropValue props[5] = {Prop(PR_SUBJECT_A), Prop(PR_BODY_A), Prop(PR_SUBJECT_A),
                           Prop(PROP_TAG(PT_ERROR, 0x1000)), Prop(PROP_TAG(PT_ERROR, 0x1000))};
    props[0].Value.lpszA = x;
    props[1].Value.lpszA = x;
    props[2].Value.lpszA = y;
    EXPECT_EQ(CheckDuplicateProps(5, props), 0);
    std::string text = Take();
    size_t firstAssert = text.find("Assert in DebugMapiDump.cpp:");
    // Stops the test when nothing was found, because npos + 1 wraps around to 0 and the next
    // search would start over.
    ASSERT_NE(firstAssert, std::string::npos) << text;
    EXPECT_NE(text.find("Assert in DebugMapiDump.cpp:", firstAssert + 1), std::string::npos);
    EXPECT_NE(text.find("Found duplicate properties in array 0x0037001e - PR_SUBJECT_A [x]\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Found duplicate properties in array 0x0037001e - PR_SUBJECT_A [y]\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("PR_BODY"), std::string::npos);
    EXPECT_EQ(text.find("PT_ERROR"), std::string::npos);

    EXPECT_EQ(CheckDuplicateProps(3, nullptr), 0);
    EXPECT_EQ(Take(), "");
}

}  // namespace
