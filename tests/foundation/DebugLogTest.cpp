/*
 * Checks the debug log, its hex dumps and the lock functions. Log output is read back from the
 * captured debugger output, from the files written, or from both, depending on the flags given to
 * OpenDebugLog: 1 for the file, 2 for the debugger, 3 for both. The threshold, the flags, the open
 * file and the hex dump limit outlast a single test. Tests that raise the threshold therefore set
 * it back to 0, and the captured output is cleared before a comparison where a banner would get in
 * the way.
 */
#include "foundation/DebugLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/TestSupport.h"

namespace {

// A line is written when its level is no higher than the threshold: with 500, levels 100 and 500
// pass and 900 doesn't.
struct LevelCase {
    unsigned threshold;
    unsigned level;
    bool written;
};

TEST(DebugLog, ThresholdDecidesWhatIsWritten) {
    const LevelCase cases[] = {
        {0, 1, false},    {0xFFFFFFFFu, 1000, true}, {500, 900, false},
        {500, 100, true}, {500, 500, true},
    };
    OpenDebugLog(nullptr, 2, "");
    for (const auto& c : cases) {
        platform::ClearDebugOutput();
        SetDebugLevel(c.threshold);
        DebugLog(c.level, "line\n");
        EXPECT_EQ(platform::DebugOutput() == "line\n", c.written) << c.threshold << " " << c.level;
    }
    SetDebugLevel(0);
}

TEST(DebugLog, FileGetsBannerAndLinesWithCrLf) {
    std::string path = qbtest::TempDir() + "/log.txt";
    ASSERT_EQ(OpenDebugLog(nullptr, 1, path.c_str()), 0);
    SetDebugLevel(0xFFFFFFFFu);
    // The percent sign sits in an argument, so it must come out unchanged.
    DebugLog(1, "[%s:%d] %s\n", "f.cpp", 7, "50% done");
    // A second open while a file is open keeps the first file.
    std::string other = qbtest::TempDir() + "/other.txt";
    // The call reports success, yet its flags are dropped along with its file name: the next line
    // still goes to the first file and nothing reaches the debugger.
    EXPECT_EQ(OpenDebugLog(nullptr, 2, other.c_str()), 0);
    DebugLog(1, "more\n");
    CloseDebugLog();
    SetDebugLevel(0);
    std::string text = qbtest::ReadFile(path);
    EXPECT_EQ(text.rfind("\r\n********** START **********\r\n", 0), 0u) << text;
    // The caller writes plain newlines, and the file must hold CR LF for each of them. The blank
    // line before the first entry is the end of the banner.
    EXPECT_NE(text.find("\r\n\r\n[f.cpp:7] 50% done\r\nmore\r\n"), std::string::npos) << text;
    EXPECT_EQ(qbtest::ReadFile(other), "");
    EXPECT_EQ(platform::DebugOutput(), "");
}

}  // namespace

namespace {

// The banner as the debugger sees it, with plain newlines; the file tests expect CR LF instead.
std::string Banner(const char* when) {
    return std::string("\n********** START **********\n") + when + "\n\n";
}

// Holds the time FixedClock reports, since a clock function without parameters can't be handed
// one.
time_t g_now;
time_t FixedClock() {
    return g_now;
}

TEST(DebugLog, BannerShowsTwelveHourClock) {
    // With the zone set to UTC, local time equals what timegm is given below, wherever the test
    // runs.
    setenv("TZ", "UTC0", 1);
    tzset();
    SetDebugLogClock(FixedClock);
    // The hour runs from 00 to 11 before noon and from 12 over 01 to 11 after it: 0:15:09 shows as
    // 00:15:09 AM, 13:05 as 01:05:00 PM.
    const struct {
        int hour, minute, second;
        const char* shown;
    } cases[] = {
        {0, 15, 9, "03/05/2007 00:15:09 AM"},   {11, 59, 59, "03/05/2007 11:59:59 AM"},
        {12, 0, 0, "03/05/2007 12:00:00 PM"},   {13, 5, 0, "03/05/2007 01:05:00 PM"},
        {23, 59, 59, "03/05/2007 11:59:59 PM"},
    };
    for (const auto& c : cases) {
        struct tm t = {};
        t.tm_year = 2007 - 1900;
        // Months count from 0, so this is March, and the banner puts the month before the day.
        t.tm_mon = 2;
        t.tm_mday = 5;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        g_now = timegm(&t);
        platform::ClearDebugOutput();
        // With no file open each open writes its banner again.
        EXPECT_EQ(OpenDebugLog(nullptr, 2, ""), 0);
        EXPECT_EQ(platform::DebugOutput(), Banner(c.shown));
    }
    // The banner is written whatever the threshold, which it leaves as it was.
    platform::ClearDebugOutput();
    // The line is dropped only because the threshold is still 0 here; the test itself never sets
    // it.
    DebugLog(1, "after\n");
    EXPECT_EQ(platform::DebugOutput(), "");
    SetDebugLogClock(nullptr);
}

TEST(DebugLog, FlagsTwoGoOnlyToTheDebuggerAndCloseKeepsThem) {
    EXPECT_EQ(OpenDebugLog(nullptr, 0, nullptr), 0);
    EXPECT_EQ(platform::DebugOutput(), "");  // flags 0: the banner goes nowhere

    EXPECT_EQ(OpenDebugLog(nullptr, 2, "ignored.txt"), 0);
    SetDebugLevel(0xFFFFFFFFu);
    platform::ClearDebugOutput();
    // The last argument contains format marks of its own. They must appear as they are, which
    // shows that the finished line isn't formatted a second time.
    DebugLog(1, "[%s:%d] IMAP::createFolder: %s\n", "IMAP.cpp", 42, "50% done %s %d");
    EXPECT_EQ(platform::DebugOutput(), "[IMAP.cpp:42] IMAP::createFolder: 50% done %s %d\n");
    CloseDebugLog();  // no file open: nothing changes
    DebugLog(1, "still\n");
    SetDebugLevel(0);
    EXPECT_NE(platform::DebugOutput().find("still\n"), std::string::npos);
    // Without bit 0 in the flags the file name is ignored and no such file may appear.
    EXPECT_FALSE(std::ifstream(platform::HostPath("ignored.txt")).good());
}

TEST(DebugLog, DefaultFileIsTheModuleNameWithTxt) {
    // The log goes next to the module, and opening it doesn't create folders, so the folder has to
    // be there first.
    std::filesystem::create_directories(platform::HostPath("C:\\Program Files\\X"));
    HMODULE module = platform::ModuleForPath("C:\\Program Files\\X\\lib.dll");
    EXPECT_EQ(OpenDebugLog(module, 1, nullptr), 0);
    SetDebugLevel(0xFFFFFFFFu);
    DebugLog(1, "hello\n");
    CloseDebugLog();
    SetDebugLevel(0);
    platform::ReleaseModuleForPath(module);
    std::string text = qbtest::ReadFile(platform::HostPath("C:\\Program Files\\X\\lib.txt"));
    EXPECT_EQ(text.rfind("\r\n********** START **********\r\n", 0), 0u) << text;
    // Seven characters are "hello" with CR LF, so nothing may follow the last line.
    EXPECT_EQ(text.substr(text.size() - 7), "hello\r\n");
    EXPECT_EQ(platform::DebugOutput(), "");

    // A file that exists is appended to.
    module = platform::ModuleForPath("C:\\Program Files\\X\\lib.dll");
    EXPECT_EQ(OpenDebugLog(module, 1, nullptr), 0);
    CloseDebugLog();
    platform::ReleaseModuleForPath(module);
    std::string again = qbtest::ReadFile(platform::HostPath("C:\\Program Files\\X\\lib.txt"));
    EXPECT_EQ(again.compare(0, text.size(), text), 0);
    // The second open has added its own banner after the old text.
    EXPECT_GT(again.size(), text.size());
}

TEST(DebugLog, OpenFailuresKeepFlagsAndWriteNoBanner) {
    std::filesystem::create_directories(platform::HostPath("C:\\a.d"));
    // Without a file name the log name is made by replacing the module's extension. A path with no
    // '.' gives -2, a module path too long for MAX_PATH gives -1, and a file that can't be opened
    // gives -3.
    const struct {
        std::string module;
        const char* fileName;
        int result;
    } cases[] = {
        {"C:\\Program Files\\X\\lib", nullptr, -2},
        {"C:\\" + std::string(300, 'p') + ".dll", nullptr, -1},  // cut to MAX_PATH
        {"C:\\lib.dll", "C:\\missing\\folder\\log.txt", -3},
    };
    for (const auto& c : cases) {
        HMODULE module = platform::ModuleForPath(c.module);
        platform::ClearDebugOutput();
        EXPECT_EQ(OpenDebugLog(module, 3, c.fileName), c.result) << c.module;
        EXPECT_EQ(platform::DebugOutput(), "") << c.module;
        platform::ReleaseModuleForPath(module);
        // Bit 1 stays stored, so lines still reach the debugger.
        SetDebugLevel(1);
        DebugLog(1, "x\n");
        SetDebugLevel(0);
        EXPECT_EQ(platform::DebugOutput(), "x\n") << c.module;
    }
    // The last '.' of the whole path counts, even in a folder name.
    HMODULE module = platform::ModuleForPath("C:\\a.d\\lib");
    // The path is cut at the dot in "a.d", so "C:\a.d\lib" becomes "C:\a.txt".
    EXPECT_EQ(OpenDebugLog(module, 1, nullptr), 0);
    CloseDebugLog();
    platform::ReleaseModuleForPath(module);
    EXPECT_TRUE(std::ifstream(platform::HostPath("C:\\a.txt")).good());
}

TEST(DebugLog, OverlongLineIsCutWithItsTerminator) {
    std::string path = qbtest::TempDir() + "/long.txt";
    ASSERT_EQ(OpenDebugLog(nullptr, 3, path.c_str()), 0);
    SetDebugLevel(0xFFFFFFFFu);
    // Read while the log is still open, to have the banner on its own for the comparison below.
    std::string head = qbtest::ReadFile(path);
    platform::ClearDebugOutput();
    std::string line(10000, 'x');
    DebugLog(1, "%s", line.c_str());
    CloseDebugLog();
    SetDebugLevel(0);
    // Of the 10000 characters the first 8191 are kept and 1809 are dropped, in the debugger output
    // and in the file alike.
    EXPECT_EQ(platform::DebugOutput(), std::string(8191, 'x'));
    EXPECT_EQ(qbtest::ReadFile(path), head + std::string(8191, 'x'));
}

// Only ever adds spaces. The comparison keeps the unsigned subtraction from wrapping when the text
// is already longer than the width.
std::string Pad(const std::string& s, size_t width) {
    return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

// Only the low 32 bits of the address are shown, so the cast drops the upper half of a 64-bit
// pointer.
std::string Label(const unsigned char* p) {
    char b[16];
    snprintf(b, sizeof b, "[%08x]:", (unsigned)(uintptr_t)p);
    return b;
}

TEST(DebugLog, HexDumpShowsLinesOfSixteenUpToTheLimit) {
    OpenDebugLog(nullptr, 2, "");
    SetDebugLevel(0xFFFFFFFFu);
    const unsigned char data[20] = {'A', 'B', 'C', 'D', 'E', 'F', 'G',  'H',  'I',  'J',
                                    'K', 'L', 'M', 'N', 'O', 'P', 0x00, 0x01, 0x7F, '~'};
    platform::ClearDebugOutput();
    HexDump(data, 20, "Body");
    std::string expected = "   Body  - Length: 00000014 (20 bytes)\n";
    // Sixteen bytes take 35 characters, four groups of eight digits and three spaces, padded to a
    // column of 49.
    expected += "        " + Label(data) + " " + Pad("41424344 45464748 494a4b4c 4d4e4f50", 49) +
                " |ABCDEFGHIJKLMNOP|\n";
    // The four remaining bytes get a line of their own. 0x00, 0x01 and 0x7F show as dots, and the
    // text column is still padded to 16.
    expected += "        " + Label(data + 16) + " " + Pad("00017f7e", 49) + " |" + Pad("...~", 16) +
                "|\n\n";
    EXPECT_EQ(platform::DebugOutput(), expected);

    // The limit cuts the bytes shown, here to the first 8 of 20. Without a title the heading line
    // is left out too.
    EXPECT_EQ(SetHexDumpLimit(8), 8u);
    platform::ClearDebugOutput();
    HexDump(data, 20, nullptr);
    EXPECT_EQ(platform::DebugOutput(), "        " + Label(data) + " " +
                                           Pad("41424344 45464748", 49) + " |" +
                                           Pad("ABCDEFGH", 16) + "|\n\n");
    // Zero brings back the default limit, and the return value is the limit now in force.
    EXPECT_EQ(SetHexDumpLimit(0), 1024u);

    // Nothing but the title for no data; hex dumps are level 900.
    platform::ClearDebugOutput();
    HexDump(nullptr, 5, "Empty");
    HexDump(data, 0, nullptr);
    EXPECT_EQ(platform::DebugOutput(), "   Empty  - Length: 00000005 (5 bytes)\n");
    SetDebugLevel(899);
    platform::ClearDebugOutput();
    HexDump(data, 20, "Body");
    HexDumpLine(data, 20, "Body");
    EXPECT_EQ(platform::DebugOutput(), "");
    SetDebugLevel(0);
}

TEST(DebugLog, HexDumpLine) {
    OpenDebugLog(nullptr, 2, "");
    SetDebugLevel(900);
    const unsigned char data[] = {0x00, 0xAB, 0x10, 0xFF, 0x7E};
    platform::ClearDebugOutput();
    HexDumpLine(data, 5, "Key");
    HexDumpLine(data, 2, nullptr);
    // Leaves the first three bytes, 00ab10, of the next dump. Null data still prints its title,
    // with nothing after it.
    SetHexDumpLimit(3);
    HexDumpLine(data, 5, "Cut");
    HexDumpLine(nullptr, 5, "None");
    SetDebugLevel(0);
    EXPECT_EQ(platform::DebugOutput(), "Key: 00ab10ff7e\n00ab\nCut: 00ab10\nNone: \n");
}

TEST(Locks, ReentryNeedsAsManyUnlocks) {
    LOCK lock = CreateLock();
    ASSERT_NE(lock, nullptr);
    // Tries the lock from a second thread, because the holder itself would always get in again.
    // The join comes before got is read, so the answer is complete.
    auto freeElsewhere = [&] {
        bool got = false;
        std::thread t([&] {
            got = TryEnterCriticalSection(static_cast<CRITICAL_SECTION*>(lock)) != FALSE;
            if (got)
                LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(lock));
        });
        t.join();
        return got;
    };
    Lock(lock);
    Lock(lock);  // the holder enters again without blocking
    EXPECT_EQ(Unlock(lock), 0);
    // Two entries and one unlock leave the lock held.
    EXPECT_FALSE(freeElsewhere());
    EXPECT_EQ(Unlock(lock), 0);
    EXPECT_TRUE(freeElsewhere());
    DestroyLock(lock);
}

TEST(Locks, TwoThreadsAreSerialised) {
    LOCK lock = CreateLock();
    ASSERT_NE(lock, nullptr);
    int counter = 0;
    std::atomic<bool> inside{false};
    std::atomic<bool> overlapped{false};
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            Lock(lock);
            // exchange returns the old value, so true means the other thread is between Lock and
            // Unlock at the same moment.
            if (inside.exchange(true))
                overlapped = true;
            // Reading, yielding and writing back separately gives the other thread every chance to
            // get in between. If the lock failed, increments would be lost and the sum would fall
            // short of 2 * 2000.
            int v = counter;
            std::this_thread::yield();
            counter = v + 1;
            inside = false;
            Unlock(lock);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 4000);
    EXPECT_FALSE(overlapped);
    DestroyLock(lock);
}

}  // namespace
