/*
 * Runs the modal dialog in which the export's settings are completed, and tests them before
 * letting the user go on. ShowExportSettingsDialog publishes the caller's configuration through a
 * file-level pointer; the controls are filled from it and OK writes them back into the same
 * object. OK then opens the chosen profile, if it is a listed one, and tries the server, and a
 * failed check keeps the dialog open. A cancel reaches the caller through the shared export-cancel
 * flag, not through the dialog's return value.
 */
#include "setup/ExportSettingsDialog.h"

#include <memory>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/Translate.h"
#include "foundation/UTF.h"
#include "foundation/Windows.h"
#include "imap/IMAP.h"
#include "platform/Mapi.h"
#include "setup/AboutBox.h"
#include "setup/DialogTitle.h"
#include "setup/Profile.h"
#include "setup/ProgressDialog.h"
#include "setup/QuickbindConfig.h"
#include "setup/Resources.h"

namespace {

// Both the typing limit set on the fields and the size of the buffers that read them, so typed
// text is not cut on the way back.
const int kTextChars = 4096;

// The dialog's state for the time it runs (one dialog at a time).
QuickbindConfig* g_config = nullptr;
// Owned here: code that replaces it deletes the old one first, and FreeState deletes the last.
Profile* g_profile = nullptr;  // the list profile, later the test profile
LPSRowSet g_profileRows = nullptr;
// Rows without a name get no list item, so the two numberings can differ: with row 1 of three
// unnamed this holds {0, 2}, and item 1 stands for row 2. Valid only as long as g_profileRows is.
std::vector<ULONG> g_itemRows;  // the profile row behind each list item

WString Wide(const std::string& text, int codePage = CP_UTF8) {
    WString out;
    MultiByteToUnicode(text, codePage, out);
    return out;
}

WString Text(const char* english) {
    return Wide(Translate(english));
}

std::string Utf8(const WString& text) {
    std::string out;
    UnicodeToMultiByte(text, CP_UTF8, out);
    return out;
}

// MAPI's narrow names are the ANSI code page's; the configuration holds UTF-8.
std::string AnsiToUtf8(const char* ansi) {
    return Utf8(Wide(ansi ? ansi : "", CP_ACP));
}

WString ItemText(HWND dialog, int id) {
    WCHAR buffer[kTextChars + 1];
    GetDlgItemTextW(dialog, id, buffer, kTextChars + 1);
    return buffer;
}

// The format is a translated text chosen at run time, so the compiler cannot check it: a %s needs
// a wide argument and a %S a narrow one.
WString Format(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    WString out = platform::FormatWideV(kTextChars - 1, format, args);
    va_end(args);
    return out;
}

// Compares the whole tag, type included, so the wide and the narrow display name are separate
// lookups and a column returned as an error is not found. The result points into the row and dies
// with the row set.
const SPropValue* Value(const SRow& row, ULONG tag) {
    for (ULONG i = 0; i < row.cValues; ++i)
        if (row.lpProps[i].ulPropTag == tag)
            return &row.lpProps[i];
    return nullptr;
}

// Clears the pointers as well, so it can run again on an already empty state, as happens after OK
// or Cancel. The item numbers go with the rows they index.
void FreeState() {
    FreeProws(g_profileRows);
    g_profileRows = nullptr;
    g_itemRows.clear();
    delete g_profile;
    g_profile = nullptr;
}

// Switching only hides controls; what was typed or chosen in the other mode stays there and
// returns with it.
void ShowMode(HWND dialog, bool pst) {
    ShowWindow(GetDlgItem(dialog, IDC_PROFILE_LABEL), pst ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(dialog, IDC_PROFILE_LIST), pst ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(dialog, IDC_BROWSE_PST), pst ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(dialog, IDC_PST_PATH), pst ? SW_SHOW : SW_HIDE);
}

void SetPasswordLabel(HWND dialog, bool manager) {
    SetDlgItemTextW(dialog, IDC_PASSWORD_LABEL,
                    Text(manager ? "Manager's Password:" : "Password:").c_str());
}

void FillProfiles(HWND dialog) {
    SendDlgItemMessageW(dialog, IDC_PROFILE_LIST, CB_RESETCONTENT, 0, 0);
    // Without a list the configured name stands in the field, so OK keeps it.
    if (!g_config->ProfileName.empty())
        SetDlgItemTextW(dialog, IDC_PROFILE_LIST, Wide(g_config->ProfileName).c_str());
    // The old pointer is overwritten without a delete, so FreeState must have run before, as it
    // does in Initialise.
    g_profile = new Profile();
    if (g_profile->GetListofProfiles(&g_profileRows) != S_OK || !g_profileRows)
        return;
    int defaultRow = 0, matchedRow = -1;
    for (ULONG r = 0; r < g_profileRows->cRows; ++r) {
        const SRow& row = g_profileRows->aRow[r];
        const SPropValue* def = Value(row, PR_DEFAULT_PROFILE);
        // The size before the push is the number the coming item will get, which is why both
        // candidates are stored as list positions and not as row numbers.
        if (def && def->Value.b)
            defaultRow = static_cast<int>(g_itemRows.size());
        WString name;
        bool named = false;
        if (const SPropValue* w = Value(row, PR_DISPLAY_NAME_W)) {
            name = w->Value.lpszW;
            named = true;
        } else if (const SPropValue* a = Value(row, PR_DISPLAY_NAME_A)) {
            std::string utf8 = AnsiToUtf8(a->Value.lpszA);
            name = Wide(utf8);
            named = true;
            if (!g_config->ProfileName.empty() &&
                _stricmp(g_config->ProfileName.c_str(), utf8.c_str()) == 0)
                matchedRow = static_cast<int>(g_itemRows.size());
        }
        // Skipping here, before both the insert and the push, keeps list items and g_itemRows in
        // step.
        if (!named)
            continue;
        // Position -1 appends, and CB_INSERTSTRING does not sort, unlike CB_ADDSTRING. A sorted
        // insert would break the match between item number and g_itemRows.
        SendDlgItemMessageW(dialog, IDC_PROFILE_LIST, CB_INSERTSTRING, static_cast<WPARAM>(-1),
                            reinterpret_cast<LPARAM>(name.c_str()));
        g_itemRows.push_back(r);
    }
    // A matched name wins over the default profile. With no match and no row marked as default,
    // the first item is selected.
    SendDlgItemMessageW(dialog, IDC_PROFILE_LIST, CB_SETCURSEL,
                        static_cast<WPARAM>(matchedRow >= 0 ? matchedRow : defaultRow), 0);
}

void Initialise(HWND dialog) {
    QuickbindConfig& c = *g_config;
    // Must come before FillProfiles, which stores a new profile and new rows over the old
    // pointers.
    FreeState();
    // ShowExportSettingsDialog reads this flag when the dialog ends, so a cancel left from earlier
    // would make an OK look like a cancel.
    SetExportCanceled(false);
    CenterWindow(dialog);
    BuildDialogTitle();
    SetWindowTextW(dialog, DialogsTitle().c_str());

    const int limited[] = {IDC_PST_PATH, IDC_YOUR_NAME, IDC_ORGANIZATION, IDC_EMAIL,
                           IDC_SERVER,   IDC_PORT,      IDC_USER_NAME,    IDC_PASSWORD};
    for (int id : limited)
        SendDlgItemMessageW(dialog, id, EM_LIMITTEXT, kTextChars, 0);
    SendDlgItemMessageW(dialog, IDC_PROFILE_LIST, CB_LIMITTEXT, kTextChars, 0);

    const struct {
        int id;
        const char* text;
    } texts[] = {
        {IDOK, "OK"},
        {IDCANCEL, "Cancel"},
        {IDC_FROM_PROFILE, "Export from Profile"},
        {IDC_FROM_PST, "Export from PST file"},
        {IDC_BROWSE_PST, "Browse for PST file"},
        {IDC_LOGIN_AS_MANAGER, "Use manager account to login"},
        {IDC_PROFILE_LABEL, "Choose Profile:"},
        {IDC_FOLDER_TYPE_LABEL, "Export Folder Type:"},
        {IDC_YOUR_NAME_LABEL, "Your Name:"},
        {IDC_ORGANIZATION_LABEL, "Organization:"},
        {IDC_EMAIL_LABEL, "E-mail Address:"},
        {IDC_SERVER_LABEL, "Incoming Mail (IMAP):"},
        {IDC_PORT_LABEL, "Incoming Mail Port"},
        {IDC_USE_SSL, "Use secured connection (SSL)"},
        {IDC_USER_NAME_LABEL, "User Name:"},
    };
    // The English text is also what Translate looks up, so a changed wording here needs its
    // translations changed too.
    for (const auto& t : texts)
        SetDlgItemTextW(dialog, t.id, Text(t.text).c_str());
    SetPasswordLabel(dialog, c.LoginAsManager);

    // A PST path in the configuration is what selects PST mode; Accept clears the path when the
    // user picks a profile instead.
    bool pst = !c.ExportCarrovexFile.empty();
    CheckDlgButton(dialog, IDC_FROM_PROFILE, pst ? BST_UNCHECKED : BST_CHECKED);
    CheckDlgButton(dialog, IDC_FROM_PST, pst ? BST_CHECKED : BST_UNCHECKED);
    ShowMode(dialog, pst);
    if (pst)
        SetDlgItemTextW(dialog, IDC_PST_PATH, c.ExportCarrovexFile.c_str());
    CheckDlgButton(dialog, IDC_LOGIN_AS_MANAGER, c.LoginAsManager ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_USE_SSL, c.UseIncomingSSL ? BST_CHECKED : BST_UNCHECKED);

    FillProfiles(dialog);

    SendDlgItemMessageW(dialog, IDC_FOLDER_TYPE, CB_RESETCONTENT, 0, 0);
    SendDlgItemMessageW(dialog, IDC_FOLDER_TYPE, CB_INSERTSTRING, 0,
                        reinterpret_cast<LPARAM>(Text("Inbox Folder Only").c_str()));
    SendDlgItemMessageW(dialog, IDC_FOLDER_TYPE, CB_INSERTSTRING, 1,
                        reinterpret_cast<LPARAM>(Text("All Folders").c_str()));
    // ExportFolders 1 selects item 0 and 2 selects item 1. Any other value selects nothing, and
    // Accept then leaves the setting as it is.
    SendDlgItemMessageW(dialog, IDC_FOLDER_TYPE, CB_SETCURSEL,
                        c.ExportFolders == 1   ? 0
                        : c.ExportFolders == 2 ? 1
                                               : static_cast<WPARAM>(-1),
                        0);

    SetDlgItemTextW(dialog, IDC_YOUR_NAME, Wide(c.YourName).c_str());
    SetDlgItemTextW(dialog, IDC_ORGANIZATION, Wide(c.Organization).c_str());
    SetDlgItemTextW(dialog, IDC_EMAIL, Wide(c.EmailAddress).c_str());
    SetDlgItemTextW(dialog, IDC_SERVER, Wide(c.IncomingServer).c_str());
    SetDlgItemTextW(dialog, IDC_USER_NAME, Wide(c.IMAPUserName).c_str());
    SetDlgItemTextW(dialog, IDC_PASSWORD, Wide(c.IMAPPassword).c_str());
    SetDlgItemInt(dialog, IDC_PORT, c.IncomingPort, FALSE);
}

// Swaps the port only between the two IMAP defaults: ticking SSL turns 143 into 993 and unticking
// turns it back, while a port such as 1143 stays. An empty field reads as 0 and gets the default.
// The port goes into the configuration at once, before OK.
void ToggleSsl(HWND dialog) {
    QuickbindConfig& c = *g_config;
    c.IncomingPort = static_cast<unsigned short>(GetDlgItemInt(dialog, IDC_PORT, nullptr, FALSE));
    if (IsDlgButtonChecked(dialog, IDC_USE_SSL) == BST_CHECKED) {
        if (c.IncomingPort == 0 || c.IncomingPort == 143)
            c.IncomingPort = 993;
    } else if (c.IncomingPort == 0 || c.IncomingPort == 993) {
        c.IncomingPort = 143;
    }
    SetDlgItemInt(dialog, IDC_PORT, c.IncomingPort, FALSE);
}

void BrowseForPst(HWND dialog) {
    WCHAR file[kTextChars] = {0};
    // The filter is a list of label and pattern, each ended by a NUL, with one more NUL closing
    // the list. The two pushed here end the strings, and the terminator of c_str() closes the
    // list.
    WString filter = Text("PST File (*.pst)");
    filter.push_back(0);
    filter += u"*.pst";
    filter.push_back(0);
    WString title = Text("Browse for PST File");
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = dialog;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    // The buffer is also input, the name first shown, so it has to start out empty. The filter and
    // the title are held by pointer and must live until the call returns.
    ofn.lpstrFile = file;
    ofn.nMaxFile = kTextChars;
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_READONLY;
    // FALSE means a cancel or an error, and the path already in the field stays.
    if (GetOpenFileNameW(&ofn))
        SetDlgItemTextW(dialog, IDC_PST_PATH, file);
}

// Whether ProfileName names a profile of the list: only such a profile is
// logged on to, so a name typed into the field never creates a profile.
bool ProfileListed(const std::string& name) {
    // Without a row set the loop does not run and no name counts as listed. Either form of the
    // display name may match, ignoring case.
    for (ULONG r = 0; g_profileRows && r < g_profileRows->cRows; ++r) {
        const SRow& row = g_profileRows->aRow[r];
        if (const SPropValue* a = Value(row, PR_DISPLAY_NAME_A))
            if (_stricmp(AnsiToUtf8(a->Value.lpszA).c_str(), name.c_str()) == 0)
                return true;
        if (const SPropValue* w = Value(row, PR_DISPLAY_NAME_W))
            if (_stricmp(Utf8(w->Value.lpszW).c_str(), name.c_str()) == 0)
                return true;
    }
    return false;
}

void ShowOpenFailure(HWND dialog, HRESULT hr, const char* english) {
    QuickbindConfig& c = *g_config;
    std::string ansi;
    // The messages print the name with %S, which reads narrow text in the ANSI code page, while
    // ProfileName is UTF-8. If the conversion yields nothing, the UTF-8 bytes are shown as they
    // are.
    if (UTF8ToANSI(c.ProfileName.c_str(), -1, ansi) == 0)
        ansi = c.ProfileName;
    WString text = Format(Text(english).c_str(), ansi.c_str());
    MessageBoxW(dialog, text.c_str(), nullptr, MB_ICONHAND);
    DebugLog(1, "[%s:%d] Profile::OpenProfile failed. 0x%08x - %s\n", QB_FILE, __LINE__,
             static_cast<unsigned>(hr), GetHResultName(hr));
}

// The OK button's checks in order; false keeps the dialog open.
bool Accept(HWND dialog) {
    // Values are stored as the checks proceed, so a refusal further down, or a cancel after it,
    // leaves those already taken in the caller's configuration.
    QuickbindConfig& c = *g_config;
    LRESULT item = SendDlgItemMessageW(dialog, IDC_PROFILE_LIST, CB_GETCURSEL, 0, 0);
    if (g_profileRows && !g_itemRows.empty()) {
        // With nothing selected the answer is CB_ERR, and the configured profile name stands.
        if (item != CB_ERR && static_cast<size_t>(item) < g_itemRows.size()) {
            const SRow& row = g_profileRows->aRow[g_itemRows[item]];
            if (const SPropValue* w = Value(row, PR_DISPLAY_NAME_W))
                c.ProfileName = Utf8(w->Value.lpszW);
            else if (const SPropValue* a = Value(row, PR_DISPLAY_NAME_A))
                c.ProfileName = AnsiToUtf8(a->Value.lpszA);
        }
    } else {
        // The field starts with the configured name; emptied, it keeps it.
        std::string typed = Utf8(ItemText(dialog, IDC_PROFILE_LIST));
        if (!typed.empty())
            c.ProfileName = typed;
    }
    // The profile chosen here is the one exported.
    if (!c.ProfileName.empty())
        c.ExportProfileName = Wide(c.ProfileName);

    LRESULT folders = SendDlgItemMessageW(dialog, IDC_FOLDER_TYPE, CB_GETCURSEL, 0, 0);
    if (folders == 0)
        c.ExportFolders = 1;
    else if (folders == 1)
        c.ExportFolders = 2;

    // Cleared first so that profile mode ends without a path; a leftover one would make the next
    // opening of the dialog start in PST mode.
    c.ExportCarrovexFile.clear();
    bool pst = IsDlgButtonChecked(dialog, IDC_FROM_PST) == BST_CHECKED;
    if (pst) {
        c.ExportCarrovexFile = ItemText(dialog, IDC_PST_PATH);
        if (c.ExportCarrovexFile.empty()) {
            MessageBoxW(dialog, Text("You must select a PST file to export with.").c_str(), nullptr,
                        MB_OK);
            return false;
        }
        // Tested before the remaining fields are read, so a wrong path is reported without
        // touching a profile or the server.
        if (GetFileAttributesW(c.ExportCarrovexFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
            WString text =
                Format(Text("PST file %s doesn't exists").c_str(), c.ExportCarrovexFile.c_str());
            MessageBoxW(dialog, text.c_str(), nullptr, MB_OK);
            return false;
        }
    }

    c.LoginAsManager = IsDlgButtonChecked(dialog, IDC_LOGIN_AS_MANAGER) == BST_CHECKED;
    c.UseIncomingSSL = IsDlgButtonChecked(dialog, IDC_USE_SSL) == BST_CHECKED;
    c.YourName = Utf8(ItemText(dialog, IDC_YOUR_NAME));
    c.Organization = Utf8(ItemText(dialog, IDC_ORGANIZATION));
    c.EmailAddress = Utf8(ItemText(dialog, IDC_EMAIL));
    c.IncomingServer = Utf8(ItemText(dialog, IDC_SERVER));
    c.IMAPUserName = Utf8(ItemText(dialog, IDC_USER_NAME));
    c.IMAPPassword = Utf8(ItemText(dialog, IDC_PASSWORD));
    c.IncomingPort = static_cast<unsigned short>(GetDlgItemInt(dialog, IDC_PORT, nullptr, FALSE));

    if (!c.ProfileName.empty()) {
        // The profile that fetched the list gives way to one built on the new settings.
        // g_profileRows is kept, because ProfileListed reads it next and a refused OK still needs
        // it.
        delete g_profile;
        g_profile = new Profile(&c);
        bool listed = ProfileListed(c.ProfileName);
        if (!listed && !pst) {
            ShowOpenFailure(dialog, MAPI_E_NOT_FOUND, "The profile %S does not exist.");
            // The dialog stays open after a refusal, so a plain Profile takes the place of the one
            // made for the test. The two failures below do the same.
            delete g_profile;
            g_profile = new Profile();
            return false;
        }
        // In PST mode a profile that is not listed only carries the session
        // the file opens through: the export makes it, this test does not,
        // and the file itself was checked above.
        if (listed) {
            HRESULT hr = g_profile->GetProfile();
            if (hr != S_OK) {
                DebugLog(1, "[%s:%d] Profile::GetProfile failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                         static_cast<unsigned>(hr), GetHResultName(hr));
                delete g_profile;
                g_profile = new Profile();
                return false;
            }
            hr = g_profile->OpenProfile(true);
            if (hr != S_OK) {
                ShowOpenFailure(dialog, hr,
                                "Failed to open the profile %S, no PST services installed.");
                delete g_profile;
                g_profile = new Profile();
                return false;
            }
        }
    }

    // Last because it goes over the network; the local choices have passed by now. The test shows
    // its own message, so none is added here.
    if (!TestServerConnection(dialog, &c))
        return false;
    // Lets go of the test profile before the dialog closes; Export makes a Profile of its own
    // afterwards.
    FreeState();
    return true;
}

}  // namespace

// Logs on once with the given settings and disconnects; true means open() returned 0. It shows the
// failure message itself, so neither Export nor Accept adds one. The configuration is only read.
bool TestServerConnection(HWND owner, QuickbindConfig* config) {
    std::unique_ptr<IMAP> imap(new IMAP());
    // In manager mode the login name is the fixed "manager", and IMAPPassword is then the
    // manager's password, as the dialog's label says.
    imap->setAccountSettings(config->LoginAsManager ? std::string("manager") : config->IMAPUserName,
                             config->IMAPPassword, config->IncomingServer, config->IncomingPort, "",
                             0, config->UseIncomingSSL, false, false, false, "", "",
                             config->YourName, config->EmailAddress, true, 0);
    int result = imap->open("");
    if (result != 0)
        MessageBoxW(
            owner,
            Text("Failed to connect to the server, please re-check your configuration.").c_str(),
            nullptr, MB_ICONHAND);
    // The test leaves no session behind.
    imap->close();
    return result == 0;
}

// Blocks until the dialog ends. The answer is taken from the cancel flag, which Initialise clears
// and the Cancel button sets, so the value passed to EndDialog is not used.
HRESULT ShowExportSettingsDialog(HWND owner, QuickbindConfig* config) {
    g_config = config;
    DialogBoxParamW(ResourceInstance(), MAKEINTRESOURCEW(IDD_EXPORT_SETTINGS), owner,
                    ExportSettingsDialogProc, 0);
    // Has work left only if the dialog ended by a way other than OK or Cancel, which have freed
    // the state already. g_config is cleared last, as the dialog procedure depends on it while it
    // runs.
    FreeState();
    g_config = nullptr;
    return IsExportCanceled() ? MAPI_E_USER_CANCEL : S_OK;
}

INT_PTR CALLBACK ExportSettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            Initialise(dialog);
            return TRUE;
        case WM_COMMAND: {
            int id = LOWORD(wParam);
            // Buttons can send other notifications under the same id; only a real click may switch
            // the mode or the port.
            bool clicked = HIWORD(wParam) == BN_CLICKED;
            switch (id) {
                case IDC_FROM_PROFILE:
                case IDC_FROM_PST:
                    if (clicked)
                        ShowMode(dialog, id == IDC_FROM_PST);
                    return TRUE;
                case IDC_USE_SSL:
                    if (clicked)
                        ToggleSsl(dialog);
                    return TRUE;
                case IDC_LOGIN_AS_MANAGER:
                    if (clicked)
                        SetPasswordLabel(dialog, IsDlgButtonChecked(dialog, id) == BST_CHECKED);
                    return TRUE;
                case IDC_BROWSE_PST:
                    if (clicked)
                        BrowseForPst(dialog);
                    return TRUE;
                case IDC_ABOUT:
                    DialogBoxParamW(ResourceInstance(), MAKEINTRESOURCEW(IDD_ABOUT), dialog,
                                    AboutDialogProc, 0);
                    return TRUE;
                // The dialog manager sends this id for the Escape key and the close box too, so
                // those count as a cancel as well.
                case IDCANCEL:
                    FreeState();
                    SetExportCanceled(true);
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
                case IDOK:
                    // Without EndDialog the box stays open with its entries, and the user can
                    // correct them and press OK again.
                    if (Accept(dialog))
                        EndDialog(dialog, IDOK);
                    return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}
