/*
 * Checks the file side of the Windows layer: folders and attributes, path getters, the shell's
 * special folders and system message texts. Windows paths go in through the A functions, while
 * HostPath gives the host file behind one so that a test can write it or change its mode directly.
 * Where an error code matters it is read straight after the failing call, before another call can
 * replace it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/Win32.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(File, FoldersAndAttributes) {
    EXPECT_TRUE(CreateDirectoryA("C:\\Data", nullptr));
    // The trailing backslash does not make this a different folder, so the second creation finds
    // the first.
    EXPECT_FALSE(CreateDirectoryA("C:\\Data\\", nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA("C:\\Missing\\Child", nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

    qbtest::WriteFile(platform::HostPath("C:\\Data\\file.txt"), "x");
    EXPECT_EQ(GetFileAttributesA("C:/Data"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA("C:\\Data\\file.txt"), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
    // Mode 0444 takes away write permission on the host, which shows up as the read-only attribute
    // beside the archive one.
    chmod(platform::HostPath("C:\\Data\\file.txt").c_str(), 0444);
    EXPECT_EQ(GetFileAttributesA("C:\\Data\\file.txt"),
              (DWORD)(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA("C:\\Data\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(File, PathGettersReportTheSizeNeeded) {
    CreateDirectoryA("C:\\Program Files", nullptr);
    char buf[MAX_PATH];
    EXPECT_EQ(GetShortPathNameA("C:\\Program Files", buf, sizeof buf), 16u);
    EXPECT_STREQ(buf, "C:\\Program Files");
    // Sixteen bytes cannot hold 16 characters and a terminator, so the result is the size needed,
    // 17. A result above the buffer size therefore means the text did not fit.
    EXPECT_EQ(GetShortPathNameA("C:\\Program Files", buf, 16), 17u);
    EXPECT_EQ(GetShortPathNameA("C:\\Program Files\\Nothing", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 19u);
    EXPECT_STREQ(buf, "C:\\Windows\\System32");
    EXPECT_EQ(GetSystemDirectoryA(buf, 5), 20u);
}

TEST(File, SpecialFolderThroughTheShell) {
    LPITEMIDLIST list = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &list), S_OK);
    char path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListA(list, path));
    EXPECT_STREQ(path, "C:\\Documents and Settings\\User\\Application Data");
    EXPECT_EQ(GetFileAttributesA(path), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    LPMALLOC shell = nullptr;
    ASSERT_EQ(SHGetMalloc(&shell), S_OK);
    // The caller owns the list and frees it through the shell's allocator here; CoTaskMemFree does
    // the same job at the end of the test.
    shell->Free(list);
    shell->Release();

    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x7777, &list), E_INVALIDARG);
    platform::FailSpecialFolder(CSIDL_APPDATA);
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &list), E_FAIL);
    // list last held the pointer freed above, so null here shows that failure clears it and leaves
    // nothing dangling.
    EXPECT_EQ(list, nullptr);
    platform::ResetForTests();
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &list), S_OK);
    CoTaskMemFree(list);
}

TEST(File, SystemMessageTexts) {
    char buf[256];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // The 42 characters of text and the closing CR LF make 44.
    EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_FILE_NOT_FOUND,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf, nullptr),
              44u);
    EXPECT_STREQ(buf, "The system cannot find the file specified.\r\n");
    EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, 0, buf, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(FormatMessageA(flags, nullptr, 0x12345, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MR_MID_NOT_FOUND);
    // An insert is kept as it stands only when inserts are ignored.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_BAD_EXE_FORMAT, 0, buf,
                             sizeof buf, nullptr),
              0u);
    // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, hence the cast.
    // The caller frees the block with LocalFree.
    char* block = nullptr;
    ASSERT_GT(FormatMessageA(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_BAD_EXE_FORMAT,
                             0, reinterpret_cast<char*>(&block), 0, nullptr),
              0u);
    EXPECT_STREQ(block, "%1 is not a valid Win32 application.\r\n");
    EXPECT_EQ(LocalFree(block), nullptr);
}

}  // namespace
