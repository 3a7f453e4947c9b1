/*
 * Tests the platform layer's version of the Win32 account, token, privilege, version and
 * multimedia timer calls. Functions ending in ForTests set up users, accounts and privileges, and
 * the Win32 calls are then checked for their result, their last error and their output values.
 * That setup belongs to the process, so the tests use different account names.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Win32.h"

namespace {

std::string UserName() {
    // UNLEN leaves out the terminator, hence the extra character. On input size is the room in the
    // buffer.
    char buf[UNLEN + 1];
    DWORD size = sizeof buf;
    return GetUserNameA(buf, &size) ? std::string(buf) : std::string("<failed>");
}

// Cuts each wide character to one byte, which is enough for the ASCII names used here. A null
// pointer gives "".
std::string Narrow(LPCWSTR w) {
    std::string s;
    for (; w && *w; ++w)
        s += static_cast<char>(*w);
    return s;
}

TEST(AccountTest, UserNameBufferRulesAndImpersonation) {
    platform::SetProcessUserForTests("alice");
    char small[3];
    DWORD size = sizeof small;
    EXPECT_FALSE(GetUserNameA(small, &size));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    // On failure size reports the room needed: five letters of "alice" plus the terminator.
    EXPECT_EQ(6u, size);
    EXPECT_EQ("alice", UserName());

    platform::AddAccountForTests("Bob", "s3cret", "C:\\Users\\Bob");
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserA("bob", ".", "s3cret", LOGON32_LOGON_INTERACTIVE,
                           LOGON32_PROVIDER_DEFAULT, &token));
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    // Logon ignored the case of "bob", but the name reported is the one the account was added
    // with.
    EXPECT_EQ("Bob", UserName());
    std::string other;
    std::thread([&other] { other = UserName(); }).join();
    EXPECT_EQ("alice", other);  // impersonation belongs to the thread
    EXPECT_TRUE(RevertToSelf());
    EXPECT_EQ("alice", UserName());

    // An empty process user makes the name lookup fail.
    platform::SetProcessUserForTests("");
    EXPECT_EQ("<failed>", UserName());
}

TEST(AccountTest, LogonChecksPasswordDomainAndType) {
    // The last argument is a mask with one bit per logon type; this account may only log on as a
    // batch job.
    platform::AddAccountForTests("carol", "pw", "", 1u << LOGON32_LOGON_BATCH);
    HANDLE token = nullptr;
    struct Case {
        const char* user;
        const char* domain;
        const char* password;
        DWORD type;
        DWORD error;  // 0: succeeds
    } cases[] = {
        {"carol", ".", "pw", LOGON32_LOGON_BATCH, 0},
        {"CAROL", nullptr, "pw", LOGON32_LOGON_BATCH, 0},
        {"carol", ".", "PW", LOGON32_LOGON_BATCH, ERROR_LOGON_FAILURE},
        {"carol", ".", nullptr, LOGON32_LOGON_BATCH, ERROR_LOGON_FAILURE},
        {"carol", "OTHERDOMAIN", "pw", LOGON32_LOGON_BATCH, ERROR_LOGON_FAILURE},
        {"carol", ".", "pw", LOGON32_LOGON_INTERACTIVE, ERROR_LOGON_TYPE_NOT_GRANTED},
        {"root", ".", "", LOGON32_LOGON_INTERACTIVE, ERROR_LOGON_FAILURE},  // host accounts: never
    };
    for (const Case& c : cases) {
        BOOL ok =
            LogonUserA(c.user, c.domain, c.password, c.type, LOGON32_PROVIDER_DEFAULT, &token);
        if (c.error == 0) {
            EXPECT_TRUE(ok) << c.user;
            EXPECT_NE(nullptr, token);
        } else {
            EXPECT_FALSE(ok) << c.user << " " << (c.password ? c.password : "(null)");
            EXPECT_EQ(c.error, GetLastError());
            // token is shared by the rows and still holds a handle from the successful ones, so
            // this shows that a failed logon clears it.
            EXPECT_EQ(nullptr, token);
        }
    }
    // The address of a local variable is not a token handle, and it must be turned down rather
    // than used.
    EXPECT_FALSE(ImpersonateLoggedOnUser(reinterpret_cast<HANDLE>(&token)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST(AccountTest, NetUserGetInfoLevelsAndAccounts) {
    platform::AddAccountForTests("dave", "x", "C:\\Users\\dave\\");
    LPBYTE buf = nullptr;
    // The lookup ignores case, while the name and the home directory come back as they were added,
    // final backslash included.
    ASSERT_EQ(static_cast<NET_API_STATUS>(NERR_Success), NetUserGetInfo(nullptr, u"DAVE", 1, &buf));
    USER_INFO_1* ui = reinterpret_cast<USER_INFO_1*>(buf);
    EXPECT_EQ("dave", Narrow(ui->usri1_name));
    EXPECT_EQ("C:\\Users\\dave\\", Narrow(ui->usri1_home_dir));
    // The password field stays null instead of giving the password back.
    EXPECT_EQ(nullptr, ui->usri1_password);
    // The call allocates the buffer and the caller frees it with NetApiBufferFree.
    EXPECT_EQ(static_cast<NET_API_STATUS>(NERR_Success), NetApiBufferFree(buf));

    // The host's accounts answer with their home directory.
    ASSERT_EQ(static_cast<NET_API_STATUS>(NERR_Success), NetUserGetInfo(nullptr, u"root", 1, &buf));
    EXPECT_FALSE(Narrow(reinterpret_cast<USER_INFO_1*>(buf)->usri1_home_dir).empty());
    NetApiBufferFree(buf);

    EXPECT_EQ(static_cast<NET_API_STATUS>(NERR_UserNotFound),
              NetUserGetInfo(nullptr, u"no-such-user-here", 1, &buf));
    // buf still held the pointer freed above, so a failed call has to reset it.
    EXPECT_EQ(nullptr, buf);
    EXPECT_EQ(static_cast<NET_API_STATUS>(ERROR_INVALID_LEVEL),
              NetUserGetInfo(nullptr, u"dave", 3, &buf));
    EXPECT_EQ(static_cast<NET_API_STATUS>(NERR_InvalidComputer),
              NetUserGetInfo(u"\\\\elsewhere", u"dave", 1, &buf));
}

TEST(AccountTest, PrivilegesAreOnlyEnabledWhenHeld) {
    HANDLE token = nullptr;
    ASSERT_TRUE(
        OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES tp{};
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_TCB_NAME, &tp.Privileges[0].Luid));
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The call returns TRUE even though the privilege is not held. Only the last error tells,
    // which is why it must be read after success too.
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED), GetLastError());
    EXPECT_FALSE(platform::PrivilegeEnabledForTests(SE_TCB_NAME));

    platform::GrantPrivilegeForTests(SE_TCB_NAME);
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    // The last error was ERROR_NOT_ALL_ASSIGNED before, so a full success has to reset it.
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    EXPECT_TRUE(platform::PrivilegeEnabledForTests(SE_TCB_NAME));

    LUID luid;
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeMadeUpPrivilege", &luid));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE), GetLastError());
    HANDLE queryOnly = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryOnly));
    // The privilege is granted by now; what this handle lacks is the TOKEN_ADJUST_PRIVILEGES
    // access right.
    EXPECT_FALSE(AdjustTokenPrivileges(queryOnly, FALSE, &tp, 0, nullptr, nullptr));
    // Makes the next open fail, although the same call has just succeeded.
    platform::FailOpenProcessTokenForTests(1);
    EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryOnly));
}

TEST(AccountTest, VersionReportsNtUnlessTold) {
    OSVERSIONINFOA vi{};
    // The caller must fill in the structure size first; a size of zero is refused.
    EXPECT_FALSE(GetVersionExA(&vi));
    vi.dwOSVersionInfoSize = sizeof vi;
    ASSERT_TRUE(GetVersionExA(&vi));
    EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_NT), vi.dwPlatformId);
    platform::SetPlatformForTests(VER_PLATFORM_WIN32_WINDOWS);
    ASSERT_TRUE(GetVersionExA(&vi));
    EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_WINDOWS), vi.dwPlatformId);
}

// Atomic because the callbacks may run on a timer thread while the test reads the count.
std::atomic<int> g_ticks{0};
// Adds the user value from timeSetEvent; the test passes 1, so the sum is the number of ticks.
void CALLBACK Tick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    g_ticks += static_cast<int>(user);
}
// Kills its own timer from inside the callback, so timeKillEvent must not wait for that callback
// to end.
void CALLBACK KillSelf(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    ++g_ticks;
    timeKillEvent(id);
}

TEST(MultimediaTimerTest, PeriodicOneShotAndKill) {
    UINT id = timeSetEvent(10, 0, Tick, 1, TIME_PERIODIC);
    ASSERT_NE(0u, id);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits for three ticks instead of a fixed time, and gives up after five seconds.
    while (g_ticks < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeKillEvent(id));
    int after = g_ticks;
    EXPECT_GE(after, 3);
    // Five periods of 10 ms pass, so a timer that was still running would change the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(after, g_ticks.load());
    // The identifier is no longer valid after the first kill.
    EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_INVALPARAM), timeKillEvent(id));

    g_ticks = 0;
    ASSERT_NE(0u, timeSetEvent(5, 0, KillSelf, 0, TIME_PERIODIC));
    // 100 ms covers about twenty periods of 5 ms, yet only the first tick may count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, g_ticks.load());
    EXPECT_EQ(0u, timeSetEvent(5, 0, nullptr, 0, TIME_ONESHOT));
}

}  // namespace
