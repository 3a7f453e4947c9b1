// The export operation end to end: a configuration file and a fixture PST
// in, the folders and items on a real Dovecot out (read back with doveadm),
// with the settings dialog scripted where settings are missing or wrong, and
// the temporary profile gone afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/DebugLog.h"
#include "platform/Mapi.h"
#include "platform/Win32.h"
#include "platform/mapi/mapi_storeseam.h"
#include "setup/ExportStatus.h"
#include "setup/Quickbind.h"
#include "setup/Resources.h"
#include "tests/support/DialogScript.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/MapiFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using qbtest::DovecotServer;
typedef std::vector<std::string> Texts;
// Maps a mailbox path to its item count, where -1 stands for a search that failed.
typedef std::map<std::string, int> Tree;

const char kFailedToConnect[] =
    "Failed to connect to the server, please re-check your configuration.";

std::string Pst(const std::string& name) {
    return qbtest::FixturesDir() + "/pst/" + name;
}

// Escapes the three characters that matter in element text. Quotes pass unchanged, which is enough
// because WriteConfig puts values between tags and not in attributes.
std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Gives each test its own server, environment and profile administrator. A test writes a
// configuration, scripts the windows it expects and calls Run; it then compares the result code,
// the summary left in the environment, the mailboxes on the server and the remaining profiles.
class CarrovexFileExport : public testing::Test {
  protected:
    void SetUp() override {
        QB_REQUIRE_FIXTURES();
        QB_REQUIRE_DOVECOT();
        // The server shows internal dates in its own zone.
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ in this process. The variable is set before the
        // server starts, so that a child process can inherit it.
        tzset();
        qbtest::DovecotOptions o;
        // One account per export of a table, so each starts empty.
        o.users = {{"alice", "secret"}, {"u1", "secret"}, {"u2", "secret"}};
        server = std::make_unique<DovecotServer>(o);
        std::string why;
        ASSERT_TRUE(server->Start(&why)) << why;
        // These are the variables OpenSSL reads for its default trust locations. Pointing them at
        // the test server's CA and the temporary directory keeps the result independent of the
        // certificates installed on the machine.
        setenv("SSL_CERT_FILE", server->CaFile().c_str(), 1);
        setenv("SSL_CERT_DIR", qbtest::TempDir().c_str(), 1);
        // The environment outlives a test, so a summary from an earlier one could otherwise be
        // taken for this one's.
        unsetenv(EXPORT_SUMMARY_VARIABLE);
        logFile = qbtest::TempDir() + "/export.log";
        MAPIInitialize(nullptr);
        ASSERT_EQ(MAPIAdminProfiles(0, &admin), S_OK);
    }
    void TearDown() override {
        // What unloading the library would do: the log stays open till then.
        CloseDebugLog();
        // TearDown also runs after a SetUp that stopped at a failed assertion, and admin is then
        // still null.
        if (admin)
            admin->Release();
        if (HasFailure())
            std::cerr << "--- export log\n" << qbtest::ReadFile(logFile);
    }

    // An XML configuration of the account on the test server; a value of ""
    // leaves its element out, extra elements are added.
    std::string WriteConfig(std::map<std::string, std::string> values) {
        std::map<std::string, std::string> all = {
            {"ProfileName", "Export test"},
            {"YourName", "Alice"},
            {"EmailAddress", "alice@example.test"},
            {"IMAPUserName", "alice"},
            {"IMAPPassword", "secret"},
            {"IncomingServer", "localhost"},
            {"IncomingPort", std::to_string(server->Port())},
            {"Folders", "Inbox"},
            {"Verbose", "Yes"},
            {"LogFile", logFile},
        };
        // A test's values win over the defaults: giving IncomingPort replaces the server's real
        // port, while CarrovexFile, which has no default, is added.
        for (const auto& v : values)
            all[v.first] = v.second;
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<TCFF>\n"
            "<Application app=\"Telvane Arcwell Connector 3.0\">\n<Settings>\n";
        // The map yields its entries sorted by name, so the order of elements in the file doesn't
        // follow the order in which a test lists them.
        for (const auto& v : all)
            if (!v.second.empty())
                xml += "<" + v.first + ">" + XmlText(v.second) + "</" + v.first + ">\n";
        xml += "</Settings>\n</Application>\n</TCFF>\n";
        std::string path = qbtest::TempDir() + "/export.xml";
        qbtest::WriteFile(path, xml);
        return path;
    }
    // An empty path is passed on as a null pointer, which is how the tests run the export with no
    // configuration file at all.
    int Run(const std::string& path, const char* user = nullptr, const char* password = nullptr) {
        return CarrovexFile(nullptr, path.empty() ? nullptr : path.c_str(), user, password);
    }
    static std::string Summary() {
        // The text "(none)" keeps a variable that was never set apart from one set to an empty
        // summary.
        const char* s = getenv(EXPORT_SUMMARY_VARIABLE);
        return s ? s : "(none)";
    }

    // Every mailbox of alice with the items in it (folder-class markers not
    // counted).
    Tree Mailboxes(const std::string& user = "alice") {
        std::string out;
        server->Doveadm({"mailbox", "list", "-u", user}, &out);
        Tree tree;
        std::istringstream in(out);
        // The listing has one mailbox per line, and each name found costs a further doveadm search
        // for its count.
        for (std::string box; std::getline(in, box);)
            if (!box.empty())
                tree[box] = Items(user, box);
        return tree;
    }
    int Items(const std::string& user, const std::string& box) {
        std::string out;
        // The NOT HEADER term leaves out messages that carry the marker header. A failed command
        // gives -1, which can't be confused with the 0 of an empty mailbox.
        if (!server->Doveadm({"search", "-u", user, "mailbox", box, "NOT", "HEADER",
                              "X-Telvane-Folder-Class", ""},
                             &out))
            return -1;
        // The search prints one line per matching message, so the newlines are the item count.
        return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    }

    Texts Profiles() {
        IMAPITable* table = nullptr;
        // A placeholder entry makes the caller's comparison fail visibly, where an empty list
        // would look like a workstation without profiles.
        if (FAILED(admin->GetProfileTable(0, &table)))
            return {"(no table)"};
        Texts out = qbtest::Column(table, PR_DISPLAY_NAME_A);
        table->Release();
        return out;
    }
    // A profile whose one PST service is the file given.
    void CreatePstProfile(const char* name, const std::string& pst) {
        // The order is fixed: the service must exist before it can be configured, and its UID has
        // to be looked up in the service table in between. The const_casts are there because these
        // MAPI calls take non-const strings.
        ASSERT_EQ(admin->CreateProfile(const_cast<char*>(name), nullptr, 0, 0), S_OK);
        IMsgServiceAdmin* services = nullptr;
        ASSERT_EQ(admin->AdminServices(const_cast<char*>(name), nullptr, 0, 0, &services), S_OK);
        ASSERT_EQ(services->CreateMsgService(const_cast<char*>("MSPST MS"),
                                             const_cast<char*>("Mail"), 0, 0),
                  S_OK);
        IMAPITable* table = nullptr;
        LPSRowSet rows = nullptr;
        ASSERT_EQ(services->GetMsgServiceTable(0, &table), S_OK);
        ASSERT_EQ(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows), S_OK);
        table->Release();
        // The profile is new and was given one service, so exactly one row is expected; the
        // assertion also guards the aRow[0] accesses below.
        ASSERT_EQ(rows->cRows, 1u);
        LPSPropValue uid =
            PpropFindProp(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_SERVICE_UID);
        ASSERT_NE(uid, nullptr);
        // The property value needs a writable char pointer, so the path is copied into a local
        // that outlives the configure call.
        std::string path = pst;
        SPropValue value{};
        value.ulPropTag = PR_PST_PATH_A;
        value.Value.lpszA = &path[0];
        EXPECT_EQ(services->ConfigureMsgService(reinterpret_cast<LPMAPIUID>(uid->Value.bin.lpb), 0,
                                                0, 1, &value),
                  S_OK);
        // uid points into these rows, so they may be freed only after ConfigureMsgService has used
        // it.
        FreeProws(rows);
        services->Release();
    }

    std::unique_ptr<DovecotServer> server;
    std::string logFile;
    IProfAdmin* admin = nullptr;
};

// What the two fixtures bring, as libpff lists them (markers of folder
// classes not counted).
const Tree kNestedInbox = {{"INBOX", 1}};
// Nested folders appear as paths joined with a slash. The counts add up to 0 + 1 + 0 + 0 + 1 + 1 =
// 3, the number the export summary must report for the whole tree.
const Tree kNestedAll = {{"Deleted Items", 0},          {"INBOX", 1},
                         {"INBOX/buried", 0},           {"INBOX/buried/deep", 0},
                         {"INBOX/buried/deep/down", 1}, {"Sent Items", 1}};
const Tree kFlagsInbox = {{"INBOX", 3}};
// Here the sum is 2 + 3 + 0 + 5 = 10, against 3 for the inbox alone, so a wrong folder choice
// shows in the summary too.
const Tree kFlagsAll = {{"Deleted Items", 2}, {"INBOX", 3}, {"Junk E-mail", 0}, {"Sent Items", 5}};

TEST_F(CarrovexFileExport, InboxOnlyAndTheWholeTreeArriveWithTheirItemCounts) {
    // A user's own profile of that name is not the temporary one.
    ASSERT_EQ(admin->CreateProfile(const_cast<char*>("carrovex"), nullptr, 0, 0), S_OK);
    // Each row pairs the expected tree with the expected summary, so the count the export claims
    // is checked against what the server really holds.
    const struct {
        const char* user;
        const char* pst;
        const char* folders;
        Tree arrived;
        const char* summary;
    } cases[] = {
        {"alice", "nested-folders.pst", "Inbox", kNestedInbox, "exported 1 items"},
        {"u1", "nested-folders.pst", "All", kNestedAll, "exported 3 items"},
        {"u2", "follow-up-flags.pst", "All", kFlagsAll, "exported 10 items"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pst) + " " + c.folders);
        // Cleared for each case, so that a run which sets no summary shows "(none)" and not the
        // previous case's text.
        unsetenv(EXPORT_SUMMARY_VARIABLE);
        qbtest::DialogScript script;  // the progress dialog only
        script.ExpectDialog(IDD_PROGRESS).StaysOpen();
        std::string config = WriteConfig(
            {{"CarrovexFile", Pst(c.pst)}, {"Folders", c.folders}, {"IMAPUserName", c.user}});
        EXPECT_EQ(Run(config), 0);
        EXPECT_EQ(Summary(), c.summary);
        EXPECT_EQ(Mailboxes(c.user), c.arrived);
        // The temporary profile is gone; the user's "carrovex" and the
        // configured profile (logged on to in PST mode) stay.
        Texts profiles = Profiles();
        // Sorting removes any dependence on the table's row order. The comparison is by character
        // code, which puts the capital E of "Export test" before the small c of "carrovex".
        std::sort(profiles.begin(), profiles.end());
        EXPECT_EQ(profiles, (Texts{"Export test", "carrovex"}));
    }
}

TEST_F(CarrovexFileExport, MissingSettingsShowTheDialogWhichCancelsOrExports) {
    std::string pst = Pst("nested-folders.pst");
    std::string port = std::to_string(server->Port());
    qbtest::DialogScript script;
    script.ExpectDialog(IDD_EXPORT_SETTINGS).Escape();
    // With no file there are no settings, so the dialog comes first and Escape ends the run with
    // the cancel code.
    EXPECT_EQ(Run(""), MAPI_E_USER_CANCEL);
    EXPECT_EQ(Summary(), "cancelled in the export settings");

    // Filled in and OK: the PST file goes to the account typed, logged on
    // through the workstation's profile.
    ASSERT_EQ(admin->CreateProfile(const_cast<char*>("Outlook"), nullptr, 0, 0), S_OK);
    // The same script object carries on after the cancelled dialog. Folder type 0 exports the
    // inbox alone, hence 1 item below and not the fixture's 3.
    script.ExpectDialog(IDD_EXPORT_SETTINGS)
        .Click(IDC_FROM_PST)
        .SetText(IDC_PST_PATH, pst)
        .Select(IDC_FOLDER_TYPE, 0)
        .SetText(IDC_YOUR_NAME, "Alice")
        .SetText(IDC_EMAIL, "alice@example.test")
        .SetText(IDC_SERVER, "localhost")
        .SetText(IDC_PORT, port)
        .SetText(IDC_USER_NAME, "alice")
        .SetText(IDC_PASSWORD, "secret")
        .Enter();
    script.ExpectDialog(IDD_PROGRESS).StaysOpen();
    EXPECT_EQ(Run(""), 0);
    EXPECT_EQ(Summary(), "exported 1 items");
    EXPECT_EQ(Mailboxes(), kNestedInbox);
    // Only the profile made above is left, so the export has removed its temporary one.
    EXPECT_EQ(Profiles(), Texts{"Outlook"});
}

// The two profiles hold different numbers of inbox items, 1 and 3, so the summary of 3 proves that
// the dialog's choice overrode the profile named in the file.
TEST_F(CarrovexFileExport, TheProfileChosenInTheDialogIsTheOneExported) {
    CreatePstProfile("From the file", Pst("nested-folders.pst"));
    CreatePstProfile("Chosen", Pst("follow-up-flags.pst"));
    // Complete but for the password, so the dialog shows.
    std::string config = WriteConfig({{"ProfileName", "From the file"}, {"IMAPPassword", ""}});
    qbtest::DialogScript script;
    script.ExpectDialog(IDD_EXPORT_SETTINGS)
        .Do([](platform::DialogSession& d) {
            platform::DialogView v = d.View();
            EXPECT_EQ(v.Find(IDC_PROFILE_LIST)->items, (Texts{"From the file", "Chosen"}));
            // The profile named in the file is preselected at index 0, so selecting index 1 is a
            // real change.
            EXPECT_EQ(v.Find(IDC_PROFILE_LIST)->selection, 0);
        })
        .Select(IDC_PROFILE_LIST, 1)
        .SetText(IDC_PASSWORD, "secret")
        .Enter();
    script.ExpectDialog(IDD_PROGRESS).StaysOpen();
    EXPECT_EQ(Run(config), 0);
    EXPECT_EQ(Summary(), "exported 3 items");
    EXPECT_EQ(Mailboxes(), kFlagsInbox);
}

TEST_F(CarrovexFileExport, AnUnreachableServerSaysSoThenAsksForTheSettings) {
    CreatePstProfile("Export test", Pst("nested-folders.pst"));
    // The port is one picked as free, so no server is expected to answer there and the connection
    // attempt fails.
    std::string config =
        WriteConfig({{"IncomingPort", std::to_string(qbtest::FreeLoopbackPort())}});
    qbtest::DialogScript script;
    script.ExpectMessageBox(IDOK, kFailedToConnect, "Error", MB_ICONHAND);
    // Only the port is corrected. The export then succeeds, which shows that the dialog kept the
    // other settings from the file, the password included.
    script.ExpectDialog(IDD_EXPORT_SETTINGS)
        .SetText(IDC_PORT, std::to_string(server->Port()))
        .Enter();
    script.ExpectDialog(IDD_PROGRESS).StaysOpen();
    EXPECT_EQ(Run(config), 0);
    EXPECT_EQ(Summary(), "exported 1 items");
    EXPECT_EQ(Mailboxes(), kNestedInbox);
}

// The first run on a workstation without any profile: the PST goes through
// the profile named, made by the export; the dialog keeps the file's name.
TEST_F(CarrovexFileExport, OnAFreshWorkstationTheDialogExportsAPstThroughTheFilesProfile) {
    // No profile is created beforehand, and the wrong port is there to bring up the dialog
    // although the file is otherwise complete.
    std::string config =
        WriteConfig({{"CarrovexFile", Pst("nested-folders.pst")},
                     {"IncomingPort", std::to_string(qbtest::FreeLoopbackPort())}});
    qbtest::DialogScript script;
    script.ExpectMessageBox(IDOK, kFailedToConnect, "Error", MB_ICONHAND);
    script.ExpectDialog(IDD_EXPORT_SETTINGS)
        .SetText(IDC_PORT, std::to_string(server->Port()))
        .Enter();
    script.ExpectDialog(IDD_PROGRESS).StaysOpen();
    EXPECT_EQ(Run(config), 0);
    EXPECT_EQ(Summary(), "exported 1 items");
    EXPECT_EQ(Mailboxes(), kNestedInbox);
    // The profile named in the file now exists and stays, while the temporary one is gone.
    EXPECT_EQ(Profiles(), Texts{"Export test"});
}

TEST_F(CarrovexFileExport, OnAFreshWorkstationTheDialogExportsAPstThroughTheProfileTyped) {
    // Nothing configured: the name typed before switching to the PST file.
    qbtest::DialogScript script;
    // The account u1 is used here, so the result is read from that user's mailboxes and not from
    // alice's.
    script.ExpectDialog(IDD_EXPORT_SETTINGS)
        .SetText(IDC_PROFILE_LIST, "Typed")
        .Click(IDC_FROM_PST)
        .SetText(IDC_PST_PATH, Pst("follow-up-flags.pst"))
        .Select(IDC_FOLDER_TYPE, 0)
        .SetText(IDC_YOUR_NAME, "Bob")
        .SetText(IDC_EMAIL, "u1@example.test")
        .SetText(IDC_SERVER, "localhost")
        .SetText(IDC_PORT, std::to_string(server->Port()))
        .SetText(IDC_USER_NAME, "u1")
        .SetText(IDC_PASSWORD, "secret")
        .Enter();
    script.ExpectDialog(IDD_PROGRESS).StaysOpen();
    EXPECT_EQ(Run(""), 0);
    EXPECT_EQ(Summary(), "exported 3 items");
    EXPECT_EQ(Mailboxes("u1"), kFlagsInbox);
    // The typed name survived the switch to the PST file: it is the one profile left after the
    // run.
    EXPECT_EQ(Profiles(), Texts{"Typed"});
}

TEST_F(CarrovexFileExport, APstFileThatIsNotThereSaysSoThenAsksForTheSettings) {
    std::string missing = qbtest::TempDir() + "/gone.pst";
    std::string config = WriteConfig({{"CarrovexFile", missing}});
    qbtest::DialogScript script;
    script.ExpectMessageBox(IDOK, "PST file " + missing + " doesn't exists", "Error", MB_OK);
    script.ExpectDialog(IDD_EXPORT_SETTINGS).Escape();
    EXPECT_EQ(Run(config), MAPI_E_USER_CANCEL);
    // The inbox is listed with 0 items and no other mailbox exists, so nothing was delivered
    // before the cancel.
    EXPECT_EQ(Mailboxes(), (Tree{{"INBOX", 0}}));

    // A path too long for the box's text: the text is cut, nothing overflows.
    std::string longPath = qbtest::StateDir() + "/" + std::string(5000, 'x') + ".pst";
    config = WriteConfig({{"CarrovexFile", longPath}});
    // Only the opening of the message is given, because the full text is cut; its length is
    // checked separately below.
    script.ExpectMessageBox(IDOK, "PST file " + qbtest::StateDir() + "/xxxx", "Error", MB_OK);
    script.ExpectDialog(IDD_EXPORT_SETTINGS).Escape();
    EXPECT_EQ(Run(config), MAPI_E_USER_CANCEL);
    std::vector<platform::MessageBoxRequest> boxes = script.Agent().Shown();
    // One script serves both runs, so it has recorded two boxes; boxes[1] is the one with the long
    // path.
    ASSERT_EQ(boxes.size(), 2u);
    // The 5000 letters alone exceed 4096, so the cut falls inside the path and the closing words
    // of the message are never reached.
    EXPECT_EQ(boxes[1].text.size(), 4096u);
    EXPECT_EQ(boxes[1].text.find("doesn't exists"), std::string::npos);
}

TEST_F(CarrovexFileExport, AFileNamingNoExportIsSkippedWithoutAWindowOrALogLine) {
    // An empty value leaves ProfileName out, and CarrovexFile isn't given either, so the file
    // names neither a profile nor a PST to export.
    std::string noExport = WriteConfig({{"ProfileName", ""}});
    const std::string cases[] = {noExport, qbtest::TempDir() + "/absent.xml"};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        qbtest::DialogScript script;  // nothing may be shown
        unsetenv(EXPORT_SUMMARY_VARIABLE);
        // A user name and password are passed as well, and they must not turn a skipped file into
        // an export. Skipping counts as success, so the result is 0.
        EXPECT_EQ(Run(path, "alice", "secret"), 0);
        // Only the 8 characters of "skipped:" are compared, which leaves the reason after them
        // free to differ between the two cases.
        EXPECT_EQ(Summary().compare(0, 8, "skipped:"), 0) << Summary();
        // The first file sets both LogFile and Verbose, yet the log must have no content.
        EXPECT_EQ(qbtest::ReadFile(logFile), "");
    }
    // A skipped run must leave no profile behind, neither a temporary nor a named one.
    EXPECT_EQ(Profiles(), Texts{});
}

}  // namespace
