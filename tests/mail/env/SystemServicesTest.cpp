// The platform services of the toolkit: whole-file locks, the event log,
// temporary files, the interruption-proof write and the password prompt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "mail/access/mail.h"
#include "platform/Sys.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/mail/support/TestDrivers.h"
#include "tests/support/TestSupport.h"

namespace {

// Runs the lock, event log, temporary file, write and password calls against real descriptors,
// files and pipes, and checks return values, error numbers and what is left on disk. The lock
// tests open one path twice, so that two independent holders compete inside a single process; the
// Flock helper hands back the result together with errno. The event log tests send messages first
// and then read them back from platform::ReportedEvents. The password tests put a filled pipe in
// place of standard input and restore it afterwards.
class FlockTest : public testing::Test {
  protected:
    void SetUp() override {
        path = qbtest::TempDir() + "/lockfile";
        // The first open creates the file, so the second needs no O_CREAT. Two separate opens give
        // two open file descriptions; a dup of the first would share one, and the two could not
        // compete for a lock.
        a = open(path.c_str(), O_RDWR | O_CREAT, 0600);
        b = open(path.c_str(), O_RDWR);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
    }
    void TearDown() override {
        close(a);
        close(b);
    }
    std::string path;
    int a = -1, b = -1;
};

// Clears errno before the call and copies it right after, so a value left by earlier work is not
// mistaken for this call's error and later test code cannot overwrite it.
int Flock(int fd, int op, int* err) {
    errno = 0;
    int rc = mailtk::flock(fd, op);
    *err = errno;
    return rc;
}

TEST_F(FlockTest, TwoDescriptorsOfOneProcessConflict) {
    int err;
    ASSERT_EQ(0, Flock(a, LOCK_EX, &err));
    EXPECT_EQ(-1, Flock(b, LOCK_EX | LOCK_NB, &err));
    EXPECT_EQ(11, err) << "would have waited";
    // With a holding the exclusive lock, even a shared request has to be refused.
    EXPECT_EQ(-1, Flock(b, LOCK_SH | LOCK_NB, &err));
    EXPECT_EQ(11, err);
    EXPECT_EQ(0, Flock(a, LOCK_UN, &err));
    EXPECT_EQ(0, Flock(b, LOCK_SH | LOCK_NB, &err));
    EXPECT_EQ(0, Flock(a, LOCK_SH | LOCK_NB, &err)) << "shared locks share";
    // Both descriptors now hold shared locks, so a cannot become exclusive while b still shares.
    EXPECT_EQ(-1, Flock(a, LOCK_EX | LOCK_NB, &err));
    EXPECT_EQ(11, err);
    EXPECT_EQ(-1, Flock(a, LOCK_EX | LOCK_NB, &err)) << "the failed upgrade dropped a's lock";
    // This succeeds only if a really lost its shared lock in the failed upgrade. Had a kept it, b
    // would be refused just as a was.
    EXPECT_EQ(0, Flock(b, LOCK_EX | LOCK_NB, &err)) << "b upgrades once a holds nothing";
    EXPECT_EQ(0, Flock(b, LOCK_UN | LOCK_NB, &err));
    EXPECT_EQ(0, Flock(a, LOCK_EX | LOCK_NB, &err));
}

TEST_F(FlockTest, Windows9xLocksToo) {
    platform::SetPlatformForTests(VER_PLATFORM_WIN32_WINDOWS);
    int err;
    ASSERT_EQ(0, Flock(a, LOCK_EX, &err));
    EXPECT_EQ(-1, Flock(b, LOCK_EX | LOCK_NB, &err));
    EXPECT_EQ(11, err);
}

TEST_F(FlockTest, BadDescriptorsAndOperations) {
    int err;
    EXPECT_EQ(-1, Flock(9999, LOCK_EX, &err));
    EXPECT_EQ(9, err);
    // On Linux 3 is LOCK_SH and LOCK_EX together (1 | 2), which is contradictory, and 0 in the
    // later call names no operation. Both must give 22, EINVAL, while the unknown descriptor above
    // gives 9, EBADF.
    EXPECT_EQ(-1, Flock(a, 3, &err));
    EXPECT_EQ(22, err);
    EXPECT_EQ(-1, Flock(a, 0, &err));
    EXPECT_EQ(22, err);
    EXPECT_EQ(0, Flock(a, LOCK_UN, &err)) << "unlocking an unlocked file succeeds";
}

TEST_F(FlockTest, AWaitingLockIsTakenOnceReleased) {
    int err;
    ASSERT_EQ(0, Flock(a, LOCK_EX, &err));
    // The blocking request needs a thread of its own. std::launch::async forces one; a deferred
    // task would not start by itself, and wait_for would report deferred instead of timeout.
    auto waiter = std::async(std::launch::async, [&] { return mailtk::flock(b, LOCK_EX); });
    // A timeout here shows that the request is blocked and did not fail at once. The later limit
    // of ten seconds merely bounds a failing run.
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::milliseconds(100)));
    EXPECT_EQ(0, Flock(a, LOCK_UN, &err));
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(0, waiter.get());
    // Being refused even a shared lock shows that the waiter left b with the exclusive one.
    EXPECT_EQ(-1, Flock(a, LOCK_SH | LOCK_NB, &err));
}

// Calls in the order they came. It is global because Notify is a plain function pointer with no
// object to store into.
std::vector<std::pair<int, void*>> notified;
void* Notify(int reason, void* data) {
    notified.push_back({reason, data});
    // A recognisable marker: the test expects the handler's return value from the first call to
    // come back as the data of the second.
    return reinterpret_cast<void*>(0x20);
}
void* OfferNotify(long function, void*) {
    return function == GET_BLOCKNOTIFY ? reinterpret_cast<void*>(&Notify) : nullptr;
}

TEST_F(FlockTest, LockingIsAnnouncedToTheBlockNotifyHandler) {
    // Static, so the address given to mail_link stays valid after the test body returns.
    static DRIVER d = mailtest::MakeDriver("notifier", 0, nullptr, OfferNotify);
    mail_link(&d);
    int err;
    // The pair of calls is expected even for a request with LOCK_NB that succeeds at once:
    // BLOCK_FILELOCK before, BLOCK_NONE after.
    ASSERT_EQ(0, Flock(a, LOCK_EX | LOCK_NB, &err));
    ASSERT_EQ(2u, notified.size());
    EXPECT_EQ(BLOCK_FILELOCK, notified[0].first);
    EXPECT_EQ(nullptr, notified[0].second);
    EXPECT_EQ(BLOCK_NONE, notified[1].first);
    EXPECT_EQ(reinterpret_cast<void*>(0x20), notified[1].second);
    EXPECT_EQ(0, Flock(a, LOCK_UN, &err));
    EXPECT_EQ(2u, notified.size()) << "unlocking never waits";
}

// Builds the name followed by the process id in brackets, such as "tamsor[123]" for process 123.
std::string Ident(const char* name) {
    return std::string(name) + "[" + std::to_string(getpid()) + "]";
}

TEST(EventLogTest, ToolkitSourceOnFirstUse) {
    mailtk::syslog(1, "Login failure user=%.80s host=%.80s", "joe", "client");
    mailtk::syslog(6, "%s service init from %s", "imap", "10.0.0.1");
    mailtk::syslog(4, "plain");
    auto events = platform::ReportedEvents();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(Ident("tamsor"), events[0].source);
    EXPECT_EQ(EVENTLOG_ERROR_TYPE, events[0].type);
    EXPECT_EQ(1, events[0].category);
    EXPECT_EQ(2000u, events[0].eventId);
    // The event carries two strings, the source name and then the formatted message, which is why
    // the other checks read strings[1].
    const std::vector<std::string> strings = {Ident("tamsor"),
                                              "Login failure user=joe host=client"};
    EXPECT_EQ(strings, events[0].strings);
    EXPECT_EQ(EVENTLOG_INFORMATION_TYPE, events[1].type);
    EXPECT_EQ(6, events[1].category);
    EXPECT_EQ("imap service init from 10.0.0.1", events[1].strings[1]);
    EXPECT_EQ(EVENTLOG_WARNING_TYPE, events[2].type);
    EXPECT_EQ(4, events[2].category);
}

TEST(EventLogTest, OpenlogNamesTheSourceOnce) {
    mailtk::openlog("imapd", 0, 16);
    mailtk::openlog("other", 1, 16);
    EXPECT_TRUE(mailtest::FatalReported("Duplicate openlog()!"));
    // 5000 characters exceed the message buffer; MAILTMPLEN - 1 of them survive, which leaves room
    // for the closing NUL. The source is the bare "imapd", without the process id seen when
    // openlog was not called.
    mailtk::syslog(3, "%s", std::string(5000, 'x').c_str());  // cut, not overrun
    auto events = platform::ReportedEvents();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("imapd", events[0].source) << "the first source stays";
    EXPECT_EQ(EVENTLOG_WARNING_TYPE, events[0].type);
    EXPECT_EQ(std::string(MAILTMPLEN - 1, 'x'), events[0].strings[1]);
}

TEST(EventLogTest, NothingIsReportedOnWindows9x) {
    platform::SetPlatformForTests(VER_PLATFORM_WIN32_WINDOWS);
    mailtk::syslog(1, "Login failure user=%.80s host=%.80s", "joe", "client");
    EXPECT_TRUE(platform::ReportedEvents().empty());
}

TEST(TempFileTest, MadeInTempAndDeletedOnClose) {
    std::string dir = qbtest::TempDir();
    // TEMP points at the test's own folder, so the listing below can expect exactly one entry.
    setenv("TEMP", dir.c_str(), 1);
    FILE* f = create_tempfile();
    ASSERT_NE(nullptr, f);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ(0u, names[0].find("msg"));
    struct stat st;
    ASSERT_EQ(0, fstat(fileno(f), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "nobody else may read it";
    ASSERT_EQ(5u, fwrite("hello", 1, 5, f));
    // C requires a repositioning call between writing and reading on one update stream.
    rewind(f);
    char buf[8] = {};
    ASSERT_EQ(5u, fread(buf, 1, 5, f));  // opened for update
    EXPECT_STREQ("hello", buf);
    // A second file while the first is still open must get a name of its own; closing both has to
    // leave the folder empty.
    FILE* g = create_tempfile();
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(0, close_file(f));
    EXPECT_EQ(0, close_file(g));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(TempFileTest, WindowsTempPathAndMissingFolder) {
    std::filesystem::create_directories(qbtest::StateDir() + "/drives/c/Temp");
    // The drive path C:\Temp is expected to land in drives/c/Temp under the state folder, so that
    // folder has to exist first.
    setenv("TEMP", "C:\\Temp", 1);
    FILE* f = create_tempfile();
    ASSERT_NE(nullptr, f);
    EXPECT_FALSE(std::filesystem::is_empty(qbtest::StateDir() + "/drives/c/Temp"));
    close_file(f);
    setenv("TEMP", "C:\\NoSuchFolder", 1);
    // A missing folder gives null; it is not replaced by another place.
    EXPECT_EQ(nullptr, create_tempfile());
}

TEST(TempFileTest, CloseFileLeavesOtherFilesAlone) {
    std::string path = qbtest::TempDir() + "/kept.txt";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    // close_file deletes what create_tempfile made, but a file opened with plain fopen must
    // survive it.
    EXPECT_EQ(0, close_file(f));
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(SafeWriteTest, WritesEverythingOrReportsTheFailure) {
    std::string path = qbtest::TempDir() + "/out";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    std::string data(300000, 'd');
    EXPECT_EQ(300000, safe_write(fd, data.data(), static_cast<long>(data.size())));
    // Counts of zero and below come back unchanged, and the comparison with the file below shows
    // that they added no bytes.
    EXPECT_EQ(0, safe_write(fd, data.data(), 0));
    EXPECT_EQ(-4, safe_write(fd, data.data(), -4));
    close(fd);
    EXPECT_EQ(data, qbtest::ReadFile(path));
    EXPECT_LT(safe_write(fd, "x", 1), 0) << "a closed descriptor";
    int ro = open(path.c_str(), O_RDONLY);
    EXPECT_LT(safe_write(ro, "x", 1), 0);
    close(ro);
}

// Feeds keys to read_password through standard input.
std::string ReadPasswordFrom(const std::string& keys, bool capture = true) {
    int pipefd[2];
    EXPECT_EQ(0, pipe(pipefd));
    // The keys are written before anyone reads, so they must fit into the pipe's buffer or this
    // write would block. The longest input here is 201 bytes.
    EXPECT_EQ(static_cast<ssize_t>(keys.size()), write(pipefd[1], keys.data(), keys.size()));
    // With the write end closed, the reader meets end of input after the last key, which the "eof"
    // case depends on.
    close(pipefd[1]);
    int saved = dup(STDIN_FILENO);
    dup2(pipefd[0], STDIN_FILENO);
    close(pipefd[0]);
    // Capture is off for the exit test, because its child process ends inside read_password and
    // would not reach the line that collects the capture.
    if (capture)
        testing::internal::CaptureStderr();
    std::string password = read_password("Password: ");
    if (capture) {
        EXPECT_EQ("Password: \n", testing::internal::GetCapturedStderr()) << "nothing echoed";
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
    return password;
}

TEST(ReadPasswordTest, KeysBackspaceAndLimits) {
    EXPECT_EQ("secret", ReadPasswordFrom("secret\r"));
    // Two backspaces cut "see" to "s", and "cret" makes it "scret". The newline ends the entry, so
    // the rest is not returned.
    EXPECT_EQ("scret", ReadPasswordFrom("see\b\bcret\nignored"));
    // Backspaces on an empty entry do nothing, and 0x7f deletes like \b, so "abc" becomes "ab".
    // The literal is split because a, b and c are hex digits and would be read into the \x7f
    // escape.
    EXPECT_EQ("ab", ReadPasswordFrom("\b\x7f"
                                     "abc\x7f\n"));
    EXPECT_EQ(std::string(127, 'p'), ReadPasswordFrom(std::string(200, 'p') + "\n"));
    EXPECT_EQ("eof", ReadPasswordFrom("eof"));
}

TEST(ReadPasswordTest, CtrlCEndsTheProcess) {
    // The split literal keeps c and d out of the \x03 escape. EXPECT_EXIT runs the statement in a
    // child process, so the test program itself survives the exit.
    EXPECT_EXIT(ReadPasswordFrom("ab\x03"
                                 "cd\n",
                                 false),
                testing::ExitedWithCode(1), "");
}

}  // namespace
