/*
 * Converts between FILETIME counts, which are 100-nanosecond ticks since 1601, SYSTEMTIME fields
 * and the POSIX clocks. Conversions between the first two pass through a day number counted from
 * 1970, shifted by kEpochDays1601. GetSystemTime takes the clock through FILETIME, while
 * GetLocalTime fills the fields straight from localtime_r. No state is kept between calls.
 */
#include "platform/base/win32_time.h"

#include <time.h>

#include <cstdint>

namespace {
const uint64_t kTicksPerSecond = 10000000ULL;
const uint64_t kTicksPerDay = 86400ULL * kTicksPerSecond;
// Days from 1601-01-01 to 1970-01-01.
const int64_t kEpochDays1601 = 134774;

// Days since 1970-01-01 of a proleptic Gregorian date (civil-from-days inverse).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years start in March here, so January and February belong to the year before and a leap day
    // falls last. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out leap days before the division by 365: doe 1460, the leap day ending
    // the fourth year, gives 1459 / 365 = 3 and not 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0; doy 306 gives mp 10, which is January 1 of the next calendar
    // year.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, as it indexes the table.
unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

void FromTimespec(const timespec& ts, FILETIME* ft) {
    // Unix time 0 becomes 11644473600 seconds, or 116444736000000000 ticks.
    uint64_t v =
        (static_cast<uint64_t>(ts.tv_sec) + static_cast<uint64_t>(kEpochDays1601) * 86400ULL) *
            kTicksPerSecond +
        static_cast<uint64_t>(ts.tv_nsec) / 100;
    ft->dwLowDateTime = static_cast<DWORD>(v);
    ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}
}  // namespace

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (!fileTime || !systemTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t v = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    if (v > 0x7FFFFFFFFFFFFFFFULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t days = v / kTicksPerDay;
    uint64_t rest = v % kTicksPerDay;
    int64_t y;
    unsigned m, d;
    CivilFromDays(static_cast<int64_t>(days) - kEpochDays1601, &y, &m, &d);
    systemTime->wYear = static_cast<WORD>(y);
    systemTime->wMonth = static_cast<WORD>(m);
    systemTime->wDay = static_cast<WORD>(d);
    // 1601-01-01 was a Monday.
    systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
    // A rest of 36615000000 ticks is 3661500 ms, or 01:01:01.500; anything finer than a
    // millisecond is dropped.
    uint64_t ms = rest / 10000;
    systemTime->wHour = static_cast<WORD>(ms / 3600000);
    systemTime->wMinute = static_cast<WORD>(ms / 60000 % 60);
    systemTime->wSecond = static_cast<WORD>(ms / 1000 % 60);
    systemTime->wMilliseconds = static_cast<WORD>(ms % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
    // The month is checked before DaysInMonth uses it as an index, and the year limit keeps the
    // result within the range FileTimeToSystemTime accepts. wDayOfWeek is ignored.
    if (!st || !fileTime || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 ||
        st->wMonth > 12 || st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) ||
        st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kEpochDays1601;
    uint64_t v = static_cast<uint64_t>(days) * kTicksPerDay +
                 ((static_cast<uint64_t>(st->wHour) * 60 + st->wMinute) * 60 + st->wSecond) *
                     kTicksPerSecond +
                 static_cast<uint64_t>(st->wMilliseconds) * 10000;
    fileTime->dwLowDateTime = static_cast<DWORD>(v);
    fileTime->dwHighDateTime = static_cast<DWORD>(v >> 32);
    return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* fileTime) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    FromTimespec(ts, fileTime);
}

void GetSystemTime(SYSTEMTIME* systemTime) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, systemTime);
}

void GetLocalTime(SYSTEMTIME* systemTime) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm lt;
    localtime_r(&ts.tv_sec, &lt);
    systemTime->wYear = static_cast<WORD>(lt.tm_year + 1900);
    systemTime->wMonth = static_cast<WORD>(lt.tm_mon + 1);
    systemTime->wDayOfWeek = static_cast<WORD>(lt.tm_wday);
    systemTime->wDay = static_cast<WORD>(lt.tm_mday);
    systemTime->wHour = static_cast<WORD>(lt.tm_hour);
    systemTime->wMinute = static_cast<WORD>(lt.tm_min);
    // A leap second can read as 60, which SystemTimeToFileTime would refuse, so it is held at 59.
    systemTime->wSecond = static_cast<WORD>(lt.tm_sec > 59 ? 59 : lt.tm_sec);
    systemTime->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

DWORD GetTickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast wraps the count to 0 about every 49.7 days; unsigned subtraction still gives
    // shorter intervals, as 0x10 - 0xFFFFFFF0 = 0x20, or 32 ms.
    return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                              static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}
