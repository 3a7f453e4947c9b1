/*
 * Checks what the mail environment works out from variables, Windows accounts and the platform
 * version: user, home directory, mailbox and lock file names, server logins and the alarm. The
 * environment keeps its user, home and trial count for the whole process, so the fixture resets
 * them for each test, and some tests reset again half way to start over. Variables and accounts
 * are therefore set up before the first call that needs them. Fatal errors are recorded and do not
 * end the run, so a test can go on to look at the state afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "mail/env/env.h"
#include "platform/Sys.h"
#include "platform/Win32.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/TestSupport.h"

namespace {

// Every variable the environment reads, cleared for each case.
const char* const kVariables[] = {"HOMEDRIVE", "HOMEPATH", "HOME", "SystemDrive", "USERPROFILE",
                                  "windir",    "TEMP",     "TMP",  "TMPDIR"};

// Gives each test an environment with none of the listed variables set, and puts the outer values
// back at the end.
class EnvTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : kVariables) {
            // The value is copied into saved_ before unsetenv, after which the pointer from getenv
            // must not be used. A variable that was not set is not recorded.
            if (const char* old = getenv(v))
                saved_.emplace_back(v, old);
            unsetenv(v);
        }
        mailtest::Reset();
        env_set_login_delay(0);
    }
    void TearDown() override {
        // Everything is cleared first, so variables a test added disappear even if they had no
        // earlier value.
        for (const char* v : kVariables)
            unsetenv(v);
        for (auto& s : saved_)
            setenv(s.first.c_str(), s.second.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

// A refused name gives "<null>", which keeps it apart from the empty text that INBOX gives.
std::string File(const char* name) {
    char buf[MAILTMPLEN];
    const char* r = mailboxfile(buf, name);
    return r ? r : "<null>";
}

// The caller owns the directory text, so it is copied and then freed.
std::string Home(const char* user) {
    char* h = win_homedir(user);
    std::string r = h;
    fs_give(&h);
    return r;
}

char* FixedUser() {
    return const_cast<char*>("fred");
}

TEST_F(EnvTest, Parameters) {
    // A null entry ends the list of namespaces. The list can be read but not replaced: setting it
    // returns null and reports a fatal error.
    auto ns = static_cast<NAMESPACE**>(env_parameters(GET_NAMESPACE, nullptr));
    ASSERT_NE(nullptr, ns);
    EXPECT_STREQ("", ns[0]->name);
    EXPECT_EQ('\\', ns[0]->delimiter);
    EXPECT_STREQ("#user.", ns[1]->name);
    EXPECT_EQ('\\', ns[1]->delimiter);
    EXPECT_EQ(nullptr, ns[2]);
    EXPECT_EQ(nullptr, env_parameters(SET_NAMESPACE, ns));
    EXPECT_TRUE(mailtest::FatalReported("SET_NAMESPACE not permitted"));

    EXPECT_EQ(reinterpret_cast<void*>(default_blocknotify),
              env_parameters(GET_BLOCKNOTIFY, nullptr));
    // Numbers and functions travel through the same void pointer as texts. Setting a value returns
    // the value now in force, 9 here after the default of 5.
    EXPECT_EQ(reinterpret_cast<void*>(5L), env_parameters(GET_LISTMAXLEVEL, nullptr));
    EXPECT_EQ(reinterpret_cast<void*>(9L),
              env_parameters(SET_LISTMAXLEVEL, reinterpret_cast<void*>(9L)));

    // Texts are kept as copies.
    char home[] = "D:\\Home";
    char* stored = static_cast<char*>(env_parameters(SET_HOMEDIR, home));
    // Changing the caller's buffer after the call must not reach the stored text.
    home[0] = 'X';
    EXPECT_STREQ("D:\\Home", stored);
    EXPECT_STREQ("D:\\Home", static_cast<char*>(env_parameters(GET_HOMEDIR, nullptr)));
    EXPECT_STREQ("D:\\Home\\NEWSRC", static_cast<char*>(env_parameters(GET_NEWSRC, nullptr)));
    env_parameters(SET_SYSINBOX, const_cast<char*>("D:\\in.mbx"));
    EXPECT_STREQ("D:\\in.mbx", sysinbox());
    EXPECT_EQ(nullptr, env_parameters(GET_READTIMEOUT, nullptr));  // not the environment's
}

// HOMEPATH comes first, joined to HOMEDRIVE, or else to SystemDrive, or else to C:. Next comes
// HOME, and last My Documents on the system drive. A separator at the end is cut off. An empty
// SystemDrive counts as unset, as the last case shows.
TEST_F(EnvTest, UserFromTheCallbackWithTheEnvironmentsHome) {
    struct Case {
        const char* drive;
        const char* path;
        const char* home;
        const char* systemDrive;
        const char* expected;
    } cases[] = {
        {"D:", "\\Users\\fred\\", nullptr, nullptr, "D:\\Users\\fred"},
        {nullptr, "\\Users\\fred", nullptr, "E:", "E:\\Users\\fred"},
        {nullptr, "\\Users\\fred", nullptr, nullptr, "C:\\Users\\fred"},
        {nullptr, nullptr, "/home/fred/", nullptr, "/home/fred"},
        {nullptr, nullptr, nullptr, "F:", "F:\\My Documents"},
        {nullptr, nullptr, nullptr, "", "C:\\My Documents"},
    };
    for (const Case& c : cases) {
        // The user and home are settled once, so without the reset the later cases would see the
        // first one's directory. The callback is set again after it for the same reason.
        platform::ResetForTests();
        for (const char* v : kVariables)
            unsetenv(v);
        if (c.drive)
            setenv("HOMEDRIVE", c.drive, 1);
        if (c.path)
            setenv("HOMEPATH", c.path, 1);
        if (c.home)
            setenv("HOME", c.home, 1);
        if (c.systemDrive)
            setenv("SystemDrive", c.systemDrive, 1);
        env_parameters(SET_USERNAMEFN, reinterpret_cast<void*>(FixedUser));
        // A value that myusername_full has to overwrite; if it left the flags alone, 99 would show
        // up.
        unsigned long flags = 99;
        EXPECT_STREQ("fred", myusername_full(&flags));
        EXPECT_EQ(static_cast<unsigned long>(MU_LOGGEDIN), flags);
        EXPECT_STREQ(c.expected, myhomedir());
    }
}

TEST_F(EnvTest, WindowsUserNameAndItsRefusals) {
    platform::SetProcessUserForTests("System");  // any case
    unsigned long flags = 99;
    EXPECT_STREQ("SYSTEM", myusername_full(&flags));
    EXPECT_EQ(static_cast<unsigned long>(MU_NOTLOGGEDIN), flags);
    EXPECT_STREQ("", myhomedir());

    // No reset is needed here: while the process runs as SYSTEM nobody is logged in, so the name
    // is asked for again. Guest counts as an anonymous login and does get a home directory.
    platform::SetProcessUserForTests("guest");
    setenv("HOME", "/home/guest", 1);
    EXPECT_STREQ("guest", myusername_full(&flags));
    EXPECT_EQ(static_cast<unsigned long>(MU_ANONYMOUS), flags);
    EXPECT_STREQ("/home/guest", myhomedir());
}

// The second call changes nothing: both the user and the home of the first one stay.
TEST_F(EnvTest, SecondInitIsRefused) {
    EXPECT_EQ(1, env_init("first", "C:\\first"));
    EXPECT_EQ(0, env_init("second", "C:\\second"));
    EXPECT_TRUE(mailtest::FatalReported("env_init called twice!"));
    EXPECT_STREQ("first", myusername());
    EXPECT_STREQ("C:\\first", myhomedir());
}

// An empty home is looked up in the account, and its trailing backslash is dropped. The system
// inbox is then named after the user.
TEST_F(EnvTest, InitWithoutHomeAsksTheAccountDatabase) {
    platform::AddAccountForTests("dave", "pw", "C:\\Users\\dave\\");
    EXPECT_EQ(1, env_init("dave", ""));
    EXPECT_STREQ("C:\\Users\\dave", myhomedir());
    EXPECT_STREQ("C:\\WINSMTP\\dave.MBX", sysinbox());
}

TEST_F(EnvTest, HomeDirectoryFallbacks) {
    platform::AddAccountForTests("nohome", "pw", "");
    // For an account without a home, the last part of USERPROFILE is replaced by the user's name:
    // "me" becomes "nohome".
    setenv("USERPROFILE", "C:\\Documents and Settings\\me", 1);
    EXPECT_EQ("C:\\Documents and Settings\\nohome\\My Documents", Home("nohome"));
    // The user name is cut to 100 characters before it goes into the path.
    EXPECT_EQ("C:\\Documents and Settings\\" + std::string(100, 'u') + "\\My Documents",
              Home(std::string(150, 'u').c_str()));
    // Without USERPROFILE the fallback is a shared default directory on the system drive.
    unsetenv("USERPROFILE");
    setenv("SystemDrive", "D:", 1);
    EXPECT_EQ("D:\\users\\default", Home("nohome"));

    platform::ResetForTests();  // a fresh process on Windows 9x
    platform::SetPlatformForTests(VER_PLATFORM_WIN32_WINDOWS);
    platform::AddAccountForTests("dave", "pw", "C:\\Users\\dave");
    // On Windows 9x the account's home is not used, even though the account is there.
    EXPECT_EQ("D:\\My Documents", Home("dave"));
    env_init("dave", "D:\\Home\\dave");
    EXPECT_STREQ("D:\\Home\\dave\\INBOX", sysinbox());
}

TEST_F(EnvTest, MailboxFileNames) {
    platform::AddAccountForTests("dave", "pw", "C:\\Users\\dave");
    env_init("me", "C:\\Home");
    // Only INBOX itself, in any case, gives the empty text; INBOXES is an ordinary name. Names
    // with a leading backslash or a drive are kept as they are, and "#user." leads to that user's
    // home. A forward slash or any other "#" name is refused.
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"INBOX", ""},
        {"inbox", ""},
        {"INBOXES", "C:\\Home\\INBOXES"},
        {"a/b", "<null>"},
        {"#user.dave\\mail\\box", "C:\\Users\\dave\\mail\\box"},
        {"#USER.dave", "C:\\Users\\dave\\"},
        {"#news.comp", "<null>"},
        {"\\abs\\box", "\\abs\\box"},
        {"D:box", "D:box"},
        {"box", "C:\\Home\\box"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, File(c.name)) << c.name;
    EXPECT_EQ("<null>", File(std::string(MAILTMPLEN, 'x').c_str()));  // would not fit

    char buf[MAILTMPLEN];
    EXPECT_STREQ("C:\\Home", mailboxdir(buf, nullptr, nullptr));
    // The directory already ends in a backslash, and no second one is added.
    EXPECT_STREQ("C:\\Home\\mail\\box", mailboxdir(buf, "mail\\", "box"));
    // A directory or a name of 513 characters is refused with null, not cut short.
    EXPECT_EQ(nullptr, mailboxdir(buf, std::string(513, 'd').c_str(), "box"));
    EXPECT_EQ(nullptr, mailboxdir(buf, nullptr, std::string(513, 'n').c_str()));
}

TEST_F(EnvTest, LockFiles) {
    std::string dir = qbtest::TempDir();
    setenv("TMP", dir.c_str(), 1);
    setenv("TEMP", (dir + "/missing").c_str(), 1);  // the first that exists is taken
    char lock[MAILTMPLEN];
    // Slash, colon and backslash each become "!", so the mailbox name turns into a single file
    // name inside the temporary directory.
    int fd = lockname(lock, "{host}a/b:c\\d", LOCK_EX);
    ASSERT_GE(fd, 0);
    std::string expected = dir + "\\{host}a!b!c!d";
    // lockname returns the path in Windows form, with backslashes throughout. The stat call below
    // needs the host's form of the same file.
    for (char& c : expected)
        if (c == '/')
            c = '\\';
    EXPECT_STREQ(expected.c_str(), lock);
    struct stat st;
    ASSERT_EQ(0, stat((dir + "/{host}a!b!c!d").c_str(), &st));
    // Only the owner may read or write the lock file.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // A lock that cannot be had is not handed out as if it were held.
    char other[MAILTMPLEN];
    // LOCK_NB makes the attempt return at once. Without it this call would wait for a lock that
    // the test itself holds.
    EXPECT_EQ(-1, lockname(other, "{host}a/b:c\\d", LOCK_EX | LOCK_NB));
    unlockfd(fd);
    int again = lockname(other, "{host}a/b:c\\d", LOCK_EX | LOCK_NB);
    EXPECT_GE(again, 0);
    unlockfd(again);

    // A link planted under a lock file's name is not followed.
    std::string target = dir + "/target";
    // The link points to a file that does not exist. Had lockname followed it, the target would
    // have been created, which the access check rules out.
    ASSERT_EQ(0, symlink(target.c_str(), (dir + "/planted").c_str()));
    EXPECT_EQ(-1, lockname(lock, "planted", 0));
    EXPECT_NE(0, access(target.c_str(), F_OK));
}

TEST_F(EnvTest, NoTemporaryDirectory) {
    setenv("SystemDrive", "Q:", 1);  // nothing exists there
    char lock[MAILTMPLEN];
    EXPECT_EQ(-1, lockname(lock, "box", LOCK_EX));
    EXPECT_TRUE(mailtest::Logged("Unable to find temporary directory", MM_ERROR));
}

// Picks the message, the second string, out of each reported event. Events with any other number
// of strings are passed over.
std::vector<std::string> EventTexts() {
    std::vector<std::string> texts;
    for (const auto& e : platform::ReportedEvents())
        if (e.strings.size() == 2)
            texts.push_back(e.strings[1]);
    return texts;
}

TEST_F(EnvTest, ServerLoginOnNt) {
    // The account accepts the service logon type alone, so the login succeeds only if the earlier
    // types are tried and passed over.
    platform::AddAccountForTests("carol", "right", "C:\\Users\\carol",
                                 1u << LOGON32_LOGON_SERVICE);  // the last of the three tried
    EXPECT_EQ(0, server_login("carol", "wrong", nullptr, 0, nullptr));
    // The password is right, but the authentication user is someone else. A name that differs only
    // in case, as below, is the same user.
    EXPECT_EQ(0, server_login("carol", "right", "mallory", 0, nullptr));
    EXPECT_TRUE(mailtest::Logged("Authentication id must match authorization id", MM_ERROR));
    EXPECT_EQ(1, server_login("carol", "right", "CAROL", 0, nullptr));
    EXPECT_STREQ("carol", myusername());
    EXPECT_STREQ("C:\\Users\\carol", myhomedir());
    char name[UNLEN + 1];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetUserNameA(name, &size));
    EXPECT_STREQ("carol", name);  // the thread now works for the user
    // The wrong password and the mismatched name each leave an event; the successful login leaves
    // none.
    EXPECT_EQ((std::vector<std::string>{"Login failure user=carol host=UNKNOWN",
                                        "Login failure user=carol host=UNKNOWN"}),
              EventTexts());
}

// The trial count is shared by all ways of logging in: authserver_login, anonymous_login and
// server_login use up one each. The fourth call is then reported as excessive.
TEST_F(EnvTest, ServerLoginTrialsAndRefusals) {
    platform::AddAccountForTests("carol", "right", "");
    EXPECT_EQ(0, authserver_login("carol", nullptr, 0, nullptr));
    EXPECT_TRUE(mailtest::Logged("Unsupported authentication mechanism", MM_ERROR));
    EXPECT_EQ(0, anonymous_login(0, nullptr));
    EXPECT_EQ(0, server_login("carol", "wrong", nullptr, 0, nullptr));
    // Three trials are used up: even the right password is not checked any more.
    EXPECT_EQ(0, server_login("carol", "right", nullptr, 0, nullptr));
    std::vector<std::string> texts = EventTexts();
    ASSERT_EQ(4u, texts.size());
    EXPECT_EQ("Login failure user=Guest host=UNKNOWN", texts[1]);
    EXPECT_EQ("Excessive login attempts user=carol host=UNKNOWN", texts[3]);

    platform::ResetForTests();
    // The events are cleared as well, so that texts[0] below belongs to the overlong name.
    platform::ClearReportedEvents();
    env_set_login_delay(0);
    EXPECT_EQ(0, server_login(std::string(MAILTMPLEN, 'a').c_str(), "pw", nullptr, 0, nullptr));
    texts = EventTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ("SYSTEM BREAK-IN ATTEMPT, host=UNKNOWN", texts[0]);
}

TEST_F(EnvTest, ServerLoginNeedsThePrivilegeStepOnce) {
    platform::AddAccountForTests("carol", "right", "");
    // Makes the first attempt to open the process token fail. That login is refused without a
    // trace in the event log. The second login succeeds without the step being repeated, so the
    // privilege, granted in between, is never switched on.
    platform::FailOpenProcessTokenForTests(1);
    EXPECT_EQ(0, server_login("carol", "right", nullptr, 0, nullptr));
    EXPECT_TRUE(EventTexts().empty());  // refused before any check
    platform::GrantPrivilegeForTests(SE_TCB_NAME);
    EXPECT_EQ(1, server_login("carol", "right", nullptr, 0, nullptr));
    EXPECT_FALSE(platform::PrivilegeEnabledForTests(SE_TCB_NAME));  // asked on the first call only
}

TEST_F(EnvTest, ServerLoginOnWindows9x) {
    platform::SetPlatformForTests(VER_PLATFORM_WIN32_WINDOWS);
    // Without the authenticators there is no secret to check a password against.
    EXPECT_EQ(0, server_login("dave", "pw", nullptr, 0, nullptr));
    // This entry point takes a user who has already been authenticated, so it needs no password.
    EXPECT_EQ(1, authserver_login("dave", nullptr, 0, nullptr));
    EXPECT_STREQ("dave", myusername());
}

TEST_F(EnvTest, BlockNotifyStopsAndRestartsTheAlarm) {
    // The call returns the seconds left on the previous alarm, 0 if there was none, and alarm(0)
    // stops it. The test uses that to read the state.
    EXPECT_EQ(0, mailtk::alarm(10));
    // Entering a sensitive section stops the alarm and returns the 10 seconds left as a pointer.
    // Handing such a value back on leaving restarts the alarm with it, which is 7 here.
    EXPECT_EQ(reinterpret_cast<void*>(10L), default_blocknotify(BLOCK_SENSITIVE, nullptr));
    EXPECT_EQ(0, mailtk::alarm(0));  // stopped
    EXPECT_EQ(reinterpret_cast<void*>(7L),
              default_blocknotify(BLOCK_NONSENSITIVE, reinterpret_cast<void*>(7L)));
    EXPECT_EQ(7, mailtk::alarm(0));
    void* data = reinterpret_cast<void*>(42L);
    // Other reasons pass the data through unchanged.
    EXPECT_EQ(data, default_blocknotify(BLOCK_TCPREAD, data));
}

// Atomic because the alarm rings on another thread than the test's.
std::atomic<int> g_rang{0};
void Rang() {
    ++g_rang;
}

TEST_F(EnvTest, AlarmRingsFromTheServerClock) {
    server_init(nullptr, nullptr, nullptr, Rang, nullptr, nullptr, nullptr, nullptr);
    mailtk::alarm(1);
    // The alarm is due after one second. The limit of five makes a missing ring fail the test
    // instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!g_rang && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1, g_rang.load());
    EXPECT_EQ(0, mailtk::alarm(0));
    // Standard input is no socket here: the wait ends at once, in error.
    EXPECT_NE(0, server_input_wait(5));
}

// Windows 9x has no accounts to check passwords against, so without the secrets file, which this
// test does not create, the server cannot start.
TEST_F(EnvTest, ServerInitOnWindows9xNeedsTheMd5Database) {
    platform::SetPlatformForTests(VER_PLATFORM_WIN32_WINDOWS);
    server_init(nullptr, nullptr, nullptr, Rang, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(mailtest::FatalReported("Can't run on Windows without MD5 database"));
}

}  // namespace
