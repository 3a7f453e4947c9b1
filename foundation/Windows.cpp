/*
 * Gathers Windows and MAPI helpers for a program that works with Outlook: version lookup, time
 * conversion, mail date formatting, paths, assertions, drawing and property copies. The version
 * functions share one path: ReadOutlookPath or the system directory gives a folder,
 * ReadVersionInfo loads the file's resource, and the numbers come either from its fixed block or
 * from QueryFileVersion followed by SplitVersion. The time functions meet at FILETIME ticks, using
 * the two constants for the 1601 epoch and the tick rate. Both assertion functions depend on the
 * debug level and end in AssertPrompt. File scope holds only constants, so apart from these shared
 * helpers the functions can be called in any order.
 */
#include "foundation/Windows.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/DebugLog.h"

namespace {

const char kOutlookKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE";
const DWORD kPathValueBytes = 520;
const char kMsoPath[] = "C:\\Program Files\\Common Files\\Microsoft Shared\\OFFICE11\\MSO.DLL";

// One log line of the version readers: GetOutlookVersion's lines carry no
// source position, the others do.
void LogStep(bool positioned, int line, const char* who, const char* what) {
    if (positioned)
        DebugLog(1, "[%s:%d] %s: %s\n", QB_FILE, line, who, what);
    else
        DebugLog(1, "%s: %s\n", who, what);
}

// Reads Outlook's folder from its App Paths key; the registry's error code on
// failure, logged.
LONG ReadOutlookPath(const char* who, bool positioned, std::string* path) {
    HKEY key = nullptr;
    // Asks only for the right to query values, so the lookup does not need write access to the
    // machine-wide key.
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOutlookKey, 0, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS) {
        // The registry reports through its result, not the thread's last error.
        if (positioned)
            DebugLog(1,
                     "[%s:%d] %s: Failed to open "
                     "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
                     "Paths\\OUTLOOK.EXE\" %d\n",
                     QB_FILE, __LINE__, who, (int)rc);
        else
            DebugLog(1,
                     "%s: Failed to open "
                     "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
                     "Paths\\OUTLOOK.EXE\" %d\n",
                     who, (int)rc);
        return rc;
    }
    // One byte longer than the size given to the registry, because a stored string need not end in
    // a NUL and the terminator added below needs room even when all 520 bytes are used.
    char value[kPathValueBytes + 1];
    DWORD size = kPathValueBytes;
    rc = RegQueryValueExA(key, "Path", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        LogStep(positioned, __LINE__, who, "Failed to get \"Path\" registry value.");
        return rc;
    }
    // size now holds the bytes actually read. If they already include a NUL, this second one after
    // it does no harm.
    value[size < kPathValueBytes ? size : kPathValueBytes] = '\0';
    *path = value;
    return ERROR_SUCCESS;
}

// Pairs with the malloc in ReadVersionInfo; the default deleter would call delete on memory that
// did not come from new.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
// Owns the whole version block. Pointers obtained from VerQueryValueA point into it, so they are
// valid only while this object lives.
typedef std::unique_ptr<BYTE, FreeDeleter> VersionBuffer;

// The file's version resource, or null after logging the step that failed.
VersionBuffer ReadVersionInfo(const std::string& file, const char* who, bool positioned) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
    if (size == 0) {
        LogStep(positioned, __LINE__, who, "GetFileVersionInfoSize failed");
        return nullptr;
    }
    VersionBuffer info(static_cast<BYTE*>(malloc(size)));
    if (!info) {
        LogStep(positioned, __LINE__, who, "malloc failed");
        return nullptr;
    }
    if (!GetFileVersionInfoA(file.c_str(), handle, size, info.get())) {
        LogStep(positioned, __LINE__, who, "GetFileVersionInfo failed");
        return nullptr;
    }
    return info;
}

// The FileVersion text under the first translation, else under the user's
// language with the Unicode code page.
bool QueryFileVersion(BYTE* info, std::string* text) {
    // The translation entry is two 16-bit words, language then code page. Each is printed high
    // byte first to form the block name: language 0x0409 with code page 0x04B0 gives "040904B0".
    // Fewer than 4 bytes cannot hold both words, so that case takes the fallback.
    LPVOID p = nullptr;
    UINT len = 0;
    char query[64];
    if (VerQueryValueA(info, "\\VarFileInfo\\Translation", &p, &len) && len >= 4) {
        // Copied with memcpy because the pointer into the resource is an untyped byte address.
        WORD language, codePage;
        memcpy(&language, p, 2);
        memcpy(&codePage, static_cast<BYTE*>(p) + 2, 2);
        snprintf(query, sizeof query, "\\StringFileInfo\\%02X%02X%02X%02X\\FileVersion",
                 language >> 8, language & 0xFF, codePage >> 8, codePage & 0xFF);
    } else {
        snprintf(query, sizeof query, "\\StringFileInfo\\%04X04B0\\FileVersion",
                 (unsigned)GetUserDefaultLangID());
    }
    if (!VerQueryValueA(info, query, &p, &len) || !p)
        return false;
    // len may count the terminating NUL, so strnlen stops at the first NUL and still never reads
    // past the reported length.
    text->assign(static_cast<const char*>(p), strnlen(static_cast<const char*>(p), len));
    return true;
}

// Up to count decimal numbers separated by '.'; returns how many were found.
int SplitVersion(const std::string& text, int* numbers, int count) {
    // Cuts at each dot and lets atoi read the leading digits, so "11.0.8010" yields 11, 0, 8010
    // and returns 3. An empty part ends the scan: "11..5" returns 1 with only the first number
    // written. Entries beyond the returned count are left untouched, so callers clear the array
    // first.
    int found = 0;
    size_t pos = 0;
    while (found < count && pos <= text.size()) {
        size_t dot = text.find('.', pos);
        std::string part =
            text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (part.empty())
            break;
        numbers[found++] = atoi(part.c_str());
        if (dot == std::string::npos)
            break;
        pos = dot + 1;
    }
    return found;
}

// Reads the three version numbers of a file for CheckOutlookVersion.
bool CheckedVersion(const std::string& file, int numbers[3]) {
    const char* who = "CheckOutlookVersion";
    VersionBuffer info = ReadVersionInfo(file, who, true);
    if (!info)
        return false;
    std::string text;
    if (!QueryFileVersion(info.get(), &text)) {
        LogStep(true, __LINE__, who, "VarQueryValue failed");
        return false;
    }
    // A version text with fewer than three parts still succeeds, with the absent numbers as 0.
    // CheckOutlookVersion then compares that 0 against its build limits like any other number.
    numbers[0] = numbers[1] = numbers[2] = 0;
    SplitVersion(text, numbers, 3);
    return true;
}

// Fixed English names, indexed by tm_wday and tm_mon, because mail dates use English abbreviations
// whatever the user's locale is.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Seconds from 1 January 1601, where FILETIME starts, to 1 January 1970, where time_t starts.
const LONGLONG kEpochSeconds1601 = 11644473600LL;
// A FILETIME tick is 100 nanoseconds.
const ULONGLONG kTicksPerSecond = 10000000ULL;

}  // namespace

// Returns 0 on success, the registry's error code if the path lookup fails, and 1 for any failure
// with the file's version resource. Either output may be null; both are zeroed first, so a failed
// call leaves no stale numbers.
int GetOutlookVersion(unsigned* major, unsigned* build) {
    if (major)
        *major = 0;
    if (build)
        *build = 0;
    const char* who = "GetOutlookVersion";
    std::string path;
    LONG rc = ReadOutlookPath(who, false, &path);
    if (rc != ERROR_SUCCESS)
        return static_cast<int>(rc);
    // The folder and file name are joined without a separator, so the registry value has to end in
    // a backslash.
    VersionBuffer info = ReadVersionInfo(path + "Outlook.exe", who, false);
    if (!info)
        return 1;
    LPVOID p = nullptr;
    UINT len = 0;
    if (!VerQueryValueA(info.get(), "\\", &p, &len) || len < sizeof(VS_FIXEDFILEINFO)) {
        LogStep(false, __LINE__, who, "VarQueryValue failed");
        return 1;
    }
    VS_FIXEDFILEINFO fixed;
    memcpy(&fixed, p, sizeof fixed);
    // The fixed block packs four 16-bit numbers into two DWORDs. For 11.0.8010.0 the high word of
    // the first is 11, the major number, and the high word of the second is 8010, the build.
    if (major)
        *major = HIWORD(fixed.dwFileVersionMS);
    if (build)
        *build = HIWORD(fixed.dwFileVersionLS);
    return 0;
}

// Converts by dividing ticks to whole seconds and shifting the epoch, dropping any fraction of a
// second. Times in 1970 or earlier all collapse to one value, 1 January 1970 00:00 as mktime reads
// it in local time.
void FileTimeToTime(const FILETIME* fileTime, time_t* out) {
    SYSTEMTIME st;
    // Joins the halves by shifting instead of casting the pointer, since a FILETIME is only
    // guaranteed 4-byte alignment.
    ULONGLONG ticks =
        (static_cast<ULONGLONG>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    // A time too large to convert lies far beyond 1970.
    if (!FileTimeToSystemTime(fileTime, &st) || st.wYear > 1970) {
        *out =
            static_cast<time_t>(static_cast<LONGLONG>(ticks / kTicksPerSecond) - kEpochSeconds1601);
        return;
    }
    struct tm epoch {};
    epoch.tm_year = 70;
    epoch.tm_mon = 0;
    epoch.tm_mday = 1;
    epoch.tm_isdst = 0;
    *out = mktime(&epoch);
}

// Where the n-th conversion of a printf format starts and ends (past its
// letter); false when the format has fewer, or takes a width from an argument.
bool FindConversion(const char* format, int n, size_t* start, size_t* end) {
    // Counts conversions from 1 and skips "%%", which consumes no argument. For "%d %s" and n = 2
    // it sets start to 3 and end to 5, so the text between them is exactly "%s".
    int seen = 0;
    for (size_t i = 0; format[i]; ++i) {
        if (format[i] != '%')
            continue;
        if (format[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (format[j] && strchr("-+ #0", format[j]))
            ++j;
        while (format[j] >= '0' && format[j] <= '9')
            ++j;
        if (format[j] == '.')
            for (++j; format[j] >= '0' && format[j] <= '9';)
                ++j;
        while (format[j] && strchr("hlLqjzt", format[j]))
            ++j;
        // A '*' takes an extra argument, which would break the match between conversion number and
        // argument number, so the search gives up.
        if (!format[j] || format[j] == '*')
            return false;
        if (++seen == n) {
            *start = i;
            *end = j + 1;
            return true;
        }
        i = j;
    }
    return false;
}

// Writes the optional weekday, then the date through a caller-supplied format, then optionally the
// zone name in parentheses. The format must take eight arguments in this order: day, month name,
// year, hour, minute, second, zone hours, zone minutes. Output too long for the buffer is cut but
// stays terminated.
void FormatRfc822Date(time_t t, char* out, const char* dayFormat, const char* format,
                      bool withZoneName, size_t outSize) {
    if (!out || outSize == 0)
        return;
    out[0] = '\0';
    struct tm utc, local;
    // A time that cannot be broken down is replaced by the current time, so the output still
    // carries a valid date.
    if (!gmtime_r(&t, &utc)) {
        t = time(nullptr);
        gmtime_r(&t, &utc);
    }
    if (!localtime_r(&t, &local))
        local = utc;
    // The zone offset in minutes is the difference between the two clock readings, corrected below
    // when local and UTC fall on different days.
    int offset = (local.tm_hour * 60 + local.tm_min) - (utc.tm_hour * 60 + utc.tm_min);
    if (local.tm_yday != utc.tm_yday) {
        int d = local.tm_yday - utc.tm_yday;
        // A day difference of 1 or -1 gives the direction directly; any larger one means the new
        // year lies between the two, and the direction flips. At 23:00 UTC with local time 01:00
        // the next day, 60 - 1380 = -1320, plus 1440 gives 120. Local 31 December against UTC 1
        // January gives d = 364 or 365 and correctly subtracts a day.
        offset += ((d < 0) == (abs(d) == 1)) ? -1440 : 1440;
    }
    size_t used = 0;
    // snprintf returns the length it wanted to write, which can exceed the space left. Capping
    // used at outSize - 1 keeps out + used inside the buffer and outSize - used at 1 or more, so
    // later calls write at most a NUL.
    auto advance = [&](int n) {
        if (n > 0)
            used += static_cast<size_t>(n);
        if (used >= outSize)
            used = outSize - 1;
    };
    if (dayFormat)
        advance(snprintf(out, outSize, dayFormat, kDays[local.tm_wday % 7]));
    // A zone less than an hour behind UTC has zone hours 0, which carry no
    // sign: its hours are written as "-00" here, the sign taken from the
    // whole offset.
    size_t zoneAt = 0, zoneEnd = 0;
    // Conversion 7 is the zone hours, so the format is split there into three pieces printed
    // separately. With an offset of -30 and "%+03d%02d", the hours print as "+00", become "-00",
    // and the minutes add "30", giving "-0030".
    if (format && offset < 0 && offset > -60 && FindConversion(format, 7, &zoneAt, &zoneEnd)) {
        std::string head(format, zoneAt), spec(format + zoneAt, zoneEnd - zoneAt);
        advance(snprintf(out + used, outSize - used, head.c_str(), local.tm_mday,
                         kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour,
                         local.tm_min, local.tm_sec));
        char hours[64];
        snprintf(hours, sizeof hours, spec.c_str(), 0);
        std::string zone = hours;
        size_t sign = zone.find('+');
        // Without a plus sign, a padding space nearest the digits takes the minus; with neither,
        // the minus goes in front, so "00" becomes "-00".
        if (sign == std::string::npos)
            sign = zone.rfind(' ');
        if (sign != std::string::npos)
            zone[sign] = '-';
        else
            zone.insert(0, "-");
        advance(snprintf(out + used, outSize - used, "%s", zone.c_str()));
        advance(snprintf(out + used, outSize - used, format + zoneEnd, abs(offset) % 60));
    } else if (format) {
        // Division truncates toward zero and the minutes are made positive, so the sign appears
        // once: an offset of -210 gives hours -3 and minutes 30.
        advance(snprintf(out + used, outSize - used, format, local.tm_mday,
                         kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour,
                         local.tm_min, local.tm_sec, offset / 60, abs(offset) % 60));
    }
    if (withZoneName) {
        // tzname and daylight are filled by tzset, so it has to run before they are read. Entry 1
        // is the daylight saving name, used only when it applies to this particular time.
        tzset();
        const char* zone = tzname[(daylight && local.tm_isdst > 0) ? 1 : 0];
        if (zone && *zone)
            snprintf(out + used, outSize - used, " (%.50s)", zone);
    }
}

void CenterWindow(HWND window) {
    RECT rc;
    if (!GetWindowRect(window, &rc))
        return;
    LONG width = rc.right - rc.left, height = rc.bottom - rc.top;
    LONG refWidth, refHeight;
    // A child window is positioned relative to its parent's client area, so only the parent's size
    // matters, not its place on the screen. Other windows are measured against the primary screen.
    if (static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_CHILD) {
        HWND parent = GetParent(window);
        RECT ref;
        if (!GetWindowRect(parent ? parent : GetDesktopWindow(), &ref))
            return;
        refWidth = ref.right - ref.left;
        refHeight = ref.bottom - ref.top;
    } else {
        refWidth = GetSystemMetrics(SM_CXSCREEN);
        refHeight = GetSystemMetrics(SM_CYSCREEN);
    }
    // Dividing the spare height by 3 puts the window above the middle: 300 pixels high on a 1080
    // screen gives a top of 260. SWP_NOSIZE makes the zero width and height ignored; as z-order is
    // not excluded, the null second argument also raises the window to the top.
    SetWindowPos(window, nullptr, (refWidth - width) / 2, (refHeight - height) / 3, 0, 0,
                 SWP_NOSIZE);
    SetForegroundWindow(window);
}

// Returns true when a build number lies below the limit for its major version. False covers both a
// new enough or unlisted version and a failed read; versionText is assigned only once both files
// have been read.
bool CheckOutlookVersion(std::string& versionText) {
    std::string path;
    if (ReadOutlookPath("CheckOutlookVersion", true, &path) != ERROR_SUCCESS)
        return false;
    int outlook[3], mso[3];
    if (!CheckedVersion(path + "outllib.dll", outlook))
        return false;
    if (!CheckedVersion(kMsoPath, mso))
        return false;
    char text[64];
    // The text skips the second number and adds the MSO build: 11.0.8010 with an MSO build of 8036
    // gives "11.8010.8036" and a newline. Those builds equal the limits for major version 11, so
    // the result is false.
    snprintf(text, sizeof text, "%d.%d.%d\n", outlook[0], outlook[2], mso[2]);
    versionText = text;
    switch (outlook[0]) {
        case 9:
            return mso[2] < 6627;
        case 10:
            return outlook[2] < 6515 || mso[2] < 6811;
        case 11:
            return outlook[2] < 8010 || mso[2] < 8036;
        default:
            return false;
    }
}

// Any output may be null, and all that are given are zeroed before the first step that can fail.
// The FileVersion text is preferred because it can supply five numbers, but the fixed block must
// be present even then.
HRESULT GetConnectorVersion(int* part1, int* part2, int* part3, int* part4, int* part5) {
    int* parts[5] = {part1, part2, part3, part4, part5};
    for (int* p : parts)
        if (p)
            *p = 0;
    const char* who = "GetConnectorVersion";
    char directory[MAX_PATH];
    UINT n = GetSystemDirectoryA(directory, sizeof directory);
    if (n == 0 || n >= sizeof directory)
        directory[0] = '\0';
    VersionBuffer info = ReadVersionInfo(std::string(directory) + "\\Linkprov32.dll", who, false);
    if (!info)
        return MAPI_E_NOT_FOUND;
    LPVOID p = nullptr;
    UINT len = 0;
    if (!VerQueryValueA(info.get(), "\\", &p, &len) || len < sizeof(VS_FIXEDFILEINFO)) {
        LogStep(false, __LINE__, who, "VarQueryValue failed");
        return MAPI_E_NOT_FOUND;
    }
    VS_FIXEDFILEINFO fixed;
    memcpy(&fixed, p, sizeof fixed);
    std::string text;
    // Without the text only two outputs are filled: the first version number goes to part1 and the
    // third to part2. The others keep their zeros.
    if (!QueryFileVersion(info.get(), &text)) {
        if (part1)
            *part1 = HIWORD(fixed.dwFileVersionMS);
        if (part2)
            *part2 = HIWORD(fixed.dwFileVersionLS);
        return S_OK;
    }
    int numbers[5] = {0, 0, 0, 0, 0};
    // One number alone is not accepted as a version; the outputs are still zero at this point.
    if (SplitVersion(text, numbers, 5) < 2)
        return MAPI_E_NOT_FOUND;
    for (int i = 0; i < 5; ++i)
        if (parts[i])
            *parts[i] = numbers[i];
    return S_OK;
}

// Shifts to the 1601 epoch before scaling, so times before 1970 work back to 1601. For t = 0 the
// result is 116444736000000000 ticks, split into high 0x019DB1DE and low 0xD53E8000.
void TimeToFileTime(time_t t, FILETIME* out) {
    ULONGLONG ticks =
        static_cast<ULONGLONG>(static_cast<LONGLONG>(t) + kEpochSeconds1601) * kTicksPerSecond;
    out->dwLowDateTime = static_cast<DWORD>(ticks);
    out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

BOOL TimeToSystemTime(time_t t, SYSTEMTIME* out) {
    FILETIME ft;
    TimeToFileTime(t, &ft);
    return FileTimeToSystemTime(&ft, out);
}

LONGLONG MinutesToFileTime(int minutes) {
    // One minute is 60 times 10,000,000 ticks. Widening before the multiplication matters, as four
    // minutes would already overflow a 32-bit int. The sign of minutes is kept.
    return static_cast<LONGLONG>(minutes) * 600000000LL;
}

ULONGLONG FileTimeToMinutes(ULARGE_INTEGER count) {
    // Partial minutes are dropped: 90 seconds, or 900,000,000 ticks, gives 1.
    return count.QuadPart / 60 / kTicksPerSecond;
}

std::string GetAppDataFolder() {
    LPITEMIDLIST list = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &list)) || !list)
        return "";
    char path[MAX_PATH + 1];
    // The result is kept until the item list has been released, so the list is freed on failure
    // too. path is read only if this call succeeded.
    BOOL ok = SHGetPathFromIDListA(list, path);
    LPMALLOC shell = nullptr;
    if (SUCCEEDED(SHGetMalloc(&shell)) && shell) {
        shell->Free(list);
        shell->Release();
    } else {
        CoTaskMemFree(list);  // the shell's allocator is the task allocator
    }
    return ok ? std::string(path) : std::string();
}

// Builds the module's file name and, on request, a companion name made by cutting the file name at
// its first "32" and adding ".dll": "abc32.dll" gives "abc.dll". Either output may be null; each
// one given needs room for MAX_PATH characters. Both are written only after every check has
// passed, so a failed call leaves them untouched.
bool getDLLName(HMODULE module, bool withDirectory, bool longDirectory, char* fileOut,
                char* companionOut) {
    char name[MAX_PATH + 1];
    // Cleared first so that an error left by an earlier call is not mistaken for truncation in the
    // check below.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetModuleFileNameA(module, name, MAX_PATH);
    // A name cut to the buffer is no name.
    if (n == 0 || n >= MAX_PATH || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        DebugLog(1, "[%s:%d] getDLLName: GetModuleFileName failed. Error %d\n", QB_FILE, __LINE__,
                 (int)GetLastError());
        return false;
    }
    name[n] = '\0';
    char* slash = strrchr(name, '\\');
    if (!slash) {
        DebugLog(1, "[%s:%d] getDLLName: %s is invalid?\n", QB_FILE, __LINE__, name);
        return false;
    }
    std::string directory(name, static_cast<size_t>(slash - name));
    std::string file(slash + 1);
    // Only the directory is shortened; the file name keeps its long form. If no short form can be
    // obtained, the long directory is used.
    if (!longDirectory) {
        char shortDir[MAX_PATH];
        DWORD s = GetShortPathNameA(directory.c_str(), shortDir, sizeof shortDir);
        if (s > 0 && s < sizeof shortDir)
            directory = shortDir;
    }
    std::string prefix = withDirectory ? directory + "\\" : std::string();
    std::string fileName = prefix + file;
    std::string companion;
    if (companionOut) {
        size_t at = file.find("32");
        if (at == std::string::npos) {
            DebugLog(1, "[%s:%d] getDLLName: FileName does not contain 32: %s\n", QB_FILE, __LINE__,
                     file.c_str());
            return false;
        }
        companion = prefix + file.substr(0, at) + ".dll";
    }
    // A length below MAX_PATH leaves room for the NUL that the copies below include.
    if (fileName.size() >= MAX_PATH || companion.size() >= MAX_PATH) {
        DebugLog(1, "[%s:%d] getDLLName: %s is too long\n", QB_FILE, __LINE__, name);
        return false;
    }
    if (fileOut)
        memcpy(fileOut, fileName.c_str(), fileName.size() + 1);
    if (companionOut)
        memcpy(companionOut, companion.c_str(), companion.size() + 1);
    return true;
}

void CreateFolder(const std::string& path) {
    // Creates only the last component of the path, so its parent has to exist. The result is
    // ignored, which makes calling this for an existing folder harmless, but callers learn nothing
    // about failure.
    CreateDirectoryA(path.c_str(), nullptr);
}

bool IsFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    // The failure value has every bit set, including the directory bit, so it must be ruled out
    // before the bit is tested.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const char* path) {
    // Tests by opening for reading, so a file that exists but cannot be opened is reported as
    // absent.
    FILE* f = platform::CrtFopen(path, "r");
    if (!f)
        return false;
    fclose(f);
    return true;
}

std::string GetLastErrorText() {
    // Taken before anything else, because later system calls may overwrite the thread's last
    // error.
    DWORD error = GetLastError();
    char text[512];
    // No insert arguments are passed, so placeholders such as %1 in system messages must be left
    // as they are. If no message is found, the line carries just the number.
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr))
        text[0] = '\0';
    char line[600];
    snprintf(line, sizeof line, "%d: %s\n", (int)error, text);
    return line;
}

void AssertPrompt(const char* text) {
    if (MessageBoxA(GetActiveWindow(), text, "WARNING",
                    MB_YESNO | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND) == IDYES)
        DebugBreak();
}

// The debug level selects the response: below 100 nothing happens, at exactly 100 the failure is
// logged, and above 100 the user is also asked whether to break. Execution continues afterwards in
// each case, so code after an assertion must cope with the failed condition.
void AssertFailed(const char* file, int line) {
    if (GetDebugLevel() < 100)
        return;
    char message[1024];
    snprintf(message, sizeof message, "Assertion failed in File: %s, Line: %d", file, line);
    DebugLog(100, "%s\n", message);
    if (GetDebugLevel() > 100) {
        std::string prompt = std::string(message) + " - Break into the debugger?";
        AssertPrompt(prompt.c_str());
    }
}

void AssertFailedText(const char* text, const char* file, int line) {
    if (GetDebugLevel() < 100)
        return;
    DebugLog(100, "%s\r\nAssertion in File: %s, Line: %d\n", text, file, line);
    if (GetDebugLevel() > 100) {
        char where[512];
        snprintf(where, sizeof where,
                 "\r\nAssertion in File: %s, Line: %d\r\nBreak into the debugger?", file, line);
        // The caller's text is joined in a std::string, so its length is not limited by the fixed
        // buffer, which holds only the location.
        std::string prompt = std::string(text ? text : "") + where;
        AssertPrompt(prompt.c_str());
    }
}

// Draws the bitmap at x, y and leaves the destination visible wherever a pixel equals the
// transparent colour. The picture is composed off screen and copied to dc in one step. The bitmap
// is modified along the way and then restored, so it must not be used elsewhere during the call.
void DrawBitmapWithKeyColour(HDC dc, HBITMAP bitmap, int x, int y, COLORREF transparent) {
    HDC source = CreateCompatibleDC(dc);
    if (!source)
        return;
    // A bitmap can be selected into only one device context at a time; if the caller still has it
    // selected, this fails and nothing is drawn.
    HGDIOBJ sourceOld = SelectObject(source, bitmap);
    BITMAP bm;
    if (!sourceOld || GetObjectA(bitmap, sizeof bm, &bm) != static_cast<int>(sizeof bm)) {
        if (sourceOld)
            SelectObject(source, sourceOld);
        DeleteDC(source);
        return;
    }
    POINT size = {bm.bmWidth, bm.bmHeight};
    DPtoLP(source, &size, 1);
    const int w = size.x, h = size.y;

    // mask: 1 where the bitmap is transparent; inverse: 1 where it shows;
    // work: the destination being composed; saved: the bitmap as it was.
    HDC dcs[4] = {CreateCompatibleDC(dc), CreateCompatibleDC(dc), CreateCompatibleDC(dc),
                  CreateCompatibleDC(dc)};
    // The two colour bitmaps are requested from dc, not from the new memory contexts, because a
    // fresh memory context holds a monochrome bitmap and would yield monochrome ones.
    HBITMAP bitmaps[4] = {CreateBitmap(w, h, 1, 1, nullptr), CreateBitmap(w, h, 1, 1, nullptr),
                          CreateCompatibleBitmap(dc, w, h), CreateCompatibleBitmap(dc, w, h)};
    HGDIOBJ olds[4] = {nullptr, nullptr, nullptr, nullptr};
    bool ready = true;
    for (int i = 0; i < 4; ++i) {
        if (dcs[i] && bitmaps[i])
            olds[i] = SelectObject(dcs[i], bitmaps[i]);
        if (!olds[i])
            ready = false;
    }
    if (ready) {
        HDC mask = dcs[0], inverse = dcs[1], work = dcs[2], saved = dcs[3];
        BitBlt(saved, 0, 0, w, h, source, 0, 0, SRCCOPY);
        // When colour is copied to monochrome, pixels equal to the source's background colour
        // become 1 and the rest 0. Setting that colour to the key therefore makes the copy produce
        // the mask.
        COLORREF background = SetBkColor(source, transparent);
        BitBlt(mask, 0, 0, w, h, source, 0, 0, SRCCOPY);
        SetBkColor(source, background);
        BitBlt(inverse, 0, 0, w, h, mask, 0, 0, NOTSRCCOPY);
        BitBlt(work, 0, 0, w, h, dc, x, y, SRCCOPY);
        // Blackens the destination where the bitmap will show; the next step blackens the bitmap
        // where it is transparent. Each pixel is then black in one of the two, so the OR after
        // them takes the other's colour unchanged.
        BitBlt(work, 0, 0, w, h, mask, 0, 0, SRCAND);
        BitBlt(source, 0, 0, w, h, inverse, 0, 0, SRCAND);
        BitBlt(work, 0, 0, w, h, source, 0, 0, SRCPAINT);
        BitBlt(dc, x, y, w, h, work, 0, 0, SRCCOPY);
        // Undoes the masking, which was applied to the caller's own bitmap.
        BitBlt(source, 0, 0, w, h, saved, 0, 0, SRCCOPY);
    }
    // Also runs after a partial setup, so each handle is tested. The old object goes back first,
    // because a bitmap cannot be deleted while it is selected.
    for (int i = 0; i < 4; ++i) {
        if (olds[i])
            SelectObject(dcs[i], olds[i]);
        if (bitmaps[i])
            DeleteObject(bitmaps[i]);
        if (dcs[i])
            DeleteDC(dcs[i]);
    }
    SelectObject(source, sourceOld);
    DeleteDC(source);
}

HRESULT SetDialogFont(HWND window, bool enlarge, int weight) {
    const HRESULT kGenFailure = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
    if (!font)
        return kGenFailure;
    std::unique_ptr<LOGFONTA> logFont(new (std::nothrow) LOGFONTA());
    if (!logFont)
        return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    if (GetObjectA(font, sizeof(LOGFONTA), logFont.get()) != static_cast<int>(sizeof(LOGFONTA)))
        return kGenFailure;
    // lfHeight may be negative, and adding a quarter of itself enlarges it with either sign: -12
    // becomes -15. Fonts of height 24 or more keep their size.
    if (enlarge && abs(logFont->lfHeight) < 24)
        logFont->lfHeight += logFont->lfHeight / 4;
    logFont->lfWeight = weight;
    HFONT created = CreateFontIndirectA(logFont.get());
    if (!created)
        return kGenFailure;
    // The window uses this handle without taking ownership, so the font must outlive its use there
    // and is not deleted here.
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(created), TRUE);
    return S_OK;
}

// Deep-copies data into memory chained to parent, so freeing parent frees the copies and failure
// paths need no cleanup. The caller must set ulPropTag beforehand and, for multi-valued types,
// cValues. size matters only for PT_CLSID and PT_BINARY. Types that need no separate memory return
// S_OK with the value untouched.
HRESULT AllocateProperty(LPVOID parent, SPropValue* prop, const void* data, ULONG size,
                         LPALLOCATEMORE allocateMore) {
    if (!prop)
        return MAPI_E_INVALID_PARAMETER;
    LPALLOCATEMORE allocate = allocateMore ? allocateMore : MAPIAllocateMore;
    ULONG type = PROP_TYPE(prop->ulPropTag);
    // Every multi-valued member of the union begins with its count, so reading it through MVi
    // works for all of them.
    ULONG count = (type & MV_FLAG) ? prop->Value.MVi.cValues : 0;
    // Bytes of the first copy; element sizes are this platform's, so the
    // pointer and SBinary arrays get room for 64-bit pointers.
    ULONGLONG bytes;
    switch (type) {
        case PT_STRING8:
        case PT_UNICODE:
        case PT_CLSID:
        case PT_BINARY:
            bytes = 0;
            break;
        case PT_MV_I2:
            bytes = count * 2ULL;
            break;
        case PT_MV_LONG:
        case PT_MV_R4:
            bytes = count * 4ULL;
            break;
        case PT_MV_DOUBLE:
        case PT_MV_CURRENCY:
        case PT_MV_APPTIME:
        case PT_MV_I8:
        case PT_MV_SYSTIME:
            bytes = count * 8ULL;
            break;
        case PT_MV_CLSID:
            bytes = count * 16ULL;
            break;
        case PT_MV_STRING8:
        case PT_MV_UNICODE:
            bytes = count * static_cast<ULONGLONG>(sizeof(void*));
            break;
        case PT_MV_BINARY:
            bytes = count * static_cast<ULONGLONG>(sizeof(SBinary));
            break;
        default:
            return S_OK;
    }
    // Handled before the lengths are measured, since those read data. Clearing the whole union
    // also resets a multi-valued count to 0.
    if (!data) {
        memset(&prop->Value, 0, sizeof prop->Value);
        return S_OK;
    }
    switch (type) {
        case PT_STRING8:
            bytes = strlen(static_cast<const char*>(data)) + 1;
            break;
        case PT_UNICODE:
            bytes = (std::char_traits<WCHAR>::length(static_cast<const WCHAR*>(data)) + 1) * 2ULL;
            break;
        case PT_CLSID:
            bytes = size ? size : 16;
            break;
        case PT_BINARY:
            bytes = size;
            break;
        default:
            break;
    }
    // Sizes are computed in 64 bits so that count times element size cannot wrap; this check then
    // guards the narrowing to the allocator's 32-bit size.
    if (bytes > 0xFFFFFFFFULL)
        return MAPI_E_INVALID_PARAMETER;
    LPVOID copy = nullptr;
    SCODE sc = allocate(static_cast<ULONG>(bytes), parent, &copy);
    if (FAILED(sc) || !copy) {
        DebugLog(1, "[%s:%d] AllocateProperty: MAPIAllocateMore failed\n", QB_FILE, __LINE__);
        return FAILED(sc) ? sc : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    if (bytes)
        memcpy(copy, data, static_cast<size_t>(bytes));
    switch (type) {
        case PT_STRING8:
            prop->Value.lpszA = static_cast<LPSTR>(copy);
            break;
        case PT_UNICODE:
            prop->Value.lpszW = static_cast<LPWSTR>(copy);
            break;
        case PT_CLSID:
            prop->Value.lpguid = static_cast<LPGUID>(copy);
            break;
        case PT_BINARY:
            prop->Value.bin.cb = size;
            prop->Value.bin.lpb = static_cast<LPBYTE>(copy);
            break;
        // The first copy duplicates only the pointer array, whose entries still refer to the
        // source. The loop replaces each with its own copy: "ab" and "c" take 3 and 2 bytes. Null
        // entries stay null. If an allocation fails midway, the remaining entries still point at
        // the source.
        case PT_MV_STRING8: {
            LPSTR* strings = static_cast<LPSTR*>(copy);
            prop->Value.MVszA.lppszA = strings;
            for (ULONG i = 0; i < count; ++i) {
                if (!strings[i])
                    continue;
                size_t n = strlen(strings[i]) + 1;
                LPVOID s = nullptr;
                if (FAILED(sc = allocate(static_cast<ULONG>(n), parent, &s)) || !s)
                    return FAILED(sc) ? sc : MAPI_E_NOT_ENOUGH_MEMORY;
                memcpy(s, strings[i], n);
                strings[i] = static_cast<LPSTR>(s);
            }
            break;
        }
        case PT_MV_UNICODE: {
            LPWSTR* strings = static_cast<LPWSTR*>(copy);
            prop->Value.MVszW.lppszW = strings;
            for (ULONG i = 0; i < count; ++i) {
                if (!strings[i])
                    continue;
                // Counted in bytes, terminator included, so "ab" needs 6.
                size_t n = (std::char_traits<WCHAR>::length(strings[i]) + 1) * sizeof(WCHAR);
                LPVOID s = nullptr;
                if (FAILED(sc = allocate(static_cast<ULONG>(n), parent, &s)) || !s)
                    return FAILED(sc) ? sc : MAPI_E_NOT_ENOUGH_MEMORY;
                memcpy(s, strings[i], n);
                strings[i] = static_cast<LPWSTR>(s);
            }
            break;
        }
        case PT_MV_BINARY: {
            SBinary* binaries = static_cast<SBinary*>(copy);
            prop->Value.MVbin.lpbin = binaries;
            for (ULONG i = 0; i < count; ++i) {
                // An empty entry gets a null pointer, so the copied array does not keep an address
                // from the source.
                if (!binaries[i].cb) {
                    binaries[i].lpb = nullptr;
                    continue;
                }
                if (!binaries[i].lpb)
                    continue;
                LPVOID b = nullptr;
                if (FAILED(sc = allocate(binaries[i].cb, parent, &b)) || !b)
                    return FAILED(sc) ? sc : MAPI_E_NOT_ENOUGH_MEMORY;
                memcpy(b, binaries[i].lpb, binaries[i].cb);
                binaries[i].lpb = static_cast<LPBYTE>(b);
            }
            break;
        }
        case PT_MV_I2:
            prop->Value.MVi.lpi = static_cast<short*>(copy);
            break;
        case PT_MV_LONG:
            prop->Value.MVl.lpl = static_cast<LONG*>(copy);
            break;
        case PT_MV_R4:
            prop->Value.MVflt.lpflt = static_cast<float*>(copy);
            break;
        case PT_MV_DOUBLE:
            prop->Value.MVdbl.lpdbl = static_cast<double*>(copy);
            break;
        case PT_MV_CURRENCY:
            prop->Value.MVcur.lpcur = static_cast<CURRENCY*>(copy);
            break;
        case PT_MV_APPTIME:
            prop->Value.MVat.lpat = static_cast<double*>(copy);
            break;
        case PT_MV_I8:
            prop->Value.MVli.lpli = static_cast<LARGE_INTEGER*>(copy);
            break;
        case PT_MV_SYSTIME:
            prop->Value.MVft.lpft = static_cast<FILETIME*>(copy);
            break;
        case PT_MV_CLSID:
            prop->Value.MVguid.lpguid = static_cast<GUID*>(copy);
            break;
        default:
            break;
    }
    return S_OK;
}
