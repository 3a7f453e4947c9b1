// Windows times: FILETIME (100-ns units since 1601-01-01 UTC) and SYSTEMTIME
// (calendar fields, UTC unless a function says local).
#pragma once

#include "platform/base/win32_base.h"

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1 to 12
    WORD wDayOfWeek;  // 0 Sunday to 6 Saturday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

// FALSE with ERROR_INVALID_PARAMETER for a file time above 0x7FFFFFFFFFFFFFFF,
// as Windows refuses it.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
// FALSE with ERROR_INVALID_PARAMETER for fields out of range (year 1601 to
// 30827, a day the month lacks...); wDayOfWeek is ignored.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
void GetSystemTimeAsFileTime(FILETIME* fileTime);
void GetSystemTime(SYSTEMTIME* systemTime);
// Local time by the C run-time's time zone (TZ).
void GetLocalTime(SYSTEMTIME* systemTime);
// Milliseconds since an arbitrary start; wraps after 49.7 days as on Windows.
DWORD GetTickCount();
