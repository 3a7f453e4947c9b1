/*
 * Wraps the POSIX calls for scratch files so that a transfer is either complete or reported as
 * failed. Descriptor and file stay with the caller; nothing here closes or unlinks them.
 */
#include "message/TempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

std::string TempFolder() {
    const char* dir = getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

int CreateTempFile(std::string& path) {
    std::string name = TempFolder() + "/qbmsgXXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // mkostemp writes the final name over the X's, so it needs a writable, terminated copy.
    int fd = mkostemp(buffer.data(), O_CLOEXEC);
    path = fd < 0 ? "" : buffer.data();
    return fd;
}

bool WriteAll(int fd, const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop would spin without progress.
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* bytes, size_t length, off_t offset) {
    char* p = static_cast<char*>(bytes);
    while (length) {
        // pread leaves the file position alone, so a later write continues where the last one
        // ended.
        ssize_t n = pread(fd, p, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}
