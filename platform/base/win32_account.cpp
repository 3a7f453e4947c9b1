/*
 * Emulates Windows account, logon and privilege calls over one process-wide state guarded by a
 * mutex. Tests fill that state through the platform functions; the API calls read it, and fall
 * back to the host's passwd database for user names and home directories. LogonUserA and
 * OpenProcessToken append a token to a list and hand out its address as the HANDLE, which
 * ImpersonateLoggedOnUser and AdjustTokenPrivileges look up again. Impersonation belongs to the
 * calling thread, while enabled privileges belong to the whole process. Errors go through
 * SetLastError, except in the two Net calls, which return a status.
 */
#include "platform/base/win32_account.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/codepage/win32_codepage.h"

namespace {

struct Account {
    std::string name;
    std::string password;
    std::string homeDir;
    // Bit 1 << type is set for each logon type the account may use.
    DWORD logonTypes;
};

// A token is the user it stands for; the process token is the process's own.
struct Token {
    bool process;
    // Empty for a process token, whose user is worked out when GetUserNameA is called.
    std::string user;
    // Checked only on process tokens; logon tokens carry 0.
    DWORD access;
};

// Every field is read and written with mu held. The helpers that take a State or one of its
// counters don't lock, so their callers must.
struct State {
    std::mutex mu;
    std::map<std::string, Account> accounts;  // key folded to lower case
    // Unset means the host's user; set but empty means that there is no user, and GetUserNameA
    // fails.
    std::optional<std::string> processUser;
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    std::set<std::string> held;     // privilege names, lower case
    std::set<std::string> enabled;  // privilege names, lower case
    std::list<Token> tokens;        // stable addresses: a HANDLE points at one
    // Blocks handed out by NetUserGetInfo and not yet freed. The reset leaves them listed, so a
    // buffer obtained before it can still be freed afterwards.
    std::set<void*> netBuffers;
    int failOpenProcessToken = 0;
};

State& S() {
    // Built on first use, so it exists even when another static initialiser gets here first.
    static State s;
    return s;
}

// Needs no lock because each thread sees its own copy; for the same reason the reset clears it
// only for the thread that runs it.
thread_local std::optional<std::string> t_impersonated;

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Folds ASCII letters only, whatever the C locale; other bytes, such as those of UTF-8 sequences,
// pass unchanged.
std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return r;
}

// Zero never fails, a positive count fails that many calls, and a negative one is never used up,
// so every call fails.
bool TakeFailure(int& count) {
    if (count == 0)
        return false;
    if (count > 0)
        --count;
    return true;
}

std::string HostUser() {
    passwd pw;
    passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "";
}

bool HostHome(const std::string& user, std::string* home) {
    passwd pw;
    passwd* found = nullptr;
    char buf[4096];
    // getpwnam_r also returns 0 when there is no such user, so the found pointer has to be tested
    // as well.
    if (getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &found) != 0 || !found)
        return false;
    *home = found->pw_dir ? found->pw_dir : "";
    return true;
}

WString Wide(const std::string& s) {
    if (s.empty())
        return WString();
    // The first call measures and the second fills. With an explicit length no terminator is
    // counted, so n is exactly the string's size.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0)
        return WString();
    WString w(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

bool Narrow(LPCWSTR w, std::string* out) {
    // Length -1 includes the terminator, so empty text gives n = 1 and succeeds; callers must test
    // for an empty name themselves.
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return false;
    std::vector<char> buf(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, w, -1, buf.data(), n, nullptr, nullptr);
    out->assign(buf.data());
    return true;
}

// Privilege names with the identifiers Windows gives them.
struct Privilege {
    const char* name;
    DWORD luid;
};
const Privilege kPrivileges[] = {
    {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeIncreaseQuotaPrivilege", 5},
    {"SeTcbPrivilege", 7},
    {"SeSecurityPrivilege", 8},
    {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},
    {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},
    {"SeChangeNotifyPrivilege", 23},
    {"SeImpersonatePrivilege", 29},
};

const char* PrivilegeName(const LUID& luid) {
    // Every identifier in the table fits the low part, so a nonzero high part can't match.
    if (luid.HighPart != 0)
        return nullptr;
    for (const Privilege& p : kPrivileges)
        if (p.luid == luid.LowPart)
            return p.name;
    return nullptr;
}

Token* FindToken(State& s, HANDLE h) {
    // Compares addresses without dereferencing the handle, so a stale or foreign value just finds
    // nothing. The returned pointer is to be used only while the lock is held.
    for (Token& t : s.tokens)
        if (&t == h)
            return &t;
    return nullptr;
}

// Initialising this constant registers the hook at program start, with no call needed from
// elsewhere.
const bool g_resetRegistered = [] {
    platform::RegisterResetHook([] {
        State& s = S();
        std::lock_guard<std::mutex> g(s.mu);
        s.accounts.clear();
        s.processUser.reset();
        s.platformId = VER_PLATFORM_WIN32_NT;
        s.held.clear();
        s.enabled.clear();
        s.tokens.clear();
        s.failOpenProcessToken = 0;
        t_impersonated.reset();
    });
    return true;
}();

}  // namespace

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string user;
    // An impersonated user takes precedence over the process user, even over an empty one set by a
    // test.
    if (t_impersonated) {
        user = *t_impersonated;
    } else {
        std::lock_guard<std::mutex> g(S().mu);
        user = S().processUser ? *S().processUser : HostUser();
    }
    if (user.empty()) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    // Counts the terminator: "Guest" needs 6. The same number is reported on success and when the
    // buffer is too short.
    DWORD needed = static_cast<DWORD>(user.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(buffer, user.c_str(), needed);
    *size = needed;
    return TRUE;
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    DWORD platformId;
    {
        std::lock_guard<std::mutex> g(S().mu);
        platformId = S().platformId;
    }
    // Clears all that follows the size member, which the caller has set and which stays as it is.
    memset(reinterpret_cast<char*>(info) + sizeof info->dwOSVersionInfoSize, 0,
           sizeof *info - sizeof info->dwOSVersionInfoSize);
    info->dwPlatformId = platformId;
    if (platformId == VER_PLATFORM_WIN32_NT) {
        info->dwMajorVersion = 5;
        info->dwMinorVersion = 1;
        info->dwBuildNumber = 2600;
        strcpy(info->szCSDVersion, "Service Pack 2");
    } else {
        info->dwMajorVersion = 4;  // Windows 98
        info->dwMinorVersion = 10;
        // The high word repeats version 4.10 as 0x04 and 0x0A; the low word 0x08AE is build 2222.
        info->dwBuildNumber = 0x040A08AE;
        strcpy(info->szCSDVersion, " A ");
    }
    return TRUE;
}

NET_API_STATUS NetUserGetInfo(LPCWSTR servername, LPCWSTR username, DWORD level, LPBYTE* bufptr) {
    if (!bufptr || !username)
        return ERROR_INVALID_PARAMETER;
    *bufptr = nullptr;
    if (servername && servername[0])
        return NERR_InvalidComputer;
    if (level != 0 && level != 1)
        return ERROR_INVALID_LEVEL;
    std::string user;
    if (!Narrow(username, &user) || user.empty())
        return NERR_UserNotFound;
    std::string name, home;
    bool found = false;
    {
        State& s = S();
        std::lock_guard<std::mutex> g(s.mu);
        // Registered accounts come first and match in any case; the record then shows the name as
        // registered, not as asked for.
        auto it = s.accounts.find(Lower(user));
        if (it != s.accounts.end()) {
            name = it->second.name;
            home = it->second.homeDir;
            found = true;
        }
    }
    // The host is asked only for names not registered, and after the lock is released, so a slow
    // lookup doesn't hold up other threads.
    if (!found && HostHome(user, &home)) {
        name = user;
        found = true;
    }
    if (!found)
        return NERR_UserNotFound;

    // One block: the record, then its texts.
    WString wname = Wide(name), whome = Wide(home);
    size_t head = level == 0 ? sizeof(USER_INFO_0) : sizeof(USER_INFO_1);
    // Room for name and home, each with a terminator, and for two empty strings. Name "Guest" with
    // home "/h" takes 6 + 3 + 1 + 1 = 11 characters; level 0 reserves the same although it stores
    // only the name.
    size_t total = head + (wname.size() + 1 + whome.size() + 1 + 1 + 1) * sizeof(WCHAR);
    char* block = static_cast<char*>(::operator new(total));
    // The zeros also serve as values: the password pointer stays null, and age and flags stay 0.
    memset(block, 0, total);
    WCHAR* text = reinterpret_cast<WCHAR*>(block + head);
    // Copies a text with its terminator, moves the cursor past it and returns where it starts.
    // Each call uses up space counted in total, so a further text must be added there too.
    auto put = [&text](const WString& w) {
        WCHAR* start = text;
        memcpy(text, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
        text += w.size() + 1;
        return start;
    };
    if (level == 0) {
        reinterpret_cast<USER_INFO_0*>(block)->usri0_name = put(wname);
    } else {
        USER_INFO_1* ui = reinterpret_cast<USER_INFO_1*>(block);
        ui->usri1_name = put(wname);
        ui->usri1_home_dir = put(whome);
        ui->usri1_comment = put(WString());
        ui->usri1_script_path = put(WString());
        ui->usri1_priv = _stricmp(name.c_str(), "Guest") == 0 ? USER_PRIV_GUEST : USER_PRIV_USER;
    }
    {
        std::lock_guard<std::mutex> g(S().mu);
        S().netBuffers.insert(block);
    }
    *bufptr = reinterpret_cast<LPBYTE>(block);
    return NERR_Success;
}

NET_API_STATUS NetApiBufferFree(LPVOID buffer) {
    if (!buffer)
        return NERR_Success;
    {
        std::lock_guard<std::mutex> g(S().mu);
        // Erasing the entry decides who may free the block: a second call, or a pointer not
        // obtained here, gets an error and nothing is deleted.
        if (!S().netBuffers.erase(buffer))
            return ERROR_INVALID_PARAMETER;
    }
    ::operator delete(buffer);
    return NERR_Success;
}

BOOL LogonUserA(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD logonType, DWORD logonProvider,
                HANDLE* token) {
    if (!user || !token || logonProvider != LOGON32_PROVIDER_DEFAULT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    // Accepts types 2 to 5, which also bounds the shift in the mask test below.
    if (logonType < LOGON32_LOGON_INTERACTIVE || logonType > LOGON32_LOGON_SERVICE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.accounts.find(Lower(user));
    bool localDomain = !domain || !domain[0] || strcmp(domain, ".") == 0;
    // A foreign domain, an unknown account and a wrong password all give the same error. A null
    // password is compared as an empty one.
    if (!localDomain || it == s.accounts.end() ||
        it->second.password != (password ? password : "")) {
        SetLastError(ERROR_LOGON_FAILURE);
        return FALSE;
    }
    // Tested only after the password matched. A network logon, type 3, needs bit 1 << 3 = 8.
    if (!(it->second.logonTypes & (1u << logonType))) {
        SetLastError(ERROR_LOGON_TYPE_NOT_GRANTED);
        return FALSE;
    }
    // Keeps the registered spelling of the name, which GetUserNameA reports during impersonation.
    s.tokens.push_back(Token{false, it->second.name, 0});
    *token = &s.tokens.back();
    return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE token) {
    std::string user;
    {
        std::lock_guard<std::mutex> g(S().mu);
        Token* t = FindToken(S(), token);
        if (!t) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // A process token stands for the process's own user, so using it ends any impersonation on
        // this thread.
        if (t->process) {
            t_impersonated.reset();
            return TRUE;
        }
        // Copied under the lock, because a reset on another thread could remove the token once the
        // lock is released.
        user = t->user;
    }
    t_impersonated = user;
    return TRUE;
}

BOOL RevertToSelf() {
    t_impersonated.reset();
    return TRUE;
}

HANDLE GetCurrentProcess() {
    return kCurrentProcess;
}

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token) {
    if (!token || process != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    if (TakeFailure(s.failOpenProcessToken)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Each call makes a separate token with its own access rights, which AdjustTokenPrivileges
    // checks later.
    s.tokens.push_back(Token{true, std::string(), desiredAccess});
    *token = &s.tokens.back();
    return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR, LPCSTR name, LUID* luid) {
    if (!name || !luid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const Privilege& p : kPrivileges) {
        if (_stricmp(p.name, name) == 0) {
            luid->LowPart = p.luid;
            luid->HighPart = 0;
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAllPrivileges, PTOKEN_PRIVILEGES newState,
                           DWORD, PTOKEN_PRIVILEGES previousState, LPDWORD returnLength) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Token* t = FindToken(s, token);
    // A logon token is refused just like an unknown handle: privileges are kept for the process
    // only.
    if (!t || !t->process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(t->access & TOKEN_ADJUST_PRIVILEGES)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (previousState)
        previousState->PrivilegeCount = 0;  // what was changed is not kept
    if (returnLength)
        *returnLength = sizeof(DWORD);
    // Takes precedence over newState, which may then be null. The enabled set is shared, so this
    // acts on the process whichever of its tokens is passed.
    if (disableAllPrivileges) {
        s.enabled.clear();
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (!newState) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // An entry that is unknown or not held is skipped, and the rest still apply. With one held and
    // one not, the held one changes and the call returns TRUE with ERROR_NOT_ALL_ASSIGNED.
    bool all = true;
    for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
        // The array is declared with one element but the caller may allocate more, so entries are
        // reached from the first one's address.
        const LUID_AND_ATTRIBUTES& la = (&newState->Privileges[0])[i];
        const char* name = PrivilegeName(la.Luid);
        if (!name || !s.held.count(Lower(name))) {
            all = false;
            continue;
        }
        if (la.Attributes & SE_PRIVILEGE_ENABLED)
            s.enabled.insert(Lower(name));
        else
            s.enabled.erase(Lower(name));
    }
    // Set on success too, since the return value alone doesn't tell a full change from a partial
    // one.
    SetLastError(all ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

namespace platform {

void AddAccountForTests(const std::string& user, const std::string& password,
                        const std::string& homeDir, DWORD logonTypes) {
    std::lock_guard<std::mutex> g(S().mu);
    // Replaces an account whose name differs only in case. Tokens already given out keep the old
    // name.
    S().accounts[Lower(user)] = Account{user, password, homeDir, logonTypes};
}

void SetProcessUserForTests(const std::string& user) {
    std::lock_guard<std::mutex> g(S().mu);
    S().processUser = user;
}

void SetPlatformForTests(DWORD platformId) {
    std::lock_guard<std::mutex> g(S().mu);
    S().platformId = platformId;
}

void GrantPrivilegeForTests(const std::string& name) {
    std::lock_guard<std::mutex> g(S().mu);
    // Held is not yet enabled: AdjustTokenPrivileges still has to switch it on.
    S().held.insert(Lower(name));
}

bool PrivilegeEnabledForTests(const std::string& name) {
    std::lock_guard<std::mutex> g(S().mu);
    return S().enabled.count(Lower(name)) != 0;
}

void FailOpenProcessTokenForTests(int count) {
    std::lock_guard<std::mutex> g(S().mu);
    // Replaces what was left of an earlier count; 0 turns the failures off.
    S().failOpenProcessToken = count;
}

}  // namespace platform
