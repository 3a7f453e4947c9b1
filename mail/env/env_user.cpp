// The user the toolkit works for, the home directory and the system inbox.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mail/env/env_private.h"
#include "platform/Win32.h"

using namespace envstate;

namespace {

// The home directory of the environment: HOMEDRIVE + HOMEPATH, else HOME,
// else the default drive's "My Documents".
std::string environmentHome() {
    const char* path = getenv("HOMEPATH");
    if (path) {
        const char* drive = getenv("HOMEDRIVE");
        // HOMEPATH carries no drive of its own, so HOMEDRIVE goes in front: "C:" and "\Users\ann"
        // give "C:\Users\ann".
        return withoutTrailingSeparator((drive ? std::string(drive) : defaultDrive()) + path);
    }
    if (const char* home = getenv("HOME"))
        return withoutTrailingSeparator(home);
    return defaultDrive() + "\\My Documents";
}

// The account's home directory from the network user database, or "".
std::string netapiHome(const char* user) {
    // A length of -1 makes the count include the terminating NUL, so the vector filled by the
    // second call is a complete wide string.
    int n = MultiByteToWideChar(CP_ACP, 0, user, -1, nullptr, 0);
    if (n <= 0)
        return "";
    std::vector<WCHAR> wuser(static_cast<size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, user, -1, wuser.data(), n);
    LPBYTE buf = nullptr;
    std::string home;
    // Level 1 makes the buffer a USER_INFO_1, so the level and the cast below must change
    // together.
    if (NetUserGetInfo(nullptr, wuser.data(), 1, &buf) == NERR_Success && buf) {
        LPCWSTR dir = reinterpret_cast<USER_INFO_1*>(buf)->usri1_home_dir;
        if (dir && *dir) {
            int m = WideCharToMultiByte(CP_ACP, 0, dir, -1, nullptr, 0, nullptr, nullptr);
            if (m > 0) {
                std::vector<char> narrow(static_cast<size_t>(m));
                WideCharToMultiByte(CP_ACP, 0, dir, -1, narrow.data(), m, nullptr, nullptr);
                home = withoutTrailingSeparator(narrow.data());
            }
        }
    }
    // The buffer belongs to the network API and needs its own release function; home already holds
    // a converted copy.
    if (buf)
        NetApiBufferFree(buf);
    return home;
}

}  // namespace

// Once userName is set it is returned directly. Before that, notLoggedIn short-circuits to
// "SYSTEM"; otherwise the name comes from userNameFn, then from the process account, and env_init
// records it. An account itself named SYSTEM is not accepted and ends as MU_NOTLOGGEDIN. flags may
// be null.
const char* myusername_full(unsigned long* flags) {
    if (!userName) {
        if (notLoggedIn) {
            if (flags)
                *flags = MU_NOTLOGGEDIN;
            return "SYSTEM";
        }
        const char* user = userNameFn ? userNameFn() : nullptr;
        char buf[UNLEN + 1];
        if (!user) {
            DWORD size = sizeof buf;
            if (GetUserNameA(buf, &size) && _stricmp(buf, "SYSTEM") != 0)
                user = buf;
        }
        if (user)
            env_init(user, environmentHome().c_str());
    }
    if (!userName) {
        if (flags)
            *flags = MU_NOTLOGGEDIN;
        return "SYSTEM";
    }
    if (flags)
        *flags = _stricmp(userName, "Guest") == 0 ? MU_ANONYMOUS : MU_LOGGEDIN;
    return userName;
}

const char* myhomedir() {
    // The returned name is ignored; the call matters because settling the user lets env_init fill
    // homeDir.
    if (!homeDir)
        myusername();
    return homeDir ? homeDir : "";
}

// Settles the user once: a second call is fatal and returns 0. A homeDir that is already set wins
// over the home argument, and an empty or null home falls back to win_homedir.
long env_init(const char* user, const char* home) {
    if (userName) {
        fatal("env_init called twice!");
        return 0;
    }
    userName = cpystr(user);
    if (!homeDir)
        homeDir = (home && *home) ? cpystr(home) : win_homedir(user);
    return 1;
}

char* win_homedir(const char* user) {
    std::string home;
    if (isNT()) {
        home = netapiHome(user ? user : "");
        if (home.empty()) {
            const char* profile = getenv("USERPROFILE");
            if (profile) {
                // The profile's parent holds every user's profile folder.
                std::string parent = profile;
                // USERPROFILE belongs to the running process, so only its last component is
                // replaced: "C:\Users\svc" with user "ann" gives "C:\Users\ann\My Documents".
                size_t cut = parent.find_last_of("\\/");
                if (cut != std::string::npos)
                    parent.erase(cut);
                char tail[160];
                // The name is cut at 100 characters, so the tail needs at most 115 bytes with its
                // NUL.
                snprintf(tail, sizeof tail, "\\%.100s\\My Documents", user ? user : "");
                home = parent + tail;
            } else {
                home = defaultDrive() + "\\users\\default";
            }
        }
    } else {
        home = defaultDrive() + "\\My Documents";
    }
    return cpystr(home.c_str());
}

const char* sysinbox() {
    // Built once and then kept, so the user should be settled before the first call.
    if (!sysInbox) {
        std::string name = isNT() ? "C:\\WINSMTP\\" + std::string(myusername()) + ".MBX"
                                  : std::string(myhomedir()) + "\\INBOX";
        sysInbox = cpystr(name.c_str());
    }
    return sysInbox;
}
