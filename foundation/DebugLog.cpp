/*
 * Keeps one process-wide debug log that goes to a file, to the debugger's output or to both, and
 * adds hex dumps and thin wrappers around critical sections. OpenDebugLog sets the targets by flag
 * bits, 1 for the file and 2 for the debugger, and the dumps write through DebugLog, which drops
 * messages above the current level. These functions share g_log, whose lock is created on first
 * use. The level starts at 0, so SetDebugLevel must raise it to 900 before a dump shows.
 */
#include "foundation/DebugLog.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace {
struct DebugLogState {
    FILE* file = nullptr;
    unsigned level = 0;
    unsigned flags = 0;
    bool initialised = false;
    CRITICAL_SECTION lock{};
    unsigned hexDumpLimit = 1024;
};

DebugLogState g_log;
time_t (*g_clock)() = nullptr;

// CloseDebugLog deletes the lock and clears initialised, so a message logged after closing creates
// a new one here.
void EnsureLock() {
    if (!g_log.initialised) {
        InitializeCriticalSection(&g_log.lock);
        g_log.initialised = true;
    }
}

const size_t kLineBuffer = 8192;
}  // namespace

int OpenDebugLog(HMODULE module, unsigned flags, const char* fileName) {
    // While a file is open, a further call succeeds without changing the file or the flags.
    if (g_log.file)
        return 0;
    EnsureLock();
    g_log.flags = flags;
    if (flags & 1) {
        char name[MAX_PATH + 8];
        if (fileName) {
            g_log.file = platform::CrtFopen(fileName, "a+");
        } else {
            char path[MAX_PATH + 1];
            DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
            // A cut name could put its '.' in a folder: no log rather than a wrong file.
            if (n == 0 || n >= MAX_PATH)
                return -1;
            path[n] = '\0';
            // The log is named after the module, with its extension replaced: tool.exe logs to
            // tool.txt in the same folder.
            char* dot = strrchr(path, '.');
            if (!dot)
                return -2;
            *dot = '\0';
            snprintf(name, sizeof name, "%s.txt", path);
            g_log.file = platform::CrtFopen(name, "a+");
        }
        if (!g_log.file)
            return -3;
    }
    // The level is raised for the moment so that the start lines are written whatever level is
    // set, then put back.
    unsigned saved = g_log.level;
    g_log.level = 0xFFFFFFFFu;
    time_t now = g_clock ? g_clock() : time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    int hour12 = lt.tm_hour > 12 ? lt.tm_hour - 12 : lt.tm_hour;
    DebugLog(1, "\n********** START **********\n");
    DebugLog(1, "%02d/%02d/%02d %02d:%02d:%02d %s\n\n", lt.tm_mon + 1, lt.tm_mday,
             lt.tm_year + 1900, hour12, lt.tm_min, lt.tm_sec, lt.tm_hour >= 12 ? "PM" : "AM");
    g_log.level = saved;
    return 0;
}

void CloseDebugLog() {
    if (!g_log.file)
        return;
    fflush(g_log.file);
    fclose(g_log.file);
    g_log.file = nullptr;
    if (g_log.initialised) {
        DeleteCriticalSection(&g_log.lock);
        g_log.initialised = false;
    }
}

void DebugLog(unsigned level, const char* format, ...) {
    EnsureLock();
    EnterCriticalSection(&g_log.lock);
    // A higher number means more detail: at level 500 a message of 500 is written and one of 900
    // is dropped.
    if (g_log.level >= level) {
        char buffer[kLineBuffer];
        if (g_log.file) {
            va_list ap;
            va_start(ap, format);
            // Text beyond 8,191 characters is cut; a formatting error gives an empty string
            // instead of leftover bytes.
            if (vsnprintf(buffer, sizeof buffer, format, ap) < 0)
                buffer[0] = '\0';
            va_end(ap);
            fputs(buffer, g_log.file);
            // Flushing each message keeps the lines before a crash in the file.
            fflush(g_log.file);
        }
        if (g_log.flags & 2) {
            va_list ap;
            // The arguments are started afresh because the first vsnprintf used them up, and
            // without a file the buffer has not been filled at all.
            va_start(ap, format);
            if (vsnprintf(buffer, sizeof buffer, format, ap) < 0)
                buffer[0] = '\0';
            va_end(ap);
            OutputDebugStringA(buffer);
        }
    }
    LeaveCriticalSection(&g_log.lock);
}

void SetDebugLevel(unsigned level) {
    g_log.level = level;
}

unsigned GetDebugLevel() {
    return g_log.level;
}

void SetDebugLogClock(time_t (*clock)()) {
    g_clock = clock;
}

unsigned SetHexDumpLimit(unsigned count) {
    // Zero restores the default of 1,024 bytes rather than turning dumps off.
    g_log.hexDumpLimit = count ? count : 1024;
    return g_log.hexDumpLimit;
}

void HexDump(const unsigned char* data, unsigned length, const char* title) {
    if (title)
        DebugLog(900, "   %s  - Length: %08x (%d bytes)\n", title, length, (int)length);
    if (!data || length == 0)
        return;
    // Only the bytes shown are limited; the title line above still gives the full length.
    unsigned shown = length < g_log.hexDumpLimit ? length : g_log.hexDumpLimit;
    for (unsigned off = 0; off < shown; off += 16) {
        unsigned n = shown - off < 16 ? shown - off : 16;
        char label[32];
        snprintf(label, sizeof label, "[%08x]:", (unsigned)(uintptr_t)(data + off));
        char hex[64] = "";
        char text[17];
        size_t pos = 0;
        for (unsigned i = 0; i < n; ++i) {
            // A full row is 32 digits and 3 group spaces, 35 characters, which fits hex with its
            // final NUL.
            if (i == 4 || i == 8 || i == 12)
                hex[pos++] = ' ';
            pos += snprintf(hex + pos, sizeof hex - pos, "%02x", data[off + i]);
            unsigned char c = data[off + i];
            text[i] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
        }
        // A short last row is filled with spaces, and %-49.49s pads the digits, so the text column
        // stays aligned.
        for (unsigned i = n; i < 16; ++i)
            text[i] = ' ';
        text[16] = '\0';
        // The last row gets an extra blank line: for 20 bytes that is the row at offset 16, since
        // 32 >= 20.
        if (off + 16 >= shown)
            DebugLog(900, "        %s %-49.49s |%-16.16s|\n\n", label, hex, text);
        else
            DebugLog(900, "        %s %-49.49s |%16.16s|\n", label, hex, text);
    }
}

void HexDumpLine(const unsigned char* data, unsigned length, const char* title) {
    if (title)
        DebugLog(900, "%s: ", title);
    unsigned shown = length < g_log.hexDumpLimit ? length : g_log.hexDumpLimit;
    // Null data prints no bytes, yet the title and the line end still go out.
    for (unsigned i = 0; data && i < shown; ++i)
        DebugLog(900, "%02x", data[i]);
    DebugLog(900, "\n");
}

// The caller owns the lock and gives it back through DestroyLock; null means that memory ran out.
LOCK CreateLock() {
    CRITICAL_SECTION* cs = new (std::nothrow) CRITICAL_SECTION;
    if (!cs)
        return nullptr;
    InitializeCriticalSection(cs);
    return cs;
}

// Null is accepted, so the result of a failed CreateLock can be passed on. No thread may hold or
// await the lock at this point.
void DestroyLock(LOCK lock) {
    CRITICAL_SECTION* cs = static_cast<CRITICAL_SECTION*>(lock);
    if (!cs)
        return;
    DeleteCriticalSection(cs);
    delete cs;
}

// Needs a live lock from CreateLock, and the same thread must call Unlock for it.
void Lock(LOCK lock) {
    EnterCriticalSection(static_cast<CRITICAL_SECTION*>(lock));
}

int Unlock(LOCK lock) {
    LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(lock));
    return 0;
}
