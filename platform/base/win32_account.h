// Accounts, logons and privileges: the user name, the system version, the
// network user database (netapi32) and the logon calls of a server login, over
// the host's account database and a table of accounts that tests register.
// Nothing is granted that cannot be checked: a password is checked only against
// a registered account, never against the host's.
#pragma once

#include <string>

#include "platform/base/win32_base.h"

#define UNLEN 256

#define ERROR_INVALID_LEVEL 124L
#define ERROR_NO_TOKEN 1008L
#define ERROR_NOT_ALL_ASSIGNED 1300L
#define ERROR_NO_SUCH_PRIVILEGE 1313L
#define ERROR_LOGON_FAILURE 1326L
#define ERROR_LOGON_TYPE_NOT_GRANTED 1385L

// The user the calling thread works for (the impersonated user while it
// impersonates one). *size counts the terminating NUL, in and out; a short
// buffer fails with ERROR_INSUFFICIENT_BUFFER and *size the size needed.
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;  // set by the caller to the record's size
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;

// Windows XP SP2 (NT 5.1) unless a test chooses another platform.
BOOL GetVersionExA(LPOSVERSIONINFOA info);

// netapi32.
typedef DWORD NET_API_STATUS;
#define NERR_Success 0
#define NERR_UserNotFound 2221
#define NERR_InvalidComputer 2351

struct USER_INFO_0 {
    LPWSTR usri0_name;
};

struct USER_INFO_1 {
    LPWSTR usri1_name;
    LPWSTR usri1_password;  // always null: the database never hands it out
    DWORD usri1_password_age;
    DWORD usri1_priv;
    LPWSTR usri1_home_dir;
    LPWSTR usri1_comment;
    DWORD usri1_flags;
    LPWSTR usri1_script_path;
};

#define USER_PRIV_GUEST 0
#define USER_PRIV_USER 1
#define USER_PRIV_ADMIN 2

// Levels 0 and 1 of the local computer (server null or empty). The record is
// one block freed with NetApiBufferFree.
NET_API_STATUS NetUserGetInfo(LPCWSTR servername, LPCWSTR username, DWORD level, LPBYTE* bufptr);
NET_API_STATUS NetApiBufferFree(LPVOID buffer);

// Logons.
#define LOGON32_LOGON_INTERACTIVE 2
#define LOGON32_LOGON_NETWORK 3
#define LOGON32_LOGON_BATCH 4
#define LOGON32_LOGON_SERVICE 5
#define LOGON32_PROVIDER_DEFAULT 0

// Domain "." (or null) is the local computer. Fails with ERROR_LOGON_FAILURE
// for a wrong password or an account that is not registered, and with
// ERROR_LOGON_TYPE_NOT_GRANTED when the account may not log on that way.
BOOL LogonUserA(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD logonType, DWORD logonProvider,
                HANDLE* token);
// The calling thread works for the token's user until RevertToSelf.
BOOL ImpersonateLoggedOnUser(HANDLE token);
BOOL RevertToSelf();

// Privileges.
struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};
typedef TOKEN_PRIVILEGES* PTOKEN_PRIVILEGES;

#define SE_PRIVILEGE_ENABLED 0x00000002L
#define TOKEN_ADJUST_PRIVILEGES 0x0020
#define TOKEN_QUERY 0x0008
#define SE_TCB_NAME "SeTcbPrivilege"

// The pseudo-handle of the running process.
HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token);
BOOL LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, LUID* luid);
// As on Windows, enabling a privilege the process does not hold succeeds with
// ERROR_NOT_ALL_ASSIGNED in GetLastError.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAllPrivileges, PTOKEN_PRIVILEGES newState,
                           DWORD bufferLength, PTOKEN_PRIVILEGES previousState,
                           LPDWORD returnLength);

// Test switches; all are cleared by platform::ResetForTests.
namespace platform {

// Logon types an account may use, as a mask of 1 << LOGON32_LOGON_*.
constexpr DWORD kAllLogonTypes = (1u << LOGON32_LOGON_INTERACTIVE) | (1u << LOGON32_LOGON_NETWORK) |
                                 (1u << LOGON32_LOGON_BATCH) | (1u << LOGON32_LOGON_SERVICE);
// An account of the local computer: its password, its home directory as
// netapi32 reports it (may be empty), and how it may log on.
void AddAccountForTests(const std::string& user, const std::string& password,
                        const std::string& homeDir, DWORD logonTypes = kAllLogonTypes);
// The user the process works for (GetUserNameA); empty makes the call fail.
// Without it, the host's user.
void SetProcessUserForTests(const std::string& user);
// The platform GetVersionExA reports (VER_PLATFORM_WIN32_*).
void SetPlatformForTests(DWORD platformId);
// A privilege the process holds (none unless given).
void GrantPrivilegeForTests(const std::string& name);
// Whether the privilege is enabled on the process token.
bool PrivilegeEnabledForTests(const std::string& name);
// The next OpenProcessToken calls fail (count as in the sockets switches).
void FailOpenProcessTokenForTests(int count);

}  // namespace platform
