/*
 * Exercises the profile side of the MAPI layer from end to end: profiles, the message services in
 * them, the property sections behind those, and the sessions that open stores from them. The
 * fixture initialises MAPI and opens the profile admin for each test. Create has to come before
 * Services, and Services before AddService, ServiceUids or ProviderUid, because these work on the
 * service admin that Services leaves in the fixture. Results are read back through fresh tables,
 * and in some tests through a forked process or the state file, to show that changes reach shared
 * storage.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/Mapi.h"
#include "platform/mapi/mapi_profiles.h"
#include "platform/mapi/mapi_storeseam.h"
#include "platform/mapi/mapi_testing.h"
#include "tests/support/MapiFixture.h"
#include "tests/support/TestSupport.h"

using platform::mapi::FailCall;
using qbtest::Column;

namespace {

typedef std::vector<std::string> Texts;

// Both interface pointers belong to the fixture and are released in TearDown, so a test must not
// release them itself.
struct MapiTest : ::testing::Test {
    void SetUp() override {
        // A fatal failure here skips the test body, but gtest still runs TearDown, which therefore
        // checks each pointer for null.
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(MAPIAdminProfiles(0, &admin), S_OK);
    }
    void TearDown() override {
        if (services)
            services->Release();
        if (admin)
            admin->Release();
        // Comes after the releases, so that no interface outlives the initialisation it was
        // obtained under.
        MAPIUninitialize();
    }
    // Gives one text per profile for the column, in table order; a true or false column comes out
    // as "1" or "0". A new table is fetched on each call, so the result shows the state at that
    // moment. If the fetch fails, the failure is recorded and the list is empty.
    Texts Profiles(ULONG tag = PR_DISPLAY_NAME_A) {
        IMAPITable* table = nullptr;
        EXPECT_EQ(admin->GetProfileTable(0, &table), S_OK);
        Texts out = table ? Column(table, tag) : Texts();
        if (table)
            table->Release();
        return out;
    }
    // The ASSERT leaves only this helper: after a failed creation the calling test goes on with
    // its next statement.
    void Create(const char* name) {
        ASSERT_EQ(admin->CreateProfile(const_cast<LPTSTR>(name), nullptr, 0, 0), S_OK);
    }
    // Makes this profile the one that the other helpers work on. The returned pointer is borrowed
    // from the fixture and dies with the next Services call.
    IMsgServiceAdmin* Services(const char* profile) {
        if (services)
            services->Release();
        // Without this a failed open could leave the released pointer in place, and TearDown would
        // release it a second time.
        services = nullptr;
        EXPECT_EQ(admin->AdminServices(const_cast<LPTSTR>(profile), nullptr, 0, 0, &services),
                  S_OK);
        return services;
    }
    // Hands back the HRESULT unchecked, so that tests can expect a refusal too. The display name
    // may be null.
    HRESULT AddService(const char* name, const char* display) {
        return services->CreateMsgService(const_cast<LPTSTR>(name), const_cast<LPTSTR>(display), 0,
                                          0);
    }
    // The service uids of the service table, in order.
    std::vector<MAPIUID> ServiceUids() {
        // Tests rely on the order being that of creation: at(0) is the service added first.
        std::vector<MAPIUID> out;
        IMAPITable* table = nullptr;
        EXPECT_EQ(services->GetMsgServiceTable(0, &table), S_OK);
        // SizedSPropTagArray declares its own struct type with the layout of SPropTagArray, hence
        // the cast below. Asking for a single column makes the uid lpProps[0] in every row.
        SizedSPropTagArray(1, cols) = {1, {PR_SERVICE_UID}};
        LPSRowSet rows = nullptr;
        EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr,
                                 0, &rows),
                  S_OK);
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            MAPIUID uid;
            // The bytes belong to the row set, so they are copied out before FreeProws; a MAPIUID
            // is 16 bytes long.
            memcpy(uid.ab, rows->aRow[i].lpProps[0].Value.bin.lpb, 16);
            out.push_back(uid);
        }
        FreeProws(rows);
        table->Release();
        return out;
    }
    // The uid of the (first) provider of a service.
    MAPIUID ProviderUid(MAPIUID service) {
        // Goes from the service to its provider admin and reads that object's table, which covers
        // the one service only.
        IProviderAdmin* providers = nullptr;
        EXPECT_EQ(services->AdminProviders(&service, 0, &providers), S_OK);
        IMAPITable* table = nullptr;
        EXPECT_EQ(providers->GetProviderTable(0, &table), S_OK);
        SizedSPropTagArray(1, cols) = {1, {PR_PROVIDER_UID}};
        LPSRowSet rows = nullptr;
        EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr,
                                 0, &rows),
                  S_OK);
        // Zeroed so that an empty table yields a defined value instead of stack contents.
        MAPIUID uid{};
        if (rows && rows->cRows)
            memcpy(uid.ab, rows->aRow[0].lpProps[0].Value.bin.lpb, 16);
        FreeProws(rows);
        table->Release();
        providers->Release();
        return uid;
    }

    IProfAdmin* admin = nullptr;
    // Null until a profile's services are opened; replaced by each Services call.
    IMsgServiceAdmin* services = nullptr;
};

TEST_F(MapiTest, ProfilesAreCreatedListedMadeDefaultAndDeleted) {
    Create("Work");
    Create("Home");
    // Names are compared without regard to case, so "wORK" collides with "Work".
    EXPECT_EQ(admin->CreateProfile(const_cast<LPTSTR>("wORK"), nullptr, 0, 0), MAPI_E_NO_ACCESS);
    EXPECT_EQ(admin->CreateProfile(const_cast<LPTSTR>(""), nullptr, 0, 0),
              MAPI_E_INVALID_PARAMETER);
    // The two refused calls added no row, and the spelling given at creation is kept.
    EXPECT_EQ(Profiles(), (Texts{"Work", "Home"}));
    // Creating a profile, even the first, does not make it the default.
    EXPECT_EQ(Profiles(PR_DEFAULT_PROFILE), (Texts{"0", "0"}));

    EXPECT_EQ(admin->SetDefaultProfile(const_cast<LPTSTR>("home"), 0), S_OK);
    // The flags follow table order, Work and then Home, so "0", "1" means that Home is now the
    // default.
    EXPECT_EQ(Profiles(PR_DEFAULT_PROFILE), (Texts{"0", "1"}));
    EXPECT_EQ(admin->SetDefaultProfile(const_cast<LPTSTR>("Nowhere"), 0), MAPI_E_NOT_FOUND);

    EXPECT_EQ(admin->DeleteProfile(const_cast<LPTSTR>("WORK"), 0), S_OK);
    // "WORK" already removed "Work" in the line above, so nothing is left to delete.
    EXPECT_EQ(admin->DeleteProfile(const_cast<LPTSTR>("Work"), 0), MAPI_E_NOT_FOUND);
    EXPECT_EQ(Profiles(), (Texts{"Home"}));
    EXPECT_EQ(admin->AdminServices(const_cast<LPTSTR>("Work"), nullptr, 0, 0, &services),
              MAPI_E_NOT_FOUND);
}

TEST_F(MapiTest, ProfilesServicesAndSectionsOutliveTheProcessThatMadeThem) {
    // Made before the fork, so that parent and child know the same path.
    std::string pst = qbtest::MakePstLikeFile("data/old.pst");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A separate process, as another run of the program would be.
        bool ok = SUCCEEDED(admin->CreateProfile(const_cast<LPTSTR>("Outlook"), nullptr, 0, 0)) &&
                  SUCCEEDED(admin->SetDefaultProfile(const_cast<LPTSTR>("Outlook"), 0)) &&
                  Services("Outlook") && SUCCEEDED(AddService("MSPST MS", "Old mail"));
        if (ok) {
            MAPIUID uid = ServiceUids().at(0);
            SPropValue path = qbtest::TextValue(PROP_TAG(PT_STRING8, 0x6700), pst);
            ok = SUCCEEDED(services->ConfigureMsgService(&uid, 0, 0, 1, &path));
        }
        // The exit code is the child's only report, since gtest failures recorded in its copy of
        // memory never reach the parent. _exit keeps the child from returning into gtest and
        // running the remaining tests a second time.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    platform::ResetForTests();  // nothing cached in this process either
    EXPECT_EQ(Profiles(), (Texts{"Outlook"}));
    EXPECT_EQ(Profiles(PR_DEFAULT_PROFILE), (Texts{"1"}));
    // Opened in another case than it was created with, so the lookup in reloaded state ignores
    // case as well.
    ASSERT_TRUE(Services("OUTLOOK"));
    IMAPITable* table = nullptr;
    ASSERT_EQ(services->GetMsgServiceTable(0, &table), S_OK);
    EXPECT_EQ(Column(table, PR_DISPLAY_NAME_A), (Texts{"Old mail"}));
    EXPECT_EQ(Column(table, PR_SERVICE_NAME_W), (Texts{"MSPST MS"}));
    table->Release();
    // The uid is read again from the table, because the child's own variable is gone with that
    // process.
    MAPIUID uid = ServiceUids().at(0);
    IProfSect* section = nullptr;
    ASSERT_EQ(services->OpenProfileSection(&uid, nullptr, 0, &section), S_OK);
    LPSPropValue value = nullptr;
    // Closes the circle: what ConfigureMsgService was given in the child is found in the service's
    // profile section here.
    ASSERT_EQ(HrGetOneProp(section, PROP_TAG(PT_STRING8, 0x6700), &value), S_OK);
    EXPECT_EQ(std::string(value->Value.lpszA), pst);
    MAPIFreeBuffer(value);
    section->Release();
}

TEST_F(MapiTest, TheCatalogueServesItsFourServicesWithTheirProviders) {
    Create("P");
    ASSERT_TRUE(Services("P"));
    EXPECT_EQ(AddService("MSPST MS", "Personal"), S_OK);
    // With no display name the service gets its own default, which shows up below as "Personal
    // Folders".
    EXPECT_EQ(AddService("MSUPST MS", nullptr), S_OK);
    EXPECT_EQ(AddService("ARCWELL_CONNECTOR", "Arcwell Server Folders"), S_OK);
    EXPECT_EQ(AddService("TLVLDAPABX", "Directory"), S_OK);
    // A name outside the catalogue is refused and leaves no row, as the four-row tables below
    // confirm.
    EXPECT_EQ(AddService("MSEMS", "Exchange"), MAPI_E_NOT_FOUND);

    IMAPITable* table = nullptr;
    ASSERT_EQ(services->GetMsgServiceTable(0, &table), S_OK);
    EXPECT_EQ(Column(table, PR_SERVICE_NAME_A),
              (Texts{"MSPST MS", "MSUPST MS", "ARCWELL_CONNECTOR", "TLVLDAPABX"}));
    EXPECT_EQ(Column(table, PR_DISPLAY_NAME_W),
              (Texts{"Personal", "Personal Folders", "Arcwell Server Folders", "Directory"}));
    table->Release();

    ASSERT_EQ(services->GetProviderTable(0, &table), S_OK);
    // One provider row for each service, in the same order: the first three share a resource type
    // and the directory service has another.
    EXPECT_EQ(Column(table, PR_RESOURCE_TYPE), (Texts{"33", "33", "33", "35"}));
    table->Release();

    // The connector tells where its per-profile file goes, in its own section.
    MAPIUID connector = ServiceUids().at(2);
    IProfSect* section = nullptr;
    ASSERT_EQ(services->OpenProfileSection(&connector, nullptr, 0, &section), S_OK);
    LPSPropValue path = nullptr;
    ASSERT_EQ(HrGetOneProp(section, PROP_TAG(PT_UNICODE, 0x6718), &path), S_OK);
    EXPECT_NE(platform::mapi::AnsiFromWide(path->Value.lpszW).find(".xml"), std::string::npos);
    MAPIFreeBuffer(path);
    section->Release();

    MAPIUID pst = ServiceUids().at(0);
    // Deleting takes the uid out of the profile, so the same uid is unknown the second time, and
    // three of the four services remain.
    EXPECT_EQ(services->DeleteMsgService(&pst), S_OK);
    EXPECT_EQ(services->DeleteMsgService(&pst), MAPI_E_NOT_FOUND);
    EXPECT_EQ(ServiceUids().size(), 3u);
}

TEST_F(MapiTest, APstServiceRefusesAPathThatIsNoPstAndSaysWhy) {
    Create("P");
    ASSERT_TRUE(Services("P"));
    ASSERT_EQ(AddService("MSPST MS", "PST"), S_OK);
    MAPIUID uid = ServiceUids().at(0);
    // The drives/c directory under the state directory stands for drive C:, so this file is
    // C:\notes.txt to the service. It exists but holds no PST, whereas missing.pst is never
    // created.
    qbtest::WriteFile(qbtest::StateDir() + "/drives/c/notes.txt", "hello");
    for (const char* path : {"C:\\missing.pst", "C:\\notes.txt"}) {
        SPropValue value = qbtest::TextValue(PROP_TAG(PT_STRING8, 0x6700), path);
        // The general code only says that details are available; GetLastError then has to supply
        // them.
        EXPECT_EQ(services->ConfigureMsgService(&uid, 0, 0, 1, &value), MAPI_E_EXTENDED_ERROR);
        LPMAPIERROR error = nullptr;
        ASSERT_EQ(services->GetLastError(MAPI_E_EXTENDED_ERROR, 0, &error), S_OK);
        ASSERT_NE(error, nullptr);
        // The message must name the offending path, which also proves that the second round does
        // not get the first round's error.
        EXPECT_NE(std::string(error->lpszError).find(path), std::string::npos);
        EXPECT_STREQ(error->lpszComponent, "Personal Folders");
        // The error structure is the caller's to free.
        MAPIFreeBuffer(error);
    }
    IProfSect* section = nullptr;
    ASSERT_EQ(services->OpenProfileSection(&uid, nullptr, 0, &section), S_OK);
    LPSPropValue value = nullptr;
    // Neither refused path may have been stored: the property is still absent, not set to the last
    // value tried.
    EXPECT_EQ(HrGetOneProp(section, PROP_TAG(PT_STRING8, 0x6700), &value), MAPI_E_NOT_FOUND);
    section->Release();
}

TEST_F(MapiTest, ProviderSectionsNeedForcedAccessExceptOnOlderOutlook) {
    // With 11, modifying the provider's own section takes MAPI_FORCE_ACCESS as well; reading it
    // does not, nor does modifying the service's section. With 10 the force flag is itself
    // unknown, for both kinds of section, and MAPI_MODIFY alone is enough. The row for 12 shows
    // that an unrecognised bit is refused there too.
    struct Case {
        unsigned outlook;
        bool provider;  // the provider's own section, else the service's
        ULONG flags;
        HRESULT open;
        bool writable;
    } cases[] = {
        {11, true, MAPI_MODIFY | MAPI_FORCE_ACCESS, S_OK, true},
        {11, true, MAPI_MODIFY, MAPI_E_NO_ACCESS, false},
        {11, true, 0, S_OK, false},
        {11, false, MAPI_MODIFY, S_OK, true},
        {10, true, MAPI_MODIFY | MAPI_FORCE_ACCESS, MAPI_E_UNKNOWN_FLAGS, false},
        {10, true, MAPI_MODIFY, S_OK, true},
        {10, false, MAPI_MODIFY | MAPI_FORCE_ACCESS, MAPI_E_UNKNOWN_FLAGS, false},
        {12, true, 0x40000000, MAPI_E_UNKNOWN_FLAGS, false},
    };
    Create("P");
    ASSERT_TRUE(Services("P"));
    ASSERT_EQ(AddService("TLVLDAPABX", "Directory"), S_OK);
    MAPIUID service = ServiceUids().at(0);
    MAPIUID provider = ProviderUid(service);
    IProviderAdmin* providers = nullptr;
    ASSERT_EQ(services->AdminProviders(&service, 0, &providers), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outlook << " " << c.provider << " " << c.flags);
        // Set before the open, since the version decides how the flags are judged.
        platform::mapi::SetMapiOutlookVersion(c.outlook);
        MAPIUID uid = c.provider ? provider : service;
        IProfSect* section = nullptr;
        ASSERT_EQ(providers->OpenProfileSection(&uid, nullptr, c.flags, &section), c.open);
        // A refused open yields no section, so there is nothing to write to or release.
        if (FAILED(c.open))
            continue;
        SPropValue name = qbtest::TextValue(PR_DISPLAY_NAME_A, "Renamed");
        // Compares success with expectation, so a section opened without MAPI_MODIFY must refuse
        // the write.
        EXPECT_EQ(section->SetProps(1, &name, nullptr) == S_OK, c.writable);
        section->Release();
    }
    // What was written is there for the next opener, and the provider table shows it.
    platform::mapi::SetMapiOutlookVersion(11);
    IMAPITable* table = nullptr;
    ASSERT_EQ(providers->GetProviderTable(0, &table), S_OK);
    EXPECT_EQ(Column(table, PR_DISPLAY_NAME_A), (Texts{"Renamed"}));
    table->Release();
    MAPIUID other = {};
    IProfSect* section = nullptr;
    EXPECT_EQ(providers->OpenProfileSection(&other, nullptr, 0, &section), MAPI_E_NOT_FOUND);
    providers->Release();
}

TEST_F(MapiTest, SessionsListStoresOpenThemThroughTheirFactoryAndKeepDeletedProfilesTillLogoff) {
    IMAPISession* session = nullptr;
    EXPECT_EQ(MAPILogonEx(0, const_cast<LPTSTR>("Nobody"), nullptr, MAPI_EXTENDED, &session),
              MAPI_E_LOGON_FAILED);
    // No profile exists yet, so there is no default to fall back on.
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_USE_DEFAULT, &session),
              MAPI_E_LOGON_FAILED);
    Create("Main");
    ASSERT_EQ(admin->SetDefaultProfile(const_cast<LPTSTR>("Main"), 0), S_OK);
    ASSERT_TRUE(Services("Main"));
    ASSERT_EQ(AddService("MSPST MS", "Mail"), S_OK);
    ASSERT_EQ(AddService("ARCWELL_CONNECTOR", "Server"), S_OK);
    MAPIUID pst = ServiceUids().at(0);
    std::string path = qbtest::MakePstLikeFile("mail.pst");
    SPropValue value = qbtest::TextValue(PROP_TAG(PT_STRING8, 0x6700), path);
    ASSERT_EQ(services->ConfigureMsgService(&pst, 0, 0, 1, &value), S_OK);

    // The null name together with MAPI_USE_DEFAULT selects "Main", made the default above.
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_USE_DEFAULT, &session), S_OK);
    IMAPITable* stores = nullptr;
    ASSERT_EQ(session->GetMsgStoresTable(0, &stores), S_OK);
    EXPECT_EQ(Column(stores, PR_DISPLAY_NAME_A), (Texts{"Mail", "Server"}));
    // Nobody has chosen a default store yet, and the first one listed takes the role.
    EXPECT_EQ(Column(stores, PR_DEFAULT_STORE), (Texts{"1", "0"}));
    SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(stores, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0,
                             &rows),
              S_OK);
    stores->Release();
    ASSERT_EQ(rows->cRows, 2u);
    // Only the struct is copied: lpb still points into rows, which must therefore live until
    // SetDefaultStore below has used the second entry id.
    SBinary first = rows->aRow[0].lpProps[0].Value.bin;
    SBinary second = rows->aRow[1].lpProps[0].Value.bin;

    IMsgStore* store = nullptr;
    EXPECT_EQ(
        session->OpenMsgStore(0, first.cb, (LPENTRYID)first.lpb, nullptr, MDB_NO_DIALOG, &store),
        MAPI_E_CORRUPT_STORE);  // the PST back-end reads the file: a header alone is no PST
    std::string seenPath;
    // From here on this callback opens stores of the service in place of the built-in back-end. It
    // receives the configured path in the request.
    platform::mapi::RegisterMsgStoreFactory(
        "MSPST MS", [&](const platform::mapi::StoreOpenRequest& request, LPMDB* out) {
            seenPath = request.pstPath;
            *out = nullptr;
            return MAPI_E_CALL_FAILED;
        });
    // The callback's own error code must come back unchanged, and seenPath shows that it was
    // really called.
    EXPECT_EQ(session->OpenMsgStore(0, first.cb, (LPENTRYID)first.lpb, nullptr, 0x11, &store),
              MAPI_E_CALL_FAILED);
    EXPECT_EQ(seenPath, path);

    ASSERT_EQ(session->SetDefaultStore(MDB_SET_DEFAULT, second.cb, (LPENTRYID)second.lpb), S_OK);
    ASSERT_EQ(session->GetMsgStoresTable(0, &stores), S_OK);
    // The flag moves instead of being added, so there is still one default.
    EXPECT_EQ(Column(stores, PR_DEFAULT_STORE), (Texts{"0", "1"}));
    stores->Release();
    FreeProws(rows);

    // Deleted while in use: gone from the table at once, from the state after logoff.
    EXPECT_EQ(admin->DeleteProfile(const_cast<LPTSTR>("Main"), 0), S_OK);
    EXPECT_EQ(Profiles(), Texts{});
    Create("Main");  // a new one of the same name is another profile
    ASSERT_EQ(session->GetMsgStoresTable(0, &stores), S_OK);
    // The session still sees the two stores of the deleted profile; the new "Main" has no services
    // and would give none.
    EXPECT_EQ(Column(stores, PR_DISPLAY_NAME_A).size(), 2u);
    stores->Release();
    EXPECT_EQ(session->Logoff(0, 0, 0), S_OK);
    // Logoff ends the session but not the object, which answers with this error until it is
    // released.
    EXPECT_EQ(session->GetMsgStoresTable(0, &stores), MAPI_E_END_OF_SESSION);
    session->Release();
    EXPECT_EQ(Profiles(), (Texts{"Main"}));
    std::string state = qbtest::ReadFile(qbtest::StateDir() + "/mapi/profiles");
    // The new "Main" has no services, so a line starting with "S " could only come from the
    // deleted one.
    EXPECT_EQ(state.find("\nS "), std::string::npos);  // the old profile's services went with it
}

TEST_F(MapiTest, EveryCallCanBeMadeToFailAndABrokenStateIsNeverOverwritten) {
    // The last two arguments are how many calls to let through and how many to fail: "First"
    // passes, "Second" fails, "Third" passes.
    FailCall("IProfAdmin::CreateProfile", MAPI_E_NO_SUPPORT, 1, 1);
    Create("First");
    EXPECT_EQ(admin->CreateProfile(const_cast<LPTSTR>("Second"), nullptr, 0, 0), MAPI_E_NO_SUPPORT);
    Create("Third");
    // The call that was made to fail is counted too.
    EXPECT_EQ(platform::mapi::CallCount("IProfAdmin::CreateProfile"), 3);

    FailCall("MAPIInitialize", MAPI_E_NOT_INITIALIZED);
    EXPECT_EQ(MAPIInitialize(nullptr), MAPI_E_NOT_INITIALIZED);

    std::string file = qbtest::StateDir() + "/mapi/profiles";
    // Replaces the state file with one whose second line cannot be parsed.
    qbtest::WriteFile(file, "QBMAPI 1\nP zz\n");
    IMAPITable* table = nullptr;
    EXPECT_EQ(admin->GetProfileTable(0, &table), MAPI_E_CORRUPT_DATA);
    // Writing has to stop as well: saving a new profile over unreadable state would destroy
    // whatever could still be recovered from it.
    EXPECT_EQ(admin->CreateProfile(const_cast<LPTSTR>("Fourth"), nullptr, 0, 0),
              MAPI_E_CORRUPT_DATA);
    EXPECT_EQ(qbtest::ReadFile(file), "QBMAPI 1\nP zz\n");
}

TEST_F(MapiTest, RunningOutOfMemoryInsideACallNeitherThrowsNorLeavesTheStateLocked) {
    Create("Before");
    // The exception must be turned into an error code inside WithState, and the lock released on
    // the way out.
    EXPECT_EQ(platform::mapi::WithState(
                  true, [](platform::mapi::MapiState&) -> HRESULT { throw std::bad_alloc(); }),
              MAPI_E_NOT_ENOUGH_MEMORY);
    // The next call, in this process or another, gets the state as it was.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // If the lock were still held the child would block; the alarm then kills it, WIFEXITED is
        // false, and the test fails instead of hanging.
        alarm(10);
        _exit(SUCCEEDED(admin->CreateProfile(const_cast<LPTSTR>("After"), nullptr, 0, 0)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child's profile is visible here, so both processes still share one intact state.
    EXPECT_EQ(Profiles(), (Texts{"Before", "After"}));
}

// Uses plain TEST because the fixture would already have initialised MAPI.
TEST(MapiInitTest, NothingWorksBeforeMapiIsInitialised) {
    IProfAdmin* admin = nullptr;
    EXPECT_EQ(MAPIAdminProfiles(0, &admin), MAPI_E_NOT_INITIALIZED);
    IMAPISession* session = nullptr;
    EXPECT_EQ(MAPILogonEx(0, const_cast<LPTSTR>("x"), nullptr, 0, &session),
              MAPI_E_NOT_INITIALIZED);
    // The first field is the structure version. MAPI_INIT_VERSION is 0, so 1 is refused.
    MAPIINIT_0 init = {1, MAPI_MULTITHREAD_NOTIFICATIONS};
    EXPECT_EQ(MAPIInitialize(&init), MAPI_E_VERSION);
}

}  // namespace
