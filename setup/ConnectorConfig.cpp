// The Arcwell Connector's per-profile configuration file, written from the
// operation's configuration. The connector reads it; nothing here reads it back.
#include <cstdlib>
#include <memory>
#include <new>

#include "foundation/DebugLog.h"
#include "foundation/PasswordCipher.h"
#include "foundation/UTF.h"
#include "foundation/XMLConfig.h"
#include "setup/LibraryState.h"
#include "setup/QuickbindConfig.h"

#define CONNECTOR_APPLICATION "Telvane Arcwell Connector 3.0"

namespace {

// The password with its terminating NUL, encrypted to hex; "" for an empty
// password. The caller has made sure a key is there, so a null result can only
// mean memory ran out.
std::string EncryptPassword(const std::string& password, const PasswordKey& key) {
    if (password.empty())
        return std::string();
    char* hex =
        EncryptToHex(password.c_str(), static_cast<unsigned>(password.size() + 1), key.key, key.iv);
    if (!hex)
        throw std::bad_alloc();
    std::unique_ptr<char, void (*)(void*)> owned(hex, free);
    return std::string(hex);
}

}  // namespace

bool QuickbindConfig::WriteConnectorConfig(const WString& path) {
    std::string fileName;
    UnicodeToMultiByte(path, 0, fileName);
    if (fileName.empty()) {
        DebugLog(1, "[%s:%d] QuickbindConfig::WriteConnectorConfig: No configuration path.\n",
                 QB_FILE, __LINE__);
        return false;
    }

    // A password is stored encrypted under the installation's key or not at
    // all: without a key the file is not written, so no password lands in the
    // clear or under a key the connector does not know.
    const PasswordKey* key = ConnectorPasswordKey();
    if (!key && (!IMAPPassword.empty() || !SMTPPassword.empty())) {
        DebugLog(1,
                 "[%s:%d] QuickbindConfig::WriteConnectorConfig: No password key is configured "
                 "under \"HKEY_LOCAL_MACHINE\\%s\"; \"%s\" is not written.\n",
                 QB_FILE, __LINE__, CONNECTOR_KEY_PATH, fileName.c_str());
        return false;
    }
    std::string password = key ? EncryptPassword(IMAPPassword, *key) : std::string();
    std::string smtpPassword = key ? EncryptPassword(SMTPPassword, *key) : std::string();

    XMLConfig file(CONNECTOR_APPLICATION, fileName);
    file.SetString("IncomingServer", IncomingServer);
    file.SetInt("IncomingPort", IncomingPort);
    file.SetString("OutgoingServer", OutgoingServer);
    file.SetInt("OutgoingPort", OutgoingPort);
    file.SetString("YourName", YourName);
    file.SetString("Organization", Organization);
    file.SetString("EmailAddress", EmailAddress);
    file.SetString("UserName", IMAPUserName);
    file.SetString("Password", password);
    file.SetInt("ShowAllFolders", ShowAllFolders);
    file.SetInt("RememberPassword", RememberPassword);
    file.SetInt("RememberSmtpPassword", RememberSmtpPassword);
    file.SetInt("UseIncomingSSL", UseIncomingSSL);
    file.SetInt("UseOutgoingSSL", UseOutgoingSSL);
    file.SetInt("UseSMTP_TLS", UseSMTP_TLS);
    file.SetInt("RequredSMTPAuth", RequredSMTPAuth);
    file.SetInt("UseIMAPAuthForSMTP", UseIMAPAuthForSMTP);
    file.SetInt("UseSMTP_Auth", UseSMTP_Auth);
    file.SetInt("UsePersistentConnection", UsePersistentConnection);
    file.SetInt("DownloadHeadersOnly", DownloadHeadersOnly);
    file.SetInt("SendReceiveAllFolders", SendReceiveAllFolders);
    file.SetString("SMTPUserName", SMTPUserName);
    file.SetString("SMTPPassword", smtpPassword);
    file.SetString("AccountDisplayName", AccountDisplayName);
    file.SetInt("showProgressDialog", showProgressDialog);
    file.SetInt("progressDialogThreshhold", progressDialogThreshhold);
    file.SetInt("receiptResponse", receiptResponse);
    file.SetInt("auto_send_recv_timeout", auto_send_recv_timeout);
    file.SetInt("auto_send_recv", auto_send_recv);

    // Installed connectors rely on this rule as it stands: a path naming an
    // existing plain folder goes out empty, with customCache off.
    if (GetFileAttributesA(localCacheDir.c_str()) == FILE_ATTRIBUTE_DIRECTORY) {
        localCacheDir.clear();
        customCache = false;
    }
    file.SetString("localCacheDir", localCacheDir);
    file.SetInt("customCache", customCache);

    if (!file.Save()) {
        DebugLog(1, "[%s:%d] QuickbindConfig::WriteConnectorConfig: %s\n", QB_FILE, __LINE__,
                 file.GetLastErrorText().c_str());
        return false;
    }
    return true;
}
