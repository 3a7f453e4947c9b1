/*
 * Carries out Win32 file and shell-folder calls with POSIX ones. Windows paths are converted by
 * platform::HostPath just before the host is asked, while callers get Windows paths back. The file
 * calls translate errno into the thread's last error, whereas the shell calls return an HRESULT or
 * a plain BOOL. SHGetSpecialFolderLocation packs a path into an item list that
 * SHGetPathFromIDListA unpacks. A mutex guards the set of folders told to fail, which a reset hook
 * empties.
 */
#include "platform/base/win32_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <mutex>
#include <set>
#include <string>

namespace {
// Codes without a case of their own, such as EXDEV from a rename across file systems, end as
// ERROR_GEN_FAILURE.
DWORD ErrnoToWin32(int e) {
    switch (e) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENOSPC:
            return ERROR_WRITE_FAULT;
        default:
            return ERROR_GEN_FAILURE;
    }
}
// Unpredictable candidates, so another user cannot guess the next name.
unsigned UniqueCandidate() {
    static std::mutex m;
    static std::mt19937 gen{std::random_device{}()};
    // The generator changes its state on each draw, so threads must take turns. The result lies
    // between 0 and 65535.
    std::lock_guard<std::mutex> g(m);
    return static_cast<unsigned>(gen()) & 0xFFFF;
}
}  // namespace

UINT GetTempFileNameA(const char* pathName, const char* prefixString, UINT uUnique,
                      char* tempFileName) {
    if (!pathName || !tempFileName || uUnique != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string dir = pathName;
    std::string prefix = prefixString ? std::string(prefixString).substr(0, 3) : "";
    // Two forms of the path are kept: winName is what the caller receives, host is where the file
    // is created.
    std::string winName = dir;
    if (!winName.empty() && winName.back() != '\\' && winName.back() != '/')
        winName += '\\';
    std::string host = platform::HostPath(winName);
    // Unique hex digits as Windows writes them, found by exclusive creation.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned value = UniqueCandidate();
        // 0 is the failure result of GetTempFileNameA, so it cannot serve as a unique number.
        if (value == 0)
            continue;
        char tail[32];
        // For "C:\Temp", prefix "quick" and value 0x1A2B the full name is "C:\Temp\qui1A2B.tmp",
        // as only three prefix characters are kept.
        snprintf(tail, sizeof tail, "%s%X.tmp", prefix.c_str(), value);
        std::string candidateHost = host + tail;
        int fd = open(candidateHost.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a name already taken is worth another try; a missing folder or denied access
            // would fail each time.
            if (errno == EEXIST)
                continue;
            SetLastError(ErrnoToWin32(errno));
            return 0;
        }
        // The empty file stays behind on success, which keeps the name reserved for the caller.
        close(fd);
        std::string full = winName + tail;
        // The caller's buffer is taken to hold MAX_PATH bytes with the terminator. A longer name
        // is refused, and the file just made is removed again.
        if (full.size() >= MAX_PATH) {
            unlink(candidateHost.c_str());
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        memcpy(tempFileName, full.c_str(), full.size() + 1);
        return value;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

BOOL MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags) {
    std::string from = platform::HostPath(existingFileName ? existingFileName : "");
    std::string to = platform::HostPath(newFileName ? newFileName : "");
    // rename replaces an existing target without asking, so the target is looked for first. lstat
    // also finds a symbolic link whose own target is missing.
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
        struct stat st;
        if (lstat(to.c_str(), &st) == 0) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        SetLastError(ErrnoToWin32(errno));
        return FALSE;
    }
    // The new name is an entry in the parent folder, so that folder is what gets synced:
    // "/a/b.txt" syncs "/a".
    if (flags & MOVEFILE_WRITE_THROUGH) {
        std::string parent =
            to.substr(0, to.find_last_of('/') == std::string::npos ? 0 : to.find_last_of('/'));
        int fd = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
    return TRUE;
}

BOOL DeleteFileA(const char* fileName) {
    // A null name becomes an empty path, which unlink rejects with ENOENT, so the caller sees
    // ERROR_FILE_NOT_FOUND.
    std::string host = platform::HostPath(fileName ? fileName : "");
    if (unlink(host.c_str()) != 0) {
        SetLastError(ErrnoToWin32(errno));
        return FALSE;
    }
    return TRUE;
}

namespace {
// A drive's root always exists on Windows; here it is made on first use.
void EnsureDriveRoot(const std::string& windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != ':')
        return;
    std::string root = platform::HostPath(windowsPath.substr(0, 2) + "\\");
    // Creates each prefix in turn: for "/h/.quickbind/drives/c/" that is "/h", "/h/.quickbind" and
    // so on. Starting at 1 skips the leading slash, and levels that already exist just make mkdir
    // fail, which is expected.
    for (size_t pos = 1; pos <= root.size(); ++pos)
        if (pos == root.size() || root[pos] == '/')
            mkdir(root.substr(0, pos).c_str(), 0777);
}
}  // namespace

BOOL CreateDirectoryA(const char* pathName, const SECURITY_ATTRIBUTES*) {
    if (!pathName || !*pathName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    EnsureDriveRoot(pathName);
    std::string host = platform::HostPath(pathName);
    // Trailing separators are dropped, but a lone "/" is kept so the path never becomes empty.
    while (host.size() > 1 && host.back() == '/')
        host.pop_back();
    if (mkdir(host.c_str(), 0777) != 0) {
        // Two codes differ from ErrnoToWin32 here. ENOENT means a parent is missing, as only the
        // drive's root is made on demand: "C:\a\b" without "a" gives ERROR_PATH_NOT_FOUND.
        SetLastError(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                     : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                       : ErrnoToWin32(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesA(const char* fileName) {
    struct stat st;
    if (!fileName || stat(platform::HostPath(fileName).c_str(), &st) != 0) {
        SetLastError(fileName ? ErrnoToWin32(errno) : ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    // Read-only means that nobody has a write bit: mode 0444 gets the flag, mode 0644 does not.
    if (!(st.st_mode & 0222))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

namespace {
// Copies text as the Win32 string getters do: its length on success, else the
// size needed with the terminator.
DWORD CopyPath(const std::string& text, char* buffer, DWORD size) {
    // "C:\Windows\System32" has 19 characters: a size of 20 copies it and returns 19, a size of 19
    // writes nothing and returns 20. With a buffer given, a result below size therefore means
    // success.
    if (!buffer || text.size() + 1 > size)
        return static_cast<DWORD>(text.size() + 1);
    memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}
}  // namespace

// The path comes back unchanged, with no short form made, but it must exist.
DWORD GetShortPathNameA(const char* longPath, char* shortPath, DWORD size) {
    if (!longPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    struct stat st;
    if (stat(platform::HostPath(longPath).c_str(), &st) != 0) {
        SetLastError(ErrnoToWin32(errno));
        return 0;
    }
    return CopyPath(longPath, shortPath, size);
}

UINT GetSystemDirectoryA(char* buffer, UINT size) {
    return CopyPath("C:\\Windows\\System32", buffer, size);
}

namespace {

std::mutex g_shellLock;
std::set<int> g_failingFolders;
bool g_shellHooked = false;

// Call with g_shellLock held, which also guards the flag. The flag is never cleared, so the hook
// is registered once however many resets follow.
void ShellHook() {
    if (!g_shellHooked) {
        g_shellHooked = true;
        platform::RegisterResetHook([] {
            std::lock_guard<std::mutex> g(g_shellLock);
            g_failingFolders.clear();
        });
    }
}

const char* SpecialFolderPath(int folder) {
    switch (folder) {
        case CSIDL_PERSONAL:
            return "C:\\Documents and Settings\\User\\My Documents";
        case CSIDL_APPDATA:
            return "C:\\Documents and Settings\\User\\Application Data";
        case CSIDL_LOCAL_APPDATA:
            return "C:\\Documents and Settings\\User\\Local Settings\\Application Data";
        default:
            return nullptr;
    }
}

// The task allocator as the shell hands it out; it lives as long as the process.
struct ShellMalloc : public IMalloc {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count is constant because the one instance is a static object that Release must not
    // delete.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    void* STDMETHODCALLTYPE Alloc(size_t size) override { return CoTaskMemAlloc(size); }
    void* STDMETHODCALLTYPE Realloc(void* block, size_t size) override {
        return CoTaskMemRealloc(block, size);
    }
    void STDMETHODCALLTYPE Free(void* block) override { CoTaskMemFree(block); }
    size_t STDMETHODCALLTYPE GetSize(void*) override { return static_cast<size_t>(-1); }
    int STDMETHODCALLTYPE DidAlloc(void*) override { return -1; }
    void STDMETHODCALLTYPE HeapMinimize() override {}
};

}  // namespace

HRESULT SHGetSpecialFolderLocation(HWND, int folder, LPITEMIDLIST* list) {
    if (!list)
        return E_INVALIDARG;
    *list = nullptr;
    {
        // The lock ends with this block, before any folder is created. A folder told to fail is
        // reported before its number is looked up.
        std::lock_guard<std::mutex> g(g_shellLock);
        ShellHook();
        if (g_failingFolders.count(folder))
            return E_FAIL;
    }
    const char* path = SpecialFolderPath(folder);
    if (!path)
        return E_INVALIDARG;
    // The profile's folders exist on Windows; make them so here.
    std::string host = platform::HostPath(path);
    for (size_t pos = 1; pos <= host.size(); ++pos)
        if (pos == host.size() || host[pos] == '/')
            mkdir(host.substr(0, pos).c_str(), 0777);
    // One item holding the path, then the terminating empty item.
    size_t length = strlen(path) + 1;
    // cb counts its own two bytes. CSIDL_APPDATA has 47 characters, so length is 48, cb is 50 and
    // the block is 52 bytes. For CSIDL_LOCAL_APPDATA cb is 65, an odd offset for the end marker,
    // which memcpy can write.
    size_t cb = sizeof(USHORT) + length;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(cb + sizeof(USHORT)));
    if (!block)
        return E_OUTOFMEMORY;
    USHORT head = static_cast<USHORT>(cb), end = 0;
    memcpy(block, &head, sizeof head);
    memcpy(block + sizeof head, path, length);
    memcpy(block + cb, &end, sizeof end);
    *list = reinterpret_cast<LPITEMIDLIST>(block);
    return S_OK;
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, char* path) {
    if (!list || !path)
        return FALSE;
    const BYTE* block = reinterpret_cast<const BYTE*>(list);
    USHORT cb;
    memcpy(&cb, block, sizeof cb);
    // An empty list has cb 0. Refusing cb up to 2 also keeps length at 1 or more, so text[length -
    // 1] stays inside the item.
    if (cb <= sizeof cb)
        return FALSE;
    size_t length = cb - sizeof cb;
    const char* text = reinterpret_cast<const char*>(block + sizeof cb);
    // length includes the terminator, so a buffer of MAX_PATH bytes is enough. Only the first item
    // is read.
    if (length > MAX_PATH || text[length - 1] != '\0')
        return FALSE;
    memcpy(path, text, length);
    return TRUE;
}

HRESULT SHGetMalloc(LPMALLOC* malloc) {
    static ShellMalloc shellMalloc;
    if (!malloc)
        return E_INVALIDARG;
    *malloc = &shellMalloc;
    return S_OK;
}

namespace platform {

// The folder keeps failing with E_FAIL until ResetForTests runs the hook registered here.
void FailSpecialFolder(int folder) {
    std::lock_guard<std::mutex> g(g_shellLock);
    ShellHook();
    g_failingFolders.insert(folder);
}

}  // namespace platform
