/*
 * Checks the conversions between FILETIME, a 64-bit count of 100-nanosecond ticks from 1601, and
 * the broken-down SYSTEMTIME. Ft and Value split and join the count, so the tests can state times
 * as plain integers. One test runs a table of instants forth and back, one feeds values that must
 * be refused, and the last compares the system clock with time().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/Win32.h"

namespace {

FILETIME Ft(uint64_t v) {
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}
uint64_t Value(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

struct TimeCase {
    uint64_t fileTime;
    // The order is SYSTEMTIME's, with the weekday before the day; 0 is Sunday, as for 2000-12-31.
    WORD year, month, dayOfWeek, day, hour, minute, second, ms;
};

TEST(Time, FileTimeAndSystemTimeAgree) {
    const uint64_t e = 116444736000000000ULL;  // 1970-01-01
    const uint64_t sec = 10000000ULL;
    const TimeCase cases[] = {
        {0, 1601, 1, 1, 1, 0, 0, 0, 0},
        {e, 1970, 1, 4, 1, 0, 0, 0, 0},
        {e + 1173103389ULL * sec + 1234567, 2007, 3, 1, 5, 14, 3, 9, 123},
        {e + 978307199ULL * sec, 2000, 12, 0, 31, 23, 59, 59, 0},
        {e + 978307200ULL * sec, 2001, 1, 1, 1, 0, 0, 0, 0},
        {e + 951782400ULL * sec, 2000, 2, 2, 29, 0, 0, 0, 0},
        // One second after a 32-bit time_t runs out.
        {e + 2147483648ULL * sec, 2038, 1, 2, 19, 3, 14, 8, 0},
    };
    for (const auto& c : cases) {
        SYSTEMTIME st{};
        FILETIME ft = Ft(c.fileTime);
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.fileTime;
        EXPECT_EQ(st.wYear, c.year) << c.fileTime;
        EXPECT_EQ(st.wMonth, c.month) << c.fileTime;
        EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek) << c.fileTime;
        EXPECT_EQ(st.wDay, c.day) << c.fileTime;
        EXPECT_EQ(st.wHour, c.hour) << c.fileTime;
        EXPECT_EQ(st.wMinute, c.minute) << c.fileTime;
        EXPECT_EQ(st.wSecond, c.second) << c.fileTime;
        EXPECT_EQ(st.wMilliseconds, c.ms) << c.fileTime;
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        // SYSTEMTIME stops at milliseconds: the 2007 case lies 1234567 ticks past its second,
        // reads as 123 ms and comes back 4567 ticks lower.
        EXPECT_EQ(Value(back), c.fileTime - c.fileTime % 10000) << c.fileTime;
    }
}

TEST(Time, OutOfRangeValuesAreRefused) {
    // With the top bit set, the count would be negative as a signed 64-bit number.
    FILETIME big = Ft(0x8000000000000000ULL);
    SYSTEMTIME st{};
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&big, &st));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    // Each row has one bad field: 1600-12-31 is the day before the epoch, and 2100 is no leap
    // year.
    const SYSTEMTIME bad[] = {
        {1600, 12, 0, 31, 0, 0, 0, 0}, {2100, 2, 0, 29, 0, 0, 0, 0},   {2001, 13, 0, 1, 0, 0, 0, 0},
        {2001, 4, 0, 31, 0, 0, 0, 0},  {2001, 1, 0, 1, 24, 0, 0, 0},   {2001, 1, 0, 0, 0, 0, 0, 0},
        {2001, 1, 0, 1, 0, 0, 60, 0},  {2001, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const auto& s : bad) {
        FILETIME ft{};
        EXPECT_FALSE(SystemTimeToFileTime(&s, &ft)) << s.wYear << "-" << s.wMonth << "-" << s.wDay;
    }
}

TEST(Time, SystemClockIsNow) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    int64_t seconds = static_cast<int64_t>(Value(ft) / 10000000ULL) - 11644473600LL;
    // The two clocks are read one after the other, hence the slack.
    EXPECT_LE(std::llabs(seconds - static_cast<int64_t>(time(nullptr))), 2);
}

}  // namespace
