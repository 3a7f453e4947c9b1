/*
 * Runs directory searches over a snapshot: FindFirstFileA reads the whole folder, keeps the names
 * that match, sorts them and returns a Search as the handle. FindNextFileA steps through that list
 * and FindClose frees it, so a caller must close each search it opened. Both check the handle
 * against g_searches under g_lock before they touch it. File details are not part of the snapshot;
 * Fill reads them when an entry is handed out.
 */
#include "platform/base/win32_find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/codepage/codepage_impl.h"

namespace {

// Folds ASCII letters only; other bytes must match exactly.
char Fold(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Also true for an empty rest, which is how a final dot can match the end of a name.
bool OnlyWildcards(const char* p) {
    for (; *p; ++p)
        if (*p != '*' && *p != '?')
            return false;
    return true;
}

// Matches pattern p against the whole of name n, recursing where a wildcard leaves a choice. With
// noDot set, no wildcard may take a dot.
bool Match(const char* p, const char* n, bool noDot) {
    for (;;) {
        switch (*p) {
            case '\0':
                return *n == '\0';
            case '*':
                while (*p == '*')
                    ++p;
                if (!*p)
                    return !noDot || !strchr(n, '.');
                // Tries the rest of the pattern at each position, the end of the name included.
                // For "*.txt" and "a.b.txt" the tries fail until s reaches ".txt". The match is
                // tried before the dot check because a star may stop right in front of a dot.
                for (const char* s = n;; ++s) {
                    if (Match(p, s, noDot))
                        return true;
                    if (!*s || (noDot && *s == '.'))
                        return false;
                }
            // The empty match comes first: "a?.txt" accepts "a.txt" because the question mark
            // takes nothing before the dot.
            case '?':
                // Matches nothing before a dot or at the end of the name.
                if ((*n == '\0' || *n == '.') && Match(p + 1, n, noDot))
                    return true;
                if (!*n || (noDot && *n == '.'))
                    return false;
                ++p;
                ++n;
                break;
            case '.':
                // "x.*" and "x." also match "x": the dot stands for the end.
                if (*n == '\0')
                    return OnlyWildcards(p + 1);
                if (*n != '.')
                    return false;
                ++p;
                ++n;
                break;
            default:
                if (Fold(*p) != Fold(*n))
                    return false;
                ++p;
                ++n;
        }
    }
}

struct Search {
    std::string folder;  // host path
    std::vector<std::string> names;
    size_t next = 0;
};

// Guards g_searches and the position of each search in it.
std::mutex g_lock;
std::set<Search*> g_searches;

// The name must be shorter than MAX_PATH, which FindFirstFileA ensures when it collects the names.
void Fill(const Search& s, const std::string& name, LPWIN32_FIND_DATAA data) {
    memset(data, 0, sizeof *data);
    memcpy(data->cFileName, name.c_str(), name.size() + 1);
    struct stat st;
    std::string path = s.folder.empty() ? name : s.folder + "/" + name;
    // An entry that vanished since the folder was read, or a dangling link, is still reported by
    // name, with zero size and times.
    if (stat(path.c_str(), &st) != 0) {
        data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        return;
    }
    data->dwFileAttributes =
        S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!S_ISDIR(st.st_mode) && !(st.st_mode & 0222))
        data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    // FILETIME counts 100-nanosecond ticks from 1601, so the seconds from 1601 to 1970 are added
    // first. An st_mtime of 0 becomes 116444736000000000.
    uint64_t t = (static_cast<uint64_t>(st.st_mtime) + 11644473600ull) * 10000000ull;
    data->ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(t);
    data->ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(t >> 32);
    data->ftCreationTime = data->ftLastAccessTime = data->ftLastWriteTime;
}

}  // namespace

namespace platform {

bool MatchesWildcard(const std::string& pattern, const std::string& name) {
    // A trailing dot asks for names without an extension: the wildcards
    // before it then match no dot.
    std::string p = pattern;
    // "*." becomes "*" with noDot set, so it accepts "README" and refuses "a.txt". Patterns made
    // only of dots, such as "..", stay literal.
    bool noDot = p.size() > 1 && p.back() == '.' && p.find_first_not_of('.') != std::string::npos;
    if (noDot)
        p.pop_back();
    return Match(p.c_str(), name.c_str(), noDot);
}

}  // namespace platform

HANDLE FindFirstFileA(const char* pattern, LPWIN32_FIND_DATAA data) {
    if (!pattern || !data || !*pattern) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string p = pattern;
    // The separator stays with the folder. A pattern that ends in one leaves an empty last part,
    // which matches no entry.
    size_t cut = p.find_last_of("\\/");
    std::string folder = cut == std::string::npos ? "" : p.substr(0, cut + 1);
    std::string part = cut == std::string::npos ? p : p.substr(cut + 1);
    auto* s = new Search;
    s->folder = folder.empty() ? "." : platform::HostPath(folder);
    DIR* dir = opendir(s->folder.c_str());
    if (!dir) {
        delete s;
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() < MAX_PATH && platform::MatchesWildcard(part, name))
            s->names.push_back(name);
    }
    closedir(dir);
    if (s->names.empty()) {
        delete s;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Names equal without regard to case are ordered by their bytes, so the result does not depend
    // on readdir's order.
    std::sort(s->names.begin(), s->names.end(), [](const std::string& a, const std::string& b) {
        int c = _stricmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    });
    // No lock is needed yet, since no other thread can know this search before it is returned.
    Fill(*s, s->names[s->next++], data);
    std::lock_guard<std::mutex> g(g_lock);
    g_searches.insert(s);
    return s;
}

BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data) {
    // Held until the entry is filled, so FindClose on another thread cannot delete the search
    // meanwhile.
    std::lock_guard<std::mutex> g(g_lock);
    auto* s = static_cast<Search*>(search);
    if (!g_searches.count(s) || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The search stays open after its last entry; further calls fail the same way until FindClose.
    if (s->next >= s->names.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    Fill(*s, s->names[s->next++], data);
    return TRUE;
}

BOOL FindClose(HANDLE search) {
    std::lock_guard<std::mutex> g(g_lock);
    auto* s = static_cast<Search*>(search);
    // Erasing first makes a second close of the same handle fail here instead of deleting twice.
    if (!g_searches.erase(s)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete s;
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string path;
    bool lone = false;
    platform::codepage::EncodeUtf8(fileName, std::char_traits<char16_t>::length(fileName), path,
                                   &lone);
    if (lone) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesA(path.c_str());
}
