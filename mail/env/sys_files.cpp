// Temporary files and a write that survives interruption.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "mail/access/mail.h"
#include "platform/Sys.h"

namespace {

// The name a file made by create_tempfile carries, for close_file to delete.
std::mutex& TempMutex() {
    static std::mutex m;
    return m;
}
std::map<FILE*, std::string>& TempNames() {
    static std::map<FILE*, std::string> names;
    return names;
}

}  // namespace

// A new file in the directory of %TEMP% (else the host's temporary folder)
// with a name beginning "msg", created exclusively so that nobody else's file
// is ever opened, and opened "w+b". Null when it cannot be made.
FILE* create_tempfile() {
    const char* temp = getenv("TEMP");
    std::string dir = (temp && *temp) ? platform::HostPath(temp) : std::string(P_tmpdir);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::string name = dir + "/msgXXXXXX";
    int fd = mkstemp(&name[0]);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "w+b");
    if (!file) {
        close(fd);
        unlink(name.c_str());
        return nullptr;
    }
    std::lock_guard<std::mutex> g(TempMutex());
    TempNames()[file] = name;
    return file;
}

// Closes the file; one made by create_tempfile is deleted and its name
// forgotten. Returns fclose's result.
int close_file(FILE* stream) {
    std::string name;
    {
        std::lock_guard<std::mutex> g(TempMutex());
        auto it = TempNames().find(stream);
        if (it != TempNames().end()) {
            name = it->second;
            TempNames().erase(it);
        }
    }
    int ret = fclose(stream);
    if (!name.empty())
        unlink(name.c_str());
    return ret;
}

// Writes nbytes of buf in pieces of at most INT_MAX bytes, repeating a piece
// that was interrupted. Returns nbytes, the negative result of a write that
// failed, or nbytes itself when it is 0 or less.
long safe_write(int fd, const char* buf, long nbytes) {
    if (nbytes <= 0)
        return nbytes;
    long left = nbytes;
    while (left > 0) {
        size_t piece = static_cast<size_t>(left > INT_MAX ? INT_MAX : left);
        ssize_t n = write(fd, buf, piece);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return static_cast<long>(n);
        }
        buf += n;
        left -= static_cast<long>(n);
    }
    return nbytes;
}
