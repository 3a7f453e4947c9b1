// Small utilities over Windows: the installed Outlook and its version, file
// times and C run-time times, RFC 822 date texts, dialog placement, and a few
// helpers no operation calls (version checks, folders and files, assertion
// prompts, a transparent blit, a font changer, a property copy).
#pragma once

#include <ctime>
#include <string>

#include "platform/Mapi.h"
#include "platform/Win32.h"

// Major version and build (third part of OUTLOOK.EXE's file version) of the
// installed Outlook; either output may be null and both are 0 on failure.
// Returns 0, the registry's error code, or 1 when the version cannot be read.
int GetOutlookVersion(unsigned* major, unsigned* build);

// Seconds since 1970 of a file time (64-bit: no wrap in 2038). A time in 1970
// or earlier gives 1970-01-01 00:00:00 local time, as mktime sees it.
void FileTimeToTime(const FILETIME* fileTime, time_t* out);

// Writes an RFC 822 date of t in local time into out: dayFormat (with the
// English day name) when given, then format with day, month name, year, hour,
// minute, second, zone hours and zone minutes (the zone hours' conversion
// shows "-00" for a zone less than an hour behind UTC); withZoneName appends
// " (zone name)". out holds outSize bytes (the callers' 1024 at least); the
// text is cut to fit. An impossible time is replaced by the current time.
void FormatRfc822Date(time_t t, char* out, const char* dayFormat, const char* format,
                      bool withZoneName, size_t outSize = 1024);

// Centres a window horizontally and at a third from the top of its parent (a
// child window) or of the screen, and brings it to the foreground.
void CenterWindow(HWND window);

// True when the installed Outlook 9, 10 or 11 lacks the minimum updates of
// outllib.dll and MSO.DLL; versionText becomes "major.build.msoBuild\n".
bool CheckOutlookVersion(std::string& versionText);

// The five parts of the connector library's (system directory's
// Linkprov32.dll) version; S_OK or MAPI_E_NOT_FOUND.
HRESULT GetConnectorVersion(int* part1, int* part2, int* part3, int* part4, int* part5);

void TimeToFileTime(time_t t, FILETIME* out);
BOOL TimeToSystemTime(time_t t, SYSTEMTIME* out);
// minutes x 600,000,000 (100-ns units).
LONGLONG MinutesToFileTime(int minutes);
// count / 60 / 10,000,000.
ULONGLONG FileTimeToMinutes(ULARGE_INTEGER count);

// The user's application data folder (CSIDL_APPDATA), or "" on failure.
std::string GetAppDataFolder();

// The module's file name and its companion (the name cut before its first
// "32", with ".dll"), each with the module's directory (long or short form)
// when withDirectory is true. The outputs (each may be null) hold MAX_PATH
// characters; false, logged, when a name does not fit or cannot be had.
bool getDLLName(HMODULE module, bool withDirectory, bool longDirectory, char* fileOut,
                char* companionOut);

void CreateFolder(const std::string& path);
bool IsFolder(const std::string& path);
bool FileExists(const char* path);

// "<code>: <system text>\n" for GetLastError().
std::string GetLastErrorText();

// A Yes/No box "WARNING" over the active window; Yes breaks into the debugger.
void AssertPrompt(const char* text);
// Log an assertion at level 100 (nothing below that threshold).
void AssertFailed(const char* file, int line);
void AssertFailedText(const char* text, const char* file, int line);

// Draws bitmap at (x, y) in dc, leaving its pixels of colour transparent.
void DrawBitmapWithKeyColour(HDC dc, HBITMAP bitmap, int x, int y, COLORREF transparent);

// Gives the window a copy of its font with the weight and, when enlarge is
// true and its height is below 24, a quarter more height. 0, or 0x8007001F
// when the font cannot be read or made, 0x80070008 when memory runs out.
HRESULT SetDialogFont(HWND window, bool enlarge, int weight);

// Copies the value data (of prop's type; for multi-valued types prop's own
// cValues counts the elements) into memory chained to parent and points
// prop's value at the copy. allocateMore null means MAPIAllocateMore. Types
// other than strings, GUIDs, binaries and the multi-valued ones are left
// alone (0); null data clears the value (0).
HRESULT AllocateProperty(LPVOID parent, SPropValue* prop, const void* data, ULONG size,
                         LPALLOCATEMORE allocateMore = nullptr);
