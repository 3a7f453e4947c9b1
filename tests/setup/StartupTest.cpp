/*
 * Drives the library's DllMain by hand and checks what an attach picks up from the registry and
 * disk, and what a detach drops: the Outlook version, the connector password key and the debug
 * log's file. Input has to be in place before the attach that should see it, so a test that
 * changes it detaches, writes the new values and attaches again. The log tests then pass a
 * configuration to SteerDebugLog and read the text back from a file or from the captured debugger
 * output.
 */
#include <gtest/gtest.h>

#include "foundation/DebugLog.h"
#include "setup/LibraryState.h"
#include "setup/LogSteering.h"
#include "setup/Quickbind.h"
#include "setup/QuickbindConfig.h"
#include "tests/support/PeMaker.h"
#include "tests/support/TestSupport.h"

namespace {

const char kAppPaths[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE";

// Creates the key if it is missing and stores exactly data.size() bytes. No terminator is added,
// so callers that want a terminated REG_SZ append the zero themselves, and binary callers control
// the exact length.
void SetValue(const char* keyPath, const char* name, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
    RegCloseKey(key);
}

class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        module = platform::ModuleForPath("C:\\Program Files\\Arcwell\\Quickbind.dll");
    }
    // Each test leaves the library attached at its end, so this detach pairs with the last Attach.
    // It has to come before the release, because DllMain is still given the module handle.
    void TearDown() override {
        DllMain(module, DLL_PROCESS_DETACH, nullptr);
        platform::ReleaseModuleForPath(module);
    }
    void Attach() { ASSERT_TRUE(DllMain(module, DLL_PROCESS_ATTACH, nullptr)); }
    HMODULE module = nullptr;
};

TEST_F(StartupTest, RecordsTheInstalledOutlook) {
    Attach();
    EXPECT_EQ(LibraryModule(), module);
    // No App Paths entry has been written yet, and a missing Outlook reads as version 0, build 0
    // while the attach itself still succeeds.
    EXPECT_EQ(OutlookMajorVersion(), 0u);
    EXPECT_EQ(OutlookBuild(), 0u);
    DllMain(module, DLL_PROCESS_DETACH, nullptr);

    // The major number is the first part of the file version and the build is the third. For
    // 8.5.5104.6 the getters give 8 and 5104; the 5 and the 6 are not reported.
    struct Case {
        WORD version[4];
        unsigned major;
        unsigned build;
    };
    const Case cases[] = {{{8, 5, 5104, 6}, 8, 5104},
                          {{9, 0, 2416, 0}, 9, 2416},
                          {{10, 0, 6515, 0}, 10, 6515},
                          {{11, 0, 8010, 0}, 11, 8010},
                          {{12, 0, 4518, 1014}, 12, 4518}};
    for (const Case& c : cases) {
        // The folder follows the major version, so 11 gives a path ending in OFFICE11 and a
        // backslash. Every pass points the registry at a different folder, and the extra zero byte
        // below ends the REG_SZ value.
        std::string folder =
            "C:\\Program Files\\Microsoft Office\\OFFICE" + std::to_string(c.version[0]) + "\\";
        SetValue(kAppPaths, "Path", REG_SZ, folder + std::string(1, '\0'));
        ASSERT_TRUE(qbtest::WritePeFile(
            folder + "Outlook.exe",
            qbtest::PeVersion(c.version[0], c.version[1], c.version[2], c.version[3])));
        Attach();
        EXPECT_EQ(OutlookMajorVersion(), c.major);
        EXPECT_EQ(OutlookBuild(), c.build);
        // Detaching ends this pass, so that the next Attach reads the new registry value and file.
        DllMain(module, DLL_PROCESS_DETACH, nullptr);
    }

    // An OUTLOOK.EXE without a readable version gives 0 again.
    qbtest::WriteFile(qbtest::StateDir() +
                          "/drives/c/Program Files/Microsoft Office/OFFICE12/"
                          "Outlook.exe",
                      "not a program");
    // The registry still names the OFFICE12 folder from the last case, so the zeros below come
    // from the unreadable file and show that 12 and 4518 were not kept.
    Attach();
    EXPECT_EQ(OutlookMajorVersion(), 0u);
    EXPECT_EQ(OutlookBuild(), 0u);
    EXPECT_TRUE(DllMain(module, DLL_THREAD_ATTACH, nullptr));
    EXPECT_TRUE(DllMain(module, DLL_THREAD_DETACH, nullptr));
}

TEST_F(StartupTest, PasswordKeyIsTheInstallationsSetting) {
    Attach();
    EXPECT_EQ(ConnectorPasswordKey(), nullptr);
    DllMain(module, DLL_PROCESS_DETACH, nullptr);

    // Both strings hold 8 bytes and no zero byte, since a std::string made from a literal would
    // stop at the first zero.
    const std::string key = "\x10\x32\x54\x76\x98\xba\xdc\xfe";
    const std::string iv = "\x01\x02\x03\x04\x05\x06\x07\x08";
    SetValue(CONNECTOR_KEY_PATH, PASSWORD_KEY_VALUE, REG_BINARY, key);
    SetValue(CONNECTOR_KEY_PATH, PASSWORD_IV_VALUE, REG_BINARY, iv);
    Attach();
    ASSERT_NE(ConnectorPasswordKey(), nullptr);
    // The stored key and IV are compared as raw bytes with an explicit length of 8, as nothing
    // here promises a terminator after them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ConnectorPasswordKey()->key), 8), key);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ConnectorPasswordKey()->iv), 8), iv);
    DllMain(module, DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(ConnectorPasswordKey(), nullptr);

    // Anything but 8 bytes of REG_BINARY is no key.
    SetValue(CONNECTOR_KEY_PATH, PASSWORD_KEY_VALUE, REG_BINARY, key + "x");
    // The key value is now 9 bytes long while the IV from above is still valid, so the key's
    // length alone causes the null result.
    Attach();
    EXPECT_EQ(ConnectorPasswordKey(), nullptr);
    DllMain(module, DLL_PROCESS_DETACH, nullptr);
    // These are the same 8 bytes that were accepted before, so only the registry type differs.
    SetValue(CONNECTOR_KEY_PATH, PASSWORD_KEY_VALUE, REG_SZ, key);
    Attach();
    EXPECT_EQ(ConnectorPasswordKey(), nullptr);
}

TEST_F(StartupTest, VerboseWithALogFile) {
    SetValue(kAppPaths, "Path", REG_SZ, std::string("C:\\Office\\") + '\0');
    ASSERT_TRUE(qbtest::WritePeFile("C:\\Office\\Outlook.exe", qbtest::PeVersion(11, 0, 8010, 0)));
    Attach();
    std::string dir = qbtest::TempDir();
    QuickbindConfig config("cfg.xml");
    config.Verbose = "yes";
    config.LogFile = dir + "/first.txt";
    // The first verbose call opens the named file and writes the start banner and the version
    // lines ahead of its own Entered line.
    SteerDebugLog(config, "SetupConnector", "C:\\cfg.xml");
    std::string log = qbtest::ReadFile(dir + "/first.txt");
    EXPECT_NE(log.find("\r\n********** START **********\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\nOutlook Version: 11 8010\r\nTelvane Arcwell Connector 3.1.5-1112228"
                       "\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("] SetupConnector Entered: C:\\cfg.xml\r\n"), std::string::npos);
    // While a log file is in use, nothing is sent to the debugger.
    EXPECT_EQ(platform::DebugOutput(), "");

    // "No" switches the level off but leaves the file open: a later "Yes"
    // naming another file keeps writing to the first one.
    config.Verbose = "No";
    SteerDebugLog(config, "CarrovexFile", "second call");
    DebugLog(1, "not written\n");
    config.Verbose = "YES";
    config.LogFile = dir + "/second.txt";
    SteerDebugLog(config, "CarrovexFile", "third call");
    log = qbtest::ReadFile(dir + "/first.txt");
    EXPECT_EQ(log.find("second call"), std::string::npos);
    EXPECT_EQ(log.find("not written"), std::string::npos);
    EXPECT_NE(log.find("CarrovexFile Entered: third call\r\n"), std::string::npos);
    EXPECT_EQ(qbtest::ReadFile(dir + "/second.txt"), "");

    // Detaching closes the file; the next start-up opens the one named then.
    DllMain(module, DLL_PROCESS_DETACH, nullptr);
    Attach();
    // The configuration still says YES and names second.txt, which the earlier call ignored
    // because first.txt was open.
    SteerDebugLog(config, "CarrovexFile", "after restart");
    EXPECT_NE(qbtest::ReadFile(dir + "/second.txt").find("after restart"), std::string::npos);
}

TEST_F(StartupTest, VerboseWithoutALogFileGoesToTheDebugger) {
    Attach();
    QuickbindConfig config("cfg.xml");
    config.Verbose = "Yes";
    SteerDebugLog(config, "CarrovexFile", "C:\\cfg.xml");
    std::string out = platform::DebugOutput();
    // No Outlook is set up in this test, hence 0 0. Lines sent to the debugger end in a bare
    // newline, whereas the log file has carriage return and newline.
    EXPECT_NE(out.find("\nOutlook Version: 0 0\n"), std::string::npos);
    EXPECT_NE(out.find("CarrovexFile Entered: C:\\cfg.xml\n"), std::string::npos);

    platform::ClearDebugOutput();
    config.Verbose = "";
    SteerDebugLog(config, "CarrovexFile", "C:\\cfg.xml");
    DebugLog(1, "not written\n");
    EXPECT_EQ(platform::DebugOutput(), "");
}

TEST_F(StartupTest, GetXMLParamLeavesTheLogAsItIs) {
    Attach();
    std::string missing = qbtest::TempDir() + "/missing.xml";
    // The buffer starts with old text so that the check below proves a failed call empties it.
    // GetXMLParam returns 1 on failure and 0 on success.
    char out[64] = "stale";
    // Logging is off after start-up: the failure leaves no line.
    EXPECT_EQ(GetXMLParam(missing.c_str(), "IncomingServer", out), 1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(platform::DebugOutput(), "");

    QuickbindConfig config("cfg.xml");
    config.Verbose = "Yes";
    SteerDebugLog(config, "SetupConnector", "cfg.xml");
    // SteerDebugLog has just written its own lines; they are cleared so that the exact comparison
    // below sees GetXMLParam's output alone.
    platform::ClearDebugOutput();
    EXPECT_EQ(GetXMLParam(missing.c_str(), "IncomingServer", out), 1);
    EXPECT_EQ(platform::DebugOutput(),
              "GetXMLParam: Failed to load the XML file (" + missing + ", IncomingServer)\n");

    // Its configuration says Verbose No; the level stays where it was.
    std::string path = qbtest::TempDir() + "/quiet.xml";
    qbtest::WriteFile(path,
                      "<TCFF><Application app=\"Telvane Arcwell Connector 3.0\"><Settings>"
                      "<Verbose>No</Verbose><Empty/></Settings></Application></TCFF>");
    platform::ClearDebugOutput();
    EXPECT_EQ(GetXMLParam(path.c_str(), "Verbose", out), 0);
    EXPECT_STREQ(out, "No");
    // The element exists but has no text, which counts as a failure: the result is 1 and the "No"
    // left by the previous call is wiped.
    EXPECT_EQ(GetXMLParam(path.c_str(), "Empty", out), 1);
    EXPECT_STREQ(out, "");
    // The whole output is this one line, so the successful read of Verbose logged nothing.
    EXPECT_EQ(
        platform::DebugOutput(),
        "GetXMLParam: Failed to get the var - could be a blank entry (" + path + ", Empty)\n");
}

}  // namespace
