/*
 * Checks the file search, the command line tail, and the threads and events of the Windows layer.
 * The wildcard table tests the matcher alone; Find then runs a whole search from first match to
 * close, and the listing test compares its results with files made on the host. The thread test
 * holds a worker back with an event, so its states come in a known order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Win32.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(FindFile, WildcardsFollowWindowsRules) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.xml", "site.xml", true},
        {"*.xml", "SITE.XML", true},
        {"*.xml", "site.xmlx", false},
        {"*.xml", "xml", false},
        {"*", ".", true},
        {"*", "..", true},
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"a*.xml", "a.xml", true},
        {"a*.xml", "ba.xml", false},
        {"?.xml", "a.xml", true},
        {"?.xml", ".xml", true},
        {"?.xml", "ab.xml", false},
        {"site?", "site", true},
        {"site?", "site1", true},
        {"site??", "site1", true},
        {"site.", "site", true},
        {"site.*", "site", true},
        {"*.", "noext", true},
        {"*.", "has.ext", false},
        {"x*y*z", "xaaybbz", true},
        {"x*y*z", "xaaybb", false},
        {"site.xml", "site.xml", true},
        {"site.xml", "site_xml", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::MatchesWildcard(c.pattern, c.name), c.match)
            << c.pattern << " ~ " << c.name;
}

// An empty list stands for a search that could not start. The first match comes with the opening
// call, so the loop uses data before it asks for the next.
std::vector<std::string> Find(const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(data.cFileName);
    while (FindNextFileA(h, &data));
    // Read before FindClose, which could replace the code; it shows that the loop ended because
    // the entries ran out.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
}

TEST(FindFile, ListsMatchesInNameOrderOverEitherSeparator) {
    std::string dir = qbtest::TempDir();
    for (const char* n : {"b.xml", "A.xml", "c.txt", "c.xml"})
        qbtest::WriteFile(dir + "/" + n, "x");
    mkdir((dir + "/d.xml").c_str(), 0755);
    std::vector<std::string> all = {"A.xml", "b.xml", "c.xml", "d.xml"};
    EXPECT_EQ(Find(dir + "/*.xml"), all);
    std::string back = dir;
    for (char& c : back)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(Find(back + "\\*.XML"), all);
    EXPECT_EQ(Find(dir + "/*")[0], ".");
    // The seven are the two dot entries, the four files and the folder d.xml.
    EXPECT_EQ(Find(dir + "/*").size(), 7u);

    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((dir + "/*.pst").c_str(), &data);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    h = FindFirstFileA((dir + "/nowhere/*.xml").c_str(), &data);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    h = FindFirstFileA((dir + "/d.xml").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);
    // The first close ends the handle, so a second one is refused.
    EXPECT_FALSE(FindClose(h));

    WString wide(dir.begin(), dir.end());
    EXPECT_EQ(GetFileAttributesW((wide + u"\\b.xml").c_str()), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesW((wide + u"/none").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(CommandLine, TheTailIsWhatWindowsWouldPass) {
    // The program name is left out and the other arguments are joined by blanks. An argument that
    // is empty or has a blank is quoted, an inner quote gets a backslash, and a backslash before
    // the closing quote is doubled so that it cannot escape it.
    const struct {
        std::vector<const char*> args;
        const char* tail;
    } cases[] = {
        {{"pstlaunch"}, ""},
        {{"pstlaunch", "C:\\cfg\\*.xml"}, "C:\\cfg\\*.xml"},
        {{"pstlaunch", "C:\\My Files\\*.xml"}, "\"C:\\My Files\\*.xml\""},
        {{"pstlaunch", "a", "b"}, "a b"},
        {{"pstlaunch", ""}, "\"\""},
        {{"pstlaunch", "say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"pstlaunch", "dir with\\ slash\\"}, "\"dir with\\ slash\\\\\""},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(platform::CommandLineTail(static_cast<int>(argv.size()), argv.data()), c.tail);
    }
}

// The wait keeps the thread alive until the test sets the event; 5 is the exit code read back
// later.
DWORD WINAPI Worker(LPVOID parameter) {
    WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
    return 5;
}

TEST(Threads, ThreadsAndEventsSignalAsOnWindows) {
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, Worker, go, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    // The worker is still waiting for go, so the 20 ms run out and the exit code reads
    // STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 5u);
    // The auto-reset event was taken by the worker's wait.
    EXPECT_EQ(WaitForSingleObject(go, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_TRUE(CloseHandle(go));
    EXPECT_FALSE(CloseHandle(go));

    platform::FailThreadStarts(1);
    EXPECT_EQ(CreateThread(nullptr, 0, Worker, nullptr, 0, nullptr), nullptr);
    // The failure is armed again for the second start function, which reports it as -1 where
    // CreateThread gives null.
    platform::FailThreadStarts(1);
    EXPECT_EQ(_beginthread([](void*) {}, 0, nullptr), static_cast<uintptr_t>(-1));
}

}  // namespace
