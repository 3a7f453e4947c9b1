/*
 * Registers the library's dialog templates and its logo bitmap with the platform layer and hands
 * out the module handle that dialogs are opened with. ResourceInstance is the way in: its first
 * call runs Register, later ones only return the handle. Callers pass its result straight to calls
 * such as DialogBoxParamW, so the templates are known before one is looked up. The control numbers
 * come from Resources.h, which the dialog procedures use as well.
 */
#include "setup/Resources.h"

#include <mutex>

#include "setup/LibraryState.h"

namespace {

const DWORD kChild = WS_CHILD | WS_VISIBLE;
const DWORD kStatic = kChild | SS_LEFT;
// ES_AUTOHSCROLL lets the text grow beyond the width of the box.
const DWORD kEdit = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
// The drop-down kind is missing here and added by each template. CBS_SORT orders items by text, so
// an item's index need not follow the order of adding.
const DWORD kCombo = kChild | WS_VSCROLL | WS_TABSTOP | CBS_SORT;
const DWORD kButton = kChild | WS_TABSTOP | BS_PUSHBUTTON;
const DWORD kDefButton = kChild | WS_TABSTOP | BS_DEFPUSHBUTTON;
const DWORD kCheck = kChild | WS_TABSTOP | BS_AUTOCHECKBOX;
// Has no WS_SYSMENU, so the progress dialog, which uses it unchanged, gets no close box; the other
// templates add it.
const DWORD kModal = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;

void Register() {
    // Positions and sizes are in dialog units: 7 + 432 + 7 fills the width of 446. The caption and
    // the two text lines are placeholders that ProgressDialogProc replaces at WM_INITDIALOG.
    platform::RegisterDialogTemplate(
        IDD_PROGRESS,
        {kModal,
         0,
         0,
         446,
         85,
         "Import <Folder>",
         "MS Sans Serif",
         8,
         {
             {IDC_PROGRESS_COUNT, "STATIC", kStatic, 7, 7, 432, 8, "Importing message X of Y..."},
             {IDC_PROGRESS_SUBJECT, "STATIC", kStatic, 7, 23, 432, 8, "Subject: <subject line>"},
             {IDC_PROGRESS_BAR, "msctls_progress32", kChild | WS_BORDER | PBS_SMOOTH, 7, 41, 432,
              14, ""},
             {IDCANCEL, "BUTTON", kButton, 197, 64, 50, 14, "Cancel"},
         }});

    // WS_GROUP on the first radio button and again on the profile label bounds the radio group, so
    // choosing one button clears just the other; keep the two buttons adjacent. The profile label
    // and list share a row with the browse button and path box, and both pairs start visible, so
    // showing one pair at a time is left to the dialog's code.
    platform::RegisterDialogTemplate(
        IDD_EXPORT_SETTINGS,
        {kModal | WS_SYSMENU,
         0,
         0,
         303,
         233,
         "Export Settings",
         "MS Sans Serif",
         8,
         {
             {IDC_FROM_PROFILE, "BUTTON", kChild | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 7, 7,
              133, 10, "Export from Profile"},
             {IDC_FROM_PST, "BUTTON", kChild | BS_AUTORADIOBUTTON, 160, 7, 136, 10,
              "Export from PST file"},
             {IDC_PROFILE_LABEL, "STATIC", kStatic | WS_GROUP, 7, 23, 120, 8, "Choose Profile"},
             {IDC_PROFILE_LIST, "COMBOBOX", kCombo | CBS_DROPDOWN, 140, 21, 156, 136, ""},
             {IDC_BROWSE_PST, "BUTTON", kButton, 7, 20, 115, 14, "Browse for PST FIle"},
             {IDC_PST_PATH, "EDIT", kEdit, 140, 20, 156, 14, ""},
             {IDC_FOLDER_TYPE_LABEL, "STATIC", kStatic, 7, 39, 120, 8, "Export Folder Type"},
             {IDC_FOLDER_TYPE, "COMBOBOX", kCombo | CBS_DROPDOWN, 140, 37, 156, 35, ""},
             {IDC_YOUR_NAME_LABEL, "STATIC", kStatic, 7, 56, 120, 8, "Your Name"},
             {IDC_YOUR_NAME, "EDIT", kEdit, 140, 53, 156, 14, ""},
             {IDC_ORGANIZATION_LABEL, "STATIC", kStatic, 7, 74, 120, 8, "Organization"},
             {IDC_ORGANIZATION, "EDIT", kEdit, 140, 71, 156, 14, ""},
             {IDC_EMAIL_LABEL, "STATIC", kStatic, 7, 92, 120, 8, "E-mail Address"},
             {IDC_EMAIL, "EDIT", kEdit, 140, 89, 156, 14, ""},
             {IDC_SERVER_LABEL, "STATIC", kStatic, 7, 110, 120, 8, "Incoming Mail (IMAP)"},
             {IDC_SERVER, "EDIT", kEdit, 140, 107, 156, 14, ""},
             {IDC_PORT_LABEL, "STATIC", kStatic, 7, 128, 120, 8, "Incoming Mail Port"},
             {IDC_PORT, "EDIT", kEdit | ES_NUMBER, 140, 125, 156, 14, ""},
             {IDC_USE_SSL, "BUTTON", kCheck, 17, 143, 279, 10, "Use secured connection (SSL)"},
             {IDC_USER_NAME_LABEL, "STATIC", kStatic, 7, 160, 120, 8, "User Name"},
             {IDC_USER_NAME, "EDIT", kEdit, 140, 157, 156, 14, ""},
             {IDC_LOGIN_AS_MANAGER, "BUTTON", kCheck, 17, 175, 279, 9,
              "Use manager account to login"},
             {IDC_PASSWORD_LABEL, "STATIC", kStatic, 7, 190, 120, 8, "Password"},
             {IDC_PASSWORD, "EDIT", kEdit | ES_PASSWORD, 140, 188, 156, 14, ""},
             {IDC_ABOUT, "BUTTON", kButton, 60, 212, 50, 14, "About"},
             {IDOK, "BUTTON", kDefButton, 126, 212, 50, 14, "OK"},
             {IDCANCEL, "BUTTON", kButton, 192, 212, 50, 14, "Cancel"},
         }});

    // "#104" names the bitmap by number and must stay equal to IDB_LOGO. SS_NOTIFY makes the link
    // text report clicks to the dialog, which a plain static control does not do. The empty texts
    // leave room for content set at run time.
    platform::RegisterDialogTemplate(
        IDD_ABOUT,
        {kModal | WS_SYSMENU,
         0,
         0,
         264,
         287,
         "About",
         "MS Sans Serif",
         8,
         {
             {IDC_ABOUT_IMAGE, "STATIC", kChild | SS_BITMAP | SS_CENTERIMAGE, 30, 8, 205, 104,
              "#104"},
             {IDC_ABOUT_LINK, "STATIC", kChild | SS_CENTER | SS_NOTIFY, 29, 121, 205, 10, ""},
             {IDC_ABOUT_VERSION, "STATIC", kStatic, 29, 136, 205, 8, ""},
             {IDC_ABOUT_NOTICE, "STATIC", kStatic, 31, 151, 205, 30, ""},
             {IDOK, "BUTTON", kDefButton, 107, 266, 50, 14, "OK"},
         }});

    // CBS_DROPDOWNLIST allows picking but no typing. The list has the same number, 1010, as the
    // profile list of the export settings; control numbers need to differ only within one dialog.
    platform::RegisterDialogTemplate(
        IDD_STORE_CHOOSER,
        {kModal | WS_SYSMENU,
         0,
         0,
         266,
         90,
         "Choose Message Store",
         "MS Sans Serif",
         8,
         {
             {IDC_STORE_PROMPT, "STATIC", kStatic, 7, 7, 252, 24,
              "Please choose which message store provider you which to export."},
             {IDC_STORE_LIST, "COMBOBOX", kCombo | CBS_DROPDOWNLIST, 7, 38, 252, 45, ""},
             {IDOK, "BUTTON", kDefButton, 72, 69, 50, 14, "OK"},
             {IDCANCEL, "BUTTON", kButton, 143, 69, 50, 14, "Cancel"},
         }});

    // The product mark: a blue band with a white envelope, 48 x 32.
    const int w = 48, h = 32;
    // Stored row by row, so pixel (x, y) is at y * 48 + x, and the last index is 31 * 48 + 47 =
    // 1535.
    std::vector<uint32_t> pixels(w * h, 0x1F3F8F);
    // The envelope spans columns 10 to 37 and rows 8 to 23, 28 by 16 pixels.
    for (int y = 8; y < 24; ++y)
        for (int x = 10; x < 38; ++x) {
            bool edge = y == 8 || y == 23 || x == 10 || x == 37;
            // Two diagonals start in the upper corners and drop one row for every two columns.
            // They cross between columns 23 and 24 at rows 14 and 15, and end at row 21, since 27
            // / 2 gives 13.
            bool flap = y - 8 == (x - 10) / 2 || y - 8 == (37 - x) / 2;
            pixels[y * w + x] = edge || flap ? 0x1F3F8F : 0xFFFFFF;
        }
    platform::RegisterBitmapResource(IDB_LOGO, w, h, pixels);
}

}  // namespace

// May be called from several threads, such as the progress dialog's own: call_once makes the
// others wait until the first has finished registering. If Register throws, the next call runs it
// again.
HINSTANCE ResourceInstance() {
    static std::once_flag once;
    std::call_once(once, Register);
    return LibraryModule();
}
