/*
 * Plays scripted users against the export settings dialog. A test queues the expected dialogs,
 * inputs, message boxes and file choices in a DialogScript, then calls Show, which comes back when
 * the dialog has ended. S_OK means that OK passed its checks, and MAPI_E_USER_CANCEL that the
 * dialog was left without that. Afterwards the tests look at the shared configuration, the MAPI
 * profiles and the cancel flag. Scripts must be queued before Show, and a second Show in a test
 * starts from what the first one left in the configuration.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/Mapi.h"
#include "platform/mapi/mapi_storeseam.h"
#include "setup/ExportSettingsDialog.h"
#include "setup/ProgressDialog.h"
#include "setup/QuickbindConfig.h"
#include "setup/Resources.h"
#include "tests/support/DialogScript.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/MapiFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::DialogSession;
using platform::DialogView;

typedef std::vector<std::string> Texts;

// Owns the configuration that the dialog edits and a MAPI profile administrator for setting up and
// listing profiles. The mail server is started by the tests that need a real login.
struct ExportSettingsDialog : testing::Test {
    ExportSettingsDialog() : config("") {}
    void SetUp() override {
        // MAPI must be initialised before other MAPI calls, so this comes ahead of
        // MAPIAdminProfiles.
        MAPIInitialize(nullptr);
        MAPIAdminProfiles(0, &admin);
    }
    void TearDown() override {
        // The pointer is still null if the administrator could not be obtained in SetUp.
        if (admin)
            admin->Release();
    }
    // Without withStore the profile is a bare name with no services, which is enough for the tests
    // of the list. The casts are there because the MAPI calls take non-const strings.
    void CreateProfile(const char* name, bool withStore = false) {
        ASSERT_EQ(admin->CreateProfile(const_cast<char*>(name), nullptr, 0, 0), S_OK);
        if (!withStore)
            return;
        IMsgServiceAdmin* services = nullptr;
        ASSERT_EQ(admin->AdminServices(const_cast<char*>(name), nullptr, 0, 0, &services), S_OK);
        ASSERT_EQ(services->CreateMsgService(const_cast<char*>("MSPST MS"),
                                             const_cast<char*>("Mail"), 0, 0),
                  S_OK);
        services->Release();
    }
    Texts Profiles() {
        IMAPITable* table = nullptr;
        // A failed call yields a marker text, so that it cannot pass for an empty list of
        // profiles.
        if (FAILED(admin->GetProfileTable(0, &table)))
            return {"(no table)"};
        Texts out = qbtest::Column(table, PR_DISPLAY_NAME_A);
        table->Release();
        return out;
    }
    // TLS is switched off, so the dialog's server test can log in without a CA being set up. The
    // ASSERT leaves this helper only; the calling test would run on.
    void StartServer(const std::vector<qbtest::DovecotUser>& users = {{"alice", "secret"}}) {
        qbtest::DovecotOptions o;
        o.users = users;
        o.tls = false;
        server = std::make_unique<qbtest::DovecotServer>(o);
        std::string why;
        ASSERT_TRUE(server->Start(&why)) << why;
    }
    // A configuration the server accepts, without a profile.
    void Account(const std::string& password) {
        // Reads the port from the running server, so StartServer has to come first.
        config.YourName = "Alice";
        config.EmailAddress = "alice@example.test";
        config.IncomingServer = "127.0.0.1";
        config.IncomingPort = static_cast<unsigned short>(server->Port());
        config.IMAPUserName = "alice";
        config.IMAPPassword = password;
    }
    HRESULT Show() { return ShowExportSettingsDialog(nullptr, &config); }

    QuickbindConfig config;
    IProfAdmin* admin = nullptr;
    std::unique_ptr<qbtest::DovecotServer> server;
};

TEST_F(ExportSettingsDialog, OpensInProfileModeWithTheConfiguredOrDefaultProfile) {
    CreateProfile("Work");
    CreateProfile("Home");
    ASSERT_EQ(admin->SetDefaultProfile(const_cast<char*>("Home"), 0), S_OK);
    // Differs from "Work" in case, and Home is the default profile: selection 0 shows that the
    // configured name is matched without regard to case and goes before the default.
    config.ProfileName = "WORK";
    // The list position is the stored value less one: 2 selects entry 1, "All Folders", and the 0
    // used further down gives -1, no selection.
    config.ExportFolders = 2;
    config.LoginAsManager = true;
    config.IncomingPort = 143;
    config.YourName = "Zo\xc3\xab";  // UTF-8 in the configuration
    qbtest::DialogScript script;
    script.ExpectDialog(IDD_EXPORT_SETTINGS)
        .Do([](DialogSession& d) {
            DialogView v = d.View();
            EXPECT_EQ(v.caption, "Telvane Carrovex 3.1");
            EXPECT_TRUE(v.Find(IDC_FROM_PROFILE)->checked);
            EXPECT_FALSE(v.Find(IDC_FROM_PST)->checked);
            EXPECT_TRUE(v.Find(IDC_PROFILE_LIST)->visible);
            EXPECT_FALSE(v.Find(IDC_PST_PATH)->visible);
            EXPECT_FALSE(v.Find(IDC_BROWSE_PST)->visible);
            // The names appear in the order of creation, not sorted by name.
            EXPECT_EQ(v.Find(IDC_PROFILE_LIST)->items, (Texts{"Work", "Home"}));
            EXPECT_EQ(v.Find(IDC_PROFILE_LIST)->selection, 0);
            EXPECT_EQ(v.Find(IDC_FOLDER_TYPE)->items, (Texts{"Inbox Folder Only", "All Folders"}));
            EXPECT_EQ(v.Find(IDC_FOLDER_TYPE)->selection, 1);
            EXPECT_EQ(v.Text(IDC_PASSWORD_LABEL), "Manager's Password:");
            EXPECT_TRUE(v.Find(IDC_LOGIN_AS_MANAGER)->checked);
            EXPECT_EQ(v.Text(IDC_PORT), "143");
            EXPECT_EQ(v.Text(IDC_YOUR_NAME), "Zo\xc3\xab");
            EXPECT_EQ(v.Text(IDC_BROWSE_PST), "Browse for PST file");
            EXPECT_EQ(v.Text(IDC_PROFILE_LABEL), "Choose Profile:");
            EXPECT_TRUE(v.Find(IDC_PASSWORD)->password);
        })
        .Escape();
    // Reset first, so that the true read after Show can only come from the cancelled dialog.
    SetExportCanceled(false);
    EXPECT_EQ(Show(), MAPI_E_USER_CANCEL);
    EXPECT_TRUE(IsExportCanceled());

    // A name not in the list: the default profile; no folder type for 0.
    config.ProfileName = "Elsewhere";
    config.ExportFolders = 0;
    script.ExpectDialog(IDD_EXPORT_SETTINGS)
        .Do([](DialogSession& d) {
            DialogView v = d.View();
            EXPECT_EQ(v.Find(IDC_PROFILE_LIST)->selection, 1);
            EXPECT_EQ(v.Find(IDC_FOLDER_TYPE)->selection, -1);
        })
        .Close();
    EXPECT_EQ(Show(), MAPI_E_USER_CANCEL);
    EXPECT_EQ(Profiles(), (Texts{"Work", "Home"}));
}

// Switching SSL replaces a port that is 0 or the standard one of the mode being left: on, 143
// becomes 993; off, 993 becomes 143. Another number such as 110 is taken as the user's choice and
// stays.
TEST_F(ExportSettingsDialog, SslAndManagerSwitchesChangePortAndLabel) {
    const struct {
        const char* port;
        bool sslBefore;
        const char* after;
    } cases[] = {
        {"143", false, "993"}, {"0", false, "993"}, {"110", false, "110"},
        {"993", true, "143"},  {"0", true, "143"},  {"110", true, "110"},
    };
    qbtest::DialogScript script;
    for (const auto& c : cases) {
        // Sets the state in which the check box opens, so that a single click switches SSL on in
        // the first three cases and off in the last three.
        config.UseIncomingSSL = c.sslBefore;
        std::string after = c.after;
        script.ExpectDialog(IDD_EXPORT_SETTINGS)
            .SetText(IDC_PORT, c.port)
            .Click(IDC_USE_SSL)
            .Do([after](DialogSession& d) { EXPECT_EQ(d.View().Text(IDC_PORT), after); })
            .Click(IDC_LOGIN_AS_MANAGER)
            .Do([](DialogSession& d) {
                // The first click must turn manager mode on in each round. That works because the
                // dialog ends with Escape, so the switch is not carried over through the
                // configuration.
                EXPECT_EQ(d.View().Text(IDC_PASSWORD_LABEL), "Manager's Password:");
            })
            .Click(IDC_LOGIN_AS_MANAGER)
            .Do([](DialogSession& d) { EXPECT_EQ(d.View().Text(IDC_PASSWORD_LABEL), "Password:"); })
            .Escape();
        EXPECT_EQ(Show(), MAPI_E_USER_CANCEL);
    }
}

// OK is pressed twice, first with no path and then with one that does not exist; the dialog stays
// open both times. After that the file chooser fills the path, and switching back to profile mode
// brings the list back.
TEST_F(ExportSettingsDialog, PstModeWantsAFileThatExistsAndKeepsWhatWasTyped) {
    std::string pst = qbtest::StateDir() + "/mail.pst";
    qbtest::WriteFile(pst, "!BDN");
    qbtest::DialogScript script;
    script.ExpectDialog(IDD_EXPORT_SETTINGS)
        .Click(IDC_FROM_PST)
        .Do([](DialogSession& d) {
            DialogView v = d.View();
            EXPECT_TRUE(v.Find(IDC_PST_PATH)->visible);
            EXPECT_FALSE(v.Find(IDC_PROFILE_LIST)->visible);
        })
        .SetText(IDC_YOUR_NAME, "Ann")
        .Enter()
        .SetText(IDC_PST_PATH, qbtest::StateDir() + "/missing.pst")
        .Enter()
        .Click(IDC_BROWSE_PST)
        .Do([pst](DialogSession& d) { EXPECT_EQ(d.View().Text(IDC_PST_PATH), pst); })
        .Click(IDC_FROM_PROFILE)
        .Do([](DialogSession& d) { EXPECT_TRUE(d.View().Find(IDC_PROFILE_LIST)->visible); })
        .Escape();
    // The two boxes answer the two presses of OK in that order. The chooser's answer is queued
    // apart from the dialog's steps and is used when the Browse button is clicked.
    script.ExpectMessageBox(IDOK, "You must select a PST file to export with.", "Error", MB_OK);
    script.ExpectMessageBox(IDOK, "missing.pst doesn't exists", "Error", MB_OK);
    script.ExpectOpenFile(pst);
    EXPECT_EQ(Show(), MAPI_E_USER_CANCEL);
    std::vector<platform::OpenFileRequest> chooser = script.Agent().FileChoosersShown();
    ASSERT_EQ(chooser.size(), 1u);
    EXPECT_EQ(chooser[0].title, "Browse for PST File");
    EXPECT_EQ(chooser[0].flags,
              (DWORD)(OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_READONLY));
    // What the OK steps that ran wrote stays; the name comes after the PST check.
    EXPECT_EQ(config.YourName, "");
    // The typed path was stored before the check that refused it, so it remains after Cancel. The
    // file picked later appeared in the edit field but was not stored, as no OK followed.
    std::string missing = qbtest::StateDir() + "/missing.pst";
    EXPECT_EQ(config.ExportCarrovexFile, WString(missing.begin(), missing.end()));
}

TEST_F(ExportSettingsDialog, ATypedProfileThatDoesNotExistIsNeverCreated) {
    qbtest::DialogScript script;
    script.ExpectDialog(IDD_EXPORT_SETTINGS).SetText(IDC_PROFILE_LIST, "Ghost").Enter().Escape();
    script.ExpectMessageBox(IDOK, "The profile Ghost does not exist.", "Error", MB_ICONHAND);
    EXPECT_EQ(Show(), MAPI_E_USER_CANCEL);
    // The typed name is kept in the configuration although it was refused, while the list of
    // profiles below stays empty.
    EXPECT_EQ(config.ProfileName, "Ghost");
    EXPECT_EQ(Profiles(), Texts{});
}

TEST_F(ExportSettingsDialog, AProfileWhoseStoreCannotBeOpenedKeepsTheDialogAndLeavesNothingBehind) {
    // The profile needs the store service, since the factory registered next takes its place and
    // refuses to open it.
    CreateProfile("Work", true);
    platform::mapi::RegisterMsgStoreFactory(
        "MSPST MS", [](const platform::mapi::StoreOpenRequest&, LPMDB* out) {
            *out = nullptr;
            return MAPI_E_CALL_FAILED;
        });
    qbtest::DialogScript script;
    script.ExpectDialog(IDD_EXPORT_SETTINGS).Enter().Escape();
    script.ExpectMessageBox(IDOK, "Failed to open the profile Work, no PST services installed.",
                            "Error", MB_ICONHAND);
    // Enter runs into the failed store and the message, the dialog stays, and Escape then ends it.
    EXPECT_EQ(Show(), MAPI_E_USER_CANCEL);
    EXPECT_EQ(config.ProfileName, "Work");
    EXPECT_EQ(config.ExportProfileName, u"Work");  // the choice is the one exported
    // An exact list: a further profile left over from the attempt would show up here.
    EXPECT_EQ(Profiles(), Texts{"Work"});
}

TEST_F(ExportSettingsDialog, TheServerTestKeepsTheDialogUntilTheLoginWorks) {
    QB_REQUIRE_DOVECOT();
    // The second user is needed for manager mode, which logs in under the name "manager" instead
    // of the configured user.
    StartServer({{"alice", "secret"}, {"manager", "boss"}});
    Account("wrong");
    qbtest::DialogScript script;
    script.ExpectDialog(IDD_EXPORT_SETTINGS)
        .Select(IDC_FOLDER_TYPE, 1)
        .Enter()
        .SetText(IDC_PASSWORD, "secret")
        .Enter();
    script.ExpectMessageBox(IDOK,
                            "Failed to connect to the server, please re-check your configuration.",
                            "Error", MB_ICONHAND);
    // Set to true beforehand, so that the false below proves that a successful dialog clears the
    // flag.
    SetExportCanceled(true);
    EXPECT_EQ(Show(), S_OK);
    EXPECT_FALSE(IsExportCanceled());
    EXPECT_EQ(config.IMAPPassword, "secret");
    EXPECT_EQ(config.ExportFolders, 2);
    EXPECT_EQ(config.IncomingServer, "127.0.0.1");

    // As manager: the login name is "manager", with the password typed.
    script.ExpectDialog(IDD_EXPORT_SETTINGS)
        .Click(IDC_LOGIN_AS_MANAGER)
        .SetText(IDC_PASSWORD, "boss")
        .Enter();
    // Server, port and user come from the configuration left by the first Show; the script changes
    // just the mode and the password.
    EXPECT_EQ(Show(), S_OK);
    EXPECT_TRUE(config.LoginAsManager);
    // The same login without a dialog: the stored configuration alone must be enough to connect as
    // manager.
    EXPECT_TRUE(TestServerConnection(nullptr, &config));

    // A refused login, then Cancel: the values typed stay.
    script.ExpectDialog(IDD_EXPORT_SETTINGS).SetText(IDC_PASSWORD, "nope").Enter().Escape();
    // A part of the message is enough for a match; the full text is the one expected above.
    script.ExpectMessageBox(IDOK, "Failed to connect");
    EXPECT_EQ(Show(), MAPI_E_USER_CANCEL);
    // The password is written to the configuration before the login is tried, so a refused one
    // stays after Cancel.
    EXPECT_EQ(config.IMAPPassword, "nope");
}

TEST_F(ExportSettingsDialog, AboutOpensOverTheDialog) {
    qbtest::DialogScript script;
    // The click opens the second dialog while the first is still running. Enter closes that one,
    // and the Escape queued here then goes to the settings dialog.
    script.ExpectDialog(IDD_EXPORT_SETTINGS).Click(IDC_ABOUT).Escape();
    script.ExpectDialog(IDD_ABOUT).Enter();
    EXPECT_EQ(Show(), MAPI_E_USER_CANCEL);
}

}  // namespace

namespace {

// With an agent that cannot ask anyone, the dialog must still end: OK is tried, the connection
// fails, the message goes to the log, and Cancel follows. Otherwise an unattended run would wait
// without end.
TEST_F(ExportSettingsDialog, WithNobodyToAskOkIsTriedThenCancelAndBothAreLogged) {
    platform::NonInteractiveDialogAgent quiet;
    platform::SetDialogAgent(&quiet);
    // Cleared so that the texts searched for below come from this dialog.
    platform::ClearDebugOutput();
    config.IncomingServer = "127.0.0.1";
    config.IncomingPort = 1;  // nothing listens there
    config.IMAPPassword = "never-shown";
    EXPECT_EQ(Show(), MAPI_E_USER_CANCEL);
    std::string log = platform::DebugOutput();
    EXPECT_NE(log.find("dialog 103 [Telvane Carrovex 3.1]"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to connect to the server"), std::string::npos) << log;
    EXPECT_NE(log.find("stays open -> Cancel (no one to ask)"), std::string::npos) << log;
    // The dialog is logged with its number and caption, but the password it was filled with must
    // not appear.
    EXPECT_EQ(log.find("never-shown"), std::string::npos);
    // The agent is a local object, so it has to be unregistered before the test returns. The
    // checks above are EXPECTs, which do not leave the test early.
    platform::SetDialogAgent(nullptr);
}

}  // namespace
