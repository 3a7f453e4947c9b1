// The environment's process-wide parameters and the state behind them.
#include "mail/env/env_private.h"
#include "mail/net/tcp.h"
#include "platform/Win32.h"

#include <cstdlib>

namespace envstate {

// The four texts are owned here and released with fs_give, so only allocated copies may be stored
// in them. The starting values of this block are repeated in the reset hook below, and a change to
// one needs the same change in the other.
char* userName = nullptr;
char* homeDir = nullptr;
char* sysInbox = nullptr;
char* newsFile = nullptr;
mailusername_t userNameFn = nullptr;
long noTimeZones = 0;
long listMaxLevel = 5;
blocknotify_t blockNotify = default_blocknotify;
long loginTrials = MAXLOGINTRIALS;
long notLoggedIn = 0;
time_t (*clockHook)() = nullptr;
// Negative means the platform has not been asked yet; isNT then stores 0 or 1.
int ntFlag = -1;

bool isNT() {
    if (ntFlag < 0) {
        OSVERSIONINFOA vi{};
        // GetVersionExA needs the structure's size filled in beforehand and fails without it. A
        // failed query is remembered as not NT.
        vi.dwOSVersionInfoSize = sizeof vi;
        ntFlag = (GetVersionExA(&vi) && vi.dwPlatformId == VER_PLATFORM_WIN32_NT) ? 1 : 0;
    }
    return ntFlag == 1;
}

std::string defaultDrive() {
    const char* s = getenv("SystemDrive");
    return (s && *s) ? s : "C:";
}

std::string withoutTrailingSeparator(std::string path) {
    // Removes one character at most: "C:\" becomes "C:", while a path ending in two separators
    // keeps one.
    if (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

time_t now() {
    return clockHook ? clockHook() : time(nullptr);
}

}  // namespace envstate

namespace {

using namespace envstate;

// The local namespace: personal with an empty prefix, other users' under
// "#user.", both with the delimiter backslash; no shared namespace.
NAMESPACE nsPersonal = {const_cast<char*>(""), '\\', nullptr, nullptr};
NAMESPACE nsOther = {const_cast<char*>("#user."), '\\', nullptr, nullptr};
// The slots stand for personal, other users' and shared namespaces in that order; the null says
// there is no shared one.
NAMESPACE* nsLocal[3] = {&nsPersonal, &nsOther, nullptr};

// Tests start each case from a new process's environment.
const bool resetRegistered = [] {
    // Runs at each reset and not at registration, so it frees whatever texts the finished case
    // left behind.
    platform::RegisterResetHook([] {
        char** texts[] = {&userName, &homeDir, &sysInbox, &newsFile};
        for (char** t : texts)
            if (*t)
                fs_give(t);
        userNameFn = nullptr;
        noTimeZones = 0;
        listMaxLevel = 5;
        blockNotify = default_blocknotify;
        loginTrials = MAXLOGINTRIALS;
        notLoggedIn = 0;
        clockHook = nullptr;
        ntFlag = -1;
        resetServer();
    });
    return true;
}();

// Replaces an owned text with a copy of value.
void setText(char** slot, void* value) {
    // The old text goes before the new one is copied, so value must not point into the text that
    // the slot holds now.
    if (*slot)
        fs_give(slot);
    *slot = cpystr(static_cast<const char*>(value));
}

}  // namespace

// Returns what the get code returns; set codes store first (texts as copies,
// the old text freed). Codes the environment does not know give null.
void* env_parameters(long function, void* value) {
    // Each permitted set code falls through to its get code, so a set returns the value now in
    // force. The order of the case pairs therefore matters.
    switch (function) {
        case GET_NAMESPACE:
            return nsLocal;
        case SET_NAMESPACE:
            fatal("SET_NAMESPACE not permitted");
            return nullptr;
        case SET_BLOCKNOTIFY:
            blockNotify = reinterpret_cast<blocknotify_t>(value);
            [[fallthrough]];
        case GET_BLOCKNOTIFY:
            return reinterpret_cast<void*>(blockNotify);
        case SET_HOMEDIR:
            setText(&homeDir, value);
            [[fallthrough]];
        case GET_HOMEDIR:
            // Gives the stored text as it stands, null included; unlike myhomedir it does not
            // establish the user first.
            return homeDir;
        case SET_LOCALHOST:
            setText(&tcp_localhost_setting(), value);
            [[fallthrough]];
        case GET_LOCALHOST:
            return tcp_localhost_setting();
        case SET_SYSINBOX:
            setText(&sysInbox, value);
            [[fallthrough]];
        case GET_SYSINBOX:
            return sysInbox;
        case SET_USERNAMEFN:
            userNameFn = reinterpret_cast<mailusername_t>(value);
            [[fallthrough]];
        case GET_USERNAMEFN:
            return reinterpret_cast<void*>(userNameFn);
        case SET_NOTIMEZONES:
            // Only null or not null counts here; value is never read through.
            noTimeZones = value ? 1 : 0;
            [[fallthrough]];
        case GET_NOTIMEZONES:
            return noTimeZones ? MAIL_SWITCH_ON : nullptr;
        case SET_NEWSRC:
            setText(&newsFile, value);
            [[fallthrough]];
        case GET_NEWSRC:
            // Built at the first request and then kept, so a later change of home directory does
            // not move it. Calling myhomedir may establish the user as a side effect.
            if (!newsFile) {
                std::string s = std::string(myhomedir()) + "\\NEWSRC";
                newsFile = cpystr(s.c_str());
            }
            return newsFile;
        case SET_LISTMAXLEVEL:
            // The number travels in the pointer itself: the caller casts the depth to void* and
            // casts the result back.
            listMaxLevel = reinterpret_cast<long>(value);
            [[fallthrough]];
        case GET_LISTMAXLEVEL:
            return reinterpret_cast<void*>(listMaxLevel);
        default:
            return nullptr;
    }
}
