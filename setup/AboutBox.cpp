/*
 * Fills the About box as it opens and then serves its link and its OK button. The texts go in
 * once, the link is coloured each time Windows asks how to paint a static control, and a click on
 * it is handed to the shell. No state is kept between messages.
 */
#include "setup/AboutBox.h"

#include "foundation/UTF.h"
#include "setup/Resources.h"

const char kMakerWebAddress[] = "https://carrovex.telvane.example/";

namespace {

// The About box's texts are the maker's own: shown as they stand, untranslated.
WString Wide(const std::string& text) {
    WString out;
    MultiByteToUnicode(text, CP_UTF8, out);
    return out;
}

}  // namespace

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            SetDlgItemTextW(dialog, IDC_ABOUT_LINK, Wide(kMakerWebAddress).c_str());
            // The joined text is 30 characters, well inside 256, so neither the cut nor the
            // missing terminator of a full _snprintf buffer can occur.
            char version[256];
            _snprintf(version, sizeof version, "%s %s", "Telvane Carrovex", "3.1.5-1112228");
            WString wideVersion = Wide(version);
            SetWindowTextW(dialog, wideVersion.c_str());
            SetDlgItemTextW(dialog, IDC_ABOUT_VERSION, wideVersion.c_str());
            SetDlgItemTextW(dialog, IDC_ABOUT_NOTICE,
                            Wide("Copyright (c) Telvane, Inc. All rights reserved.\n"
                                 "Carrovex and Arcwell Connector are trademarks of Telvane, Inc.")
                                .c_str());
            return TRUE;
        }
        case WM_CTLCOLORSTATIC:
            // For this message wParam carries the device context and lParam the control. The null
            // brush with transparent text lets the dialog's background show behind the blue link;
            // FALSE leaves other statics in their default colours.
            if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_ABOUT_LINK)) {
                HDC dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, RGB(0, 0, 192));
                SetBkMode(dc, TRANSPARENT);
                return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
            }
            return FALSE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            // A static control sends STN_CLICKED only when its template gives it the SS_NOTIFY
            // style.
            if (LOWORD(wParam) == IDC_ABOUT_LINK && HIWORD(wParam) == STN_CLICKED) {
                ShellExecuteW(dialog, u"open", Wide(kMakerWebAddress).c_str(), nullptr, nullptr,
                              SW_SHOWNORMAL);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}
