/*
 * Exercises the Profile class against a simulated MAPI: creating a profile and logging on, opening
 * a message store, setting the default profile and store, and cleaning up. Profile does the work,
 * while a separate Mapi helper looks at the same profiles from outside, so the checks do not rely
 * on what Profile reports. Failures are injected by call name with FailCall, and a registered
 * store factory decides what an opened store is. GetProfile or Logon has to succeed before
 * OpenProfile, and Close ends the session and removes a temporary profile.
 */
#include "setup/Profile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/mapi/mapi_memstore.h"
#include "platform/mapi/mapi_storeseam.h"
#include "platform/mapi/mapi_testing.h"
#include "foundation/DebugLog.h"
#include "setup/LibraryState.h"
#include "setup/QuickbindConfig.h"
#include "tests/support/DialogScript.h"
#include "tests/support/MapiFixture.h"
#include "tests/support/SetupFixture.h"
#include "tests/support/TestSupport.h"

using platform::mapi::CallCount;
using platform::mapi::FailCall;
using qbtest::Column;

namespace {

typedef std::vector<std::string> Texts;

// Looks at the profiles as another program would: through MAPI itself.
struct Mapi {
    // Takes its own MAPI initialization, apart from the one Profile makes, so the helper keeps
    // working after a Profile is closed. If either call fails, admin stays null.
    Mapi() {
        MAPIInitialize(nullptr);
        MAPIAdminProfiles(0, &admin);
    }
    // The interface is released before MAPIUninitialize, as it must not be used afterwards.
    ~Mapi() {
        if (admin)
            admin->Release();
        MAPIUninitialize();
    }
    Texts Profiles(ULONG tag = PR_DISPLAY_NAME_A) {
        IMAPITable* table = nullptr;
        // The placeholder text keeps a failed query from passing for an empty list of profiles.
        if (!admin || FAILED(admin->GetProfileTable(0, &table)))
            return {"(no table)"};
        Texts out = Column(table, tag);
        table->Release();
        return out;
    }
    // Returns one column of a profile's services, or an empty list when a step fails. Both
    // pointers start as null, so the releases at the end cover whichever of them was obtained.
    Texts Services(const char* profile, ULONG tag) {
        IMsgServiceAdmin* services = nullptr;
        IMAPITable* table = nullptr;
        Texts out;
        if (SUCCEEDED(
                admin->AdminServices(const_cast<LPTSTR>(profile), nullptr, 0, 0, &services)) &&
            SUCCEEDED(services->GetMsgServiceTable(0, &table)))
            out = Column(table, tag);
        if (table)
            table->Release();
        if (services)
            services->Release();
        return out;
    }
    void Create(const char* name) {
        ASSERT_EQ(admin->CreateProfile(const_cast<LPTSTR>(name), nullptr, 0, 0), S_OK);
    }
    // Adds a service to a profile. With a path it also configures the service, which takes its
    // UID; CreateMsgService does not return one, so it is looked up in the service table
    // afterwards.
    void AddService(const char* profile, const char* service, const char* display,
                    const std::string& pstPath = "") {
        IMsgServiceAdmin* services = nullptr;
        ASSERT_EQ(admin->AdminServices(const_cast<LPTSTR>(profile), nullptr, 0, 0, &services),
                  S_OK);
        ASSERT_EQ(services->CreateMsgService(const_cast<LPTSTR>(service),
                                             const_cast<LPTSTR>(display), 0, 0),
                  S_OK);
        if (!pstPath.empty()) {
            IMAPITable* table = nullptr;
            ASSERT_EQ(services->GetMsgServiceTable(0, &table), S_OK);
            SizedSPropTagArray(1, cols) = {1, {PR_SERVICE_UID}};
            LPSRowSet rows = nullptr;
            ASSERT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), nullptr,
                                     nullptr, 0, &rows),
                      S_OK);
            SPropValue path = qbtest::TextValue(PROP_TAG(PT_STRING8, 0x6700), pstPath);
            // The new service is taken to be the last row: after a second service is added to
            // "Two", that is row 1. The pointer leads into the row set, so the rows are freed only
            // after ConfigureMsgService has used it.
            LPMAPIUID uid =
                reinterpret_cast<LPMAPIUID>(rows->aRow[rows->cRows - 1].lpProps[0].Value.bin.lpb);
            EXPECT_EQ(services->ConfigureMsgService(uid, 0, 0, 1, &path), S_OK);
            FreeProws(rows);
            table->Release();
        }
        services->Release();
    }
    // Open to the tests, which use it directly to change the default profile.
    IProfAdmin* admin = nullptr;
};

// Gives each test a configuration to fill in, an outside view of MAPI and a list of opened PST
// paths. The store factory set by RecordStoreOpens writes to that list through this, so it may
// only be called while the fixture exists.
struct ProfileTest : ::testing::Test {
    ProfileTest() : config(qbtest::TempDir() + "/none.xml") {}
    // Records which PST each opened store is, and fails the open so no store
    // back-end is needed.
    void RecordStoreOpens() {
        // Because this factory refuses the open with MAPI_E_CALL_FAILED, a test that gets that
        // result from OpenProfile knows that the steps before the store were passed.
        platform::mapi::RegisterMsgStoreFactory(
            "MSPST MS", [this](const platform::mapi::StoreOpenRequest& request, LPMDB* out) {
                opened.push_back(request.pstPath);
                *out = nullptr;
                return MAPI_E_CALL_FAILED;
            });
    }
    QuickbindConfig config;
    Mapi mapi;
    Texts opened;
};

TEST_F(ProfileTest, GetProfileCreatesTheProfileOnceAndLogsOnToIt) {
    config.ProfileName = "Arcwell";
    {
        Profile profile(&config);
        ASSERT_EQ(profile.GetProfile(), S_OK);
        // The flag says whether the profile was there before, so it is false for the one just
        // created.
        EXPECT_FALSE(profile.m_bProfileExists);
        EXPECT_NE(profile.m_lpSession, nullptr);
        EXPECT_NE(profile.m_lpServiceTable, nullptr);
        profile.Close();
        EXPECT_EQ(profile.m_lpSession, nullptr);
    }
    // Close ends the session but keeps the profile itself, since it was configured by name and is
    // not a temporary one.
    EXPECT_EQ(mapi.Profiles(), (Texts{"Arcwell"}));
    EXPECT_EQ(CallCount("IProfAdmin::CreateProfile"), 1);

    // Another process, another case: the profile exists and is not made again.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child cannot report through gtest to its parent, so it puts the outcome in its exit
    // code. _exit leaves without running the cleanup of objects copied from the parent. "ARCWELL"
    // has to match the existing "Arcwell" and so create nothing.
    if (child == 0) {
        platform::ResetForTests();
        QuickbindConfig other(qbtest::TempDir() + "/none.xml");
        other.ProfileName = "ARCWELL";
        Profile profile(&other);
        bool ok = profile.GetProfile() == S_OK && profile.m_bProfileExists &&
                  CallCount("IProfAdmin::CreateProfile") == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(mapi.Profiles(), (Texts{"Arcwell"}));
}

TEST_F(ProfileTest, GetProfileStopsAtTheFirstFailingCall) {
    // The result is not always the injected code: a failure of the first two calls is reported as
    // 1, and MAPI_E_NO_ACCESS from CreateProfile is taken to mean that the profile exists.
    struct Case {
        const char* call;
        HRESULT injected;
        HRESULT result;
    } cases[] = {
        {"MAPIInitialize", MAPI_E_NOT_INITIALIZED, 1},
        {"MAPIAdminProfiles", MAPI_E_CALL_FAILED, 1},
        {"IProfAdmin::CreateProfile", MAPI_E_NOT_ENOUGH_MEMORY, MAPI_E_NOT_ENOUGH_MEMORY},
        {"IProfAdmin::CreateProfile", MAPI_E_NO_ACCESS, S_OK},  // it exists: not a failure
        {"IProfAdmin::AdminServices", MAPI_E_NOT_FOUND, MAPI_E_NOT_FOUND},
        {"MAPILogonEx", MAPI_E_LOGON_FAILED, MAPI_E_LOGON_FAILED},
        {"IMAPISession::AdminServices", MAPI_E_CALL_FAILED, MAPI_E_CALL_FAILED},
        {"IMsgServiceAdmin::GetMsgServiceTable", MAPI_E_NO_SUPPORT, MAPI_E_NO_SUPPORT},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        platform::ResetForTests();
        // Profiles outlive a row, so a repeated name would already exist and CreateProfile might
        // not be reached. The counter gives P0, P1 and so on.
        config.ProfileName = "P" + std::to_string(n++);
        if (c.injected == MAPI_E_NO_ACCESS)
            mapi.Create(config.ProfileName.c_str());  // made meanwhile by another program
        // Injected after mapi.Create, which goes through CreateProfile too and would otherwise
        // meet the failure itself.
        FailCall(c.call, c.injected);
        Profile profile(&config);
        EXPECT_EQ(profile.GetProfile(), c.result);
        // A result of 1 has no failure bit, so FAILED is false for it and the first two rows skip
        // this check. For the others the session must be null unless the failing call came after
        // the logon, as the two on IMAPISession and IMsgServiceAdmin do.
        if (FAILED(c.result)) {
            EXPECT_EQ(profile.m_lpSession == nullptr,
                      std::string(c.call).find("IMAPISession") == std::string::npos &&
                          std::string(c.call).find("IMsgServiceAdmin") == std::string::npos);
        }
    }
    // No profile name: nothing is asked of MAPI.
    platform::ResetForTests();
    config.ProfileName.clear();
    Profile unnamed(&config);
    EXPECT_EQ(unnamed.GetProfile(), MAPI_E_NOT_FOUND);
    EXPECT_EQ(CallCount("IProfAdmin::CreateProfile"), 0);
}

TEST_F(ProfileTest, ProfilesAreListedAndTheConfiguredOneMadeTheDefault) {
    mapi.Create("Home");
    config.ProfileName = "Work";
    config.DefaultProfile = true;
    Profile profile(&config);
    ASSERT_EQ(profile.GetProfile(), S_OK);
    ASSERT_EQ(profile.SetDefaultProfile(), S_OK);
    // The rows are in order of creation: Home is not the default, Work is.
    EXPECT_EQ(mapi.Profiles(PR_DEFAULT_PROFILE), (Texts{"0", "1"}));

    // Listing needs neither a configuration nor a logon. The caller owns the returned rows and
    // frees them.
    Profile lister;
    LPSRowSet rows = nullptr;
    ASSERT_EQ(lister.GetListofProfiles(&rows), S_OK);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->cRows, 2u);
    FreeProws(rows);

    FailCall("IProfAdmin::GetProfileTable", MAPI_E_NO_ACCESS);
    // Any address that is not null would serve as a marker here; it is only compared, never read
    // as rows.
    rows = reinterpret_cast<LPSRowSet>(&lister);  // untouched on failure
    EXPECT_EQ(lister.GetListofProfiles(&rows), MAPI_E_NO_ACCESS);
    EXPECT_EQ(rows, reinterpret_cast<LPSRowSet>(&lister));
    FailCall("IProfAdmin::SetDefaultProfile", MAPI_E_NO_ACCESS);
    EXPECT_EQ(profile.SetDefaultProfile(), MAPI_E_NO_ACCESS);
    // With the option off the method reports success, so callers need not test the setting
    // themselves.
    config.DefaultProfile = false;
    EXPECT_EQ(profile.SetDefaultProfile(), S_OK);
}

TEST_F(ProfileTest, ThePstGoesIntoATemporaryProfileThatCloseDeletes) {
    platform::SetAnsiCodePage(1252);
    std::string pst = qbtest::MakePstLikeFile("exports/caf\xe9.pst");  // ANSI, as MAPI wants it
    RecordStoreOpens();
    config.ProfileName = "Outlook";
    // The configuration holds the path as UTF-16, while MAPI is given 8-bit text. In code page
    // 1252 the character U+00E9 becomes the single byte E9, so the recorded path must equal the
    // name the file was created with.
    config.ExportCarrovexFile = u"C:\\exports\\caf\u00e9.pst";
    {
        Profile profile(&config);
        ASSERT_EQ(profile.GetProfile(), S_OK);
        EXPECT_EQ(profile.OpenProfile(false), MAPI_E_CALL_FAILED);  // the recorded open
        EXPECT_EQ(opened, (Texts{pst}));
        // The temporary profile is still there after the failed open, as the session in use
        // belongs to it. Close is what removes it.
        EXPECT_EQ(mapi.Profiles(), (Texts{"Outlook", "Carrovex"}));
        EXPECT_EQ(mapi.Services("Carrovex", PR_SERVICE_NAME_A), (Texts{"MSPST MS"}));
        EXPECT_EQ(mapi.Services("Carrovex", PR_DISPLAY_NAME_A), (Texts{"Carrovex"}));
        profile.Close();
        EXPECT_EQ(mapi.Profiles(), (Texts{"Outlook"}));
    }
    // A PST that MAPI refuses: the configure result, and nothing left behind.
    config.ExportCarrovexFile = u"C:\\exports\\missing.pst";
    {
        Profile profile(&config);
        ASSERT_EQ(profile.GetProfile(), S_OK);
        // There is no Close in this block. When the Profile object has gone out of scope, only the
        // configured profile may remain.
        EXPECT_EQ(profile.OpenProfile(false), MAPI_E_EXTENDED_ERROR);
    }
    EXPECT_EQ(mapi.Profiles(), (Texts{"Outlook"}));
}

TEST_F(ProfileTest, TheOpenedStoreIsTheOneItsBackEndServes) {
    // Declared before the Profile, and so destroyed after it: the factory holds a reference to
    // this store, which must outlast its use.
    platform::mapi::MemStore pst("Exported");
    pst.AddMessage(pst.Inbox(), {platform::mapi::StringProp(PR_SUBJECT_A, "One")});
    platform::mapi::RegisterMsgStoreFactory(
        "MSPST MS", [&pst](const platform::mapi::StoreOpenRequest& request, LPMDB* out) {
            return pst.OpenStore(out, &request.entryId);
        });
    qbtest::MakePstLikeFile("export.pst");
    config.ProfileName = "Outlook";
    config.ExportCarrovexFile = u"C:\\export.pst";
    Profile profile(&config);
    ASSERT_EQ(profile.GetProfile(), S_OK);
    ASSERT_EQ(profile.OpenProfile(false), S_OK);
    ASSERT_NE(profile.m_lpMsgStore, nullptr);
    ULONG cb = 0;
    LPENTRYID inbox = nullptr;
    // The entry ID is allocated by MAPI and belongs to the caller. It is needed for OpenEntry and
    // is freed with MAPIFreeBuffer once the folder has been read.
    ASSERT_EQ(profile.m_lpMsgStore->GetReceiveFolder(const_cast<LPTSTR>("IPM.Note"), 0, &cb, &inbox,
                                                     nullptr),
              S_OK);
    ULONG type = 0;
    IMAPIFolder* folder = nullptr;
    ASSERT_EQ(profile.m_lpMsgStore->OpenEntry(cb, inbox, nullptr, MAPI_BEST_ACCESS, &type,
                                              reinterpret_cast<LPUNKNOWN*>(&folder)),
              S_OK);
    IMAPITable* contents = nullptr;
    ASSERT_EQ(folder->GetContentsTable(0, &contents), S_OK);
    // Finding the message added above shows that m_lpMsgStore leads to the registered store and
    // not to some other one.
    EXPECT_EQ(Column(contents, PR_SUBJECT_A), (Texts{"One"}));
    // The table and the folder come from the store, so they are released before Close lets go of
    // it.
    contents->Release();
    folder->Release();
    MAPIFreeBuffer(inbox);
    profile.Close();
    EXPECT_EQ(profile.m_lpMsgStore, nullptr);
    EXPECT_EQ(mapi.Profiles(), (Texts{"Outlook"}));
}

TEST_F(ProfileTest, AProfileOfTheUsersNamedCarrovexIsNeverTouched) {
    // Profile names are compared without regard to case, so "CARROVEX" takes the name the
    // temporary profile would normally get.
    mapi.Create("CARROVEX");
    mapi.AddService("CARROVEX", "MSPST MS", "Mine", qbtest::MakePstLikeFile("mine.pst"));
    std::string pst = qbtest::MakePstLikeFile("export.pst");
    RecordStoreOpens();
    config.ProfileName = "Outlook";
    config.ExportCarrovexFile = u"C:\\export.pst";
    Profile profile(&config);
    ASSERT_EQ(profile.GetProfile(), S_OK);
    EXPECT_EQ(profile.OpenProfile(false), MAPI_E_CALL_FAILED);
    EXPECT_EQ(opened, (Texts{pst}));
    Texts during = mapi.Profiles();
    ASSERT_EQ(during.size(), 3u);
    // A find at position 0 only tests for a prefix. The temporary profile, created last, must have
    // "Carrovex" followed by a space and some further text.
    EXPECT_EQ(during[2].rfind("Carrovex ", 0), 0u) << during[2];
    profile.Close();
    EXPECT_EQ(mapi.Profiles(), (Texts{"CARROVEX", "Outlook"}));
    EXPECT_EQ(mapi.Services("CARROVEX", PR_DISPLAY_NAME_A), (Texts{"Mine"}));
}

TEST_F(ProfileTest, TheTemporaryProfileFailsCleanlyAtEachStep) {
    std::string pst = qbtest::MakePstLikeFile("export.pst");
    config.ProfileName = "Outlook";
    config.ExportCarrovexFile = u"C:\\export.pst";
    struct Case {
        const char* call;
        // The number of calls to let pass before the failure. For the service table and for
        // HrQueryAllRows the first call inside OpenProfile succeeds and the second fails.
        int skip;
        HRESULT result;
    } cases[] = {
        {"IProfAdmin::CreateProfile", 0, MAPI_E_NOT_ENOUGH_MEMORY},
        {"IProfAdmin::AdminServices", 0, MAPI_E_NOT_FOUND},
        {"IMsgServiceAdmin::CreateMsgService", 0, MAPI_E_NOT_FOUND},
        {"IMsgServiceAdmin::GetMsgServiceTable", 1, MAPI_E_CALL_FAILED},
        {"HrQueryAllRows", 1, MAPI_E_TABLE_TOO_BIG},
        {"IMsgServiceAdmin::ConfigureMsgService", 0, MAPI_E_DISK_ERROR},
        {"IMsgServiceAdmin::AdminProviders", 0, MAPI_E_NOT_FOUND},
        {"IProviderAdmin::OpenProfileSection", 0, MAPI_E_NO_ACCESS},
        {"IMAPISession::OpenMsgStore", 0, MAPI_E_LOGON_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        platform::ResetForTests();
        Profile profile(&config);
        ASSERT_EQ(profile.GetProfile(), S_OK);
        // Set after GetProfile, which makes some of the same calls and would otherwise use up the
        // single failure.
        FailCall(c.call, c.result, c.skip, 1);
        EXPECT_EQ(profile.OpenProfile(false), c.result);
        EXPECT_EQ(profile.m_lpMsgStore, nullptr);
        profile.Close();
        // Wherever the sequence broke off, Close must have removed the temporary profile and kept
        // the configured one.
        EXPECT_EQ(mapi.Profiles(), (Texts{"Outlook"}));
    }
    // A left-over temporary profile is made again under another name, once.
    platform::ResetForTests();
    Profile profile(&config);
    ASSERT_EQ(profile.GetProfile(), S_OK);
    FailCall("IProfAdmin::CreateProfile", MAPI_E_NO_ACCESS, 0, 2);
    EXPECT_EQ(profile.OpenProfile(false), MAPI_E_NO_ACCESS);
    // The first name and its replacement are both refused, and there is no third attempt.
    // GetProfile adds nothing to the count, as "Outlook" exists from the rows above.
    EXPECT_EQ(CallCount("IProfAdmin::CreateProfile"), 2);
}

TEST_F(ProfileTest, TheStoreProviderIsPickedOrAskedFor) {
    mapi.Create("Two");
    mapi.AddService("Two", "MSPST MS", "First", qbtest::MakePstLikeFile("first.pst"));
    mapi.AddService("Two", "MSPST MS", "Second", qbtest::MakePstLikeFile("second.pst"));
    ASSERT_EQ(mapi.admin->SetDefaultProfile(const_cast<LPTSTR>("Two"), 0), S_OK);
    RecordStoreOpens();
    config.ProfileName = "Two";
    {
        Profile profile(&config);
        ASSERT_EQ(profile.GetProfile(), S_OK);
        // True asks for the first store provider without a question, so no dialog is scripted
        // here.
        EXPECT_EQ(profile.OpenProfile(true), MAPI_E_CALL_FAILED);
        EXPECT_EQ(opened, (Texts{"C:\\first.pst"}));
        // Two store providers and no first pick: the user chooses.
        {
            qbtest::DialogScript script;
            // Picks the second entry of the list, counted from 0, which is second.pst. The script
            // is in a block of its own, so it is gone before the next one is set up.
            script.ExpectDialog(106).Select(1010, 1).Click(IDOK);
            EXPECT_EQ(profile.OpenProfile(false), MAPI_E_CALL_FAILED);
        }
        EXPECT_EQ(opened, (Texts{"C:\\first.pst", "C:\\second.pst"}));
        {
            qbtest::DialogScript script;
            script.ExpectDialog(106).Click(IDCANCEL);
            EXPECT_EQ(profile.OpenProfile(false), MAPI_E_USER_CANCEL);
        }
        // Cancelling ends the call before a store is opened, so the number stays at two.
        EXPECT_EQ(opened.size(), 2u);
    }
    // No name configured: the default profile's store.
    config.ProfileName.clear();
    opened.clear();
    config.ProfileName = "";
    {
        QuickbindConfig unnamed(qbtest::TempDir() + "/none.xml");
        Profile profile(&unnamed);
        // Logon is called directly, because GetProfile gives MAPI_E_NOT_FOUND when no name is
        // configured.
        ASSERT_EQ(profile.Logon(), S_OK);
        EXPECT_EQ(profile.OpenProfile(true), MAPI_E_CALL_FAILED);
        EXPECT_EQ(opened, (Texts{"C:\\first.pst"}));
        // A null name clears the default, so the next open has no profile to fall back on.
        ASSERT_EQ(mapi.admin->SetDefaultProfile(nullptr, 0), S_OK);
        EXPECT_EQ(profile.OpenProfile(true), MAPI_E_NOT_FOUND);  // no default profile
    }
}

TEST_F(ProfileTest, TheNewStoreBecomesTheDefaultOnlyWhenThereIsOne) {
    config.ProfileName = "Work";
    config.DefaultStore = true;
    Profile profile(&config);
    ASSERT_EQ(profile.GetProfile(), S_OK);
    // The new store is found by comparing the present stores with those in m_lpStoreRowsBefore.
    // Without that earlier list nothing can be called new.
    EXPECT_EQ(profile.SetDefaultStore(), MAPI_E_NOT_FOUND);  // nothing recorded before
    mapi.AddService("Work", "MSPST MS", "Old", qbtest::MakePstLikeFile("old.pst"));
    ASSERT_EQ(profile.GetListOfMessageStores(&profile.m_lpStoreRowsBefore), S_OK);
    EXPECT_EQ(profile.SetDefaultStore(), MAPI_E_NOT_FOUND);  // as many stores as before
    mapi.AddService("Work", "ARCWELL_CONNECTOR", "Server");
    // There was one store before and there are two now, so the added one is made the default. The
    // columns below line up: Old has 0, Server has 1.
    ASSERT_EQ(profile.SetDefaultStore(), S_OK);
    IMAPITable* stores = nullptr;
    ASSERT_EQ(profile.m_lpSession->GetMsgStoresTable(0, &stores), S_OK);
    EXPECT_EQ(Column(stores, PR_DISPLAY_NAME_A), (Texts{"Old", "Server"}));
    EXPECT_EQ(Column(stores, PR_DEFAULT_STORE), (Texts{"0", "1"}));
    stores->Release();
    FailCall("IMAPISession::SetDefaultStore", MAPI_E_NO_ACCESS);
    EXPECT_EQ(profile.SetDefaultStore(), MAPI_E_NO_ACCESS);
    // With the option off the call does nothing that can fail, and reports success.
    config.DefaultStore = false;
    EXPECT_EQ(profile.SetDefaultStore(), S_OK);
}

TEST_F(ProfileTest, NamesReachMapiInTheInstallationsAnsiCodePage) {
    // The installation's code page, as Windows keeps it.
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // The size of 5 is the four digits and their terminator.
    ASSERT_EQ(RegSetValueExA(key, "ACP", 0, REG_SZ, reinterpret_cast<const BYTE*>("1251"), 5),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The code page is picked up again after the reset, so the registry value has to be written
    // first. The helper and the Profile below are made afterwards, to work in the new code page.
    platform::ResetForTests();
    ASSERT_EQ(GetACP(), 1251u);
    Mapi fresh;
    // Five letters take ten bytes in UTF-8 and five in code page 1251, so a name passed on
    // unconverted would be twice as long and fail both comparisons.
    config.ProfileName = "\xd0\x9f\xd0\xbe\xd1\x87\xd1\x82\xd0\xb0";  // "Почта" in UTF-8
    Profile profile(&config);
    ASSERT_EQ(profile.GetProfile(), S_OK);
    EXPECT_EQ(fresh.Profiles(), (Texts{"\xcf\xee\xf7\xf2\xe0"}));  // the same in code page 1251
    EXPECT_STREQ(profile.m_lpszProfileName, "\xcf\xee\xf7\xf2\xe0");
}

TEST_F(ProfileTest, ANamedProfilesStoreFailsCleanlyAtEachStep) {
    mapi.Create("Mail");
    mapi.AddService("Mail", "MSPST MS", "PST", qbtest::MakePstLikeFile("mail.pst"));
    config.ProfileName = "Mail";
    // The skip numbers follow the order of calls in OpenProfile. HrQueryAllRows first reads the
    // service rows and at its third call the provider rows, so 0 and 2 reach those. AdminProviders
    // is called once while counting and again for the chosen service.
    struct Case {
        const char* call;
        int skip;
        HRESULT result;
    } cases[] = {
        {"IProfAdmin::AdminServices", 0, MAPI_E_NOT_FOUND},
        {"IMsgServiceAdmin::GetMsgServiceTable", 0, MAPI_E_CALL_FAILED},
        {"HrQueryAllRows", 0, MAPI_E_TABLE_TOO_BIG},                // the service rows
        {"IMsgServiceAdmin::AdminProviders", 0, MAPI_E_NO_ACCESS},  // while counting
        {"IMsgServiceAdmin::AdminProviders", 1, MAPI_E_NOT_FOUND},  // for the chosen service
        {"IProviderAdmin::GetProviderTable", 1, MAPI_E_BUSY},
        {"HrQueryAllRows", 2, MAPI_E_NOT_ENOUGH_MEMORY},  // the provider rows
        {"IProviderAdmin::OpenProfileSection", 0, MAPI_E_NO_ACCESS},
        {"IProfSect::GetProps", 0, MAPI_E_CORRUPT_DATA},
        {"IMAPISession::OpenMsgStore", 0, MAPI_E_LOGON_FAILED},
    };
    // One Profile serves the whole table, unlike in the temporary profile test, so it also shows
    // that a failed OpenProfile can be repeated on the same session.
    Profile profile(&config);
    ASSERT_EQ(profile.GetProfile(), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call << " after " << c.skip);
        FailCall(c.call, c.result, c.skip, 1);
        EXPECT_EQ(profile.OpenProfile(false), c.result);
        EXPECT_EQ(profile.m_lpMsgStore, nullptr);
    }
    // Registered only now, since the rows above stop before a store is opened. With the injected
    // failures used up, the same Profile gets through to the PST.
    RecordStoreOpens();
    EXPECT_EQ(profile.OpenProfile(false), MAPI_E_CALL_FAILED);  // every step passed
    EXPECT_EQ(opened, (Texts{"C:\\mail.pst"}));
}

TEST_F(ProfileTest, OlderOutlooksGetTheirSectionsWithModifyAlone) {
    mapi.Create("Mail");
    mapi.AddService("Mail", "MSPST MS", "PST", qbtest::MakePstLikeFile("mail.pst"));
    RecordStoreOpens();
    config.ProfileName = "Mail";
    platform::mapi::SetMapiOutlookVersion(10);  // a MAPI that knows no MAPI_FORCE_ACCESS
    for (WORD outlook : {10, 11}) {
        SCOPED_TRACE(outlook);
        qbtest::InstallOutlook(outlook, 0, 6626, 0);
        // Detaching and attaching again makes the library take up the Outlook just installed,
        // which the assertion below confirms.
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        ASSERT_EQ(OutlookMajorVersion(), outlook);
        Profile profile(&config);
        ASSERT_EQ(profile.GetProfile(), S_OK);
        // Taken after GetProfile and subtracted later, so that calls from the logon or from the
        // previous version do not count.
        int before = CallCount("IProviderAdmin::OpenProfileSection");
        // The first attempt is refused for its flag. Before version 11 the section is opened a
        // second time without it, which makes two calls; version 11 returns the error after one.
        if (outlook < 11) {
            EXPECT_EQ(profile.OpenProfile(false), MAPI_E_CALL_FAILED);  // reached the store
            EXPECT_EQ(CallCount("IProviderAdmin::OpenProfileSection") - before, 2);
        } else {
            EXPECT_EQ(profile.OpenProfile(false), MAPI_E_UNKNOWN_FLAGS);  // no second try
            EXPECT_EQ(CallCount("IProviderAdmin::OpenProfileSection") - before, 1);
        }
    }
    // Only the run as version 10 got as far as opening the store.
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
