// The settings of one exported operation, read from a configuration file in
// either form: XML in the layout of XMLConfig (application "Telvane Arcwell
// Connector 3.0"; no sections, one element per key), or INI with the
// sections [Profile], [Connector], [FreeBusy], [LDAP], [Misc] and [Export].
// Other parts of the set-up and export read and change the members directly.
// Texts are narrow (UTF-8 by convention); the two Export names are wide.
#pragma once

#include <string>

#include "platform/Win32.h"

class XMLConfig;

#define QUICKBIND_APPLICATION "Telvane Arcwell Connector 3.0"

class QuickbindConfig {
  public:
    // Members get the values below; the XML reader is made here (and may
    // throw std::bad_alloc, as any allocation here may).
    explicit QuickbindConfig(const std::string& path);
    ~QuickbindConfig();

    // True when the file was read in either form. A file is INI exactly when
    // [Profile] ProfileName is not empty; otherwise it must be XML of this
    // application, and when it is not, no member changes.
    bool Load();
    // Called by every operation after loading; does nothing.
    void AfterLoad() {}
    bool IsIniFile();

    // One key of the current section (INI) or the element of that name (XML).
    // In the INI form an absent or empty key leaves an integer or boolean as
    // it was; in the XML form it reads 0 or false.
    void GetString(const char* key, std::string& out);
    void GetInt(const char* key, int& value);
    void GetBool(const char* key, bool& value);
    // An empty text gives the default; "Yes" (any case) or a leading '1' 1;
    // anything else 0.
    static void ParseBool(const std::string& read, int& value, int defaultValue);

    // LDAPPassword encrypted under the LDAP address book's key from the
    // installation into LDAPEncryptedPassword; without a password, a key, or a
    // result, LDAPEncryptedPassword keeps its value.
    void EncryptLDAPPassword();

    // Reads the file again as XML and gives the element name found anywhere
    // inside Settings; true when out is not empty. out is unchanged when the
    // file cannot be read.
    bool GetParam(const char* name, std::string& out);
    std::string GetConfigPath() const { return m_configPath; }

    // Writes the connector's per-profile configuration file (atomically: a
    // failed write leaves the old file). False, logged, when it could not be
    // written or a password is set but the installation configures no key
    // (then nothing is written). May clear localCacheDir and customCache.
    // Throws std::bad_alloc when memory runs out.
    bool WriteConnectorConfig(const WString& path);

    // [Profile]
    bool NewProfile = false;
    bool DefaultProfile = false;
    std::string ProfileName;
    std::string ProfilePassword;

    // [Connector]
    bool DefaultStore = false;
    bool UpdateConfig = false;
    bool ShowAllFolders = true;
    bool RememberPassword = false;
    bool RememberSmtpPassword = false;
    bool UseIncomingSSL = false;
    bool UseOutgoingSSL = false;
    bool UseSMTP_TLS = false;
    bool RequredSMTPAuth = true;
    bool UseIMAPAuthForSMTP = true;
    bool UseSMTP_Auth = false;
    bool UsePersistentConnection = true;
    bool DownloadHeadersOnly = true;
    bool SendReceiveAllFolders = false;  // no key: only written to the connector's file
    std::string SMTPUserName;
    std::string SMTPPassword;
    unsigned short IncomingPort = 143;
    unsigned short OutgoingPort = 25;
    std::string YourName;
    std::string Organization;
    std::string EmailAddress;
    std::string IMAPUserName;
    std::string IMAPPassword;
    std::string IncomingServer;
    std::string OutgoingServer;
    std::string AccountDisplayName = "Arcwell Server Folders";
    bool showProgressDialog = true;
    int progressDialogThreshhold = 50;
    int receiptResponse = 2;
    int auto_send_recv_timeout = 5;
    bool auto_send_recv = false;
    std::string localCacheDir;
    bool customCache = false;

    // [FreeBusy]
    std::string ReadURL;
    std::string WriteURL;

    // [LDAP]; the keys DisplayName, ServerName, ServerPort, RememberPassword,
    // SendMessagesInRTF, BaseDN, ContainerDNs, SearchSubContainers, SortOrder,
    // UseSortedSearch, DefaultSearch, UsePagedSearch, PageSize and
    // UpdateConfig carry an LDAP prefix here.
    std::string LDAPDisplayName;
    std::string LDAPServerName;
    int LDAPServerPort = 0;
    std::string LDAPUserName;
    std::string LDAPPassword;
    std::string LDAPEncryptedPassword;  // no key: upper-case hex of LDAPPassword
    int LDAPRememberPassword = 0;
    int LDAPSendMessagesInRTF = 0;
    std::string LDAPBaseDN;
    std::string LDAPContainerDNs;
    int LDAPSearchSubContainers = 0;
    std::string LDAPSortOrder = "First Name";
    int LDAPUseSortedSearch = 0;
    std::string LDAPDefaultSearch;
    int LDAPVersion = 2;
    int LDAPTimeout = 60;
    int LDAPUsePagedSearch = 0;
    int LDAPPageSize = 99;
    int PopulateLDAP = 0;
    int LDAPRequireLogin = 0;
    bool LDAPUpdateConfig = false;

    // [Misc]
    std::string Verbose;
    std::string LogFile;

    // [Export]; Folders is 1 for the Inbox only, 2 for all folders.
    int ExportFolders = 1;
    bool LoginAsManager = false;
    WString ExportCarrovexFile;  // the PST file to export
    WString ExportProfileName;

  private:
    QuickbindConfig(const QuickbindConfig&) = delete;
    QuickbindConfig& operator=(const QuickbindConfig&) = delete;

    // The profile string of key in the current section; its length.
    DWORD ProfileString(const char* key, std::string& out);

    XMLConfig* m_xml;  // owned; null once the file turned out to be INI
    bool m_isIni = false;
    const char* m_section = nullptr;
    std::string m_configPath;
};
