// The export operation: a PST file or a named profile copied to the IMAP
// server, with missing settings asked for and the server tested first.
#include <memory>
#include <new>
#include <string>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/Translate.h"
#include "foundation/UTF.h"
#include "platform/Mapi.h"
#include "platform/Win32.h"
#include "setup/ExportSettingsDialog.h"
#include "setup/ExportStatus.h"
#include "setup/LanguageSupport.h"
#include "setup/LogSteering.h"
#include "setup/Profile.h"
#include "setup/ProgressDialog.h"
#include "setup/Quickbind.h"
#include "setup/QuickbindConfig.h"

namespace {

// A message box text: the translated format, made wide, with one argument;
// cut at 4096 wide characters.
WString FormatMessageText(const char* format, const WString* wideArg, const char* narrowArg) {
    // In a wide format %s takes a wide argument and %S a narrow one, so the caller must pass the
    // kind its format names.
    WString wideFormat;
    MultiByteToUnicode(Translate(format), CP_UTF8, wideFormat);
    WCHAR buffer[4097] = {0};
    if (wideArg)
        _snwprintf(buffer, 4096, wideFormat.c_str(), wideArg->c_str());
    else
        _snwprintf(buffer, 4096, wideFormat.c_str(), narrowArg ? narrowArg : "");
    buffer[4096] = 0;
    return buffer;
}

// Gathers the settings, asks for what is missing, then opens the profile and copies. Returns 0 for
// a finished or skipped export and otherwise the HRESULT of the step that stopped it; status gets
// the matching text for the report.
int Export(HWND owner, const char* configPath, const char* imapUserName, const char* imapPassword,
           std::string& status) {
    std::unique_ptr<QuickbindConfig> config(new QuickbindConfig(configPath ? configPath : ""));
    if (configPath) {
        config->Load();
        // A file without a source counts as skipped, not failed, and leaves before any dialog or
        // connection. A call without a file goes on, and the user chooses the source in the
        // dialog.
        if (config->ExportProfileName.empty() && config->ExportCarrovexFile.empty()) {
            status = "skipped: the file names no profile and no PST file to export";
            return 0;
        }
    }
    SteerDebugLog(*config, "CarrovexFile", configPath ? configPath : "");

    bool needDialog = false;
    // The arguments only fill what the file left empty. A null argument forces the dialog, while
    // an empty string does not.
    if (config->IMAPUserName.empty()) {
        if (imapUserName)
            config->IMAPUserName = imapUserName;
        else
            needDialog = true;
    }
    if (config->IMAPPassword.empty()) {
        if (imapPassword)
            config->IMAPPassword = imapPassword;
        else
            needDialog = true;
    }
    config->AfterLoad();
    // Checked after AfterLoad, so the decision rests on the settings as that call leaves them.
    if (config->ProfileName.empty() || config->YourName.empty() || config->EmailAddress.empty() ||
        config->IncomingServer.empty() || config->IncomingPort == 0)
        needDialog = true;

    bool askSettings = true;
    // The dialog is skipped only when a named PST file exists, nothing is missing and the server
    // accepts the settings. With a setting missing the server is not tried here, as the dialog
    // runs its own test on OK.
    if (!config->ExportCarrovexFile.empty() &&
        GetFileAttributesW(config->ExportCarrovexFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
        WString text =
            FormatMessageText("PST file %s doesn't exists", &config->ExportCarrovexFile, nullptr);
        MessageBoxW(owner, text.c_str(), nullptr, MB_OK);
    } else if (!needDialog && TestServerConnection(owner, config.get())) {
        askSettings = false;
    }
    if (askSettings) {
        HRESULT hr = ShowExportSettingsDialog(owner, config.get());
        // The dialog edits config in place. A cancel returns before a Profile exists, so there is
        // nothing to close.
        if (hr != S_OK) {
            DebugLog(1, "[%s:%d] User canceled configuration. 0x%08x - %s\n", QB_FILE, __LINE__,
                     (unsigned)hr, GetHResultName(hr));
            status = "cancelled in the export settings";
            return hr;
        }
    } else if (!config->ExportProfileName.empty()) {
        // The file's Export profile; a choice made in the dialog stands.
        UnicodeToMultiByte(config->ExportProfileName, CP_UTF8, config->ProfileName);
    }

    // Declared after config, so it is destroyed first, while the configuration it was given still
    // exists.
    std::unique_ptr<Profile> profile(new Profile(config.get()));
    profile->SetParentWindow(owner);
    // Each step runs only if the one before gave exactly S_OK; other success codes count as
    // failure too. All three branches meet at Close.
    HRESULT hr = profile->GetProfile();
    if (hr != S_OK) {
        DebugLog(1, "[%s:%d] Profile::GetProfile failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        status = std::string("failed: the MAPI profile could not be opened (") +
                 GetHResultName(hr) + ")";
    } else if ((hr = profile->OpenProfile(false)) != S_OK) {
        WString text = FormatMessageText(
            "Failed to open the profile %S, no PST services installed.", nullptr,
            profile->m_lpszProfileName ? profile->m_lpszProfileName : config->ProfileName.c_str());
        MessageBoxW(owner, text.c_str(), nullptr, MB_ICONHAND);
        DebugLog(1, "[%s:%d] Profile::OpenProfile failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        status = std::string("failed: the store could not be opened (") + GetHResultName(hr) + ")";
    } else {
        // Any value other than 2, an unset one included, exports the inbox.
        if (config->ExportFolders == 2)
            hr = profile->ExportAllFolders();
        else
            hr = profile->ExportInbox();
        if (hr != S_OK)
            DebugLog(1, "[%s:%d] Profile::ExportFolder failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                     (unsigned)hr, GetHResultName(hr));
        // Written after a failed copy as well, so the report still tells how many items went over
        // and how many were lost.
        status =
            ExportSummary(profile->m_itemsExported, profile->m_itemsLost, IsExportCanceled(), hr);
    }
    profile->Close();
    return hr;
}

}  // namespace

// Wraps Export so that an exception from it becomes a result code, and reports the outcome in
// either case. The language support is loaded before the first translated text and unloaded after
// the report.
int CarrovexFile(HWND owner, const char* configPath, const char* imapUserName,
                 const char* imapPassword) {
    std::string status;
    const char* failure = nullptr;  // set without allocating, once memory ran out
    int result;
    try {
        // Inside the guard: loading the language support allocates too.
        LoadLanguageSupport();
        // A cancel of an earlier export in this process must not end this one.
        SetExportCanceled(false);
        result = Export(owner, configPath, imapUserName, imapPassword, status);
    } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
        failure = "failed: out of memory";
    } catch (...) {
        result = E_FAIL;
        failure = "failed: unexpected error";
    }
    try {
        // A caught failure replaces whatever status Export had set. Turning it into a string
        // allocates and can throw again, hence the second guard.
        ReportExportStatus(configPath, result, failure ? std::string(failure) : status);
    } catch (...) {
        // No account then; the launcher clears the variable before each call.
    }
    UnloadLanguageSupport();
    return result;
}
