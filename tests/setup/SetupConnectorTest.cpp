// SetupConnector linked in: its argument rules, and each of its steps over the
// MAPI, registry and file stand-ins, failures included.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/DebugLog.h"
#include "setup/InstallationKeys.h"
#include "setup/LibraryState.h"
#include "setup/Profile.h"
#include "setup/QuickbindConfig.h"
#include "setup/Quickbind.h"
#include "setup/SetupConnector.h"
#include "platform/mapi/mapi_propbag.h"
#include "platform/mapi/mapi_storeseam.h"
#include "platform/mapi/mapi_testing.h"
#include "tests/support/SetupFixture.h"
#include "tests/support/SetupProfileProbe.h"
#include "tests/support/TestSupport.h"

namespace {

// These tests call ApplySetupArguments and SetupConnector directly and compare results, log text,
// profile contents and registry values. The argument rules are checked from a table, and the other
// tests share the SetupRun fixture, which prepares the workstation, attaches the library through
// DllMain and detaches it afterwards. A typical test writes a configuration with Config, passes it
// to Run, then reads the profile and the log back. PstStores supplies PST stores whose root
// folders a test can mark and inspect, and FailCall makes a chosen MAPI call fail. Tests with
// several rounds call FreshStateFolder between them and install again what the next round needs.
TEST(SetupConnectorTest, ArgumentsFillOnlyWhatTheFileLeftEmpty) {
    // ApplySetupArguments encrypts the LDAP password, which needs this key in place.
    qbtest::InstallLdapPasswordKey();
    struct Case {
        const char* name;
        // The file's values.
        const char* imapUser;
        const char* smtpPassword;
        const char* ldapServer;
        const char* ldapUser;
        // The setting before the call. In the rows that hand in argument 10 it starts as the
        // opposite of what that argument would set, so both a change and an ignored argument show
        // up.
        bool remember;
        // Arguments 2, 3, 5, 6, 8, 9 and 10 (null: not handed in).
        const char* args[7];
        // What the settings become.
        const char* wantImapUser;
        const char* wantImapPassword;
        const char* wantSmtpUser;
        const char* wantSmtpPassword;
        const char* wantLdapUser;
        const char* wantLdapPassword;
        bool wantRemember;
    };
    // In the first row "fileuser", "filesmtp" and "fileldap" stand against arguments 2, 6 and 8,
    // while the empty settings take "arg3", "arg5" and "arg9". For argument 10 the text "0" alone
    // means remember: "1", "no" and even "Yes" mean forget, and null keeps the file's choice.
    const Case cases[] = {
        {"file values win",
         "fileuser",
         "filesmtp",
         "ldap.example.org",
         "fileldap",
         false,
         {"arg2", "arg3", "arg5", "arg6", "arg8", "arg9", nullptr},
         "fileuser",
         "arg3",
         "arg5",
         "filesmtp",
         "fileldap",
         "arg9",
         false},
        {"null arguments change nothing",
         "",
         "",
         "ldap.example.org",
         "",
         true,
         {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
         "",
         "",
         "",
         "",
         "",
         "",
         true},
        {"\"0\" remembers",
         "",
         "",
         "ldap.example.org",
         "",
         false,
         {"u", "p", "su", "sp", "lu", "lp", "0"},
         "u",
         "p",
         "su",
         "sp",
         "lu",
         "lp",
         true},
        {"\"1\" forgets",
         "",
         "",
         "ldap.example.org",
         "",
         true,
         {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "1"},
         "",
         "",
         "",
         "",
         "",
         "",
         false},
        {"\"no\" forgets",
         "",
         "",
         "ldap.example.org",
         "",
         true,
         {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "no"},
         "",
         "",
         "",
         "",
         "",
         "",
         false},
        {"\"Yes\" forgets",
         "",
         "",
         "ldap.example.org",
         "",
         true,
         {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Yes"},
         "",
         "",
         "",
         "",
         "",
         "",
         false},
        {"no LDAP server: arguments 8 to 10 are not read",
         "",
         "",
         "",
         "",
         false,
         {"u", "p", "su", "sp", "lu", "lp", "0"},
         "u",
         "p",
         "su",
         "sp",
         "",
         "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuickbindConfig config("unused.xml");
        config.IMAPUserName = c.imapUser;
        config.SMTPPassword = c.smtpPassword;
        // The display name is set in each row, so the server name alone decides whether the LDAP
        // arguments are read.
        config.LDAPDisplayName = "Company Directory";
        config.LDAPServerName = c.ldapServer;
        config.LDAPUserName = c.ldapUser;
        config.RememberSmtpPassword = c.remember;
        // The array skips arguments 4 and 7, which this function does not take: args[2] is
        // argument 5 and args[4] is argument 8.
        ApplySetupArguments(config, c.args[0], c.args[1], c.args[2], c.args[3], c.args[4],
                            c.args[5], c.args[6]);
        EXPECT_EQ(config.IMAPUserName, c.wantImapUser);
        EXPECT_EQ(config.IMAPPassword, c.wantImapPassword);
        EXPECT_EQ(config.SMTPUserName, c.wantSmtpUser);
        EXPECT_EQ(config.SMTPPassword, c.wantSmtpPassword);
        EXPECT_EQ(config.LDAPUserName, c.wantLdapUser);
        EXPECT_EQ(config.LDAPPassword, c.wantLdapPassword);
        EXPECT_EQ(config.RememberSmtpPassword, c.wantRemember);
        // The encrypted LDAP password follows the password now in force.
        if (*c.wantLdapPassword)
            EXPECT_EQ(qbtest::DecryptTestPassword(config.LDAPEncryptedPassword),
                      c.wantLdapPassword);
        else
            EXPECT_EQ(config.LDAPEncryptedPassword, "");
    }
}

typedef std::vector<std::pair<std::string, std::string>> Values;

// The "11.0" in the key follows the Outlook 11 that SetUp installs, so the two must change
// together.
const char kOptions11[] =
    "Software\\Microsoft\\Office\\11.0\\Outlook\\Options\\Calendar\\Internet Free/Busy";

// A workstation with Outlook 11, the installation's keys, and a configuration
// that logs everything to a file of the test's own.
class SetupRun : public ::testing::Test {
  protected:
    void SetUp() override {
        qbtest::InstallOutlook(11, 0, 8010, 0);
        qbtest::InstallPasswordKey();
        qbtest::InstallLdapPasswordKey();
        // Attaching comes after the installs because the library reads the Outlook version and the
        // key at that point.
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        dir = qbtest::TempDir();
    }
    // This detach answers the attach in SetUp. A test that detaches in between must attach again
    // before it ends.
    void TearDown() override { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }

    // An extra value replaces the default of the same name, and any other is added at the end. For
    // example, {"ProfileName", "Second"} takes the place of "Arcwell", while {"ReadURL", ...}
    // becomes a new entry.
    std::string Config(const Values& extra = Values()) {
        Values values = {{"ProfileName", "Arcwell"},
                         {"IncomingServer", "imap.example.org"},
                         {"OutgoingServer", "smtp.example.org"},
                         {"EmailAddress", "jurgen@example.org"},
                         {"AccountDisplayName", "Arcwell Server Folders"},
                         {"DefaultStore", "Yes"},
                         {"Verbose", "Yes"},
                         {"LogFile", dir + "/setup.log"}};
        for (const auto& e : extra) {
            bool replaced = false;
            for (auto& v : values)
                if (v.first == e.first) {
                    v.second = e.second;
                    replaced = true;
                }
            if (!replaced)
                values.push_back(e);
        }
        // The counter gives each call a file of its own, setup1.xml, setup2.xml and so on, so an
        // earlier configuration stays usable. They all name the same log file.
        return qbtest::WriteSetupConfig(dir + "/setup" + std::to_string(++configs) + ".xml",
                                        values);
    }
    // No SMTP user is handed in, and the null last argument leaves the remember setting alone. The
    // LDAP pair is passed each time but has an effect only when the configuration names a server.
    int Run(const std::string& config, const char* imapPassword = "secret8!") {
        return SetupConnector(config.c_str(), "jurgen", imapPassword, nullptr, nullptr, "smtp77!",
                              nullptr, "ldapuser", "ldappass", nullptr);
    }
    // The text covers all runs of the test so far. A test that wants the lines of one run notes
    // the size first and cuts the earlier part off.
    std::string Log() { return qbtest::ReadFile(dir + "/setup.log"); }

    // The pointer refers into the vector passed in, so it is valid only while that vector lives.
    // The first match wins, and null means there is none.
    const qbtest::ServiceView* Service(const std::vector<qbtest::ServiceView>& services,
                                       const std::string& name) {
        for (const auto& s : services)
            if (s.serviceName == name)
                return &s;
        return nullptr;
    }
    // Looks under the narrow tag first and the wide one second. The result is empty when the
    // service has neither, which callers can test for.
    std::string ConnectorFile(const qbtest::ServiceView& service) {
        auto path = service.section.find(PR_AW_CONFIG_PATH_A);
        if (path == service.section.end())
            path = service.section.find(PR_AW_CONFIG_PATH_W);
        return path == service.section.end() ? std::string() : platform::HostPath(path->second);
    }
    int Count(const std::vector<qbtest::ServiceView>& services, const std::string& name) {
        int n = 0;
        for (const auto& s : services)
            n += s.serviceName == name;
        return n;
    }

    std::string dir;
    // Starts at zero for each test, because the test framework builds a new fixture object for
    // each.
    int configs = 0;
};

TEST_F(SetupRun, ANewProfileGetsTheConnectorItsFileAndTheDefaults) {
    // The log is printed with a failure, since the number alone would not tell which step ended
    // the set-up.
    ASSERT_EQ(Run(Config()), 0) << Log();
    EXPECT_EQ(qbtest::DefaultProfileName(), "Arcwell");
    auto services = qbtest::ProfileServices("Arcwell");
    const qbtest::ServiceView* connector = Service(services, "ARCWELL_CONNECTOR");
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(connector->displayName, "Arcwell Server Folders");
    EXPECT_EQ(connector->section.at(PR_DISPLAY_NAME_A), "Arcwell Server Folders");
    std::string file = ConnectorFile(*connector);
    ASSERT_FALSE(file.empty());
    // The whole file is compared, so a changed order, a lost setting or a different cipher text
    // fails as well.
    EXPECT_EQ(qbtest::ReadFile(file),
              qbtest::ReadFile(qbtest::SourceDir() + "/tests/setup/golden/connector-setup.xml"));
    // Config asks for this with DefaultStore "Yes".
    EXPECT_EQ(qbtest::DefaultStoreName("Arcwell"), "Arcwell Server Folders");
    // Run did hand in an LDAP user and password, but without a server name they must not create an
    // address book.
    EXPECT_EQ(Service(services, "TLVLDAPABX"), nullptr);
    // The provider's switch lives only while the service is added.
    EXPECT_FALSE(
        qbtest::ReadRegValue(HKEY_LOCAL_MACHINE, CONNECTOR_KEY_PATH, "AutoConfigure").present);
    // Config turns Verbose on, so the password must stay out of the detailed log too.
    EXPECT_EQ(Log().find("secret8!"), std::string::npos);
}

TEST_F(SetupRun, AnExistingConnectorIsUpdatedOnlyWhenAsked) {
    ASSERT_EQ(Run(Config()), 0) << Log();
    // The temporary vector lives until the end of the whole expression, so the pointer from
    // Service is still valid while ConnectorFile makes its own copy of the path.
    std::string file =
        ConnectorFile(*Service(qbtest::ProfileServices("Arcwell"), "ARCWELL_CONNECTOR"));
    ASSERT_FALSE(file.empty());
    // This text is well-formed and carries the connector's application name, but its setting is
    // one the set-up does not write. If it is still there afterwards, the file was not touched.
    const std::string edited =
        "<TCFF><Application app=\"Telvane Arcwell Connector 3.0\"><Settings>"
        "<Edited>by the user</Edited></Settings></Application></TCFF>";
    qbtest::WriteFile(file, edited);

    // Another display-name case is the same service; without UpdateConfig the
    // file stays, and the later steps still run.
    std::string again = Config({{"AccountDisplayName", "ARCWELL server folders"},
                                {"ReadURL", "https://fb.example.org/fb/%NAME%.vfb"}});
    // Leaving an existing connector alone counts as success, and the log line checked below is the
    // only sign of the skipped update.
    EXPECT_EQ(Run(again), 0) << Log();
    EXPECT_EQ(qbtest::ReadFile(file), edited);
    EXPECT_NE(Log().find("due to \"UpdateConfig\" isn't \"Yes\""), std::string::npos);
    EXPECT_EQ(Count(qbtest::ProfileServices("Arcwell"), "ARCWELL_CONNECTOR"), 1);
    EXPECT_TRUE(qbtest::ReadRegValue(HKEY_CURRENT_USER, kOptions11, "Read URL").present);

    // With it, the same service is configured again and its file rewritten.
    EXPECT_EQ(Run(Config({{"UpdateConfig", "Yes"}, {"IncomingServer", "imap2.example.org"}})), 0)
        << Log();
    auto services = qbtest::ProfileServices("Arcwell");
    // Updating must reuse the service. A second one would leave the profile with two connectors of
    // the same name.
    EXPECT_EQ(Count(services, "ARCWELL_CONNECTOR"), 1);
    EXPECT_NE(qbtest::ReadFile(file).find("<IncomingServer>imap2.example.org</IncomingServer>"),
              std::string::npos);

    // A file that does not parse is not replaced, and the set-up fails.
    const std::string broken = "<TCFF><Application app=\"Telvane Arcwell Connector 3.0\">";
    // The opening tags have no closing ones, so the file is not well-formed XML.
    qbtest::WriteFile(file, broken);
    EXPECT_EQ(Run(Config({{"UpdateConfig", "Yes"}})), 1);
    EXPECT_EQ(qbtest::ReadFile(file), broken);
    EXPECT_NE(Log().find("WriteConnectorConfig failed"), std::string::npos);
}

TEST_F(SetupRun, PasswordsWithoutTheInstallationsKeyFailTheSetup) {
    // The library read the key when SetUp attached it. Detaching, deleting the value and attaching
    // again makes it start without one.
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, CONNECTOR_KEY_PATH, 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    RegDeleteValueA(key, PASSWORD_KEY_VALUE);
    RegCloseKey(key);
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    EXPECT_EQ(Run(Config()), 1);
    // The service is already in the profile when writing its file fails, and the failure does not
    // take it out again. That is why it can be looked up here.
    std::string file =
        ConnectorFile(*Service(qbtest::ProfileServices("Arcwell"), "ARCWELL_CONNECTOR"));
    // Without a key nothing may reach the file, neither a plain password nor a half-written
    // configuration.
    EXPECT_EQ(qbtest::ReadFile(file), "");
    EXPECT_NE(Log().find("No password key is configured"), std::string::npos);
    EXPECT_EQ(Log().find("secret8!"), std::string::npos);
}

// A PST store of this test, in memory: only its root folder, whose
// properties carry the connector's mark.
#define QB_NO_SUPPORT(signature)                   \
    HRESULT STDMETHODCALLTYPE signature override { \
        return MAPI_E_NO_SUPPORT;                  \
    }

// Property calls come from PropObject, and the folder methods below answer MAPI_E_NO_SUPPORT. A
// set-up that began to use one of them would get an error here and not a made-up success.
class RootFolder : public platform::mapi::PropObject<IMAPIFolder> {
  public:
    // The property data is shared with whoever created it, so a mark changed through this folder
    // can still be read after the folder is released.
    explicit RootFolder(std::shared_ptr<platform::mapi::PropData> data)
        : PropObject(std::move(data), std::make_shared<platform::mapi::NameMap>(), true) {}
    QB_NO_SUPPORT(GetContentsTable(ULONG, LPMAPITABLE*))
    QB_NO_SUPPORT(GetHierarchyTable(ULONG, LPMAPITABLE*))
    QB_NO_SUPPORT(OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*))
    QB_NO_SUPPORT(SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG))
    QB_NO_SUPPORT(GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*))
    QB_NO_SUPPORT(CreateMessage(LPCIID, ULONG, LPMESSAGE*))
    QB_NO_SUPPORT(CopyMessages(LPENTRYLIST, LPCIID, LPVOID, ULONG_PTR, LPMAPIPROGRESS, ULONG))
    QB_NO_SUPPORT(DeleteMessages(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG))
    QB_NO_SUPPORT(CreateFolder(ULONG, LPTSTR, LPTSTR, LPCIID, ULONG, IMAPIFolder**))
    QB_NO_SUPPORT(CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG_PTR, LPMAPIPROGRESS,
                             ULONG))
    QB_NO_SUPPORT(DeleteFolder(ULONG, LPENTRYID, ULONG_PTR, LPMAPIPROGRESS, ULONG))
    QB_NO_SUPPORT(SetReadFlags(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG))
    QB_NO_SUPPORT(GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG*))
    QB_NO_SUPPORT(SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*))
    QB_NO_SUPPORT(SaveContentsSort(LPSSortOrderSet, ULONG))
    QB_NO_SUPPORT(EmptyFolder(ULONG_PTR, LPMAPIPROGRESS, ULONG))

  protected:
    // Accepts the folder interface and the two it derives from, IMAPIContainer and IMAPIProp.
    bool Supports(REFIID iid) const override {
        return iid == IID_IMAPIFolder || iid == IID_IMAPIContainer || iid == IID_IMAPIProp;
    }
    // This is the part before "::" in the names given to FailCall, such as
    // "IMAPIFolder::SetProps".
    const char* CallPrefix() const override { return "IMAPIFolder"; }
};

// The store's own property set starts empty, because the mark belongs to the root folder. Opening
// that folder is the only store method implemented here.
class PstStore : public platform::mapi::PropObject<IMsgStore> {
  public:
    explicit PstStore(std::shared_ptr<platform::mapi::PropData> root)
        : PropObject(std::make_shared<platform::mapi::PropData>(),
                     std::make_shared<platform::mapi::NameMap>(), true),
          m_root(std::move(root)) {}
    // An entry identifier of length zero asks for the root folder, and any other is not found.
    // Each call makes a new folder object over the same data, and the caller has to release it.
    HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID, LPCIID, ULONG, ULONG* type,
                                        LPUNKNOWN* out) override {
        if (cbEntryID != 0)
            return MAPI_E_NOT_FOUND;
        *type = MAPI_FOLDER;
        *out = static_cast<IMAPIFolder*>(new RootFolder(m_root));
        return S_OK;
    }
    QB_NO_SUPPORT(Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*))
    QB_NO_SUPPORT(Unadvise(ULONG))
    QB_NO_SUPPORT(CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG*))
    QB_NO_SUPPORT(SetReceiveFolder(LPTSTR, ULONG, ULONG, LPENTRYID))
    QB_NO_SUPPORT(GetReceiveFolder(LPTSTR, ULONG, ULONG*, LPENTRYID*, LPTSTR*))
    QB_NO_SUPPORT(GetReceiveFolderTable(ULONG, LPMAPITABLE*))
    QB_NO_SUPPORT(StoreLogoff(ULONG*))
    QB_NO_SUPPORT(AbortSubmit(ULONG, LPENTRYID, ULONG))
    QB_NO_SUPPORT(GetOutgoingQueue(ULONG, LPMAPITABLE*))
    QB_NO_SUPPORT(SetLockState(LPMESSAGE, ULONG))
    QB_NO_SUPPORT(FinishedMsg(ULONG, ULONG, LPENTRYID))
    QB_NO_SUPPORT(NotifyNewMail(LPNOTIFICATION))

  protected:
    bool Supports(REFIID iid) const override {
        return iid == IID_IMsgStore || iid == IID_IMAPIProp;
    }
    const char* CallPrefix() const override { return "IMsgStore"; }

  private:
    // Shared with the roots list of PstStores, through which the test sees what the set-up
    // changed.
    std::shared_ptr<platform::mapi::PropData> m_root;
};
#undef QB_NO_SUPPORT

// The PST services' stores by display name; mark -1 leaves the root unmarked.
struct PstStores {
    // The two lists run in parallel: names[i] is the display name of the store whose root folder
    // data is roots[i].
    std::vector<std::string> names;
    std::vector<std::shared_ptr<platform::mapi::PropData>> roots;
    // The registered function keeps a pointer to this object, so it must stay alive and in place
    // while a set-up opens stores.
    PstStores() {
        platform::mapi::RegisterMsgStoreFactory(
            "MSPST MS", [this](const platform::mapi::StoreOpenRequest& request, LPMDB* store) {
                for (size_t i = 0; i < names.size(); ++i)
                    if (names[i] == request.displayName) {
                        *store = new PstStore(roots[i]);
                        // The casts give both return statements the same type, which a lambda
                        // without a declared return type requires.
                        return static_cast<HRESULT>(S_OK);
                    }
                return static_cast<HRESULT>(MAPI_E_LOGON_FAILED);
            });
    }
    // A mark of 0 stores the property as false, 1 stores it as true, and -1 stores nothing. A
    // false mark and an absent one are separate cases for the tests.
    void Add(const std::string& name, int mark) {
        names.push_back(name);
        roots.push_back(std::make_shared<platform::mapi::PropData>());
        if (mark >= 0) {
            SPropValue v;
            v.ulPropTag = PR_AW_PST_MAPPING;
            v.dwAlignPad = 0;
            v.Value.b = mark ? TRUE : FALSE;
            roots.back()->SetOne(v);
        }
    }
    // The mark as the store's root folder now holds it: -1 none.
    int Mark(size_t i) {
        // Reads the shared data directly and not through MAPI calls, so an injected failure cannot
        // disturb the check.
        SPropValue v;
        if (!roots[i]->Get(PR_AW_PST_MAPPING, nullptr, &v))
            return -1;
        return v.Value.b ? 1 : 0;
    }
};

void AddPstService(const std::string& profile, const std::string& name) {
    MAPIInitialize(nullptr);
    LPPROFADMIN admin = nullptr;
    ASSERT_EQ(MAPIAdminProfiles(0, &admin), S_OK);
    // The result is not checked, because the profile may exist already: a test with three stores
    // calls this three times for the same profile.
    admin->CreateProfile(const_cast<char*>(profile.c_str()), nullptr, 0, 0);
    LPSERVICEADMIN services = nullptr;
    ASSERT_EQ(admin->AdminServices(const_cast<char*>(profile.c_str()), nullptr, 0, 0, &services),
              S_OK);
    // MAPI declares these names as non-const pointers, hence the casts. With flags of 0 they are
    // narrow strings.
    ASSERT_EQ(services->CreateMsgService(const_cast<char*>("MSPST MS"),
                                         const_cast<char*>(name.c_str()), 0, 0),
              S_OK);
    // Interfaces are released before MAPIUninitialize, which ends the use of MAPI begun above.
    services->Release();
    admin->Release();
    MAPIUninitialize();
}

TEST_F(SetupRun, AMappedPstLosesItsMarkAndItsService) {
    // Declared before the run, so that its stores can be opened while the set-up looks through the
    // profile.
    PstStores pst;
    pst.Add("Mapped", 1);
    pst.Add("Marked false", 0);
    pst.Add("Unmarked", -1);
    for (const std::string& name : pst.names)
        AddPstService("Arcwell", name);
    ASSERT_EQ(Run(Config()), 0) << Log();
    // "Mapped" goes from 1 to 0 and its service is removed. "Marked false" stays at 0 and
    // "Unmarked" stays without the property, and both keep their services.
    EXPECT_EQ(pst.Mark(0), 0);
    EXPECT_EQ(pst.Mark(1), 0);
    EXPECT_EQ(pst.Mark(2), -1);
    std::vector<std::string> left;
    for (const auto& s : qbtest::ProfileServices("Arcwell"))
        if (s.serviceName == "MSPST MS")
            left.push_back(s.displayName);
    EXPECT_EQ(left, (std::vector<std::string>{"Marked false", "Unmarked"}));

    // A mark that cannot be cleared, or a service that cannot be removed,
    // ends the set-up before the connector is added.
    for (const char* call : {"IMAPIFolder::SetProps", "IMsgServiceAdmin::DeleteMsgService"}) {
        SCOPED_TRACE(call);
        // Each round needs a profile that holds only its own marked PST, with nothing left from
        // the run above or the round before.
        qbtest::FreshStateFolder();
        PstStores again;
        again.Add("Mapped", 1);
        AddPstService("Arcwell", "Mapped");
        platform::mapi::FailCall(call, MAPI_E_NO_ACCESS);
        // Taken just before the run, so the search below sees only this run's lines and cannot
        // match an earlier failure.
        size_t before = Log().size();
        // The injected code comes back unchanged, and the log shows the same value as 0x80070005.
        EXPECT_EQ(Run(Config()), static_cast<int>(MAPI_E_NO_ACCESS));
        EXPECT_NE(Log().substr(before).find("Profile::RemovePSTMapping failed. 0x80070005"),
                  std::string::npos);
        // The PST step comes before the connector step, so ending there must leave no connector
        // service behind.
        EXPECT_EQ(Count(qbtest::ProfileServices("Arcwell"), "ARCWELL_CONNECTOR"), 0);
    }
}

TEST_F(SetupRun, DefaultProfileAndStoreOnlyWhereAsked) {
    // The PST is the profile's first store, so it is the default one until
    // the set-up makes the connector's store the default.
    AddPstService("Arcwell", "Personal Folders");
    ASSERT_EQ(Run(Config()), 0) << Log();
    EXPECT_EQ(qbtest::DefaultProfileName(), "Arcwell");
    EXPECT_EQ(qbtest::DefaultStoreName("Arcwell"), "Arcwell Server Folders");

    // The second profile also starts with a PST as its first store. With both defaults refused,
    // the default profile must still be the one from the first run, and this PST must stay the
    // default store.
    AddPstService("Second", "Personal Folders");
    ASSERT_EQ(
        Run(Config({{"ProfileName", "Second"}, {"DefaultProfile", "No"}, {"DefaultStore", "No"}})),
        0)
        << Log();
    EXPECT_EQ(qbtest::DefaultProfileName(), "Arcwell");
    EXPECT_EQ(qbtest::DefaultStoreName("Second"), "Personal Folders");
    // Refusing the defaults holds back only those two steps, and the connector is still added.
    EXPECT_EQ(Count(qbtest::ProfileServices("Second"), "ARCWELL_CONNECTOR"), 1);
}

// An LDAP service whose table shows another name, and whose provider's
// section shows the configured one.
void AddRenamedLdapService(const std::string& profile) {
    // Goes from the service to its provider and on to the provider's profile section, because the
    // name to change lies in the section and not in the service table.
    MAPIInitialize(nullptr);
    LPPROFADMIN admin = nullptr;
    ASSERT_EQ(MAPIAdminProfiles(0, &admin), S_OK);
    admin->CreateProfile(const_cast<char*>(profile.c_str()), nullptr, 0, 0);
    LPSERVICEADMIN services = nullptr;
    ASSERT_EQ(admin->AdminServices(const_cast<char*>(profile.c_str()), nullptr, 0, 0, &services),
              S_OK);
    ASSERT_EQ(services->CreateMsgService(const_cast<char*>("TLVLDAPABX"),
                                         const_cast<char*>("Old Name"), 0, 0),
              S_OK);
    auto found = qbtest::ProfileServices(profile);
    ASSERT_EQ(found.size(), 1u);
    // Points into the string held by found, so found must outlive the calls that use the
    // identifier.
    LPMAPIUID uid = reinterpret_cast<LPMAPIUID>(&found[0].uid[0]);
    LPPROVIDERADMIN providers = nullptr;
    ASSERT_EQ(services->AdminProviders(uid, 0, &providers), S_OK);
    LPMAPITABLE table = nullptr;
    ASSERT_EQ(providers->GetProviderTable(0, &table), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows), S_OK);
    // The provider's identifier is needed to open its section. The property found lies inside
    // rows, so rows may be freed only after the section is open.
    LPSPropValue provider =
        PpropFindProp(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_PROVIDER_UID);
    ASSERT_NE(provider, nullptr);
    LPPROFSECT section = nullptr;
    // MAPI_MODIFY is needed for the SetProps call below, as a section opens read-only by default.
    ASSERT_EQ(providers->OpenProfileSection(reinterpret_cast<LPMAPIUID>(provider->Value.bin.lpb),
                                            nullptr, MAPI_FORCE_ACCESS | MAPI_MODIFY, &section),
              S_OK);
    // Written in lower case while the configuration says "Company Directory", so the service is
    // found only if letter case is ignored. The text is UTF-16, as the wide property expects, and
    // the array is not const because lpszW points to writable text.
    static char16_t name[] = u"company directory";
    SPropValue value;
    value.ulPropTag = PR_DISPLAY_NAME_W;
    value.dwAlignPad = 0;
    value.Value.lpszW = reinterpret_cast<LPWSTR>(name);
    ASSERT_EQ(section->SetProps(1, &value, nullptr), S_OK);
    section->Release();
    FreeProws(rows);
    table->Release();
    providers->Release();
    services->Release();
    admin->Release();
    MAPIUninitialize();
}

TEST_F(SetupRun, AnLdapServiceIsFoundByItsProvidersName) {
    AddRenamedLdapService("Arcwell");
    Values ldap = {{"DisplayName", "Company Directory"}, {"ServerName", "ldap.example.org"}};
    ASSERT_EQ(Run(Config(ldap)), 0) << Log();
    auto services = qbtest::ProfileServices("Arcwell");
    EXPECT_EQ(Count(services, "TLVLDAPABX"), 1);
    // Property 0x6502001E holds the server name. It must be absent, because a service that was
    // found is left as it is without UpdateConfig.
    EXPECT_EQ(Service(services, "TLVLDAPABX")->provider.count(0x6502001E), 0u);
    EXPECT_NE(Log().find("A service by the name of \"Company Directory\" already exists"),
              std::string::npos);

    // Asked to update, the found service is configured.
    ldap.push_back({"UpdateConfig", "Yes"});
    // The same values plus UpdateConfig now fill the service in: the server name appears, and the
    // table's "Old Name" gives way to the configured name.
    ASSERT_EQ(Run(Config(ldap)), 0) << Log();
    services = qbtest::ProfileServices("Arcwell");
    EXPECT_EQ(Count(services, "TLVLDAPABX"), 1);
    EXPECT_EQ(Service(services, "TLVLDAPABX")->provider.at(0x6502001E), "ldap.example.org");
    EXPECT_EQ(Service(services, "TLVLDAPABX")->displayName, "Company Directory");
}

TEST_F(SetupRun, TheLdapAddressBookWhenAServerIsNamed) {
    // Names reach the providers' narrow properties in the ANSI code page.
    Values ldap = {{"DisplayName", "Verzeichnis M\xc3\xbcller"},
                   {"AccountDisplayName", "B\xc3\xbcro Ordner"},
                   {"ServerName", "ldap.example.org"},
                   {"BaseDN", "dc=example,dc=org"},
                   {"SortOrder", "e-mail"},
                   {"PageSize", "250"}};
    ASSERT_EQ(Run(Config(ldap)), 0) << Log();
    auto services = qbtest::ProfileServices("Arcwell");
    const qbtest::ServiceView* book = Service(services, "TLVLDAPABX");
    ASSERT_NE(book, nullptr);
    // The two UTF-8 bytes C3 BC of the configuration become the single byte FC of the ANSI code
    // page.
    EXPECT_EQ(book->displayName, "Verzeichnis M\xfcller");
    EXPECT_EQ(Service(services, "ARCWELL_CONNECTOR")->section.at(PR_DISPLAY_NAME_A),
              "B\xfcro Ordner");
    const auto& p = book->provider;
    // The configuration names no port, so 389, the standard LDAP port, has to come from the set-up
    // itself. The lower half of each tag is its type: 0003 a number, 001E narrow text and 000B a
    // boolean, and the view gives them all as text.
    EXPECT_EQ(p.at(0x65000003), "389");
    EXPECT_EQ(p.at(0x6502001E), "ldap.example.org");
    EXPECT_EQ(p.at(0x6503001E), "ldapuser");
    // The password is stored encrypted, so it is decrypted before it is compared with the argument
    // handed in.
    EXPECT_EQ(qbtest::DecryptTestPassword(p.at(0x6504001E)), "ldappass");
    EXPECT_EQ(p.at(0x65060003), "250");
    EXPECT_EQ(p.at(0x650C001E), "dc=example,dc=org");
    // The word "e-mail" given as SortOrder is stored as the number 3.
    EXPECT_EQ(p.at(0x650E0003), "3");
    EXPECT_EQ(p.at(0x650A000B), "1");
    EXPECT_EQ(p.at(0x6512000B), "0");
    EXPECT_EQ(p.at(PR_AB_PROVIDER_ID).size(), 32u);
    EXPECT_EQ(p.at(PR_DISPLAY_NAME_A), "Verzeichnis M\xfcller");
    // Neither switch outlives the call.
    EXPECT_FALSE(
        qbtest::ReadRegValue(HKEY_LOCAL_MACHINE, LDAP_PROVIDER_KEY_PATH, "AutoConfigure").present);
    EXPECT_FALSE(
        qbtest::ReadRegValue(HKEY_CURRENT_USER, LDAP_PROVIDER_KEY_PATH, "DisplayName").present);

    // A second run finds both (a collision is no failure) and adds no other.
    EXPECT_EQ(Run(Config(ldap)), 0) << Log();
    EXPECT_EQ(Count(qbtest::ProfileServices("Arcwell"), "TLVLDAPABX"), 1);
    EXPECT_EQ(Count(qbtest::ProfileServices("Arcwell"), "ARCWELL_CONNECTOR"), 1);

    // Without a server name no address book is added.
    qbtest::FreshStateFolder();
    // The fresh state folder calls for a new installation, while the library stays attached from
    // SetUp.
    qbtest::InstallOutlook(11, 0, 8010, 0);
    qbtest::InstallPasswordKey();
    ASSERT_EQ(Run(Config({{"DisplayName", "Company Directory"}})), 0) << Log();
    // A display name alone does not ask for the address book.
    EXPECT_EQ(Count(qbtest::ProfileServices("Arcwell"), "TLVLDAPABX"), 0);
}

TEST_F(SetupRun, EachFailingStepEndsTheSetupWithItsResult) {
    struct Case {
        const char* call;
        HRESULT injected;
        // Handed to FailCall as the number of calls to let through first, so 1 makes the second
        // call of that name fail.
        int skip;
        // Mostly the injected code itself. A failing MAPIInitialize is reported as 1, and a
        // failing SetDefaultStore is only logged and leaves the result at 0.
        int result;
        const char* log;
    };
    const Case cases[] = {
        {"MAPIInitialize", MAPI_E_NOT_INITIALIZED, 0, 1, "Profile::GetProfile failed. 0x00000001"},
        {"IProfAdmin::CreateProfile", E_FAIL, 0, static_cast<int>(E_FAIL), "CreateProfile failed"},
        {"MAPILogonEx", MAPI_E_LOGON_FAILED, 0, static_cast<int>(MAPI_E_LOGON_FAILED),
         "MAPILogonEx failed"},
        {"IMsgServiceAdmin::CreateMsgService", MAPI_E_NO_ACCESS, 0,
         static_cast<int>(MAPI_E_NO_ACCESS), "Profile::AddService failed. 0x80070005"},
        {"IMsgServiceAdmin::AdminProviders", MAPI_E_NOT_FOUND, 0,
         static_cast<int>(MAPI_E_NOT_FOUND), "m_lpServiceAdmin->AdminProviders failed"},
        {"IProviderAdmin::OpenProfileSection", MAPI_E_NO_ACCESS, 0,
         static_cast<int>(MAPI_E_NO_ACCESS), "OpenProfileSection failed"},
        {"IMAPISession::AdminServices", MAPI_E_NO_ACCESS, 1, static_cast<int>(MAPI_E_NO_ACCESS),
         "lpSession->AdminServices failed"},
        {"IMsgServiceAdmin::GetMsgServiceTable", MAPI_E_NO_ACCESS, 1,
         static_cast<int>(MAPI_E_NO_ACCESS),
         "m_lpServiceAdmin->GetMsgServiceTable failed to get the Services Table"},
        {"IProfSect::GetProps", MAPI_E_NO_ACCESS, 0, static_cast<int>(MAPI_E_NO_ACCESS),
         "lpProfSect->GetProps failed"},
        {"IProfAdmin::SetDefaultProfile", MAPI_E_NOT_FOUND, 0, static_cast<int>(MAPI_E_NOT_FOUND),
         "Profile::SetDefaultProfile failed"},
        // Only logged.
        {"IMAPISession::SetDefaultStore", MAPI_E_NO_ACCESS, 0, 0,
         "Profile::SetDefaultStore failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Starting from nothing makes each row take the full path of a new profile. With a profile
        // left by the row before, calls such as CreateProfile might not be reached in the same
        // way.
        qbtest::FreshStateFolder();
        qbtest::InstallOutlook(11, 0, 8010, 0);
        qbtest::InstallPasswordKey();
        // Set after the workstation is ready and just before the configuration is written, so the
        // failure meets the set-up's own calls.
        platform::mapi::FailCall(c.call, c.injected, c.skip);
        std::string config = Config();
        size_t before = Log().size();
        EXPECT_EQ(Run(config), c.result);
        // Earlier rows wrote to the same log, so only the part added by this run may satisfy the
        // search.
        std::string log = Log().substr(before);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }

    // The LDAP step's failure is the result, after free/busy was set.
    qbtest::FreshStateFolder();
    qbtest::InstallOutlook(11, 0, 8010, 0);
    qbtest::InstallPasswordKey();
    // The new connector service is added without trouble in this run, and the failure shows up in
    // the LDAP step that follows.
    platform::mapi::FailCall("IMsgServiceAdmin::ConfigureMsgService", MAPI_E_NO_ACCESS);
    size_t before = Log().size();
    EXPECT_EQ(Run(Config({{"DisplayName", "Company Directory"},
                          {"ServerName", "ldap.example.org"},
                          {"ReadURL", "https://fb.example.org/fb/x.vfb"}})),
              static_cast<int>(MAPI_E_NO_ACCESS));
    EXPECT_NE(Log().substr(before).find("Profile::CreateLDAPService failed. 0x80070005"),
              std::string::npos);
    // The value is there although the result is an error, which shows that free/busy is set before
    // the LDAP step and is not undone by its failure.
    EXPECT_TRUE(qbtest::ReadRegValue(HKEY_CURRENT_USER, kOptions11, "Read URL").present);

    // A refused free/busy write is the result.
    qbtest::FreshStateFolder();
    qbtest::InstallOutlook(11, 0, 8010, 0);
    qbtest::InstallPasswordKey();
    // Only this one value refuses access, so the profile work before it succeeds and the free/busy
    // step fails alone.
    platform::DenyRegistryAccess(HKEY_CURRENT_USER, kOptions11, "Read URL");
    before = Log().size();
    // A registry failure is returned as the plain error number 5, logged as 0x00000005, and not as
    // the 0x80070005 that a refused MAPI call gives.
    EXPECT_EQ(Run(Config({{"ReadURL", "https://fb.example.org/fb/x.vfb"}})), ERROR_ACCESS_DENIED);
    EXPECT_NE(Log().substr(before).find("SetupFreeBusy failed. 0x00000005"), std::string::npos);

    // A configuration that cannot be loaded.
    EXPECT_EQ(SetupConnector((dir + "/missing.xml").c_str(), nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
}

}  // namespace
