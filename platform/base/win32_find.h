// Directory searches with Windows wildcards, and the wide attribute query.
#pragma once

#include "platform/base/win32_base.h"
#include "platform/base/win32_file.h"
#include "platform/base/win32_time.h"

#ifndef ERROR_INVALID_NAME
#define ERROR_INVALID_NAME 123L
#endif
#ifndef ERROR_NO_MORE_FILES
#define ERROR_NO_MORE_FILES 18L
#endif

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;

// The pattern's last part may hold * and ?; the folder before it ('\' or '/')
// is searched. Entries come in name order, "." and ".." included when the
// pattern matches them. INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when
// nothing matches, ERROR_PATH_NOT_FOUND when the folder does not exist.
// Names longer than MAX_PATH - 1 are left out, as no caller could hold them.
HANDLE FindFirstFileA(const char* pattern, LPWIN32_FIND_DATAA data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE search);

// As GetFileAttributesA, for a wide path.
DWORD GetFileAttributesW(LPCWSTR fileName);

namespace platform {

// Whether name matches a Windows wildcard pattern: * any run, ? one character
// (or none before a dot or at the end), a dot that may also match the end of
// the name before trailing wildcards, letters compared without regard to case.
bool MatchesWildcard(const std::string& pattern, const std::string& name);

}  // namespace platform
