/*
 * Checks a set of Windows helpers against a simulated platform whose registry, files, windows,
 * screen size and failures the tests set up themselves. A test first builds the state it needs,
 * calls a helper, then compares its result, its output arguments and often the exact log text. The
 * shared fixture sends log lines to the debugger output, so an empty log is itself a checked
 * result. Registry keys, files, the time zone and the log level live outside the test objects, so
 * the order of steps matters and later steps often build on what earlier ones left.
 */
#include "foundation/Windows.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/DebugLog.h"
#include "tests/support/PeMaker.h"
#include "tests/support/TestSupport.h"

namespace {

const char kAppPaths[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE";
const char kOffice11[] = "C:\\Program Files\\Microsoft Office\\OFFICE11\\";
const char kMso[] = "C:\\Program Files\\Common Files\\Microsoft Shared\\OFFICE11\\MSO.DLL";

// Every log line goes to the debugger output, where the tests read it.
class Windows : public testing::Test {
  protected:
    // The level is raised as far as it goes so that no message is held back by it; AssertFailed,
    // for one, prints only from level 100 up. The output is cleared last, which drops text left by
    // an earlier test or by opening the log, so that a test can compare the log with an empty
    // string.
    void SetUp() override {
        OpenDebugLog(nullptr, 2, "");
        SetDebugLevel(0xFFFFFFFFu);
        platform::ClearDebugOutput();
    }
    // The level is kept outside the fixture object, so it is set back for whatever runs next.
    void TearDown() override { SetDebugLevel(0); }
    // Returns the text gathered since the last ClearDebugOutput. Reading does not empty it, so a
    // test that wants the lines of one call alone clears the output before that call.
    static std::string Log() { return platform::DebugOutput(); }
};

// Stores the folder where the Outlook lookups find it. RegCreateKeyExA opens the key if it is
// already there, so repeated calls just replace the value. An ASSERT that fails here returns from
// this helper only; the calling test goes on.
void SetOutlookPath(const char* folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAppPaths, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value counts the closing null, hence the + 1.
    ASSERT_EQ(RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                             static_cast<DWORD>(strlen(folder) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Turns dotted text into the four numbers of a file version. Parts that sscanf does not reach keep
// their 0, so "11.0" would give 11, 0, 0, 0. The casts narrow to 16 bits, so a part must stay
// below 65536.
qbtest::PeVersionSpec Version(const char* text) {
    unsigned v[4] = {0, 0, 0, 0};
    sscanf(text, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
    return qbtest::PeVersion(static_cast<WORD>(v[0]), static_cast<WORD>(v[1]),
                             static_cast<WORD>(v[2]), static_cast<WORD>(v[3]));
}

// The major number is the first part of the program's file version and the build is the third; the
// second and fourth are not returned. So 8.5.5104.6 gives 8 and 5104, and 9.0.0.2416 gives build
// 0, not 2416.
TEST_F(Windows, OutlookVersionFromTheInstalledProgram) {
    struct Case {
        const char* fileVersion;
        unsigned major, build;
    };
    const Case cases[] = {
        {"8.5.5104.6", 8, 5104},   {"9.0.0.2416", 9, 0},         {"10.0.2627.1", 10, 2627},
        {"11.0.8010.0", 11, 8010}, {"12.0.4518.1014", 12, 4518},
    };
    for (const Case& c : cases) {
        SetOutlookPath(kOffice11);
        ASSERT_TRUE(
            qbtest::WritePeFile(std::string(kOffice11) + "Outlook.exe", Version(c.fileVersion)));
        // Starting at 99 makes an output that was not written stand out, which matters for the row
        // whose build is 0.
        unsigned major = 99, build = 99;
        EXPECT_EQ(GetOutlookVersion(&major, &build), 0) << c.fileVersion;
        EXPECT_EQ(major, c.major) << c.fileVersion;
        EXPECT_EQ(build, c.build) << c.fileVersion;
    }
    // Both outputs are optional: with null for each, the call still succeeds.
    EXPECT_EQ(GetOutlookVersion(nullptr, nullptr), 0);
    EXPECT_EQ(Log(), "");
}

// Walks through the lookup one stage at a time: key, Path value, program file, version resource.
// Registry failures come back as their Win32 code, a failed version read as 1, and the outputs are
// zeroed rather than left at 99.
TEST_F(Windows, OutlookVersionFailuresLeaveZero) {
    unsigned major = 99, build = 99;
    // Needs a registry without the key, so this step stands before anything creates it. The 2 at
    // the end of the log line is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetOutlookVersion(&major, &build), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(build, 0u);
    EXPECT_EQ(Log(),
              "GetOutlookVersion: Failed to open "
              "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
              "Paths\\OUTLOOK.EXE\" 2\n");

    // The key without its Path, then Path without the program, then a program without a version.
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAppPaths, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    RegCloseKey(key);
    platform::ClearDebugOutput();
    EXPECT_EQ(GetOutlookVersion(&major, &build), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Log(), "GetOutlookVersion: Failed to get \"Path\" registry value.\n");

    // Now the registry part succeeds and the lookup gets as far as the file, which does not exist
    // yet.
    SetOutlookPath(kOffice11);
    platform::ClearDebugOutput();
    EXPECT_EQ(GetOutlookVersion(&major, &build), 1);
    EXPECT_EQ(Log(), "GetOutlookVersion: GetFileVersionInfoSize failed\n");

    // A two-byte file exists but holds no version resource. It ends in the same result and log
    // line as a missing file.
    qbtest::WriteFile(platform::HostPath(std::string(kOffice11) + "Outlook.exe"), "MZ");
    platform::ClearDebugOutput();
    EXPECT_EQ(GetOutlookVersion(&major, &build), 1);
    EXPECT_EQ(Log(), "GetOutlookVersion: GetFileVersionInfoSize failed\n");

    // Access is refused first for the value alone, then for the key itself (null value name). Both
    // give the registry's own error code, not the 1 used for file trouble.
    platform::DenyRegistryAccess(HKEY_LOCAL_MACHINE, kAppPaths, "Path");
    EXPECT_EQ(GetOutlookVersion(&major, &build), ERROR_ACCESS_DENIED);
    platform::DenyRegistryAccess(HKEY_LOCAL_MACHINE, kAppPaths, nullptr);
    EXPECT_EQ(GetOutlookVersion(&major, &build), ERROR_ACCESS_DENIED);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(build, 0u);
}

TEST_F(Windows, CheckOutlookVersionThresholds) {
    struct Case {
        const char* outllib;
        const char* mso;
        bool belowMinimum;
        const char* text;
    };
    // Rows sit right at the limits. For 9 the MSO build decides between 6626 and 6627. For 10 and
    // 11 both files must reach their limit: 11 needs 8010 and 8036, and 8009 with 8036 or 8010
    // with 8035 is still too low. The rows for 8 and 12 have low MSO builds and still pass.
    const Case cases[] = {
        {"9.0.0.2416", "9.0.6626.0", true, "9.0.6626\n"},
        {"9.0.0.2416", "9.0.6627.0", false, "9.0.6627\n"},
        {"10.0.6514.0", "10.0.6811.0", true, "10.6514.6811\n"},
        {"10.0.6515.0", "10.0.6810.0", true, "10.6515.6810\n"},
        {"10.0.6515.0", "10.0.6811.0", false, "10.6515.6811\n"},
        {"11.0.8009.0", "11.0.8036.0", true, "11.8009.8036\n"},
        {"11.0.8010.0", "11.0.8035.0", true, "11.8010.8035\n"},
        {"11.0.8010.0", "11.0.8036.0", false, "11.8010.8036\n"},
        {"12.0.4518.0", "12.0.1.0", false, "12.4518.1\n"},
        {"8.5.5104.6", "8.0.1.0", false, "8.5104.1\n"},
    };
    // One folder serves for the whole table, OFFICE11 even for the rows of version 9: the numbers
    // come from the files, not from the folder's name.
    SetOutlookPath(kOffice11);
    for (const Case& c : cases) {
        ASSERT_TRUE(
            qbtest::WritePeFile(std::string(kOffice11) + "outllib.dll", Version(c.outllib)));
        ASSERT_TRUE(qbtest::WritePeFile(kMso, Version(c.mso)));
        std::string text;
        EXPECT_EQ(CheckOutlookVersion(text), c.belowMinimum) << c.outllib << " " << c.mso;
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(Log(), "");
}

TEST_F(Windows, CheckOutlookVersionReadsTheTextItFinds) {
    SetOutlookPath(kOffice11);
    // Without a translation the text is looked up under the user's language.
    qbtest::PeVersionSpec outllib = Version("11.0.1.0");
    outllib.withTranslation = false;
    outllib.language = GetUserDefaultLangID();
    outllib.fileVersionText = "11.0.8000.0";
    ASSERT_TRUE(qbtest::WritePeFile(std::string(kOffice11) + "outllib.dll", outllib));
    // This text sits under a language and code page that the file names itself, so the lookup has
    // to follow the file's translation entry. Three parts are enough, since the build is the
    // third.
    qbtest::PeVersionSpec mso = Version("11.0.1.0");
    mso.language = 0x0407;
    mso.codePage = 0x04E4;
    mso.fileVersionText = "11.0.8036";
    ASSERT_TRUE(qbtest::WritePeFile(kMso, mso));
    std::string text;
    EXPECT_TRUE(CheckOutlookVersion(text));
    EXPECT_EQ(text, "11.8000.8036\n");

    // A file without the text, and a missing file, end the check.
    mso.withStrings = false;
    ASSERT_TRUE(qbtest::WritePeFile(kMso, mso));
    // A check that cannot finish returns false, the same value as for a version that is new
    // enough, and leaves the caller's string as it was. The log is the only sign of the
    // difference.
    text = "unchanged";
    EXPECT_FALSE(CheckOutlookVersion(text));
    EXPECT_EQ(text, "unchanged");
    // These log lines begin with a source file and line number in brackets. Searching from "] " on
    // keeps the test independent of that number.
    EXPECT_NE(Log().find("] CheckOutlookVersion: VarQueryValue failed\n"), std::string::npos);
    DeleteFileA(kMso);
    platform::ClearDebugOutput();
    EXPECT_FALSE(CheckOutlookVersion(text));
    // rfind with position 0 can match only at the start, so this asks whether the log begins with
    // the prefix.
    EXPECT_EQ(Log().rfind("[Windows.cpp:", 0), 0u) << Log();
    EXPECT_NE(Log().find("] CheckOutlookVersion: GetFileVersionInfoSize failed\n"),
              std::string::npos);

    // The closing 5 is ERROR_ACCESS_DENIED. This step comes last because the refused key would
    // hide the file failures tested above.
    platform::DenyRegistryAccess(HKEY_LOCAL_MACHINE, kAppPaths, nullptr);
    platform::ClearDebugOutput();
    EXPECT_FALSE(CheckOutlookVersion(text));
    EXPECT_NE(Log().find("] CheckOutlookVersion: Failed to open "
                         "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
                         "Paths\\OUTLOOK.EXE\" 5\n"),
              std::string::npos);
}

TEST_F(Windows, ConnectorVersion) {
    const std::string dll = "C:\\Windows\\System32\\Linkprov32.dll";
    struct Case {
        const char* fileVersion;  // the resource's numbers
        const char* text;         // its FileVersion text; null for none
        HRESULT result;
        int parts[5];
    };
    const Case cases[] = {
        {"3.1.2.7", "3.1.2.7", S_OK, {3, 1, 2, 7, 0}},
        {"3.1.2.7", "3.1.2.7.9.8", S_OK, {3, 1, 2, 7, 9}},
        {"3.1.2.7", "4.2", S_OK, {4, 2, 0, 0, 0}},
        {"3.1.2.7", "3", MAPI_E_NOT_FOUND, {0, 0, 0, 0, 0}},
        {"3.1.250.9", nullptr, S_OK, {3, 250, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        qbtest::PeVersionSpec spec = Version(c.fileVersion);
        spec.withStrings = c.text != nullptr;
        if (c.text)
            spec.fileVersionText = c.text;
        ASSERT_TRUE(qbtest::WritePeFile(dll, spec));
        // Starting at -1 tells a part set to 0 from one that was not written.
        int p[5] = {-1, -1, -1, -1, -1};
        EXPECT_EQ(GetConnectorVersion(&p[0], &p[1], &p[2], &p[3], &p[4]), c.result)
            << (c.text ? c.text : "no text");
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(p[i], c.parts[i]) << i;
    }
    DeleteFileA(dll.c_str());
    platform::ClearDebugOutput();
    int p[5];
    EXPECT_EQ(GetConnectorVersion(&p[0], &p[1], &p[2], &p[3], &p[4]), MAPI_E_NOT_FOUND);
    EXPECT_EQ(Log(), "GetConnectorVersion: GetFileVersionInfoSize failed\n");
}

// One moment in one zone. The expected text includes the weekday; the first five characters, such
// as "Mon, ", are skipped to get the form without it.
struct DateCase {
    const char* zone;
    time_t t;
    const char* withDay;
};

// Checks weekday, date and offset for zones on both sides of UTC, with and without summer time. In
// the POSIX form used for the short offsets the sign is turned round: "XYZ0:30" lies 30 minutes
// west of UTC, so 14:03:09 UTC becomes 13:33:09 -0030.
TEST_F(Windows, Rfc822DatesInSeveralZones) {
    const DateCase cases[] = {
        {"UTC", 1173103389, "Mon, 05 Mar 2007 14:03:09 +0000"},
        {"Europe/Berlin", 1173099789, "Mon, 05 Mar 2007 14:03:09 +0100"},
        {"Asia/Kolkata", 1173103389, "Mon, 05 Mar 2007 19:33:09 +0530"},
        // Local day after the UTC day, and before it.
        {"Asia/Kolkata", 1173124800, "Tue, 06 Mar 2007 01:30:00 +0530"},
        {"America/St_Johns", 1173056400, "Sun, 04 Mar 2007 21:30:00 -0330"},
        // Across a year end, both ways.
        {"Europe/Berlin", 1167607800, "Mon, 01 Jan 2007 00:30:00 +0100"},
        {"America/St_Johns", 1167616800, "Sun, 31 Dec 2006 22:30:00 -0330"},
        {"America/New_York", 1168862400, "Mon, 15 Jan 2007 07:00:00 -0500"},
        {"Europe/Berlin", 1184000000, "Mon, 09 Jul 2007 18:53:20 +0200"},
        {"America/St_Johns", 1184000000, "Mon, 09 Jul 2007 14:23:20 -0230"},
        // Less than an hour off UTC: the sign comes from the whole offset,
        // also across a day and year end.
        {"XYZ0:30", 1173103389, "Mon, 05 Mar 2007 13:33:09 -0030"},
        {"XYZ0:30", 1167609600, "Sun, 31 Dec 2006 23:30:00 -0030"},
        {"XYZ-0:30", 1167607800, "Mon, 01 Jan 2007 00:00:00 +0030"},
        {"XYZ0:59", 1173103389, "Mon, 05 Mar 2007 13:04:09 -0059"},
        {"XYZ1", 1173103389, "Mon, 05 Mar 2007 13:03:09 -0100"},
    };
    // The last two fields are the zone's hours and minutes. For an offset of -30 minutes the hours
    // are 0, and an int 0 under %+03d would print "+00"; the expected "-00" therefore cannot come
    // from passing the hours straight to printf.
    const char* fmt = "%02d %s %4d %02d:%02d:%02d %+03d%02d";
    for (const DateCase& c : cases) {
        // The C library keeps the zone it last read, so a changed TZ needs tzset before the
        // conversion can be relied on to use it.
        setenv("TZ", c.zone, 1);
        tzset();
        char out[1024];
        FormatRfc822Date(c.t, out, "%s, ", fmt, false);
        EXPECT_STREQ(out, c.withDay) << c.zone;
        // A null weekday format leaves the weekday out and changes nothing else.
        FormatRfc822Date(c.t, out, nullptr, fmt, false);
        EXPECT_STREQ(out, c.withDay + 5) << c.zone;
    }
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    char out[1024];
    // The last flag adds the zone's short name in brackets, and it follows summer time: CET in
    // March, CEST in July.
    FormatRfc822Date(1173099789, out, nullptr, fmt, true);
    EXPECT_STREQ(out, "05 Mar 2007 14:03:09 +0100 (CET)");
    FormatRfc822Date(1184000000, out, nullptr, fmt, true);
    EXPECT_STREQ(out, "09 Jul 2007 18:53:20 +0200 (CEST)");
    // Other forms of the zone hours keep their width; the text is cut to the
    // buffer inside the zone too.
    setenv("TZ", "XYZ0:30", 1);
    tzset();
    // With a plus flag the minus takes the place of the plus, so "%+4d" stays four wide as "  -0",
    // and "%-+4d" gives "-0  ". "%02d" has no room for a sign, so the minus goes in front of both
    // digits and gives "-00". A "%%" stays one percent sign and uses up no argument.
    const char* const forms[][2] = {
        {"%02d %s %4d %02d:%02d:%02d [%+4d]%02d", "05 Mar 2007 13:33:09 [  -0]30"},
        {"%02d %s %4d %02d:%02d:%02d [%-+4d]%02d", "05 Mar 2007 13:33:09 [-0  ]30"},
        {"%02d %s %4d %02d:%02d:%02d [%02d]%02d", "05 Mar 2007 13:33:09 [-00]30"},
        {"%% %02d %s %4d %02d:%02d:%02d %+03d%02d %%", "% 05 Mar 2007 13:33:09 -0030 %"},
    };
    for (const auto& form : forms) {
        FormatRfc822Date(1173103389, out, nullptr, form[0], false);
        EXPECT_STREQ(out, form[1]);
    }
    // Room for 21 characters and the null: the date and time take 20, the space one, so the zone
    // is lost whole. In the next call the space is gone from the format, and the cut falls right
    // after the zone's sign.
    char cut[22];
    FormatRfc822Date(1173103389, cut, nullptr, fmt, false, sizeof cut);
    EXPECT_STREQ(cut, "05 Mar 2007 13:33:09 ");
    FormatRfc822Date(1173103389, cut, nullptr, "%02d %s %4d %02d:%02d:%02d%+05d%02d", false,
                     sizeof cut);
    EXPECT_STREQ(cut, "05 Mar 2007 13:33:09-");
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // The text is cut to the buffer.
    char small[12];
    // Eleven characters and the null fit, so the cut falls just after the month, and the zone name
    // asked for does not appear.
    FormatRfc822Date(1173099789, small, "%s, ", fmt, true, sizeof small);
    EXPECT_STREQ(small, "Mon, 05 Mar");
    // An impossible time becomes the current one.
    FormatRfc822Date(LLONG_MAX, out, nullptr, "%02d %s %4d", false);
    // Only the year is compared, as the test cannot know the exact second that the call used. It
    // is taken in local time, like the formatted text.
    char year[8];
    time_t now = time(nullptr);
    strftime(year, sizeof year, "%Y", localtime(&now));
    EXPECT_NE(std::string(out).find(year), std::string::npos) << out;
    // TZ belongs to the whole process, so it is removed again for the tests that follow.
    unsetenv("TZ");
    tzset();
}

// Converts between FILETIME, time_t, SYSTEMTIME and minutes. A file time within 1970 or before
// does not give its own value but local midnight of 1 January 1970, which is why some expected
// results are negative.
TEST_F(Windows, FileTimesAndCRunTimeTimes) {
    struct Case {
        const char* zone;
        ULONGLONG fileTime;
        time_t expected;
    };
    // A FILETIME counts steps of 100 nanoseconds from 1601. Here e is 1970 on that scale and s is
    // the number of steps in a second.
    const ULONGLONG e = 116444736000000000ULL, s = 10000000ULL;
    // Parts of a second are dropped: 9999999 steps, one short of a full second, add nothing. The
    // row 13046400 seconds (151 days) after e is 1 June 1970 and still gives 0. Midnight in
    // Kolkata, 5:30 ahead of UTC, is -19800; in St. John's, 3:30 behind, it is 12600.
    const Case cases[] = {
        {"Asia/Kolkata", e + 1173103389ULL * s + 9999999, 1173103389},
        {"America/St_Johns", e + 1173103389ULL * s, 1173103389},
        // Past 2038: no wrap.
        {"UTC", e + 2147483648ULL * s, 2147483648LL},
        {"UTC", e + 4102444800ULL * s, 4102444800LL},
        {"UTC", e + 31536000ULL * s, 31536000},  // 1971-01-01
        // 1970 and earlier give local midnight of 1 January 1970.
        {"UTC", e + 13046400ULL * s, 0},
        {"Asia/Kolkata", e, -19800},
        {"America/St_Johns", 0, 12600},
        {"Europe/Berlin", e - 86400ULL * s, -3600},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        // The 64-bit count is split into its low and high halves; the first cast keeps just the
        // low 32 bits.
        FILETIME ft{static_cast<DWORD>(c.fileTime), static_cast<DWORD>(c.fileTime >> 32)};
        time_t t = 12345;
        FileTimeToTime(&ft, &t);
        EXPECT_EQ(static_cast<long long>(t), static_cast<long long>(c.expected)) << c.zone;
    }
    unsetenv("TZ");
    tzset();

    FILETIME ft;
    TimeToFileTime(1173103389, &ft);
    EXPECT_EQ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime,
              e + 1173103389ULL * s);
    SYSTEMTIME st;
    // 2147483648 is one more than a signed 32-bit integer can hold and stands for 03:14:08 UTC on
    // 19 January 2038.
    ASSERT_TRUE(TimeToSystemTime(2147483648LL, &st));
    EXPECT_EQ(st.wYear, 2038);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 19);
    EXPECT_EQ(st.wHour, 3);
    // A minute is 600000000 steps, so 90 minutes make 54000000000. Negative minutes keep their
    // sign.
    EXPECT_EQ(MinutesToFileTime(90), 54000000000LL);
    EXPECT_EQ(MinutesToFileTime(-1), -600000000LL);
    ULARGE_INTEGER count;
    // One step short of 91 minutes: the conversion rounds down, so the result stays 90.
    count.QuadPart = 54000000000ULL + 599999999ULL;
    EXPECT_EQ(FileTimeToMinutes(count), 90u);
}

// Across, a window is centred; down, it gets a third of the free height above it. The first
// dialog, 400 by 300, lands at 312, 156, which is what a 1024 by 768 screen gives: (1024 - 400) /
// 2 and (768 - 300) / 3.
TEST_F(Windows, CenterWindowOnScreenAndInItsParent) {
    HWND dialog = platform::CreateTestWindow(RECT{10, 10, 410, 310}, WS_POPUP | WS_CAPTION);
    CenterWindow(dialog);
    RECT rc;
    ASSERT_TRUE(GetWindowRect(dialog, &rc));
    EXPECT_EQ(rc.left, 312);
    EXPECT_EQ(rc.top, 156);
    EXPECT_EQ(rc.right - rc.left, 400);
    EXPECT_EQ(rc.bottom - rc.top, 300);
    // The window is moved without being resized, and it is brought to the front as well.
    EXPECT_EQ(platform::LastSetWindowPosFlags(dialog) & SWP_NOSIZE, (UINT)SWP_NOSIZE);
    EXPECT_EQ(GetForegroundWindow(), dialog);

    // The screen size is read again on each call: (800 - 400) / 2 = 200 and (600 - 300) / 3 = 100.
    platform::SetScreenSize(800, 600);
    CenterWindow(dialog);
    GetWindowRect(dialog, &rc);
    EXPECT_EQ(rc.left, 200);
    EXPECT_EQ(rc.top, 100);

    // A child is placed within its parent, in the parent's coordinates.
    HWND parent = platform::CreateTestWindow(RECT{50, 40, 450, 340}, WS_POPUP);
    HWND child = platform::CreateTestWindow(RECT{0, 0, 100, 60}, WS_CHILD, parent);
    CenterWindow(child);
    GetWindowRect(child, &rc);
    // GetWindowRect answers in screen coordinates, so the parent's corner at 50, 40 is added to
    // the place inside it: (400 - 100) / 2 = 150 and (300 - 60) / 3 = 80.
    EXPECT_EQ(rc.left, 50 + 150);
    EXPECT_EQ(rc.top, 40 + 80);
    EXPECT_EQ(rc.right, 300);
    EXPECT_EQ(rc.bottom, 180);
    // Without a parent a child is placed against the desktop.
    HWND orphan = platform::CreateTestWindow(RECT{0, 0, 200, 150}, WS_CHILD);
    CenterWindow(orphan);
    GetWindowRect(orphan, &rc);
    // Measured against the 800 by 600 screen set above: (800 - 200) / 2 = 300 and (600 - 150) / 3
    // = 150.
    EXPECT_EQ(rc.left, 300);
    EXPECT_EQ(rc.top, 150);
    CenterWindow(reinterpret_cast<HWND>(0x1234));  // no such window: nothing happens
}

// Draws a 2 by 2 image at 1, 1 on a 4 by 3 surface. The two key-coloured pixels must leave the
// background showing, while red and black are copied. Black is included because masks are commonly
// built from black and white, and a black image pixel must not be taken for a transparent one.
TEST_F(Windows, DrawBitmapWithKeyColourLeavesTheKeyTransparent) {
    const COLORREF key = RGB(255, 0, 255), red = RGB(255, 0, 0);
    const COLORREF back = RGB(10, 20, 30), black = RGB(0, 0, 0);
    HDC screen = CreateCompatibleDC(nullptr);
    // A new memory DC holds a 1 by 1 monochrome bitmap, so a 32-bit one has to be selected before
    // colours can be stored and read back.
    HBITMAP surface = CreateBitmap(4, 3, 1, 32, nullptr);
    HGDIOBJ surfaceOld = SelectObject(screen, surface);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            SetPixel(screen, x, y, back);
    // The destination's own colours must not leak into the result.
    SetTextColor(screen, RGB(1, 2, 3));
    // GDI uses the text and background colours of a DC when it copies between monochrome and
    // colour bitmaps. Odd values here would tint the result if the drawing relied on what it
    // found.
    SetBkColor(screen, RGB(4, 5, 6));

    HDC painter = CreateCompatibleDC(nullptr);
    HBITMAP image = CreateBitmap(2, 2, 1, 32, nullptr);
    HGDIOBJ painterOld = SelectObject(painter, image);
    SetPixel(painter, 0, 0, key);
    SetPixel(painter, 1, 0, red);
    SetPixel(painter, 0, 1, black);
    SetPixel(painter, 1, 1, key);
    // A bitmap can be selected into only one DC at a time, so the image is released here for the
    // drawing routine to select. The object count is taken after that, so a DC or bitmap left over
    // by the routine shows up as a difference.
    SelectObject(painter, painterOld);
    int live = platform::LiveGdiObjects();

    DrawBitmapWithKeyColour(screen, image, 1, 1, key);
    EXPECT_EQ(platform::LiveGdiObjects(), live);
    const COLORREF expected[3][4] = {
        {back, back, back, back},
        {back, back, red, back},
        {back, black, back, back},
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(GetPixel(screen, x, y), expected[y][x]) << x << "," << y;
    // The bitmap itself is as it was, and free to be deleted.
    SelectObject(painter, image);
    EXPECT_EQ(GetPixel(painter, 0, 0), key);
    EXPECT_EQ(GetPixel(painter, 1, 0), red);
    EXPECT_EQ(GetPixel(painter, 1, 1), key);
    SelectObject(painter, painterOld);
    // Deleting a bitmap fails while it is selected in a DC, so success also shows that the drawing
    // routine let go of it.
    EXPECT_TRUE(DeleteObject(image));
    SelectObject(screen, surfaceOld);
    DeleteObject(surface);
    DeleteDC(painter);
    DeleteDC(screen);
}

// The window gets a new font made from its old one, with the given weight and, if asked, a larger
// height; the face name stays. Height -11 becomes -13 and -23 becomes -28, keeping the sign that
// tells character height from cell height, but -24 is already large enough and stays.
TEST_F(Windows, SetDialogFontCopiesAndChangesTheFont) {
    struct Case {
        LONG height;
        bool enlarge;
        LONG expectedHeight;
    };
    const Case cases[] = {
        {-11, true, -13}, {8, true, 10}, {-23, true, -28}, {-24, true, -24}, {-11, false, -11},
    };
    for (const Case& c : cases) {
        LOGFONTA lf{};
        lf.lfHeight = c.height;
        lf.lfWeight = FW_NORMAL;
        strcpy(lf.lfFaceName, "MS Shell Dlg");
        HFONT font = CreateFontIndirectA(&lf);
        HWND w = platform::CreateTestWindow(RECT{0, 0, 50, 20}, WS_CHILD, nullptr, font);
        EXPECT_EQ(SetDialogFont(w, c.enlarge, FW_BOLD), S_OK);
        HFONT now = reinterpret_cast<HFONT>(SendMessageA(w, WM_GETFONT, 0, 0));
        // Even when the height does not change, the window must hold a font of its own and not the
        // handle it started with.
        ASSERT_NE(now, font);
        EXPECT_TRUE(platform::LastSetFontRedraw(w));
        LOGFONTA got{};
        ASSERT_EQ(GetObjectA(now, sizeof got, &got), (int)sizeof got);
        EXPECT_EQ(got.lfHeight, c.expectedHeight) << c.height;
        EXPECT_EQ(got.lfWeight, FW_BOLD);
        EXPECT_STREQ(got.lfFaceName, "MS Shell Dlg");
    }
    HWND bare = platform::CreateTestWindow(RECT{0, 0, 50, 20}, WS_CHILD);
    // The result is Win32 error 31 as an HRESULT. It is returned both for a window without a font
    // and, below, for one whose font has been deleted, where the old settings can no longer be
    // read.
    EXPECT_EQ(SetDialogFont(bare, true, FW_BOLD), (HRESULT)0x8007001F);
    LOGFONTA lf{};
    HFONT gone = CreateFontIndirectA(&lf);
    HWND stale = platform::CreateTestWindow(RECT{0, 0, 50, 20}, WS_CHILD, nullptr, gone);
    DeleteObject(gone);
    EXPECT_EQ(SetDialogFont(stale, false, FW_BOLD), (HRESULT)0x8007001F);
}

// The type in the property tag decides which member of Value is filled and how the data is read.
// Copies are attached to parent, so one MAPIFreeBuffer at the end releases them together. The size
// argument matters for PT_BINARY; the other types here pass 0.
TEST_F(Windows, AllocatePropertyCopiesEachType) {
    LPVOID parent = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(16, &parent), S_OK);
    SPropValue p{};

    p.ulPropTag = PROP_TAG(PT_STRING8, 0x3001);
    const char* text = "Inbox";
    ASSERT_EQ(AllocateProperty(parent, &p, text, 0), S_OK);
    EXPECT_NE(p.Value.lpszA, text);
    EXPECT_STREQ(p.Value.lpszA, "Inbox");

    p.ulPropTag = PROP_TAG(PT_UNICODE, 0x3001);
    const WCHAR* wide = u"Posteingang";
    ASSERT_EQ(AllocateProperty(parent, &p, wide, 0), S_OK);
    EXPECT_EQ(WString(p.Value.lpszW), WString(wide));

    // The zeros inside the data show that the copy goes by the byte count and does not stop as a
    // string would.
    const BYTE bytes[] = {1, 0, 2, 0, 3};
    p.ulPropTag = PROP_TAG(PT_BINARY, 0x0FFF);
    ASSERT_EQ(AllocateProperty(parent, &p, bytes, sizeof bytes), S_OK);
    EXPECT_EQ(p.Value.bin.cb, sizeof bytes);
    EXPECT_EQ(memcmp(p.Value.bin.lpb, bytes, sizeof bytes), 0);

    GUID g = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    p.ulPropTag = PROP_TAG(PT_CLSID, 0x6000);
    ASSERT_EQ(AllocateProperty(parent, &p, &g, 0), S_OK);
    EXPECT_TRUE(*p.Value.lpguid == g);

    const LONG longs[] = {7, -8, 9};
    p.ulPropTag = PROP_TAG(PT_MV_LONG, 0x6001);
    // For multi-value types the count is input: it must be set in the property before the call,
    // which then fills in the pointer.
    p.Value.MVl.cValues = 3;
    ASSERT_EQ(AllocateProperty(parent, &p, longs, 0), S_OK);
    EXPECT_NE(p.Value.MVl.lpl, longs);
    EXPECT_EQ(memcmp(p.Value.MVl.lpl, longs, sizeof longs), 0);

    const short shorts[] = {1, 2};
    p.ulPropTag = PROP_TAG(PT_MV_I2, 0x6002);
    p.Value.MVi.cValues = 2;
    ASSERT_EQ(AllocateProperty(parent, &p, shorts, 0), S_OK);
    EXPECT_EQ(p.Value.MVi.lpi[1], 2);

    const FILETIME times[] = {{1, 2}, {3, 4}};
    p.ulPropTag = PROP_TAG(PT_MV_SYSTIME, 0x6003);
    p.Value.MVft.cValues = 2;
    ASSERT_EQ(AllocateProperty(parent, &p, times, 0), S_OK);
    EXPECT_EQ(p.Value.MVft.lpft[1].dwHighDateTime, 4u);

    const GUID guids[] = {g, g};
    p.ulPropTag = PROP_TAG(PT_MV_CLSID, 0x6004);
    p.Value.MVguid.cValues = 2;
    ASSERT_EQ(AllocateProperty(parent, &p, guids, 0), S_OK);
    EXPECT_TRUE(p.Value.MVguid.lpguid[1] == g);

    char one[] = "one", two[] = "two";
    // String arrays are copied deeply, array and texts alike, and a null entry stays null instead
    // of failing.
    LPSTR strings[] = {one, two, nullptr};
    p.ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6005);
    p.Value.MVszA.cValues = 3;
    ASSERT_EQ(AllocateProperty(parent, &p, strings, 0), S_OK);
    EXPECT_NE(p.Value.MVszA.lppszA, strings);
    EXPECT_NE(p.Value.MVszA.lppszA[0], one);
    EXPECT_STREQ(p.Value.MVszA.lppszA[0], "one");
    EXPECT_STREQ(p.Value.MVszA.lppszA[1], "two");
    EXPECT_EQ(p.Value.MVszA.lppszA[2], nullptr);

    WCHAR w1[] = u"a", w2[] = u"bc";
    LPWSTR wides[] = {w1, w2};
    p.ulPropTag = PROP_TAG(PT_MV_UNICODE, 0x6006);
    p.Value.MVszW.cValues = 2;
    ASSERT_EQ(AllocateProperty(parent, &p, wides, 0), S_OK);
    EXPECT_NE(p.Value.MVszW.lppszW[1], w2);
    EXPECT_EQ(WString(p.Value.MVszW.lppszW[1]), u"bc");

    BYTE b1[] = {9, 8, 7};
    // Binary arrays are copied deeply too. The empty entry checks that a zero size with a null
    // pointer is accepted.
    SBinary bins[] = {{3, b1}, {0, nullptr}};
    p.ulPropTag = PROP_TAG(PT_MV_BINARY, 0x6007);
    p.Value.MVbin.cValues = 2;
    ASSERT_EQ(AllocateProperty(parent, &p, bins, 0), S_OK);
    EXPECT_NE(p.Value.MVbin.lpbin[0].lpb, b1);
    EXPECT_EQ(p.Value.MVbin.lpbin[0].cb, 3u);
    EXPECT_EQ(p.Value.MVbin.lpbin[0].lpb[2], 7);
    EXPECT_EQ(p.Value.MVbin.lpbin[1].cb, 0u);

    // Other types are left alone; null data clears the value.
    p.ulPropTag = PROP_TAG(PT_LONG, 0x6008);
    p.Value.l = 42;
    EXPECT_EQ(AllocateProperty(parent, &p, longs, 0), S_OK);
    EXPECT_EQ(p.Value.l, 42);
    // The size 5 passed with null data must not survive: count and pointer are both cleared, so a
    // reader cannot be sent to missing bytes.
    p.ulPropTag = PROP_TAG(PT_BINARY, 0x6009);
    EXPECT_EQ(AllocateProperty(parent, &p, nullptr, 5), S_OK);
    EXPECT_EQ(p.Value.bin.cb, 0u);
    EXPECT_EQ(p.Value.bin.lpb, nullptr);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(MAPIFreeBuffer(parent), 0u);
}

// An allocator that fails from its nth call on.
int g_allocationsLeft = 0;
// Has the signature of MAPIAllocateMore, so it can be handed to AllocateProperty in its place. A
// call that is let through makes a real allocation tied to parent.
SCODE STDMETHODCALLTYPE FailingAllocateMore(ULONG size, LPVOID parent, LPVOID* out) {
    // The counter is tested before it goes down: with 2, two calls succeed and the third fails. It
    // goes on below zero, so later calls fail too until a test sets it again.
    if (g_allocationsLeft-- <= 0) {
        *out = nullptr;
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    return MAPIAllocateMore(size, parent, out);
}

// Fails the allocation at different depths, through the allocator argument and then through the
// platform's own allocator. What was allocated before a failure belongs to parent and goes with it
// at the end.
TEST_F(Windows, AllocatePropertyReportsFailedAllocations) {
    LPVOID parent = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(16, &parent), S_OK);
    SPropValue p{};
    p.ulPropTag = PROP_TAG(PT_STRING8, 0x3001);
    g_allocationsLeft = 0;
    EXPECT_EQ(AllocateProperty(parent, &p, "x", 0, FailingAllocateMore), MAPI_E_NOT_ENOUGH_MEMORY);
    EXPECT_NE(Log().find("] AllocateProperty: MAPIAllocateMore failed\n"), std::string::npos);

    char one[] = "one", two[] = "two";
    LPSTR strings[] = {one, two};
    p.ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6005);
    p.Value.MVszA.cValues = 2;
    g_allocationsLeft = 2;  // the array and the first string
    platform::ClearDebugOutput();
    EXPECT_EQ(AllocateProperty(parent, &p, strings, 0, FailingAllocateMore),
              MAPI_E_NOT_ENOUGH_MEMORY);
    // A failure on a text inside an array is returned but not logged, unlike the failure of the
    // single string above.
    EXPECT_EQ(Log(), "");

    p.ulPropTag = PROP_TAG(PT_BINARY, 0x0FFF);
    platform::mapi::FailAllocationsAfter(0);
    EXPECT_EQ(AllocateProperty(parent, &p, one, 3), MAPI_E_NOT_ENOUGH_MEMORY);
    // Ends the forced failures, so that later allocations in the process work again.
    platform::mapi::FailAllocationsAfter(-1);
    EXPECT_EQ(MAPIFreeBuffer(parent), 0u);
}

// The first flag chooses between full path and bare name, for both outputs. The companion is the
// name with its "32" taken out: Linkprov32.dll gives Linkprov.dll. Either output pointer may be
// null.
TEST_F(Windows, ModuleNameAndCompanion) {
    HMODULE m = platform::ModuleForPath("C:\\Program Files\\Arcwell\\Linkprov32.dll");
    char file[MAX_PATH], companion[MAX_PATH];
    ASSERT_TRUE(getDLLName(m, true, true, file, companion));
    EXPECT_STREQ(file, "C:\\Program Files\\Arcwell\\Linkprov32.dll");
    EXPECT_STREQ(companion, "C:\\Program Files\\Arcwell\\Linkprov.dll");
    ASSERT_TRUE(getDLLName(m, false, false, file, nullptr));
    EXPECT_STREQ(file, "Linkprov32.dll");
    ASSERT_TRUE(getDLLName(m, false, true, nullptr, companion));
    EXPECT_STREQ(companion, "Linkprov.dll");
    platform::ReleaseModuleForPath(m);

    m = platform::ModuleForPath("C:\\Program Files\\Arcwell\\Quickbind.dll");
    // The missing "32" matters only when a companion is asked for; the plain name is still
    // returned.
    EXPECT_TRUE(getDLLName(m, true, true, file, nullptr));
    EXPECT_FALSE(getDLLName(m, true, true, file, companion));
    EXPECT_NE(Log().find("] getDLLName: FileName does not contain 32: Quickbind.dll\n"),
              std::string::npos);
    platform::ReleaseModuleForPath(m);

    m = platform::ModuleForPath("Quickbind32.dll");
    // Here the module name has no folder in front. It is refused although it contains "32".
    EXPECT_FALSE(getDLLName(m, true, true, file, companion));
    EXPECT_NE(Log().find("] getDLLName: Quickbind32.dll is invalid?\n"), std::string::npos);
    platform::ReleaseModuleForPath(m);

    // A name as long as the buffer is refused, not cut.
    m = platform::ModuleForPath("C:\\" + std::string(MAX_PATH, 'x') + "32.dll");
    EXPECT_FALSE(getDLLName(m, true, true, file, companion));
    // 122 is ERROR_INSUFFICIENT_BUFFER. A shortened path could name a different file, so it is
    // reported as a failure.
    EXPECT_NE(Log().find("] getDLLName: GetModuleFileName failed. Error 122\n"), std::string::npos);
    platform::ReleaseModuleForPath(m);
    // The companion can come out longer than the name itself.
    m = platform::ModuleForPath("C:\\" + std::string(MAX_PATH - 8, 'y') + "\\a32");
    // The path has 3 + 252 + 1 + 3 = 259 characters and with its null just fills a MAX_PATH buffer
    // of 260. The name therefore fits, while a companion longer than it cannot.
    EXPECT_TRUE(getDLLName(m, true, true, file, nullptr));
    EXPECT_FALSE(getDLLName(m, true, true, file, companion));
    platform::ReleaseModuleForPath(m);
}

TEST_F(Windows, FoldersFilesAndErrorTexts) {
    CreateFolder("C:\\Quickbind");
    CreateFolder("C:\\Quickbind");  // already there: nothing happens
    EXPECT_TRUE(IsFolder("C:\\Quickbind"));
    EXPECT_FALSE(IsFolder("C:\\Nothing"));
    qbtest::WriteFile(platform::HostPath("C:\\Quickbind\\a.xml"), "<x/>");
    // IsFolder needs more than an existing path: a regular file is not a folder.
    EXPECT_FALSE(IsFolder("C:\\Quickbind\\a.xml"));
    EXPECT_TRUE(FileExists("C:\\Quickbind\\a.xml"));
    EXPECT_FALSE(FileExists("C:\\Quickbind\\b.xml"));

    EXPECT_EQ(GetAppDataFolder(), "C:\\Documents and Settings\\User\\Application Data");
    // When the system cannot name the folder the result is an empty string, so a caller has to
    // test for that before adding a file name.
    platform::FailSpecialFolder(CSIDL_APPDATA);
    EXPECT_EQ(GetAppDataFolder(), "");

    SetLastError(ERROR_FILE_NOT_FOUND);
    // The text is the decimal code, the system's message with its own line end, and one more line
    // feed. 0xDEAD is 57005, for which there is no message, so that part is empty.
    EXPECT_EQ(GetLastErrorText(), "2: The system cannot find the file specified.\r\n\n");
    SetLastError(0xDEAD);
    EXPECT_EQ(GetLastErrorText(), "57005: \n");
}

// AssertPrompt shows a Yes/No box: No goes on silently, Yes calls DebugBreak, which leaves its
// name in the simulated debugger output. The scripted agent supplies the answers in the order they
// were registered.
TEST_F(Windows, AssertionsPromptAndLog) {
    platform::ScriptedDialogAgent agent;
    platform::DialogAgent* previous = platform::SetDialogAgent(&agent);
    const UINT style = MB_YESNO | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND;
    agent.ExpectMessageBox(IDNO, "Check this", "WARNING", style);
    agent.ExpectMessageBox(IDYES, "Check that", "WARNING", style);
    AssertPrompt("Check this");
    EXPECT_EQ(Log(), "");
    AssertPrompt("Check that");
    EXPECT_NE(Log().find("DebugBreak"), std::string::npos);
    // Nothing pending means that both boxes really appeared; no failures means that text, title
    // and style matched.
    EXPECT_EQ(agent.Pending(), 0u);
    EXPECT_TRUE(agent.Failures().empty());
    // The agent is a local object, so the previous one must be put back before this one goes out
    // of scope.
    platform::SetDialogAgent(previous);

    platform::ClearDebugOutput();
    // Level 99 is the last silent one and 100 the first that logs, for both assertion functions.
    SetDebugLevel(99);
    AssertFailed("Profile.cpp", 12);
    AssertFailedText("lost", "Profile.cpp", 13);
    EXPECT_EQ(Log(), "");
    SetDebugLevel(100);
    AssertFailed("Profile.cpp", 12);
    AssertFailedText("lost", "Profile.cpp", 13);
    EXPECT_EQ(Log(),
              "Assertion failed in File: Profile.cpp, Line: 12\n"
              "lost\r\nAssertion in File: Profile.cpp, Line: 13\n");
}

}  // namespace
