// SetupConnector through the built libQuickbind.so, loaded as a caller loads
// it, on a workstation made in the state folder: Outlook of a version (a
// test-made OUTLOOK.EXE), the installation's keys, a configuration file. What
// it wrote is read back through this program's own stand-ins.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "setup/InstallationKeys.h"
#include "setup/Profile.h"
#include "tests/support/SetupFixture.h"
#include "tests/support/SetupProfileProbe.h"
#include "tests/support/TestSupport.h"

namespace {

// Each test fakes an Outlook version and the password keys, loads the library with dlopen, and
// calls its SetupConnector with a configuration file and nine credential or option strings. It
// then reads the profile, the connector's file and the registry back. Workstation has to run
// before LoadSetupConnector, because loading the library reads the version and the key. The
// profile checks apply to runs with and without a known free/busy layout, while the free/busy
// checks apply only where the layout is known. A result of 0 is success, and 1 is what a request
// for free/busy gets on an unknown version.
typedef int (*SetupConnectorProc)(const char*, const char*, const char*, const char*, const char*,
                                  const char*, const char*, const char*, const char*, const char*);

// Loads the library once the workstation is ready: its start-up reads the
// Outlook version and the key.
SetupConnectorProc LoadSetupConnector() {
    std::string path = qbtest::BinaryDir() + "/setup/libQuickbind.so";
    // RTLD_NOW resolves the symbols at load, so a missing function fails here with a dlerror text
    // and not halfway through a set-up. The handle stays open, which keeps the returned function
    // pointer valid.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    // dlsym gives null when the name is not exported, so each caller asserts on the pointer before
    // using it.
    return reinterpret_cast<SetupConnectorProc>(dlsym(library, "SetupConnector"));
}

// The two flags add the groups that switch optional steps on: the URLs ask for free/busy, and
// ServerName asks for the LDAP address book. The log is placed beside setup.xml, and
// UnknownFreeBusyLayout relies on that to find it.
std::string Config(bool freeBusy, bool ldap) {
    std::string dir = qbtest::TempDir();
    std::vector<std::pair<std::string, std::string>> values = {
        {"ProfileName", "Arcwell"},
        {"IncomingServer", "imap.example.org"},
        {"IncomingPort", "993"},
        {"UseIncomingSSL", "Yes"},
        {"OutgoingServer", "smtp.example.org"},
        {"YourName", "J\xc3\xbcrgen Ops"},
        {"Organization", "Example &amp; Co"},
        {"EmailAddress", "jurgen@example.org"},
        {"AccountDisplayName", "Arcwell Server Folders"},
        {"DefaultStore", "Yes"},
        {"Verbose", "Yes"},
        {"LogFile", dir + "/setup.log"}};
    if (freeBusy) {
        values.push_back({"ReadURL", "https://fb.example.org/freebusy/%NAME%.vfb"});
        values.push_back({"WriteURL", "https://fb.example.org/freebusy/put/%NAME%.vfb"});
    }
    if (ldap) {
        values.push_back({"DisplayName", "Company Directory"});
        values.push_back({"ServerName", "ldap.example.org"});
    }
    return qbtest::WriteSetupConfig(dir + "/setup.xml", values);
}

// Arguments 4 and 7 are not used, hence their text. The final "0" turns remembering the SMTP
// password on, and the LDAP pair counts only when the file names a server.
int RunSetup(SetupConnectorProc setup, const std::string& config) {
    return setup(config.c_str(), "jurgen", "secret8!", "ignored", "jurgen-smtp", "seven77",
                 "ignored", "ldapuser", "ldappass", "0");
}

// The result points into the caller's vector, which must outlive it. It is null when no service
// has the name.
const qbtest::ServiceView* Service(const std::vector<qbtest::ServiceView>& services,
                                   const std::string& name) {
    for (const auto& s : services)
        if (s.serviceName == name)
            return &s;
    return nullptr;
}

// What every run leaves, whatever the free/busy step did.
void ExpectProfileWork(bool ldap) {
    platform::ResetForTests();
    EXPECT_EQ(qbtest::DefaultProfileName(), "Arcwell");
    auto services = qbtest::ProfileServices("Arcwell");
    const qbtest::ServiceView* connector = Service(services, "ARCWELL_CONNECTOR");
    // A failed ASSERT leaves only this function, and the calling test carries on with its next
    // line.
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(connector->displayName, "Arcwell Server Folders");
    // The path may be stored under the narrow or the wide tag, so both are tried before it counts
    // as missing.
    auto path = connector->section.find(PR_AW_CONFIG_PATH_A);
    if (path == connector->section.end())
        path = connector->section.find(PR_AW_CONFIG_PATH_W);
    ASSERT_NE(path, connector->section.end());
    std::string file = qbtest::ReadFile(platform::HostPath(path->second));
    // The compared file includes the encrypted passwords, so the same key and text must give the
    // same cipher text on each run.
    EXPECT_EQ(file,
              qbtest::ReadFile(qbtest::SourceDir() + "/tests/setup/golden/connector-library.xml"));
    // "<Password>" is 10 characters long, so the start lands on the first character of the cipher
    // text, and the next '<' opens the closing tag. "<SMTPPassword>" cannot match here, because
    // its '<' is followed by S.
    size_t start = file.find("<Password>") + 10;
    EXPECT_EQ(qbtest::DecryptTestPassword(file.substr(start, file.find('<', start) - start)),
              "secret8!");
    start = file.find("<SMTPPassword>") + 14;
    EXPECT_EQ(qbtest::DecryptTestPassword(file.substr(start, file.find('<', start) - start)),
              "seven77");
    EXPECT_EQ(qbtest::DefaultStoreName("Arcwell"), "Arcwell Server Folders");
    const qbtest::ServiceView* book = Service(services, "TLVLDAPABX");
    // The book must be there exactly when it was asked for, so an unwanted one fails as well.
    EXPECT_EQ(book != nullptr, ldap);
    if (book) {
        EXPECT_EQ(book->provider.at(0x6503001E), "ldapuser");
        EXPECT_EQ(qbtest::DecryptTestPassword(book->provider.at(0x6504001E)), "ldappass");
    }
    EXPECT_FALSE(
        qbtest::ReadRegValue(HKEY_LOCAL_MACHINE, CONNECTOR_KEY_PATH, "AutoConfigure").present);
}

// Comparing raw UTF-16 bytes checks the encoding and the length along with the text.
void ExpectText(const std::string& key, const char* name, const std::string& text) {
    qbtest::RegValue v = qbtest::ReadRegValue(HKEY_CURRENT_USER, key, name);
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ)) << key << " " << name;
    EXPECT_EQ(v.bytes, qbtest::Utf16(text)) << key << " " << name;
}

void Workstation(WORD major, WORD build) {
    qbtest::InstallOutlook(major, 0, build, 0);
    qbtest::InstallPasswordKey();
    qbtest::InstallLdapPasswordKey();
}

void ExpectFreeBusyOptions(int major) {
    std::string options = "Software\\Microsoft\\Office\\" + std::to_string(major) +
                          ".0\\Outlook\\Options\\Calendar\\Internet Free/Busy";
    qbtest::RegValue have =
        qbtest::ReadRegValue(HKEY_CURRENT_USER, options, "Have Published to Internet");
    EXPECT_EQ(have.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(have.bytes, qbtest::DwordBytes(0));
    qbtest::RegValue publish =
        qbtest::ReadRegValue(HKEY_CURRENT_USER, options, "Publish to Internet");
    EXPECT_EQ(publish.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(publish.bytes, qbtest::DwordBytes(1));
    ExpectText(options, "Read URL", "https://fb.example.org/freebusy/%NAME%.vfb");
    ExpectText(options, "Write URL", "https://fb.example.org/freebusy/put/%NAME%.vfb");
    // The address is taken apart here: host "fb.example.org", folder "freebusy", and both joined
    // again in DestURL. The "put" folder of the write URL appears in none of them.
    std::string site =
        "Software\\Microsoft\\WebPost\\Sites\\Microsoft Outlook Free/Busy Web Server";
    ExpectText(site, "DestURL", "https://fb.example.org/freebusy");
    ExpectText(site, "ServerName", "fb.example.org");
    ExpectText(site, "Subfolder", "freebusy");
    ExpectText(site, "Provider", "{02B5E1D1-8B7C-11D0-AD45-00AA00A219AA}");
    // The timeout is kept as text and not as a DWORD.
    ExpectText(site, "ReceiveTimeout", "60000");
}

TEST(SetupConnectorLibraryTest, Outlook11WithLdapAndFreeBusy) {
    Workstation(11, 8010);
    SetupConnectorProc setup = LoadSetupConnector();
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(RunSetup(setup, Config(true, true)), 0);
    ExpectProfileWork(true);
    ExpectFreeBusyOptions(11);
}

TEST(SetupConnectorLibraryTest, Outlook9WithLdapAndFreeBusy) {
    Workstation(9, 2416);
    SetupConnectorProc setup = LoadSetupConnector();
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(RunSetup(setup, Config(true, true)), 0);
    ExpectProfileWork(true);
    ExpectFreeBusyOptions(9);
}

// Outlook versions whose free/busy options are not known: the profile work is
// done, and only a configuration that asks for free/busy fails.
void UnknownFreeBusyLayout(WORD major, WORD build) {
    Workstation(major, build);
    SetupConnectorProc setup = LoadSetupConnector();
    ASSERT_NE(setup, nullptr);
    // The path is kept because the log's place is worked out from it below.
    std::string withFreeBusy = Config(true, true);
    // The failed free/busy step undoes nothing and does not stop the LDAP step, so the full
    // profile check still has to pass.
    EXPECT_EQ(RunSetup(setup, withFreeBusy), 1);
    ExpectProfileWork(true);
    EXPECT_FALSE(qbtest::RegKeyExists(HKEY_CURRENT_USER, "Software\\Microsoft\\WebPost"));
    std::string log =
        qbtest::ReadFile(withFreeBusy.substr(0, withFreeBusy.rfind('/')) + "/setup.log");
    // The message joins major and build and leaves the minor number out, as in "12.4518" for
    // Outlook 12.
    EXPECT_NE(log.find("Does not support Outlook version " + std::to_string(major) + "." +
                       std::to_string(build)),
              std::string::npos);
    // This run meets the profile and services of the first one. Finding them is no failure, and
    // without the URLs the version no longer matters.
    EXPECT_EQ(RunSetup(setup, Config(false, true)), 0);
}

TEST(SetupConnectorLibraryTest, Outlook12) {
    UnknownFreeBusyLayout(12, 4518);
}

TEST(SetupConnectorLibraryTest, NoOutlook) {
    UnknownFreeBusyLayout(0, 0);
}

}  // namespace
