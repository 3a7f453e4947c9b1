// The set-up operation: the MAPI profile with the connector's service, its
// configuration file, defaults, the LDAP address book and free/busy options,
// from a configuration file and what the caller hands in. Runs entirely on the
// caller's thread; nothing here is translated.
#include <memory>
#include <new>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/UTF.h"
#include "setup/FreeBusy.h"
#include "setup/LogSteering.h"
#include "setup/Profile.h"
#include "setup/Quickbind.h"
#include "setup/QuickbindConfig.h"
#include "setup/SetupConnector.h"

namespace {

// Each caller passes its own __LINE__, so the log names the call that failed and not this helper.
void LogFailure(int line, const char* text, HRESULT hr) {
    DebugLog(1, "[%s:%d] %s. 0x%08x - %s\n", QB_FILE, line, text, static_cast<unsigned>(hr),
             GetHResultName(hr));
}

// A value from the file wins over the caller's argument. A null argument leaves the setting as it
// is, and an empty one leaves it empty.
void FillIfEmpty(std::string& setting, const char* argument) {
    if (setting.empty() && argument)
        setting = argument;
}

// The target path comes from the profile, so Setup calls this only once GetProfile has succeeded
// and the service is there. The path is turned into UTF-8 (65001) for the log line alone; the file
// is written under the wide one.
bool WriteConnectorFile(QuickbindConfig& config, Profile& profile) {
    WString path = profile.GetConnectorConfigPath();
    if (config.WriteConnectorConfig(path))
        return true;
    std::string narrow;
    UnicodeToMultiByte(path, 65001, narrow);
    DebugLog(1, "[%s:%d] QuickbindConfig::WriteConnectorConfig failed for \"%s\"\n", QB_FILE,
             __LINE__, narrow.c_str());
    return false;
}

// Returns 0 on success, 1 when the configuration can't be loaded or the connector file can't be
// written, and otherwise the code of the step that failed. An early return still destroys the
// profile before the configuration.
int Setup(const char* configPath, const char* imapUser, const char* imapPassword,
          const char* smtpUser, const char* smtpPassword, const char* ldapUser,
          const char* ldapPassword, const char* rememberSmtpPassword) {
    std::unique_ptr<QuickbindConfig> config(new QuickbindConfig(configPath));
    if (!config->Load()) {
        DebugLog(1, "Failed to load Quickbind %s\n", configPath);
        return 1;
    }
    // Steering takes its settings from the loaded configuration, so it has to follow Load; the
    // load failure above is logged before any steering.
    SteerDebugLog(*config, "SetupConnector", configPath);

    // The arguments go in before AfterLoad, so that it works on the merged settings and not on the
    // file's gaps.
    ApplySetupArguments(*config, imapUser, imapPassword, smtpUser, smtpPassword, ldapUser,
                        ldapPassword, rememberSmtpPassword);
    config->AfterLoad();

    // Declared after the configuration, so it goes first: it reads it.
    std::unique_ptr<Profile> profile(new Profile(config.get()));
    HRESULT hr = profile->GetProfile();
    if (hr != S_OK) {
        LogFailure(__LINE__, "Profile::GetProfile failed", hr);
        return hr;
    }
    // Only S_OK counts as mapped. Any other result, an error included, skips the removal and
    // set-up goes on.
    if (profile->IsPSTMapped() == S_OK) {
        hr = profile->RemovePSTMapping(true);
        if (hr != S_OK) {
            LogFailure(__LINE__, "Profile::RemovePSTMapping failed", hr);
            return hr;
        }
    }

    hr = profile->AddService();
    if (hr == S_OK) {
        if (!WriteConnectorFile(*config, *profile))
            return 1;
    } else {
        LogFailure(__LINE__, "Profile::AddService failed", hr);
        // A collision means the service is already in the profile, which is no reason to stop: the
        // run goes on to the defaults, and UpdateConfig decides whether the existing connector
        // file is written again.
        if (hr != MAPI_E_COLLISION)
            return hr;
        if (config->UpdateConfig) {
            if (!WriteConnectorFile(*config, *profile))
                return 1;
        } else {
            DebugLog(900,
                     "[%s:%d] Not updating %s's configuration for profile \"%s\" due to "
                     "\"UpdateConfig\" isn't \"Yes\"\n",
                     QB_FILE, __LINE__, config->AccountDisplayName.c_str(),
                     config->ProfileName.c_str());
        }
    }

    hr = profile->SetDefaultProfile();
    if (hr != S_OK) {
        LogFailure(__LINE__, "Profile::SetDefaultProfile failed", hr);
        return hr;
    }
    // A failure here is logged and nothing more: hr isn't read again and doesn't reach the caller.
    hr = profile->SetDefaultStore();
    if (hr != S_OK)
        LogFailure(__LINE__, "Profile::SetDefaultStore failed", hr);

    // Kept apart from hr so that an LDAP failure doesn't stop the free/busy step; it is returned
    // at the very end. An LDAP service that already exists counts as success.
    HRESULT ldapResult = S_OK;
    if (!config->LDAPDisplayName.empty() && !config->LDAPServerName.empty()) {
        ldapResult = profile->CreateLDAPService();
        if (ldapResult != S_OK) {
            LogFailure(__LINE__, "Profile::CreateLDAPService failed", ldapResult);
            if (ldapResult == MAPI_E_COLLISION)
                ldapResult = S_OK;
        }
    }
    profile->Close();
    profile.reset();

    // A free/busy failure is returned in place of an LDAP failure, which then shows only in the
    // log.
    int freeBusy = SetupFreeBusy(config.get());
    if (freeBusy != 0) {
        LogFailure(__LINE__, "SetupFreeBusy failed", static_cast<HRESULT>(freeBusy));
        return freeBusy;
    }
    return ldapResult;
}

}  // namespace

void ApplySetupArguments(QuickbindConfig& config, const char* imapUser, const char* imapPassword,
                         const char* smtpUser, const char* smtpPassword, const char* ldapUser,
                         const char* ldapPassword, const char* rememberSmtpPassword) {
    FillIfEmpty(config.IMAPUserName, imapUser);
    FillIfEmpty(config.IMAPPassword, imapPassword);
    FillIfEmpty(config.SMTPUserName, smtpUser);
    FillIfEmpty(config.SMTPPassword, smtpPassword);
    // Setup uses the same test to decide whether to create the LDAP service. Leaving here also
    // skips the remember flag, so "0" has no effect without both names.
    if (config.LDAPDisplayName.empty() || config.LDAPServerName.empty())
        return;
    FillIfEmpty(config.LDAPUserName, ldapUser);
    FillIfEmpty(config.LDAPPassword, ldapPassword);
    // The installers hand in "0" to have the SMTP password remembered.
    if (rememberSmtpPassword)
        config.RememberSmtpPassword = _stricmp(rememberSmtpPassword, "0") == 0;
    // Comes last because LDAPPassword may only just have been filled from the argument.
    config.EncryptLDAPPassword();
}

// The two unnamed parameters are accepted and ignored. A null configPath becomes an empty text, so
// the configuration and the "%s" in the load failure message never get a null pointer.
int SetupConnector(const char* configPath, const char* imapUser, const char* imapPassword,
                   const char*, const char* smtpUser, const char* smtpPassword, const char*,
                   const char* ldapUser, const char* ldapPassword,
                   const char* rememberSmtpPassword) {
    // Nothing may unwind into the caller: running out of memory anywhere ends
    // the operation with its result, after everything made so far went.
    try {
        return Setup(configPath ? configPath : "", imapUser, imapPassword, smtpUser, smtpPassword,
                     ldapUser, ldapPassword, rememberSmtpPassword);
    } catch (const std::bad_alloc&) {
        DebugLog(1, "[%s:%d] SetupConnector: out of memory\n", QB_FILE, __LINE__);
        return E_OUTOFMEMORY;
    } catch (...) {
        DebugLog(1, "[%s:%d] SetupConnector: unexpected failure\n", QB_FILE, __LINE__);
        return E_UNEXPECTED;
    }
}
