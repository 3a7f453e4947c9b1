/*
 * Fills the members of QuickbindConfig from one file, through an XML reader or through the Windows
 * profile functions. Load first has IsIniFile settle the form: a non-empty [Profile] ProfileName
 * drops the reader, and a null m_xml then sends the Get functions to ProfileString. That function
 * looks in the section m_section names, so Load sets m_section before each group of keys; the XML
 * reader is asked by key alone. GetParam stands apart and works with a reader of its own.
 */
#include "setup/QuickbindConfig.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/DebugLog.h"
#include "foundation/PasswordCipher.h"
#include "foundation/UTF.h"
#include "foundation/XMLConfig.h"
#include "setup/InstallationKeys.h"

namespace {

// The terminator takes one place, so a longer INI value arrives cut to 8191 characters.
const DWORD kProfileBuffer = 8192;

// Wider than ParseBool: any text starting with a non-zero number counts, so "2" and "-1" are true
// here, while "0" and "true" are false.
bool TextIsTrue(const std::string& text) {
    return _stricmp(text.c_str(), "Yes") == 0 || _stricmp(text.c_str(), "1") == 0 ||
           atoi(text.c_str()) != 0;
}

}  // namespace

QuickbindConfig::QuickbindConfig(const std::string& path) : m_xml(nullptr), m_configPath(path) {
    // Made last: when a member above runs out of memory there is no reader to lose.
    std::unique_ptr<XMLConfig> reader(new XMLConfig(QUICKBIND_APPLICATION, path));
    reader->SetAcceptUnknown();
    // From here the destructor or IsIniFile deletes the reader.
    m_xml = reader.release();
}

QuickbindConfig::~QuickbindConfig() {
    delete m_xml;
}

// Returns 0 for a missing key and an empty one alike; GetInt and GetBool take that as the sign to
// keep the old value. out is replaced in either case.
DWORD QuickbindConfig::ProfileString(const char* key, std::string& out) {
    std::string buffer(kProfileBuffer, '\0');
    DWORD n = GetPrivateProfileStringA(m_section ? m_section : "", key, "", &buffer[0],
                                       kProfileBuffer, m_configPath.c_str());
    // Only the n characters read are taken, so the zero padding of the buffer stays out of the
    // string.
    out.assign(buffer.data(), n);
    return n;
}

// Asks ProfileString directly, because GetString would go to the XML reader as long as there is
// one. The caller's section is put back afterwards. Once true, the answer stays true.
bool QuickbindConfig::IsIniFile() {
    std::string name;
    const char* saved = m_section;
    m_section = "Profile";
    if (ProfileString("ProfileName", name) != 0) {
        m_isIni = true;
        delete m_xml;
        m_xml = nullptr;
    }
    m_section = saved;
    return m_isIni;
}

void QuickbindConfig::GetString(const char* key, std::string& out) {
    if (m_xml) {
        out = m_xml->GetString(key);
        return;
    }
    ProfileString(key, out);
}

// The INI text goes through atoi, so a text without a leading number stores 0, while an empty one
// stores nothing.
void QuickbindConfig::GetInt(const char* key, int& value) {
    if (m_xml) {
        value = m_xml->GetInt(key);
        return;
    }
    std::string text;
    if (ProfileString(key, text) != 0)
        value = atoi(text.c_str());
}

// The two forms differ for a missing key. RequredSMTPAuth, which starts as true, stays true in the
// INI form but becomes false in the XML form, where the empty text is still evaluated.
void QuickbindConfig::GetBool(const char* key, bool& value) {
    std::string text;
    if (m_xml) {
        text = m_xml->GetString(key);
    } else if (ProfileString(key, text) == 0) {
        return;
    }
    value = TextIsTrue(text);
}

// Separates a missing value from a negative one: "" gives the default, "No" gives 0. Only the
// first character is compared with '1', so "10" gives 1 and "2" gives 0.
void QuickbindConfig::ParseBool(const std::string& read, int& value, int defaultValue) {
    if (read.empty())
        value = defaultValue;
    else
        value = (_stricmp(read.c_str(), "Yes") == 0 || read[0] == '1') ? 1 : 0;
}

// IsIniFile must run first: it deletes the reader for an INI file, and the short circuit then
// keeps the null m_xml from being used.
bool QuickbindConfig::Load() {
    // The reader's error text is not reported; the result says enough.
    if (!IsIniFile() && !m_xml->Load())
        return false;

    std::string text;
    int number = 0;

    m_section = "Profile";
    GetString("NewProfile", text);
    // A missing key means yes, whatever the member held before. Only "Yes" in any case counts
    // otherwise; "1" gives false.
    NewProfile = text.empty() || _stricmp(text.c_str(), "Yes") == 0;
    GetString("DefaultProfile", text);
    DefaultProfile = text.empty() || _stricmp(text.c_str(), "Yes") == 0;
    GetString("ProfileName", ProfileName);
    GetString("ProfilePassword", ProfilePassword);

    m_section = "Connector";
    // The ports go through an int and are cut to 16 bits.
    number = IncomingPort;
    // number already holds the member's port, so an INI file without the key keeps it.
    GetInt("IncomingPort", number);
    IncomingPort = static_cast<unsigned short>(number);
    number = OutgoingPort;
    GetInt("OutgoingPort", number);
    OutgoingPort = static_cast<unsigned short>(number);
    GetBool("UpdateConfig", UpdateConfig);
    GetBool("ShowAllFolders", ShowAllFolders);
    GetBool("RememberPassword", RememberPassword);
    GetBool("RememberSmtpPassword", RememberSmtpPassword);
    GetBool("UseIncomingSSL", UseIncomingSSL);
    GetBool("UseOutgoingSSL", UseOutgoingSSL);
    GetBool("UseSMTP_TLS", UseSMTP_TLS);
    GetBool("RequredSMTPAuth", RequredSMTPAuth);
    GetBool("UseIMAPAuthForSMTP", UseIMAPAuthForSMTP);
    GetBool("UseSMTP_Auth", UseSMTP_Auth);
    GetBool("UsePersistentConnection", UsePersistentConnection);
    GetBool("DownloadHeadersOnly", DownloadHeadersOnly);
    GetString("SMTPUserName", SMTPUserName);
    GetString("SMTPPassword", SMTPPassword);
    GetString("YourName", YourName);
    GetString("Organization", Organization);
    GetString("EmailAddress", EmailAddress);
    GetString("IMAPUserName", IMAPUserName);
    GetString("IMAPPassword", IMAPPassword);
    GetString("IncomingServer", IncomingServer);
    GetString("OutgoingServer", OutgoingServer);
    GetString("AccountDisplayName", AccountDisplayName);
    GetBool("DefaultStore", DefaultStore);
    GetBool("showProgressDialog", showProgressDialog);
    GetInt("progressDialogThreshhold", progressDialogThreshhold);
    GetInt("receiptResponse", receiptResponse);
    GetInt("auto_send_recv_timeout", auto_send_recv_timeout);
    GetBool("auto_send_recv", auto_send_recv);
    GetString("localCacheDir", localCacheDir);
    GetBool("customCache", customCache);

    m_section = "FreeBusy";
    GetString("ReadURL", ReadURL);
    GetString("WriteURL", WriteURL);

    // Port 0 asks for the usual port, as in an XML file without the key: 993 for IMAP with SSL,
    // 143 without. This has to follow the reading of the SSL flags.
    if (OutgoingPort == 0)
        OutgoingPort = UseOutgoingSSL ? 465 : 25;
    if (IncomingPort == 0)
        IncomingPort = UseIncomingSSL ? 993 : 143;

    m_section = "LDAP";
    // The XML reader is given no section, so in that form this is the same element that filled
    // UpdateConfig above.
    GetBool("UpdateConfig", LDAPUpdateConfig);
    GetString("DisplayName", LDAPDisplayName);
    GetString("ServerName", LDAPServerName);
    GetInt("ServerPort", LDAPServerPort);
    if (LDAPServerPort == 0)
        LDAPServerPort = 389;
    GetString("LDAPUserName", LDAPUserName);
    GetString("LDAPPassword", LDAPPassword);
    // These switches are ints and pass through text to ParseBool, whose default replaces the
    // member's initial value: LDAPSendMessagesInRTF starts at 0 but becomes 1 when its key is
    // missing.
    GetString("RememberPassword", text);
    ParseBool(text, LDAPRememberPassword, 0);
    GetString("SendMessagesInRTF", text);
    ParseBool(text, LDAPSendMessagesInRTF, 1);
    GetString("BaseDN", LDAPBaseDN);
    GetString("ContainerDNs", LDAPContainerDNs);
    GetString("SearchSubContainers", text);
    ParseBool(text, LDAPSearchSubContainers, 0);
    GetString("SortOrder", LDAPSortOrder);
    GetString("UseSortedSearch", text);
    ParseBool(text, LDAPUseSortedSearch, 0);
    GetString("DefaultSearch", LDAPDefaultSearch);
    GetInt("LDAPVersion", LDAPVersion);
    GetInt("LDAPTimeout", LDAPTimeout);
    GetString("UsePagedSearch", text);
    ParseBool(text, LDAPUsePagedSearch, 0);
    GetInt("PageSize", LDAPPageSize);
    GetString("PopulateLDAP", text);
    ParseBool(text, PopulateLDAP, 0);
    GetString("LDAPRequireLogin", text);
    ParseBool(text, LDAPRequireLogin, 0);
    // Needs LDAPPassword, read above. A failure in it does not change the result of Load.
    EncryptLDAPPassword();

    m_section = "Misc";
    GetString("Verbose", Verbose);
    GetString("LogFile", LogFile);

    m_section = "Export";
    GetString("Folders", text);
    // Any other text, including none, leaves ExportFolders as it was, initially 1.
    if (_stricmp(text.c_str(), "Inbox") == 0)
        ExportFolders = 1;
    else if (_stricmp(text.c_str(), "All") == 0)
        ExportFolders = 2;
    GetBool("LoginAsManager", LoginAsManager);
    GetString("ProfileName", text);
    // 65001 is the UTF-8 code page (CP_UTF8).
    MultiByteToUnicode(text, 65001, ExportProfileName);
    GetString("CarrovexFile", text);
    MultiByteToUnicode(text, 65001, ExportCarrovexFile);
    return true;
}

void QuickbindConfig::EncryptLDAPPassword() {
    if (LDAPPassword.empty())
        return;
    PasswordKey key;
    if (!ReadPasswordKey(LDAP_PROVIDER_KEY_PATH, key)) {
        DebugLog(1,
                 "[%s:%d] QuickbindConfig::EncryptLDAPPassword: No password key is configured "
                 "under \"HKEY_LOCAL_MACHINE\\%s\"; the LDAP password is not stored.\n",
                 QB_FILE, __LINE__, LDAP_PROVIDER_KEY_PATH);
        return;
    }
    // The length includes the terminating NUL, so the terminator is encrypted with the password.
    char* hex = EncryptToHex(LDAPPassword.c_str(), static_cast<unsigned>(LDAPPassword.size() + 1),
                             key.key, key.iv);
    // Stands before the null check so that the key is wiped whether or not there is a result.
    WipePasswordKey(key);
    if (!hex)
        return;
    LDAPEncryptedPassword = hex;
    free(hex);
}

// Does not touch m_xml, which may be null by now, and needs no earlier Load. Once the file is
// read, out is replaced even by an empty value, and the result is then false.
bool QuickbindConfig::GetParam(const char* name, std::string& out) {
    XMLConfig reader(QUICKBIND_APPLICATION, m_configPath);
    reader.SetAcceptUnknown();
    if (!reader.Load())
        return false;
    out = reader.GetString(name ? name : "");
    return !out.empty();
}
