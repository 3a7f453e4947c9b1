/*
 * Exercises QuickbindConfig::WriteConnectorConfig: a configuration is filled in memory, written to
 * a file in the temp folder, and read back as raw bytes or element by element through XMLConfig.
 * The tests start with StartLibrary, because the password key and the debug log belong to the
 * process and not to a configuration object. They cover a new file, a rewrite of an existing one,
 * and writes that must fail and leave the old bytes in place. The written text is compared
 * exactly, so order, indentation and line ends count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/DebugLog.h"
#include "foundation/XMLConfig.h"
#include "setup/LibraryState.h"
#include "setup/QuickbindConfig.h"
#include "tests/support/SetupFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// The library starts up again, with or without the installation's key.
void StartLibrary(bool withKey) {
    // Detach comes first so that the attach below runs the start-up again in a process where the
    // library is already loaded. The key has to be installed between the two, so that start-up
    // finds it.
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    if (withKey)
        qbtest::InstallPasswordKey();
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    OpenDebugLog(nullptr, 2, "");
    SetDebugLevel(0xFFFFFFFF);
    // Cleared last, so that a later search of the debug output sees what the test caused and not
    // the start-up messages.
    platform::ClearDebugOutput();
}

// Widens byte by byte without decoding. That is right for ASCII only: a UTF-8 "ü" would become two
// wide characters, so the paths passed here must be plain ASCII.
WString Wide(const std::string& ascii) {
    return WString(ascii.begin(), ascii.end());
}

// Reads one value back through XMLConfig. The application name must equal the app attribute in the
// file, as in the hand-written files below. No element is declared to the reader, hence the call
// to accept unknown ones before Load. EXPECT is used because gtest's ASSERT macros cannot stand in
// a function that returns a value.
std::string Element(const std::string& file, const std::string& name) {
    XMLConfig reader("Telvane Arcwell Connector 3.0", file);
    reader.SetAcceptUnknown();
    EXPECT_TRUE(reader.Load());
    return reader.GetString(name);
}

// The configuration a set-up hands over after loading a file that gives only
// the accounts (every other setting at its constructor value).
void FillAccounts(QuickbindConfig& config) {
    config.IncomingServer = "imap.example.org";
    config.OutgoingServer = "smtp.example.org";
    // Holds a two-byte UTF-8 character as well as <, > and &, so the golden file also fixes the
    // encoding and the XML escaping.
    config.YourName = "J\xc3\xbcrgen <Ops> & Co";
    config.EmailAddress = "jurgen@example.org";
    config.IMAPUserName = "jurgen";
    // The two password lengths lie on either side of a block boundary: 8 characters plus the NUL
    // are 9 bytes, while "seven77" plus the NUL is exactly 8.
    config.IMAPPassword = "secret8!";
    config.SMTPUserName = "jurgen-smtp";
    config.SMTPPassword = "seven77";
    config.AccountDisplayName = "Arcwell Server Folders";
    config.localCacheDir = "C:\\Cache\\Arcwell";
    config.customCache = true;
}

TEST(ConnectorConfigTest, NewFileMatchesTheGoldenFile) {
    StartLibrary(true);
    QuickbindConfig config("unused.xml");
    FillAccounts(config);
    std::string path = qbtest::TempDir() + "/connector.xml";
    ASSERT_TRUE(config.WriteConnectorConfig(Wide(path)));
    std::string written = qbtest::ReadFile(path);
    // A byte-for-byte comparison: a changed default, a new element or another order in the written
    // file needs a new golden file as well.
    EXPECT_EQ(written,
              qbtest::ReadFile(qbtest::SourceDir() + "/tests/setup/golden/connector-new.xml"));

    // 8 characters and the NUL take two blocks, 7 and the NUL one; the
    // connector's key gives the passwords back.
    std::string password = Element(path, "Password");
    std::string smtp = Element(path, "SMTPPassword");
    // Two hex digits stand for a byte: 9 bytes padded to two 8-byte blocks give 16 bytes and 32
    // digits, and one block gives 16 digits.
    EXPECT_EQ(password.size(), 32u);
    EXPECT_EQ(smtp.size(), 16u);
    EXPECT_EQ(password.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(qbtest::DecryptTestPassword(password), "secret8!");
    EXPECT_EQ(qbtest::DecryptTestPassword(smtp), "seven77");
    EXPECT_EQ(platform::DebugOutput().find("secret8!"), std::string::npos);

    // The same password and key always give the same text.
    ASSERT_TRUE(config.WriteConnectorConfig(Wide(path)));
    // The file exists by now, so this write takes the path that updates a file, and must end in
    // the same bytes as the one that created it.
    EXPECT_EQ(qbtest::ReadFile(path), written);
}

TEST(ConnectorConfigTest, PasswordsWithoutAKeyAreNotWritten) {
    StartLibrary(false);
    std::string path = qbtest::TempDir() + "/connector.xml";

    // Without passwords there is nothing to protect: the file is written.
    QuickbindConfig empty("unused.xml");
    empty.IncomingServer = "imap.example.org";
    ASSERT_TRUE(empty.WriteConnectorConfig(Wide(path)));
    EXPECT_EQ(Element(path, "Password"), "");
    EXPECT_EQ(Element(path, "SMTPPassword"), "");
    EXPECT_EQ(Element(path, "SendReceiveAllFolders"), "0");
    // Kept as the reference for the loop below, where refused writes must not change a byte.
    std::string before = qbtest::ReadFile(path);
    // customCache must be the first element of Settings: its position is the end of the
    // "<Settings>" line (10 characters and the line end) plus 3 characters of indentation.
    EXPECT_EQ(before.find("<customCache>0</customCache>"),
              before.find("<Settings>\r\n") + strlen("<Settings>\r\n") + 3);

    // A password and no key: the old file stays, and the log says why.
    for (const char* which : {"imap", "smtp"}) {
        // One of the two passwords is cleared in each round, so either of them alone must be
        // enough to refuse the write.
        QuickbindConfig config("unused.xml");
        FillAccounts(config);
        if (std::string(which) == "imap")
            config.SMTPPassword.clear();
        else
            config.IMAPPassword.clear();
        // Without this the message logged in the first round would also satisfy the second.
        platform::ClearDebugOutput();
        EXPECT_FALSE(config.WriteConnectorConfig(Wide(path))) << which;
        EXPECT_EQ(qbtest::ReadFile(path), before) << which;
        std::string log = platform::DebugOutput();
        EXPECT_NE(log.find("No password key is configured"), std::string::npos) << log;
        EXPECT_EQ(log.find("secret8!"), std::string::npos);
        EXPECT_EQ(log.find("seven77"), std::string::npos);
    }
}

// The rule concerns a folder that exists already: the path is dropped and the flag turned off. The
// other cases are a path that does not exist, a path that names a file, and an empty path, and
// there both values go out as they were set.
TEST(ConnectorConfigTest, AnExistingPlainFolderIsWrittenAsNoCustomCache) {
    StartLibrary(true);
    std::string dir = qbtest::TempDir();
    std::string path = dir + "/connector.xml";
    struct Case {
        std::string cacheDir;
        bool customCache;
        std::string writtenDir;
        const char* writtenCustom;
    };
    qbtest::WriteFile(dir + "/plain-file", "x");
    const Case cases[] = {
        {dir, true, "", "0"},
        {dir + "/missing", true, dir + "/missing", "1"},
        {dir + "/plain-file", false, dir + "/plain-file", "0"},
        {"", true, "", "1"},
    };
    // All rounds write to the same file, so from the second one on the values of the round before
    // must be replaced.
    for (const Case& c : cases) {
        QuickbindConfig config("unused.xml");
        config.localCacheDir = c.cacheDir;
        config.customCache = c.customCache;
        ASSERT_TRUE(config.WriteConnectorConfig(Wide(path)));
        EXPECT_EQ(Element(path, "localCacheDir"), c.writtenDir) << c.cacheDir;
        EXPECT_EQ(Element(path, "customCache"), c.writtenCustom) << c.cacheDir;
        // The configuration object itself follows the rule.
        EXPECT_EQ(config.localCacheDir, c.writtenDir);
        // Turns the expected text into the flag: "1" is true, "0" is false.
        EXPECT_EQ(config.customCache, std::string(c.writtenCustom) == "1");
    }
}

TEST(ConnectorConfigTest, RewritingKeepsWhatLiesOutsideTheSettings) {
    StartLibrary(true);
    std::string dir = qbtest::TempDir();
    std::string path = dir + "/connector.xml";
    // The other application's Settings come first, so a writer that simply took the first Settings
    // element would change the wrong one. Stale lies in the connector's own Settings and has to
    // go, since that content is replaced as a whole.
    qbtest::WriteFile(path,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<TCFF>\r\n"
                      "\t<Application app=\"Other\"><Settings><Keep>1</Keep></Settings>"
                      "</Application>\r\n"
                      "\t<Application app=\"Telvane Arcwell Connector 3.0\">\r\n"
                      "\t\t<Settings>\r\n\t\t\t<Stale>gone</Stale>\r\n\t\t</Settings>\r\n"
                      "\t</Application>\r\n</TCFF>");
    QuickbindConfig config("unused.xml");
    FillAccounts(config);
    ASSERT_TRUE(config.WriteConnectorConfig(Wide(path)));
    std::string text = qbtest::ReadFile(path);
    EXPECT_EQ(text.find("Stale"), std::string::npos);
    EXPECT_NE(text.find("<Application app=\"Other\"><Settings><Keep>1</Keep></Settings>"),
              std::string::npos);
    EXPECT_EQ(Element(path, "IncomingServer"), "imap.example.org");

    // An empty Settings element gets the values too.
    qbtest::WriteFile(path,
                      "<TCFF><Application app=\"Telvane Arcwell Connector 3.0\"><Settings>"
                      "</Settings></Application></TCFF>");
    ASSERT_TRUE(config.WriteConnectorConfig(Wide(path)));
    // UserName carries the IMAP name; the SMTP name set by FillAccounts is "jurgen-smtp".
    EXPECT_EQ(Element(path, "UserName"), "jurgen");
}

TEST(ConnectorConfigTest, AFailedWriteLeavesTheOldFile) {
    StartLibrary(true);
    std::string dir = qbtest::TempDir();
    QuickbindConfig config("unused.xml");
    FillAccounts(config);

    // A file that does not parse is not replaced.
    std::string broken = dir + "/broken.xml";
    // Neither element is closed, so the text is not well-formed XML and the old content cannot be
    // merged.
    const std::string brokenText = "<TCFF><Application app=\"Telvane Arcwell Connector 3.0\">";
    qbtest::WriteFile(broken, brokenText);
    EXPECT_FALSE(config.WriteConnectorConfig(Wide(broken)));
    EXPECT_EQ(qbtest::ReadFile(broken), brokenText);
    EXPECT_NE(platform::DebugOutput().find("WriteConnectorConfig"), std::string::npos);

    // A folder that is not there, and no path at all.
    EXPECT_FALSE(config.WriteConnectorConfig(Wide(dir + "/missing/connector.xml")));
    EXPECT_FALSE(config.WriteConnectorConfig(WString()));
}

}  // namespace
