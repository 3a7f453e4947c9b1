/*
 * Runs SetupFreeBusy against a simulated registry and checks its result code, the values it leaves
 * under HKEY_CURRENT_USER and the debug text it prints. Table rows start from a fresh state
 * folder, stage an Outlook version, set ReadURL and WriteURL on a QuickbindConfig, make the call
 * and read the registry back. The staged version decides the route: 9 to 11 write a versioned
 * options key and one site, 8 writes another key and two sites, and the rest are refused once
 * there is a URL to set. FreshStateFolder has to come before StartWithOutlook, and prepared keys
 * or denials after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/DebugLog.h"
#include "setup/FreeBusy.h"
#include "setup/LibraryState.h"
#include "setup/QuickbindConfig.h"
#include "tests/support/SetupFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using qbtest::DwordBytes;
using qbtest::ReadRegValue;
using qbtest::Utf16;

const char kSites[] = "Software\\Microsoft\\WebPost\\Sites";
const char kSite[] = "Software\\Microsoft\\WebPost\\Sites\\Microsoft Outlook Free/Busy Web Server";
const char kInetFB[] = "Software\\Microsoft\\Office\\8.0\\Outlook\\Options\\Calendar\\InetFB";

// Builds the options key that Outlook 9 to 11 use: 11 gives
// Software\Microsoft\Office\11.0\Outlook\Options\Calendar\Internet Free/Busy. Outlook 8 does not
// fit this pattern and is checked through kInetFB instead.
std::string Options(int major) {
    return "Software\\Microsoft\\Office\\" + std::to_string(major) +
           ".0\\Outlook\\Options\\Calendar\\Internet Free/Busy";
}

// The Outlook is installed first, and the detach and attach then make the library start over with
// that version in place. The debug log is opened again after the attach, and the output is cleared
// last so that a later search of DebugOutput sees only what the tested call printed.
void StartWithOutlook(WORD major, WORD minor, WORD build) {
    qbtest::InstallOutlook(major, minor, build, 0);
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    OpenDebugLog(nullptr, 2, "");
    SetDebugLevel(0xFFFFFFFF);
    platform::ClearDebugOutput();
}

// RegCreateKeyExA also makes the missing parent keys, so one call is enough for a deep path. A
// failed ASSERT leaves only this helper; the calling test goes on.
void CreateKey(HKEY root, const char* path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Compares the stored bytes with the UTF-16 form of the text, so a value of the right wording but
// the wrong type or encoding still fails. An absent value fails the first check and the others are
// still reported.
void ExpectText(const std::string& key, const char* name, const std::string& text) {
    qbtest::RegValue v = ReadRegValue(HKEY_CURRENT_USER, key, name);
    EXPECT_TRUE(v.present) << key << " " << name;
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ)) << name;
    EXPECT_EQ(v.bytes, Utf16(text)) << key << " " << name;
}

// Only the destination, server and subfolder differ between sites. The retry count and the
// timeouts are expected as decimal text in REG_SZ values, while Flags is a real REG_DWORD of 0.
void ExpectSite(const std::string& key, const std::string& dest, const std::string& server,
                const std::string& subfolder) {
    ExpectText(key, "DestURL", dest);
    qbtest::RegValue flags = ReadRegValue(HKEY_CURRENT_USER, key, "Flags");
    EXPECT_EQ(flags.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(flags.bytes, DwordBytes(0));
    ExpectText(key, "Provider", "{02B5E1D1-8B7C-11D0-AD45-00AA00A219AA}");
    ExpectText(key, "ServerName", server);
    ExpectText(key, "Subfolder", subfolder);
    ExpectText(key, "ConnectRetries", "5");
    ExpectText(key, "ConnectTimeout", "60000");
    ExpectText(key, "SendTimeout", "60000");
    ExpectText(key, "ReceiveTimeout", "60000");
}

TEST(FreeBusyTest, Outlook9To11WriteTheirOptionsAndOneSite) {
    struct Case {
        WORD major;
        const char* readUrl;
        const char* writeUrl;
        const char* dest;
        const char* server;
        const char* subfolder;
    };
    const Case cases[] = {
        {11, "https://fb.example.org/fb/%NAME%.vfb", "https://fb.example.org/put/",
         "https://fb.example.org/fb", "fb.example.org", "fb"},
        {10, "http://h/a/b/x.vfb", "", "http://h/a/b", "h", "a/b"},
        // The files at the top of the host: no subfolder, not the file name.
        {9, "s://h/%NAME%.vfb", "s://h/w", "s://h", "h", ""},
        {11, "s://h/", "s://h/w", "s://h", "h", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readUrl);
        qbtest::FreshStateFolder();
        StartWithOutlook(c.major, 0, 6515);
        // Both URLs are assigned directly below, so the test needs no file of this name.
        QuickbindConfig config("unused.xml");
        config.ReadURL = c.readUrl;
        config.WriteURL = c.writeUrl;
        EXPECT_EQ(SetupFreeBusy(&config), 0) << platform::DebugOutput();
        std::string options = Options(c.major);
        qbtest::RegValue have =
            ReadRegValue(HKEY_CURRENT_USER, options, "Have Published to Internet");
        EXPECT_EQ(have.type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(have.bytes, DwordBytes(0));
        qbtest::RegValue publish = ReadRegValue(HKEY_CURRENT_USER, options, "Publish to Internet");
        EXPECT_EQ(publish.type, static_cast<DWORD>(REG_DWORD));
        // Publishing is switched on only when there is somewhere to write: the Outlook 10 row has
        // an empty write URL and expects 0, the others expect 1.
        EXPECT_EQ(publish.bytes, DwordBytes(*c.writeUrl ? 1 : 0));
        ExpectText(options, "Write URL", c.writeUrl);
        ExpectText(options, "Read URL", c.readUrl);
        ExpectSite(kSite, c.dest, c.server, c.subfolder);
        // Only the one site.
        HKEY sites = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSites, 0, KEY_READ, &sites), ERROR_SUCCESS);
        char name[256];
        DWORD size = sizeof name;
        // Index 1 asks for a second subkey. ExpectSite has already shown that one exists, so
        // running out of items here means there is exactly one.
        EXPECT_EQ(RegEnumKeyExA(sites, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
                  ERROR_NO_MORE_ITEMS);
        RegCloseKey(sites);
        // Both sides are booleans: a warning must appear when the write URL is empty and must be
        // absent when it is not.
        EXPECT_EQ(platform::DebugOutput().find("WARNING") != std::string::npos, !*c.writeUrl);
    }
}

TEST(FreeBusyTest, Outlook8WritesInetFBAndASecondSite) {
    struct Case {
        const char* readUrl;
        const char* writeUrl;
        // The byte runs opposite to the DWORD of the later versions: 0 with a write URL, 1 without
        // one.
        char publish;
        const char* dest;
        const char* subfolder;
    };
    const Case cases[] = {
        {"https://fb.example.org/fb/%NAME%.vfb", "https://fb.example.org/put", 0,
         "https://fb.example.org/fb", "fb"},
        {"s://h/%NAME%.vfb", "", 1, "s://h", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readUrl);
        qbtest::FreshStateFolder();
        StartWithOutlook(8, 5, 5);
        // SetupFreeBusy opens this key but does not create it, so it has to exist beforehand. The
        // last part of the test leaves it out and gets ERROR_FILE_NOT_FOUND.
        CreateKey(HKEY_CURRENT_USER, kInetFB);
        QuickbindConfig config("unused.xml");
        config.ReadURL = c.readUrl;
        config.WriteURL = c.writeUrl;
        EXPECT_EQ(SetupFreeBusy(&config), 0) << platform::DebugOutput();
        qbtest::RegValue publish = ReadRegValue(HKEY_CURRENT_USER, kInetFB, "Publish");
        EXPECT_EQ(publish.type, static_cast<DWORD>(REG_BINARY));
        // The count constructor is needed because the expected byte may be 0; built from a C
        // string, it would come out empty.
        EXPECT_EQ(publish.bytes, std::string(1, c.publish));
        ExpectText(kInetFB, "Write URL", c.writeUrl);
        ExpectText(kInetFB, "Read URL", c.readUrl);
        ExpectSite(
            kSite, c.dest,
            std::string(c.readUrl).find("fb.example") != std::string::npos ? "fb.example.org" : "h",
            c.subfolder);
        ExpectSite(
            std::string(kSites) + "\\Microsoft " + c.dest, c.dest,
            std::string(c.readUrl).find("fb.example") != std::string::npos ? "fb.example.org" : "h",
            c.subfolder);
    }

    // Outlook 8 keeps its options in a key it made itself.
    qbtest::FreshStateFolder();
    StartWithOutlook(8, 5, 5);
    QuickbindConfig config("unused.xml");
    config.ReadURL = "s://h/fb/x.vfb";
    EXPECT_EQ(SetupFreeBusy(&config), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(platform::DebugOutput().find("RegOpenKeyEx failed for \"" + std::string(kInetFB)),
              std::string::npos);
    EXPECT_FALSE(qbtest::RegKeyExists(HKEY_CURRENT_USER, kSites));
}

TEST(FreeBusyTest, NothingToSetIsDoneOnEveryOutlook) {
    struct Case {
        WORD major, minor, build;
        const char* readUrl;
        int result;
    };
    // With no URL the result is 0 whatever the version. With a read URL, no Outlook, version 12
    // and 8.0 build 4 give 1, although 8.5 build 5 is accepted in the test above.
    const Case cases[] = {
        {0, 0, 0, "", 0},          {12, 0, 4518, "", 0},      {8, 0, 4, "", 0},
        {11, 0, 8010, "", 0},      {0, 0, 0, "s://h/f/x", 1}, {12, 0, 4518, "s://h/f/x", 1},
        {8, 0, 4, "s://h/f/x", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + " " + c.readUrl);
        qbtest::FreshStateFolder();
        StartWithOutlook(c.major, c.minor, c.build);
        QuickbindConfig config("unused.xml");
        config.ReadURL = c.readUrl;
        EXPECT_EQ(SetupFreeBusy(&config), c.result);
        std::string log = platform::DebugOutput();
        if (c.result == 0) {
            EXPECT_NE(log.find("No FreeBusy section, will not setup FreeBusy.\n"),
                      std::string::npos);
        } else {
            // The message joins the major version and the build, leaving out the minor: 12.0.4518
            // is reported as "12.4518", and no Outlook as "0.0".
            std::string expected = "Does not support Outlook version " + std::to_string(c.major) +
                                   "." + std::to_string(c.major ? c.build : 0) + "\n";
            EXPECT_NE(log.find(expected), std::string::npos) << log;
        }
        EXPECT_FALSE(qbtest::RegKeyExists(HKEY_CURRENT_USER, "Software\\Microsoft"));
    }
}

TEST(FreeBusyTest, BadURLsAndMissingReadURL) {
    struct Case {
        const char* readUrl;
        const char* writeUrl;
        const char* log;
        bool optionsWritten;
    };
    // A write URL without a read URL is refused before anything is stored. The other two rows fail
    // only when the read URL is split, after the options went in: one lacks "://", the other has
    // no slash after the host.
    const Case cases[] = {
        {"", "s://h/w", "Failed to get ReadURL from the INI file.", false},
        {"fb.example.org/fb/x.vfb", "", "Invalid URL, could not find \"://\" in fb.example.org",
         true},
        {"s://fb.example.org", "s://h/w", "Invalid URL, could not find \"/\" in s://fb", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readUrl);
        qbtest::FreshStateFolder();
        StartWithOutlook(11, 0, 8010);
        QuickbindConfig config("unused.xml");
        config.ReadURL = c.readUrl;
        config.WriteURL = c.writeUrl;
        EXPECT_EQ(SetupFreeBusy(&config), 1);
        EXPECT_NE(platform::DebugOutput().find(c.log), std::string::npos)
            << platform::DebugOutput();
        // What was written before the split stays; no site is made.
        EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, Options(11), "Read URL").present,
                  c.optionsWritten);
        EXPECT_FALSE(qbtest::RegKeyExists(HKEY_CURRENT_USER, kSites));
    }
}

TEST(FreeBusyTest, ARefusedRegistryCallIsTheResult) {
    struct Case {
        int major;
        std::string key;
        const char* value;  // null: the key itself
        // Null means that only the result code is checked for that row.
        const char* log;
    };
    const std::string o11 = Options(11);
    // Each row refuses one key or value on the path of its version, and the 0x00000005 in the
    // messages is ERROR_ACCESS_DENIED. The rows for version 8 cover its own key and its second
    // site.
    const Case cases[] = {
        {11, o11, nullptr, "Failed to open registry key Software\\Microsoft\\Office\\11.0"},
        {11, o11, "Have Published to Internet",
         "Failed to set Have Published to Internet. 0x00000005"},
        {11, o11, "Publish to Internet", "Failed to set Publish to Internet. 0x00000005"},
        {11, o11, "Write URL", "Failed to set WriteURL. 0x00000005"},
        {11, o11, "Read URL", "Failed to set ReadURL. 0x00000005"},
        {8, kInetFB, "Publish", "Failed to set Publish. 0x00000005"},
        {8, kInetFB, "Write URL", "Failed to set \"s://h/w\" for WriteURL. 0x00000005"},
        {8, kInetFB, "Read URL", "Failed to set \"s://h/fb/x.vfb\" for ReadURL. 0x00000005"},
        {11, kSites, nullptr,
         "RegCreateKeyEx failed for \"KEY_CURRENT_USER\\Software\\Microsoft\\WebPost\\Sites\" "
         "0x00000005"},
        {11, kSite, nullptr, "Sites\\Microsoft Outlook Free/Busy Web Server\" 0x00000005"},
        {8, std::string(kSites) + "\\Microsoft s://h/fb", nullptr,
         "Sites\\Microsoft s://h/fb\" 0x00000005"},
        {11, kSite, "ReceiveTimeout", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + (c.value ? c.value : "(key)"));
        qbtest::FreshStateFolder();
        StartWithOutlook(static_cast<WORD>(c.major), c.major == 8 ? 5 : 0, 5);
        if (c.major == 8)
            CreateKey(HKEY_CURRENT_USER, kInetFB);
        // Denied last, so that the refusal meets SetupFreeBusy and not the preparation, which has
        // to create the InetFB key itself.
        platform::DenyRegistryAccess(HKEY_CURRENT_USER, c.key.c_str(), c.value);
        QuickbindConfig config("unused.xml");
        config.ReadURL = "s://h/fb/x.vfb";
        config.WriteURL = "s://h/w";
        EXPECT_EQ(SetupFreeBusy(&config), ERROR_ACCESS_DENIED);
        if (c.log) {
            EXPECT_NE(platform::DebugOutput().find(c.log), std::string::npos)
                << platform::DebugOutput();
        }
    }
}

}  // namespace
