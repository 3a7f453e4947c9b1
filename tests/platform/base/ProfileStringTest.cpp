/*
 * Checks how GetPrivateProfileStringA reads INI files: parsing, cutting to the buffer and finding
 * the file. One text with odd lines feeds a table of lookups, and the later tests write small
 * files of their own. The result of a lookup is the length of the text in the buffer, without the
 * terminator.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Win32.h"
#include "tests/support/TestSupport.h"

namespace {

// The odd lines are there for the table below: blanks around names, a repeated key, unmatched
// quotes, a line without an equals sign and a section that appears twice. Line ends are mixed, CR
// LF and LF.
const char kIni[] =
    "; comment line\r\n"
    "  [ Profile ]\r\n"
    "ProfileName = \"Work Profile\"  \r\n"
    "Empty=\r\n"
    "Quoted='single'\r\n"
    "Unmatched=\"a'\r\n"
    "Inner=a \"b\" c\r\n"
    "Semicolon=x ; not a comment\r\n"
    "NoEquals\r\n"
    "\tprofilename=second\r\n"
    "[Connector]\n"
    "IncomingPort=143\n"
    "[profile]\n"
    "Extra=in a second section of the same name\n";

struct Case {
    const char* section;
    const char* key;
    const char* defaultValue;
    const char* expected;
};

TEST(ProfileStringTest, WindowsRules) {
    std::string path = qbtest::TempDir() + "/conf.ini";
    qbtest::WriteFile(path, kIni);
    // Blanks around a value are dropped, then one matching pair of outer quotes. A key that is
    // present but empty gives the empty text; the default serves when the key or section is
    // missing. Extra is not found because the search stops at the first section of that name.
    const Case cases[] = {
        {"Profile", "ProfileName", "", "Work Profile"},
        {"PROFILE", "profilename", "", "Work Profile"},  // the first match wins
        {"Profile", "Empty", "dflt", ""},
        {"Profile", "Quoted", "", "single"},
        {"Profile", "Unmatched", "", "\"a'"},
        {"Profile", "Inner", "", "a \"b\" c"},
        {"Profile", "Semicolon", "", "x ; not a comment"},
        {"Profile", "NoEquals", "dflt", ""},
        {"Profile", "Extra", "dflt", "dflt"},
        {"connector", "INCOMINGPORT", "", "143"},
        {"Connector", "Missing", "dflt  ", "dflt"},
        {"Connector", "Missing", nullptr, ""},
        {"Nowhere", "ProfileName", "x", "x"},
        {"comment line", "x", "", ""},
    };
    for (const Case& c : cases) {
        char buf[8192];
        DWORD n = GetPrivateProfileStringA(c.section, c.key, c.defaultValue, buf, sizeof buf,
                                           path.c_str());
        EXPECT_STREQ(buf, c.expected) << c.section << "/" << c.key;
        EXPECT_EQ(n, strlen(c.expected)) << c.section << "/" << c.key;
    }
}

TEST(ProfileStringTest, LongValuesAreCut) {
    std::string path = qbtest::TempDir() + "/long.ini";
    qbtest::WriteFile(path, "[Misc]\nLogFile=" + std::string(10000, 'x') + "\n");
    std::string buf(8192, '?');
    DWORD n = GetPrivateProfileStringA("Misc", "LogFile", "", &buf[0], 8192, path.c_str());
    // One of the 8192 bytes is kept for the terminator, so 8191 of the 10000 characters remain.
    // With 5 bytes it is 4, and a size of 0 gives 0.
    EXPECT_EQ(n, 8191u);
    EXPECT_EQ(buf[8191], '\0');
    char small[5];
    EXPECT_EQ(GetPrivateProfileStringA("Misc", "LogFile", "", small, 5, path.c_str()), 4u);
    EXPECT_STREQ(small, "xxxx");
    EXPECT_EQ(GetPrivateProfileStringA("Misc", "LogFile", "", small, 0, path.c_str()), 0u);
}

TEST(ProfileStringTest, FileNames) {
    char buf[64];
    // A missing file still yields the default and its length; the error code is what tells it from
    // a missing key.
    EXPECT_EQ(GetPrivateProfileStringA("Profile", "ProfileName", "none", buf, sizeof buf,
                                       (qbtest::TempDir() + "/missing.ini").c_str()),
              4u);
    EXPECT_STREQ(buf, "none");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A drive path lives in the state folder.
    std::string drive = qbtest::StateDir() + "/drives/c/cfg";
    std::filesystem::create_directories(drive);
    qbtest::WriteFile(drive + "/a.ini", "[Profile]\nProfileName=Drive\n");
    GetPrivateProfileStringA("Profile", "ProfileName", "", buf, sizeof buf, "C:\\cfg\\a.ini");
    EXPECT_STREQ(buf, "Drive");

    // A relative name is taken from the current directory.
    std::string dir = qbtest::TempDir();
    qbtest::WriteFile(dir + "/rel.ini", "[Profile]\nProfileName=Here\n");
    char cwd[4096];
    // The current directory is shared by the whole process, so it is saved here and put back after
    // the lookup; otherwise relative paths in later tests would resolve elsewhere.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    GetPrivateProfileStringA("Profile", "ProfileName", "", buf, sizeof buf, "rel.ini");
    EXPECT_STREQ(buf, "Here");
    ASSERT_EQ(chdir(cwd), 0);

    // The listing forms are not provided.
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "x", buf, sizeof buf, "rel.ini"), 0u);
    EXPECT_STREQ(buf, "");
}

}  // namespace
