/*
 * Stands in for a set of Win32 and C run-time calls on top of POSIX. CrtFopen sends its path
 * through HostPath, which maps a drive path to a folder under StateDir, and in text mode wraps the
 * opened binary stream in a cookie stream whose callbacks convert line ends. Debug text gathers in
 * one mutex-guarded buffer that DebugOutput copies out. ResetForTests clears that buffer, then
 * runs the registered hooks. A critical section must be initialised before it is entered.
 */
#include "platform/base/win32_base.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/base/module_impl.h"

namespace {
// Kept per thread, so a failure on one thread cannot overwrite the code another is about to read.
thread_local DWORD t_lastError = 0;

std::mutex& DebugMutex() {
    static std::mutex m;
    return m;
}
std::string& DebugBuffer() {
    static std::string s;
    return s;
}

// A function-local static is built on first use, so hooks can be registered from static
// initialisers whatever order they run in.
std::vector<std::function<void()>>& ResetHooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}
}  // namespace

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD error) {
    t_lastError = error;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    cs->impl = new std::recursive_mutex();
}
// Nulling impl makes a second delete harmless, but entering the section afterwards would
// dereference null. No thread may hold it at this point.
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    delete static_cast<std::recursive_mutex*>(cs->impl);
    cs->impl = nullptr;
}
void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    static_cast<std::recursive_mutex*>(cs->impl)->lock();
}
void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}
// A thread that already owns the section gets TRUE again and then owes one more
// LeaveCriticalSection.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE;
}

void OutputDebugStringA(const char* text) {
    if (!text)
        return;
    // Held over the file write too, so the buffer and the sink file receive texts in the same
    // order.
    std::lock_guard<std::mutex> g(DebugMutex());
    DebugBuffer() += text;
    const char* sink = getenv("QUICKBIND_DEBUG_OUTPUT");
    if (sink && *sink) {
        if (FILE* f = fopen(sink, "ab")) {
            fputs(text, f);
            fclose(f);
        }
    }
}

DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size) {
    std::string path;
    if (module) {
        path = module->path;
    } else {
        char buf[4096];
        // readlink adds no terminator, so the length it returns decides how much of buf is used.
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n < 0) {
            SetLastError(ERROR_GEN_FAILURE);
            return 0;
        }
        path.assign(buf, static_cast<size_t>(n));
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Windows truncates to the buffer and reports ERROR_INSUFFICIENT_BUFFER.
    if (path.size() >= size) {
        // A path as long as size is cut as well, since the terminator needs a byte: "/a/bcdef"
        // with size 5 leaves "/a/b" and returns 5. A full copy returns less than size.
        memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(fileName, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

namespace platform {

// The environment is read on each call and not cached, so a changed QUICKBIND_HOME takes effect at
// once. An empty variable counts as unset.
std::string StateDir() {
    const char* home = getenv("QUICKBIND_HOME");
    if (home && *home)
        return home;
    const char* user = getenv("HOME");
    return std::string(user && *user ? user : "/tmp") + "/.quickbind";
}

std::string HostPath(const std::string& windowsPath) {
    std::string p = windowsPath;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    // "C:\Temp\a.txt" is "C:/Temp/a.txt" by now and becomes "drives/c/Temp/a.txt" in the state
    // folder. Setting bit 0x20 lowers the letter, so "C:" and "c:" share one folder.
    if (p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        char drive = static_cast<char>(p[0] | 0x20);
        std::string rest = p.substr(2);
        // "C:a.txt" has no separator after the colon; adding one treats it as relative to the
        // drive's root.
        if (rest.empty() || rest[0] != '/')
            rest = "/" + rest;
        p = StateDir() + "/drives/" + drive + rest;
    }
    return p;
}

namespace {
// Text-mode stream over a binary one: "\n" <-> CR LF, as the Windows C run-time does.
struct TextStream {
    FILE* f;
    int pendingCr;  // read side: a CR held back until we see what follows it
};

ssize_t TextRead(void* cookie, char* buf, size_t size) {
    TextStream* s = static_cast<TextStream*>(cookie);
    size_t out = 0;
    while (out < size) {
        int c;
        if (s->pendingCr) {
            s->pendingCr = 0;
            c = '\r';
            int next = fgetc(s->f);
            if (next == '\n') {
                buf[out++] = '\n';
                continue;
            }
            // Only the CR is settled here; the byte after it goes back, because it may itself be a
            // CR that starts a CR LF pair.
            if (next != EOF)
                ungetc(next, s->f);
            buf[out++] = static_cast<char>(c);
            continue;
        }
        c = fgetc(s->f);
        if (c == EOF) {
            // Bytes already converted are returned first; an error is reported only when there is
            // nothing to hand over.
            if (ferror(s->f) && out == 0)
                return -1;
            break;
        }
        if (c == '\r') {
            // out has not grown, so the loop runs again and settles this CR within the same call,
            // even when one byte of room is left.
            s->pendingCr = 1;
            continue;
        }
        buf[out++] = static_cast<char>(c);
    }
    return static_cast<ssize_t>(out);
}

// Writes the runs between newlines in one piece each and replaces each "\n" by CR LF: "a\nb" puts
// four bytes in the file but returns 3, the count the caller's stream expects.
ssize_t TextWrite(void* cookie, const char* buf, size_t size) {
    TextStream* s = static_cast<TextStream*>(cookie);
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (buf[i] == '\n') {
            if (i > start && fwrite(buf + start, 1, i - start, s->f) != i - start)
                return -1;
            if (fwrite("\r\n", 1, 2, s->f) != 2)
                return -1;
            start = i + 1;
        }
    }
    if (size > start && fwrite(buf + start, 1, size - start, s->f) != size - start)
        return -1;
    if (fflush(s->f) != 0)
        return -1;
    return static_cast<ssize_t>(size);
}

int TextSeek(void* cookie, off64_t* offset, int whence) {
    TextStream* s = static_cast<TextStream*>(cookie);
    // A held CR belongs to the old position and must not appear at the new one. Offsets count
    // bytes of the underlying file, where a line end takes two.
    s->pendingCr = 0;
    if (fseeko(s->f, *offset, whence) != 0)
        return -1;
    *offset = ftello(s->f);
    return 0;
}

int TextClose(void* cookie) {
    TextStream* s = static_cast<TextStream*>(cookie);
    int r = fclose(s->f);
    delete s;
    return r;
}
}  // namespace

FILE* CrtFopen(const char* path, const char* mode) {
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    std::string host = HostPath(path);
    std::string m;
    bool binary = false;
    for (const char* p = mode; *p; ++p) {
        if (*p == 'b')
            binary = true;
        else if (*p == 't')
            continue;
        else
            m += *p;
    }
    // The inner stream is opened as binary, and 't' is dropped from the mode because only the
    // wrapper converts line ends.
    FILE* f = fopen(host.c_str(), (m + "b").c_str());
    if (!f)
        return nullptr;
    // Windows' fopen refuses folders; Linux opens them for reading.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Closed before errno is set, since fclose may change errno.
        fclose(f);
        errno = EACCES;
        return nullptr;
    }
    if (binary)
        return f;
    TextStream* s = new TextStream{f, 0};
    cookie_io_functions_t io = {TextRead, TextWrite, TextSeek, TextClose};
    FILE* t = fopencookie(s, m.c_str(), io);
    if (!t) {
        // Without a cookie stream TextClose will not run, so the file and its state are released
        // here.
        fclose(f);
        delete s;
    }
    return t;
}

HMODULE ModuleForPath(const std::string& windowsPath) {
    HINSTANCE__* m = new HINSTANCE__;
    m->path = windowsPath;
    return m;
}

void ReleaseModuleForPath(HMODULE module) {
    delete module;
}

std::string DebugOutput() {
    std::lock_guard<std::mutex> g(DebugMutex());
    return DebugBuffer();
}

void ClearDebugOutput() {
    std::lock_guard<std::mutex> g(DebugMutex());
    DebugBuffer().clear();
}

void RegisterResetHook(std::function<void()> hook) {
    ResetHooks().push_back(std::move(hook));
}

// A hook must not register another one: growing the vector would invalidate this loop's iterators.
void ResetForTests() {
    ClearDebugOutput();
    for (auto& h : ResetHooks())
        h();
}

}  // namespace platform

int _stricmp(const char* a, const char* b) {
    // The largest size_t as limit leaves the terminator as the only thing that ends the
    // comparison.
    return _strnicmp(a, b, static_cast<size_t>(-1));
}

int _strnicmp(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        // Folding to lower case puts '_' (95) before the letters (97 and up). "ABC" and "abd" are
        // equal for n = 2 and give -1 for n = 3.
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
    return 0;
}

char* _strdup(const char* text) {
    return text ? strdup(text) : nullptr;
}
