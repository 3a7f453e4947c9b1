/*
 * Checks the registry of the Windows layer, which keeps the roots used here in one hive file each
 * under the state folder. Create, QueryA and QueryW make the common calls and check their results;
 * the tests compare what was written with what comes back, in places after ResetForTests so that
 * the answer comes from the file. A change is saved by the call that makes it, so a failing save
 * shows up as that call's result.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Win32.h"
#include "tests/support/TestSupport.h"

namespace {

const char* const kKey = "Software\\Telvane, Inc\\Arcwell Connector";

// A folder that cannot be opened gives an empty list. The order is whatever readdir yields, so a
// caller that compares must sort.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Parents that are missing are created too, and an existing key is simply opened. The caller must
// close the handle. EXPECT_EQ records a failure without stopping, so k may still be null on
// return.
HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, access, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    return k;
}

// The length comes from size and not from a terminator, so embedded and trailing zero bytes stay
// visible to the comparison. Data over 256 bytes fails the check.
std::string QueryW(HKEY k, const char16_t* name, DWORD* type = nullptr) {
    BYTE buf[256];
    DWORD size = sizeof buf;
    EXPECT_EQ(RegQueryValueExW(k, name, nullptr, type, buf, &size), ERROR_SUCCESS);
    return std::string(reinterpret_cast<char*>(buf), size);
}

std::string QueryA(HKEY k, const char* name, DWORD* type = nullptr) {
    BYTE buf[256];
    DWORD size = sizeof buf;
    EXPECT_EQ(RegQueryValueExA(k, name, nullptr, type, buf, &size), ERROR_SUCCESS);
    return std::string(reinterpret_cast<char*>(buf), size);
}

TEST(Registry, ValuesSurviveAResetAndTheHiveIsReplacedWhole) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, kKey);
    DWORD one = 1;
    // The size of 12 counts the 11 characters and the terminator; the caller decides whether a
    // terminator is stored.
    ASSERT_EQ(RegSetValueExA(k, "InstallDir", 0, REG_SZ, (const BYTE*)"C:\\Arcwell\\", 12),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "Count", 0, REG_DWORD, (const BYTE*)&one, 4), ERROR_SUCCESS);
    HKEY u = Create(HKEY_CURRENT_USER, "Software\\Other");
    // The empty name addresses the key's default value, which is read back further down with a
    // null name.
    ASSERT_EQ(RegSetValueExA(u, "", 0, REG_SZ, (const BYTE*)"default", 8), ERROR_SUCCESS);
    RegCloseKey(k);
    RegCloseKey(u);

    std::string dir = qbtest::StateDir() + "/registry";
    std::vector<std::string> files = FilesIn(dir);
    std::sort(files.begin(), files.end());
    // The exact list also shows that a save leaves no other file behind.
    EXPECT_EQ(files,
              (std::vector<std::string>{"HKEY_CURRENT_USER.hive", "HKEY_LOCAL_MACHINE.hive"}));

    platform::ResetForTests();
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(QueryA(k, "InstallDir", &type), std::string("C:\\Arcwell\\\0", 12));
    EXPECT_EQ(type, (DWORD)REG_SZ);
    // A REG_DWORD is kept as four raw bytes, lowest first, so 1 reads as 1, 0, 0, 0.
    EXPECT_EQ(QueryA(k, "Count", &type), std::string("\1\0\0\0", 4));
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    RegCloseKey(k);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Other", 0, KEY_READ, &u), ERROR_SUCCESS);
    EXPECT_EQ(QueryA(u, nullptr), std::string("default\0", 8));
    RegCloseKey(u);
}

TEST(Registry, NamesCompareWithoutCaseAndKeepTheirSpelling) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, kKey);
    ASSERT_EQ(RegSetValueExA(k, "InstallDir", 0, REG_SZ, (const BYTE*)"x", 2), ERROR_SUCCESS);
    // Writing under another case replaces the value, keeping its first spelling.
    ASSERT_EQ(RegSetValueExA(k, "INSTALLDIR", 0, REG_SZ, (const BYTE*)"y", 2), ERROR_SUCCESS);
    RegCloseKey(k);

    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\telvane, INC\\arcwell connector", 0,
                            KEY_READ, &again),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryA(again, "installdir"), std::string("y\0", 2));
    char name[64];
    // On entry cch is the buffer size, with room for the terminator; on return it is the length
    // without it. It must be set again before the next call.
    DWORD cch = sizeof name;
    ASSERT_EQ(RegEnumValueA(again, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "InstallDir");
    cch = sizeof name;
    // Finding nothing at index 1 proves that the second write did not add a value.
    EXPECT_EQ(RegEnumValueA(again, 1, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(again);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, &parent), ERROR_SUCCESS);
    cch = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Telvane, Inc");
    EXPECT_EQ(cch, 12u);
    RegCloseKey(parent);
}

// The bytes kept are the bytes written; the A forms convert string data only.
TEST(Registry, DataIsKeptAsWritten) {
    // writtenA is both the input and the expected result of the A query; asWide is what the W
    // query must give for the same data.
    struct Case {
        const char* name;
        DWORD type;
        std::string writtenA;  // through RegSetValueExA
        std::string asWide;    // what RegQueryValueExW returns
    };
    const Case cases[] = {
        {"Write URL", REG_SZ, "http://h/fb", std::string("h\0t\0t\0p\0:\0/\0/\0h\0/\0f\0b\0", 22)},
        {"Terminated", REG_SZ, std::string("Yes\0", 4), std::string("Y\0e\0s\0\0\0", 8)},
        {"Empty", REG_SZ, "", ""},
        {"Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5), std::string("a\0\0\0b\0\0\0\0\0", 10)},
        {"Publish", REG_BINARY, std::string("\1", 1), std::string("\1", 1)},
        {"Zeros", REG_BINARY, std::string("\0\0\xff", 3), std::string("\0\0\xff", 3)},
        {"Flags", REG_DWORD, std::string("\0\0\0\0", 4), std::string("\0\0\0\0", 4)},
        {"Odd", REG_DWORD, std::string("\x2a", 1), std::string("\x2a", 1)},
    };
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Bytes");
    for (const Case& c : cases) {
        ASSERT_EQ(RegSetValueExA(k, c.name, 0, c.type, (const BYTE*)c.writtenA.data(),
                                 (DWORD)c.writtenA.size()),
                  ERROR_SUCCESS)
            << c.name;
    }
    platform::ResetForTests();  // what is compared below comes back from the hive file
    for (const Case& c : cases) {
        // Widening char by char works because these names are plain ASCII. Note that k was opened
        // before the reset and is still usable.
        std::u16string wname(c.name, c.name + strlen(c.name));
        DWORD type = 0;
        EXPECT_EQ(QueryW(k, wname.c_str(), &type), c.asWide) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(QueryA(k, c.name), c.writtenA) << c.name;
    }
    // Bytes written through the W form come back unchanged, odd length included.
    const std::string raw("A\0\xe9\0", 4);
    // Three bytes cut the second UTF-16 unit in half, and the W form must store them without
    // rounding the size.
    ASSERT_EQ(RegSetValueExW(k, u"Raw", 0, REG_SZ, (const BYTE*)raw.data(), 3), ERROR_SUCCESS);
    EXPECT_EQ(QueryW(k, u"Raw"), raw.substr(0, 3));
    ASSERT_EQ(RegSetValueExW(k, u"\u00e9t\u00e9", 0, REG_SZ, (const BYTE*)raw.data(), 4),
              ERROR_SUCCESS);
    // The A forms see names and texts in the ANSI code page (1252 here).
    EXPECT_EQ(QueryA(k, "\xe9t\xe9"), "A\xe9");
    // Byte 80 is the euro sign in code page 1252, U+20AC, whose wide form is stored low byte first
    // as AC 20.
    ASSERT_EQ(RegSetValueExA(k, "\xc9T\xc9", 0, REG_SZ, (const BYTE*)"\x80", 1), ERROR_SUCCESS);
    EXPECT_EQ(QueryW(k, u"\u00c9T\u00c9"), std::string("\xac\x20", 2));
    RegCloseKey(k);
}

TEST(Registry, ShortBuffersGetTheSizeNeeded) {
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Size");
    ASSERT_EQ(RegSetValueExA(k, "Path", 0, REG_SZ, (const BYTE*)"C:\\Office\\", 11), ERROR_SUCCESS);
    DWORD size = 0;
    // With a null buffer the call succeeds and reports the size: 10 characters and a terminator.
    EXPECT_EQ(RegQueryValueExA(k, "Path", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 11u);
    BYTE buf[16];
    // The fill shows whether a call that fails for lack of room has touched the buffer.
    memset(buf, 'z', sizeof buf);
    size = 4;
    EXPECT_EQ(RegQueryValueExA(k, "Path", nullptr, nullptr, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(buf[0], 'z');
    size = 4;
    // The wide form needs two bytes for each of the 11 characters, so it asks for 22.
    EXPECT_EQ(RegQueryValueExW(k, u"Path", nullptr, nullptr, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 22u);
    EXPECT_EQ(RegQueryValueExA(k, "Path", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);

    // "Path" needs five bytes with its terminator, one more than this buffer has.
    char name[4];
    DWORD cch = sizeof name;
    EXPECT_EQ(RegEnumValueA(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    RegCloseKey(k);
}

TEST(Registry, MissingKeysValuesAndHandles) {
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Nothing", 0, KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k, nullptr);
    // Some is created on the way to Deep, which gives the first deletion below a key that has a
    // subkey.
    k = Create(HKEY_LOCAL_MACHINE, "Software\\Some\\Deep");
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(k, "Absent", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(k, "Absent"), ERROR_FILE_NOT_FOUND);
    // A key with subkeys is not deleted; once empty it is, and open handles see it gone.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Some"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\some\\deep"), ERROR_SUCCESS);
    // The handle outlives its key: writing reports the deletion, closing succeeds once, and a
    // second close is invalid.
    EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_DWORD, (const BYTE*)"\0\0\0\0", 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST(Registry, HandlesGrantOnlyTheAccessAskedFor) {
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Rights");
    RegCloseKey(k);
    // Rights are fixed when the handle is opened. With KEY_QUERY_VALUE alone, setting a value,
    // creating a subkey and listing subkeys are each refused.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Rights", 0, KEY_QUERY_VALUE, &k),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_DWORD, (const BYTE*)"\0\0\0\0", 4),
              ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExA(k, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    char name[16];
    DWORD cch = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(k);
    // The old form opens with full access.
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Rights", &k), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_DWORD, (const BYTE*)"\0\0\0\0", 4), ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST(Registry, DeniedKeysAndValuesUntilTheReset) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, kKey);
    ASSERT_EQ(RegSetValueExA(k, "InstallDir", 0, REG_SZ, (const BYTE*)"d", 2), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "Other", 0, REG_SZ, (const BYTE*)"o", 2), ERROR_SUCCESS);

    // Naming a value denies that value alone, whatever the case of the names, and this also holds
    // for the handle opened earlier. Reading, writing and deleting fail while Other still answers.
    platform::DenyRegistryAccess(HKEY_LOCAL_MACHINE, "software\\telvane, inc\\arcwell connector",
                                 "installdir");
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(k, "InstallDir", nullptr, nullptr, nullptr, &size),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExA(k, "InstallDir", 0, REG_SZ, (const BYTE*)"d", 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(k, "InstallDir"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegQueryValueExA(k, "Other", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(k);

    // A null value name denies the key itself, so it can be neither opened nor created.
    platform::DenyRegistryAccess(HKEY_LOCAL_MACHINE, kKey, nullptr);
    HKEY denied = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &denied), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &denied, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(denied, nullptr);
    // The parent is not affected.
    HKEY parent = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Telvane, Inc", 0, KEY_READ, &parent),
              ERROR_SUCCESS);
    RegCloseKey(parent);

    // The reset lifts the denials but keeps the stored data, so the "d" written at the start is
    // still there.
    platform::ResetForTests();
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(QueryA(k, "InstallDir"), std::string("d\0", 2));
    RegCloseKey(k);
}

TEST(Registry, UnreadableHiveIsNeitherUsedNorOverwritten) {
    std::string dir = qbtest::StateDir() + "/registry";
    // The hive must be in place before the first registry call of the test, so its folder is made
    // here by hand.
    mkdir(dir.c_str(), 0700);
    // ZZ are not hex digits, so the % in the key line has no readable meaning and the whole hive
    // is rejected.
    qbtest::WriteFile(dir + "/HKEY_LOCAL_MACHINE.hive", "QBREG 1\nK Soft%ZZware\n");
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_CANTREAD);
    // The file must stay the same byte for byte, because saving over a hive that could not be read
    // would lose what it holds.
    EXPECT_EQ(qbtest::ReadFile(dir + "/HKEY_LOCAL_MACHINE.hive"), "QBREG 1\nK Soft%ZZware\n");
    // The other roots are unaffected.
    k = Create(HKEY_CURRENT_USER, "Software");
    RegCloseKey(k);
}

TEST(Registry, AFailedSaveUndoesTheChange) {
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Kept");
    ASSERT_EQ(RegSetValueExA(k, "a", 0, REG_SZ, (const BYTE*)"1", 2), ERROR_SUCCESS);
    // Nothing can be created in the registry folder once it is a plain file.
    std::string dir = qbtest::StateDir() + "/registry";
    // Taken after "a" was saved, this copy is what the file must still equal once the failed write
    // is over.
    std::string hive = qbtest::ReadFile(dir + "/HKEY_CURRENT_USER.hive");
    ASSERT_EQ(rename(dir.c_str(), (dir + ".saved").c_str()), 0);
    qbtest::WriteFile(dir, "not a folder");
    EXPECT_EQ(RegSetValueExA(k, "b", 0, REG_SZ, (const BYTE*)"2", 2), ERROR_CANTWRITE);
    // The real folder goes back before the checks, so that they look at the hive itself and not at
    // the blocked path.
    ASSERT_EQ(unlink(dir.c_str()), 0);
    ASSERT_EQ(rename((dir + ".saved").c_str(), dir.c_str()), 0);
    DWORD size = 0;
    // The new value must be gone from memory as well, or a later save would write a change that
    // the caller was told had failed.
    EXPECT_EQ(RegQueryValueExA(k, "b", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(QueryA(k, "a"), std::string("1\0", 2));
    EXPECT_EQ(qbtest::ReadFile(dir + "/HKEY_CURRENT_USER.hive"), hive);
    RegCloseKey(k);
}

}  // namespace
