#include "setup/QuickbindConfig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "foundation/DebugLog.h"
#include "setup/InstallationKeys.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Xml(const std::string& settings) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<TCFF>\n"
           "\t<Application app=\"Telvane Arcwell Connector 3.0\">\n\t\t<Settings>\n" +
           settings + "\t\t</Settings>\n\t</Application>\n</TCFF>";
}

std::string WriteConfig(const std::string& name, const std::string& content) {
    std::string path = qbtest::TempDir() + "/" + name;
    qbtest::WriteFile(path, content);
    return path;
}

enum Form { kXml, kIni };

// One setting in either form: an element, or a key in its section.
struct Setting {
    const char* section;
    const char* key;
    std::string value;
};

std::string ConfigFile(Form form, const std::vector<Setting>& settings) {
    if (form == kXml) {
        std::string body;
        for (const Setting& s : settings)
            body += std::string("\t\t\t<") + s.key + ">" + s.value + "</" + s.key + ">\n";
        return WriteConfig("config.xml", Xml(body));
    }
    // The INI form needs a profile name to count as INI; one header per section.
    std::vector<std::pair<std::string, std::string>> sections = {
        {"Profile", "ProfileName=Test\r\n"}};
    for (const Setting& s : settings) {
        auto it = sections.begin();
        while (it != sections.end() && it->first != s.section)
            ++it;
        if (it == sections.end())
            it = sections.insert(it, {s.section, ""});
        it->second += std::string(s.key) + "=" + s.value + "\r\n";
    }
    std::string ini;
    for (const auto& section : sections)
        ini += "[" + section.first + "]\r\n" + section.second;
    return WriteConfig("config.ini", ini);
}

std::string Show(bool b) {
    return b ? "true" : "false";
}
std::string Show(int i) {
    return std::to_string(i);
}
std::string Show(const std::string& s) {
    return "\"" + s + "\"";
}

struct Field {
    const char* name;
    std::function<std::string(const QuickbindConfig&)> get;
    const char* xml;  // after loading a file that gives only IncomingServer
    const char* ini;  // after loading a file that gives only [Profile] ProfileName
};

#define FIELD(member) #member, [](const QuickbindConfig& c) { return Show(c.member); }

TEST(QuickbindConfigTest, AbsentKeysInEachForm) {
    const Field fields[] = {
        {FIELD(ShowAllFolders), "false", "true"},
        {FIELD(showProgressDialog), "false", "true"},
        {FIELD(RequredSMTPAuth), "false", "true"},
        {FIELD(UseIMAPAuthForSMTP), "false", "true"},
        {FIELD(UsePersistentConnection), "false", "true"},
        {FIELD(DownloadHeadersOnly), "false", "true"},
        {FIELD(progressDialogThreshhold), "0", "50"},
        {FIELD(receiptResponse), "0", "2"},
        {FIELD(auto_send_recv_timeout), "0", "5"},
        {FIELD(LDAPVersion), "0", "2"},
        {FIELD(LDAPTimeout), "0", "60"},
        {FIELD(LDAPPageSize), "0", "99"},
        {FIELD(AccountDisplayName), "\"\"", "\"\""},
        {FIELD(LDAPSortOrder), "\"\"", "\"\""},
        {FIELD(LDAPSendMessagesInRTF), "1", "1"},
        {FIELD(LDAPRememberPassword), "0", "0"},
        {FIELD(LDAPServerPort), "389", "389"},
        {FIELD(NewProfile), "true", "true"},
        {FIELD(DefaultProfile), "true", "true"},
        {FIELD(ExportFolders), "1", "1"},
        {"IncomingPort", [](const QuickbindConfig& c) { return Show(int(c.IncomingPort)); }, "143",
         "143"},
        {"OutgoingPort", [](const QuickbindConfig& c) { return Show(int(c.OutgoingPort)); }, "25",
         "25"},
    };
    QuickbindConfig xml(
        WriteConfig("only.xml", Xml("<IncomingServer>imap.example</IncomingServer>")));
    ASSERT_TRUE(xml.Load());
    EXPECT_FALSE(xml.IsIniFile());
    EXPECT_EQ(xml.IncomingServer, "imap.example");
    QuickbindConfig ini(WriteConfig("only.ini", "[Profile]\nProfileName=Work\n"));
    ASSERT_TRUE(ini.Load());
    EXPECT_TRUE(ini.IsIniFile());
    EXPECT_EQ(ini.ProfileName, "Work");
    for (const Field& f : fields) {
        EXPECT_EQ(f.get(xml), f.xml) << "XML " << f.name;
        EXPECT_EQ(f.get(ini), f.ini) << "INI " << f.name;
    }
}

TEST(QuickbindConfigTest, PortDefaults) {
    struct Case {
        Form form;
        std::vector<Setting> settings;
        int incoming;
        int outgoing;
    };
    const Case cases[] = {
        {kXml, {{"Connector", "UseIncomingSSL", "Yes"}}, 993, 25},
        {kXml,
         {{"Connector", "UseIncomingSSL", "Yes"}, {"Connector", "IncomingPort", "143"}},
         143,
         25},
        {kXml, {{"Connector", "UseOutgoingSSL", "yes"}}, 143, 465},
        {kIni, {{"Connector", "UseIncomingSSL", "Yes"}}, 143, 25},
        {kIni,
         {{"Connector", "UseIncomingSSL", "Yes"}, {"Connector", "IncomingPort", "0"}},
         993,
         25},
        {kIni,
         {{"Connector", "UseOutgoingSSL", "1"}, {"Connector", "OutgoingPort", "0"}},
         143,
         465},
        // No check of range or form: cut to 16 bits, or 0 and then the default.
        {kXml, {{"Connector", "IncomingPort", "70000"}}, 70000 & 0xFFFF, 25},
        {kIni, {{"Connector", "IncomingPort", "abc"}}, 143, 25},
    };
    for (const Case& c : cases) {
        QuickbindConfig config(ConfigFile(c.form, c.settings));
        ASSERT_TRUE(config.Load());
        EXPECT_EQ(config.IncomingPort, c.incoming)
            << (c.form == kXml ? "XML " : "INI ") << c.settings[0].value;
        EXPECT_EQ(config.OutgoingPort, c.outgoing)
            << (c.form == kXml ? "XML " : "INI ") << c.settings[0].value;
    }
}

// GetBool takes "Yes", "1" and any text whose atoi is not 0; ParseBool takes
// "Yes" and any text beginning with '1'.
TEST(QuickbindConfigTest, BooleanReadings) {
    struct Case {
        const char* text;
        bool getBool;
        int parseBool;
    };
    const Case cases[] = {{"Yes", true, 1}, {"YES", true, 1},  {"1", true, 1},   {"2", true, 0},
                          {"01", true, 0},  {"10", true, 1},   {"no", false, 0}, {"1abc", true, 1},
                          {"0", false, 0},  {"true", false, 0}};
    for (Form form : {kXml, kIni}) {
        for (const Case& c : cases) {
            QuickbindConfig config(ConfigFile(
                form, {{"Connector", "UseSMTP_TLS", c.text}, {"LDAP", "UsePagedSearch", c.text}}));
            ASSERT_TRUE(config.Load());
            EXPECT_EQ(config.UseSMTP_TLS, c.getBool) << c.text;
            EXPECT_EQ(config.LDAPUsePagedSearch, c.parseBool) << c.text;
        }
    }
    int value = 7;
    QuickbindConfig::ParseBool("", value, 1);
    EXPECT_EQ(value, 1);
}

TEST(QuickbindConfigTest, ProfileSwitchesAndExportFolders) {
    struct Case {
        const char* key;
        const char* text;  // null: key absent
        int expected;
    };
    const Case cases[] = {
        {"NewProfile", "no", 0}, {"NewProfile", "", 1},      {"NewProfile", "YES", 1},
        {"NewProfile", "1", 0},  {"NewProfile", nullptr, 1}, {"Folders", "all", 2},
        {"Folders", "Inbox", 1}, {"Folders", "Sent", 1},     {"Folders", nullptr, 1}};
    for (Form form : {kXml, kIni}) {
        for (const Case& c : cases) {
            bool profile = strcmp(c.key, "NewProfile") == 0;
            std::vector<Setting> settings;
            if (c.text)
                settings.push_back({profile ? "Profile" : "Export", c.key, c.text});
            QuickbindConfig config(ConfigFile(form, settings));
            ASSERT_TRUE(config.Load());
            int got = profile ? config.NewProfile : config.ExportFolders;
            EXPECT_EQ(got, c.expected) << c.key << " " << (c.text ? c.text : "(absent)");
        }
    }
}

TEST(QuickbindConfigTest, OneXmlNameFeedsEverySection) {
    QuickbindConfig xml(WriteConfig("one.xml", Xml("<UpdateConfig>Yes</UpdateConfig>"
                                                   "<RememberPassword>Yes</RememberPassword>"
                                                   "<ProfileName>Work</ProfileName>")));
    ASSERT_TRUE(xml.Load());
    EXPECT_TRUE(xml.UpdateConfig);
    EXPECT_TRUE(xml.LDAPUpdateConfig);
    EXPECT_TRUE(xml.RememberPassword);
    EXPECT_EQ(xml.LDAPRememberPassword, 1);
    EXPECT_EQ(xml.ProfileName, "Work");
    EXPECT_EQ(xml.ExportProfileName, u"Work");

    // The INI form keeps its sections apart.
    QuickbindConfig ini(WriteConfig("two.ini",
                                    "[Profile]\nProfileName=Work\n[Connector]\nUpdateConfig=Yes\n"
                                    "[LDAP]\nRememberPassword=Yes\n[Export]\nProfileName=Other\n"));
    ASSERT_TRUE(ini.Load());
    EXPECT_TRUE(ini.UpdateConfig);
    EXPECT_FALSE(ini.LDAPUpdateConfig);
    EXPECT_FALSE(ini.RememberPassword);
    EXPECT_EQ(ini.LDAPRememberPassword, 1);
    EXPECT_EQ(ini.ProfileName, "Work");
    EXPECT_EQ(ini.ExportProfileName, u"Other");
}

TEST(QuickbindConfigTest, ExportPathsArriveAsWideText) {
    // "C:\Daten\Übersicht 😀.pst" in UTF-8.
    const std::string utf8 =
        "C:\\Daten\\\xc3\x9c"
        "bersicht \xf0\x9f\x98\x80.pst";
    const WString wide = u"C:\\Daten\\\u00dcbersicht \U0001F600.pst";
    for (Form form : {kXml, kIni}) {
        QuickbindConfig config(ConfigFile(form, {{"Export", "CarrovexFile", utf8}}));
        ASSERT_TRUE(config.Load());
        EXPECT_EQ(config.ExportCarrovexFile, wide);
    }
}

TEST(QuickbindConfigTest, FilesThatDoNotLoad) {
    const std::string cases[] = {
        WriteConfig("noname.ini", "[Profile]\nNewProfile=Yes\n[Connector]\nIncomingPort=99\n"),
        WriteConfig("broken.xml", "<TCFF><Application app=\"Telvane Arcwell Connector 3.0\">"),
        qbtest::TempDir() + "/missing.xml",
        "",
    };
    for (const std::string& path : cases) {
        QuickbindConfig config(path);
        EXPECT_FALSE(config.Load()) << path;
        EXPECT_FALSE(config.IsIniFile()) << path;
        // Nothing changed.
        EXPECT_TRUE(config.ShowAllFolders);
        EXPECT_EQ(config.IncomingPort, 143);
        EXPECT_EQ(config.AccountDisplayName, "Arcwell Server Folders");
        EXPECT_EQ(config.GetConfigPath(), path);
    }
}

TEST(QuickbindConfigTest, GetParamReadsTheFileAgainAsXml) {
    std::string path =
        WriteConfig("param.xml", Xml("<IncomingServer>imap.example</IncomingServer><Empty></Empty>"
                                     "<Group><Nested>deep</Nested></Group>"));
    QuickbindConfig config(path);
    std::string out = "unchanged";
    EXPECT_TRUE(config.GetParam("IncomingServer", out));
    EXPECT_EQ(out, "imap.example");
    EXPECT_TRUE(config.GetParam("nested", out));
    EXPECT_EQ(out, "deep");
    EXPECT_FALSE(config.GetParam("Empty", out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(config.GetParam("Absent", out));

    // An INI file loads, but holds no XML value; the output stays.
    QuickbindConfig ini(WriteConfig("param.ini", "[Profile]\nProfileName=Work\n"));
    ASSERT_TRUE(ini.Load());
    out = "unchanged";
    EXPECT_FALSE(ini.GetParam("ProfileName", out));
    EXPECT_EQ(out, "unchanged");
}

// Blowfish-CBC by OpenSSL's legacy provider; an 8-byte key doubled to 16
// bytes has the same key schedule, as Blowfish cycles its key.
std::string OpenSslBlowfishHex(const std::string& plain, const std::string& keyHex,
                               const std::string& ivHex) {
    std::string dir = qbtest::TempDir();
    std::string padded = plain;
    padded.resize((plain.size() + 7) / 8 * 8, '\0');
    qbtest::WriteFile(dir + "/plain", padded);
    std::string command = "openssl enc -bf-cbc -provider legacy -provider default -nopad -K " +
                          keyHex + keyHex + " -iv " + ivHex + " -in '" + dir + "/plain' -out '" +
                          dir + "/cipher' 2>/dev/null";
    if (system(command.c_str()) != 0)
        return "!";
    std::string cipher = qbtest::ReadFile(dir + "/cipher");
    std::string hex;
    char two[3];
    for (unsigned char b : cipher) {
        snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    return hex;
}

void SetBinary(const char* keyPath, const char* value, const std::string& bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, value, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
}

TEST(QuickbindConfigTest, LdapPasswordUnderTheInstallationsKey) {
    SetBinary(LDAP_PROVIDER_KEY_PATH, PASSWORD_KEY_VALUE, "\x01\x23\x45\x67\x89\xab\xcd\xef");
    SetBinary(LDAP_PROVIDER_KEY_PATH, PASSWORD_IV_VALUE, "\xfe\xdc\xba\x98\x76\x54\x32\x10");
    for (const std::string password : {"secret", "8charsXX", "p\xc3\xa4sswort mit Leerzeichen"}) {
        QuickbindConfig config(ConfigFile(kIni, {{"LDAP", "LDAPPassword", password}}));
        ASSERT_TRUE(config.Load());
        std::string expected = OpenSslBlowfishHex(password + std::string(1, '\0'),
                                                  "0123456789ABCDEF", "FEDCBA9876543210");
        ASSERT_NE(expected, "!") << "openssl with the legacy provider is needed";
        EXPECT_EQ(config.LDAPEncryptedPassword, expected) << password;
    }

    // A changed password is encrypted again; an empty one keeps the last text.
    QuickbindConfig config(ConfigFile(kXml, {}));
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.LDAPEncryptedPassword, "");
    config.LDAPPassword = "from the caller";
    config.EncryptLDAPPassword();
    std::string first = config.LDAPEncryptedPassword;
    EXPECT_EQ(first.size(), 32u);
    config.LDAPPassword = "";
    config.EncryptLDAPPassword();
    EXPECT_EQ(config.LDAPEncryptedPassword, first);
}

TEST(QuickbindConfigTest, NoLdapKeyNoEncryptedPassword) {
    OpenDebugLog(nullptr, 2, nullptr);
    SetDebugLevel(0xFFFFFFFFu);
    struct Case {
        const char* key;
        const char* iv;
    };
    const Case cases[] = {{nullptr, nullptr},
                          {"\x01\x02\x03\x04\x05\x06\x07\x08", nullptr},
                          {"\x01\x02\x03\x04\x05\x06\x07", "\x01\x02\x03\x04\x05\x06\x07\x08"}};
    for (const Case& c : cases) {
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, LDAP_PROVIDER_KEY_PATH, 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr);
        RegDeleteValueA(key, PASSWORD_KEY_VALUE);
        RegDeleteValueA(key, PASSWORD_IV_VALUE);
        RegCloseKey(key);
        if (c.key)
            SetBinary(LDAP_PROVIDER_KEY_PATH, PASSWORD_KEY_VALUE, c.key);
        if (c.iv)
            SetBinary(LDAP_PROVIDER_KEY_PATH, PASSWORD_IV_VALUE, c.iv);
        platform::ClearDebugOutput();
        QuickbindConfig config(ConfigFile(kXml, {{"LDAP", "LDAPPassword", "secret"}}));
        config.LDAPEncryptedPassword = "EARLIER";
        ASSERT_TRUE(config.Load());
        EXPECT_EQ(config.LDAPEncryptedPassword, "EARLIER");
        EXPECT_NE(platform::DebugOutput().find("No password key is configured"), std::string::npos);
        EXPECT_EQ(platform::DebugOutput().find("secret"), std::string::npos);
    }
    SetDebugLevel(0);
}

}  // namespace
