// File names of local mailboxes and lock files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "mail/env/env_private.h"
#include "platform/Win32.h"

using namespace envstate;

namespace {

// Copies text into dst (MAILTMPLEN bytes); null when it does not fit.
char* put(char* dst, const std::string& text) {
    // A text of exactly MAILTMPLEN characters is refused too, as its closing NUL needs a byte. On
    // refusal dst is left as it was.
    if (text.size() >= MAILTMPLEN)
        return nullptr;
    memcpy(dst, text.c_str(), text.size() + 1);
    return dst;
}

bool isDirectory(const std::string& windowsPath) {
    DWORD attributes = GetFileAttributesA(windowsPath.c_str());
    // The failure value has all bits set and would pass the directory test, so it must be ruled
    // out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The first temporary directory that exists, with backslashes; "" when none.
std::string temporaryDirectory() {
    // The slot order is the search order: the TEMP folder under windir, then the three variables,
    // then fixed folders on the system drive. Unset variables leave their slots empty, and the
    // loop skips those.
    std::string candidates[7];
    if (const char* windir = getenv("windir"))
        candidates[0] = std::string(windir) + "\\TEMP";
    const char* vars[] = {"TEMP", "TMP", "TMPDIR"};
    for (int i = 0; i < 3; ++i)
        if (const char* v = getenv(vars[i]))
            candidates[i + 1] = v;
    std::string drive = defaultDrive();
    candidates[4] = drive + "\\WINNT\\TEMP";
    candidates[5] = drive + "\\WINDOWS\\TEMP";
    candidates[6] = drive + "\\TEMP";
    for (std::string& dir : candidates) {
        if (dir.empty())
            continue;
        for (char& c : dir)
            if (c == '/')
                c = '\\';
        if (isDirectory(dir))
            return dir;
    }
    return "";
}

}  // namespace

char* mailboxfile(char* dst, const char* name) {
    *dst = '\0';
    if (!name)
        return nullptr;
    if (_stricmp(name, "INBOX") == 0)
        return dst;  // the system inbox
    if (strchr(name, '/'))
        return nullptr;
    // "#user.joe\work" becomes joe's home directory followed by "\work". Without a backslash the
    // whole rest is the user name, and the path ends in the separator.
    if (*name == '#') {
        if (_strnicmp(name, "#user.", 6) != 0)
            return nullptr;
        const char* user = name + 6;
        const char* end = strchr(user, '\\');
        std::string who = end ? std::string(user, end) : std::string(user);
        char* home = win_homedir(who.c_str());
        if (!home)
            return nullptr;
        std::string path = std::string(home) + "\\" + (end ? end + 1 : "");
        fs_give(&home);
        return put(dst, path);
    }
    // A leading backslash or a drive prefix such as "C:" marks a complete path, which is used
    // unchanged; other names are placed under the home directory.
    if (*name == '\\' || (name[0] && name[1] == ':'))
        return put(dst, name);
    return put(dst, std::string(myhomedir()) + "\\" + name);
}

char* mailboxdir(char* dst, const char* dir, const char* name) {
    if (dir || name) {
        if ((dir && strlen(dir) > NETMAXMBX) || (name && strlen(name) > NETMAXMBX))
            return nullptr;
        // No separator is put between the two, so dir must bring its own: "C:\mail\" and "box"
        // give "C:\mail\box".
        std::string joined = std::string(dir ? dir : "") + (name ? name : "");
        return mailboxfile(dst, joined.c_str());
    }
    return put(dst, myhomedir());
}

int lockname(char* lock, const char* fname, int op) {
    *lock = '\0';
    std::string dir = temporaryDirectory();
    if (dir.empty()) {
        mm_log(nullptr, "Unable to find temporary directory", MM_ERROR);
        return -1;
    }
    std::string path = dir + "\\";
    // Replacing separators and colons turns the whole name into a single file name directly inside
    // dir: "C:\mail\box" becomes "C!!mail!box".
    for (const char* s = fname; s && *s; ++s)
        path += (*s == '/' || *s == ':' || *s == '\\') ? '!' : *s;
    if (!put(lock, path)) {
        mm_log(nullptr, "Lock file name too long", MM_ERROR);
        return -1;
    }
    // Lock files sit in a shared folder under names anyone can predict: never
    // follow a link someone left there.
    int fd = open(platform::HostPath(path).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                  S_IRUSR | S_IWUSR);
    // From here on a failure leaves the file's name in lock, so callers must judge by the
    // descriptor and not by the text.
    if (fd < 0)
        return -1;
    if (op && mailtk::flock(fd, op) != 0) {
        close(fd);  // the caller must not believe it holds a lock it does not
        return -1;
    }
    return fd;
}

void unlockfd(int fd) {
    // Accepts the -1 of a failed lockname, so callers may pass its result on unchecked.
    if (fd < 0)
        return;
    mailtk::flock(fd, LOCK_UN);
    close(fd);
}
