// Byte-range locks and the event log of the platform layer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/Sys.h"
#include "tests/support/TestSupport.h"

namespace {

// A failed lookup gives -1, which this cast turns into INVALID_HANDLE_VALUE, so a bad descriptor
// reaches LockFileEx as a bad handle.
HANDLE H(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

TEST(FileLockTest, RangesConflictOnlyWhereTheyOverlap) {
    std::string path = qbtest::TempDir() + "/ranges";
    int a = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    // The second open gives b its own handle on the same file, so a and b can compete for ranges
    // inside one process.
    int b = open(path.c_str(), O_RDWR);
    // An OVERLAPPED carries the start offset here; the length is passed to the call. OffsetHigh
    // counts units of 2^32 bytes.
    OVERLAPPED at0 = {}, at10 = {}, at4g = {};
    at10.Offset = 10;
    at4g.OffsetHigh = 1;  // beyond 4 GiB
    ASSERT_TRUE(LockFileEx(H(a), LOCKFILE_EXCLUSIVE_LOCK, 0, 10, 0, &at0));
    // a holds bytes 0 to 9, so b's bytes 10 to 14 touch that range without overlapping it.
    EXPECT_TRUE(
        LockFileEx(H(b), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 5, 0, &at10));
    EXPECT_TRUE(LockFileEx(H(b), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at4g));
    // Without the exclusive flag this asks for a shared lock, which still conflicts with a's
    // exclusive one. Failing at once keeps the test from blocking.
    EXPECT_FALSE(LockFileEx(H(b), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_LOCK_VIOLATION), GetLastError());
    EXPECT_TRUE(UnlockFileEx(H(a), 0, 10, 0, &at0));
    EXPECT_TRUE(LockFileEx(H(b), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at0));
    close(a);
    close(b);
}

TEST(FileLockTest, BadHandlesAndArguments) {
    EXPECT_EQ(-1, _get_osfhandle(-1));
    EXPECT_EQ(-1, _get_osfhandle(9999));
    OVERLAPPED at0 = {};
    EXPECT_FALSE(LockFileEx(INVALID_HANDLE_VALUE, 0, 0, 1, 0, &at0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    int fd = open((qbtest::TempDir() + "/f").c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_FALSE(LockFileEx(H(fd), 0, 0, 1, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    close(fd);
}

TEST(EventLogStandInTest, ReportsAreKeptForTests) {
    EXPECT_EQ(nullptr, RegisterEventSourceA(nullptr, ""));
    HANDLE h = RegisterEventSourceA(nullptr, "qbtest");
    ASSERT_NE(nullptr, h);
    LPCSTR strings[] = {"one", "two"};
    EXPECT_TRUE(ReportEventA(h, EVENTLOG_WARNING_TYPE, 3, 2000, nullptr, 2, 0, strings, nullptr));
    // Announcing one string with a null array is refused and leaves no record, which is why one
    // event is counted below.
    EXPECT_FALSE(ReportEventA(h, EVENTLOG_WARNING_TYPE, 3, 2000, nullptr, 1, 0, nullptr, nullptr));
    EXPECT_TRUE(DeregisterEventSource(h));
    auto events = platform::ReportedEvents();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("qbtest", events[0].source);
    EXPECT_EQ(EVENTLOG_WARNING_TYPE, events[0].type);
    EXPECT_EQ(3, events[0].category);
    EXPECT_EQ(2000u, events[0].eventId);
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), events[0].strings);
    platform::ResetForTests();
    EXPECT_TRUE(platform::ReportedEvents().empty());
}

}  // namespace
