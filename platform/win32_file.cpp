/*
 * Provides Win32 calls for making temporary files, moving files and deleting them, on top of
 * POSIX. Each call translates the caller's path with platform::HostPath and works on the result. A
 * failure sets the last error, mostly through one shared errno translation, and returns 0 or
 * FALSE.
 */
#include "platform/win32_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Any errno not listed, such as EXDEV from a rename across file systems, becomes
// ERROR_GEN_FAILURE.
DWORD ErrnoToWin32(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case ENOSPC: return ERROR_WRITE_FAULT;
        default: return ERROR_GEN_FAILURE;
    }
}
}  // namespace

UINT GetTempFileNameA(const char* pathName, const char* prefixString, UINT uUnique,
                      char* tempFileName) {
    // Only the form that picks a number and creates the file is supported, so a number chosen by
    // the caller is refused.
    if (!pathName || !tempFileName || uUnique != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string dir = pathName;
    // At most three characters are used: "report" becomes "rep".
    std::string prefix = prefixString ? std::string(prefixString).substr(0, 3) : "";
    std::string winName = dir;
    if (!winName.empty() && winName.back() != '\\' && winName.back() != '/') winName += '\\';
    std::string host = platform::HostPath(winName);
    // Unique hex digits as Windows writes them, found by exclusive creation.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Zero is skipped because it is the failure result.
        unsigned value = (static_cast<unsigned>(random()) & 0xFFFF);
        if (value == 0) continue;
        char tail[32];
        snprintf(tail, sizeof tail, "%s%X.tmp", prefix.c_str(), value);
        std::string candidateHost = host + tail;
        // O_EXCL makes the check and the creation one step, so two processes cannot get the same
        // name. The empty file stays behind to reserve it.
        int fd = open(candidateHost.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            SetLastError(ErrnoToWin32(errno));
            return 0;
        }
        close(fd);
        std::string full = winName + tail;
        // The terminator must fit into MAX_PATH too; the file just created is removed so that a
        // failed call leaves nothing.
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
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
        struct stat st;
        // lstat also finds a link whose target is gone, so such a link counts as existing.
        if (lstat(to.c_str(), &st) == 0) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        SetLastError(ErrnoToWin32(errno));
        return FALSE;
    }
    // Syncing the directory makes the new name itself durable. The move has already happened, so
    // trouble here does not change the result.
    if (flags & MOVEFILE_WRITE_THROUGH) {
        std::string parent = to.substr(0, to.find_last_of('/') == std::string::npos ? 0 : to.find_last_of('/'));
        int fd = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
    return TRUE;
}

BOOL DeleteFileA(const char* fileName) {
    std::string host = platform::HostPath(fileName ? fileName : "");
    if (unlink(host.c_str()) != 0) {
        SetLastError(ErrnoToWin32(errno));
        return FALSE;
    }
    return TRUE;
}
