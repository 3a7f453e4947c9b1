// Modal dialogs from templates, their standard controls, the file chooser and
// the shell's open verb. A dialog runs on the thread that calls DialogBoxParamW;
// the dialog agent in force (see win32_dialog.h) acts for the person in front
// of it, through a DialogSession.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/win32_gdi.h"
#include "platform/gui/win32_message.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Window styles of dialogs and controls.
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define DS_SETFONT 0x00000040u
#define DS_CENTER 0x00000800u
#define BS_PUSHBUTTON 0x00000000u
#define BS_DEFPUSHBUTTON 0x00000001u
#define BS_CHECKBOX 0x00000002u
#define BS_AUTOCHECKBOX 0x00000003u
#define BS_RADIOBUTTON 0x00000004u
#define BS_AUTORADIOBUTTON 0x00000009u
#define BS_TYPEMASK 0x0000000Fu
#define SS_LEFT 0x00000000u
#define SS_CENTER 0x00000001u
#define SS_BITMAP 0x0000000Eu
#define SS_TYPEMASK 0x0000001Fu
#define SS_NOTIFY 0x00000100u
#define SS_CENTERIMAGE 0x00000200u
#define ES_LEFT 0x00000000u
#define ES_PASSWORD 0x00000020u
#define ES_AUTOHSCROLL 0x00000080u
#define ES_NUMBER 0x00002000u
#define CBS_DROPDOWN 0x00000002u
#define CBS_DROPDOWNLIST 0x00000003u
#define CBS_SORT 0x00000100u
#define PBS_SMOOTH 0x00000001u

// Messages of the controls.
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BN_CLICKED 0
#define STN_CLICKED 0
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5
#define CB_GETEDITSEL 0x0140
#define CB_LIMITTEXT 0x0141
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_ERR (-1)
#define CBN_SELCHANGE 1
#define CBN_EDITCHANGE 5
#define PBM_SETRANGE 0x0401
#define PBM_SETPOS 0x0402
#define PBM_SETRANGE32 0x0406
#define PBM_GETRANGE 0x0407
#define PBM_GETPOS 0x0408
#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173
#define IMAGE_BITMAP 0
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif
#ifndef ERROR_CONTROL_ID_NOT_FOUND
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#endif

// Runs the dialog modally: its procedure gets WM_INITDIALOG with param, then
// the agent acts until EndDialog. Returns what EndDialog was given, or -1
// (last error set) when the template is unknown. An owner that is no window
// of this process is taken as none.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC procedure,
                        LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// Leading blanks are skipped; *translated is FALSE (result 0) for text that is
// not a number that fits.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);

// The file chooser.
#define OFN_READONLY 0x00000001u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u
struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;  // pairs of texts, each NUL-terminated, ended by an empty one
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPWSTR lpstrFile;
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
    LPARAM lCustData;
    LPVOID lpfnHook;
    LPCWSTR lpTemplateName;
};
typedef OPENFILENAMEW* LPOPENFILENAMEW;
// TRUE with the chosen path in lpstrFile; FALSE when the person cancelled,
// when the path does not fit nMaxFile, or (OFN_FILEMUSTEXIST) when it does
// not exist.
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);

// Nothing is ever started here: the request is recorded (tests read it) and
// answered as a success (a value above 32).
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, int show);

namespace platform {

// A dialog resource as a resource script gives it; texts in UTF-8. A control
// text "#n" of an SS_BITMAP static names bitmap resource n.
struct DialogItemTemplate {
    int id;
    const char* className;  // "BUTTON", "STATIC", "EDIT", "COMBOBOX", "msctls_progress32"
    DWORD style;            // WS_CHILD and WS_VISIBLE are the caller's to give
    short x, y, cx, cy;     // dialog units
    const char* text;
};
struct DialogTemplate {
    DWORD style;
    short x, y, cx, cy;
    const char* caption;
    const char* fontName;
    int fontSize;
    std::vector<DialogItemTemplate> items;
};
// Resources of the module; looked up by number.
void RegisterDialogTemplate(int id, const DialogTemplate& dialogTemplate);
const DialogTemplate* FindDialogTemplate(int id);
// 32-bit pixels 0x00RRGGBB, row by row.
void RegisterBitmapResource(int id, int width, int height, const std::vector<uint32_t>& pixels);

struct ShellExecuteRecord {
    std::string verb, file, parameters, directory;
    int show;
};
std::vector<ShellExecuteRecord> ShellExecuted();

// A control as a person sees it.
struct ControlView {
    enum Kind { kPushButton, kCheckBox, kRadioButton, kLabel, kImage, kEdit, kComboBox, kProgress };
    int id = 0;
    Kind kind = kLabel;
    std::string text;  // UTF-8; an edit's or a combo box's field
    bool visible = true, enabled = true;
    bool isDefault = false;  // the default push button
    bool password = false;   // an edit that shows its text masked
    bool checked = false;
    bool notifies = false;  // a static that reacts to clicks (a link)
    std::vector<std::string> items;
    int selection = -1;
    int rangeMin = 0, rangeMax = 0, position = 0;
    unsigned long long changed = 0;  // orders its last text or bar change against others
};
struct DialogView {
    int templateId = 0;
    std::string caption;
    unsigned long long captionChanged = 0;  // as ControlView::changed
    std::vector<ControlView> controls;      // in template order
    const ControlView* Find(int id) const;
    // The text of control id, "" when there is none.
    std::string Text(int id) const;
    // Whether the dialog has a progress bar (it is then a progress dialog).
    bool HasProgress() const;
};

// What an agent may do with a dialog it was handed; run on the dialog's
// thread. The actions are those of a person: each returns false, doing
// nothing, for a control that is absent, hidden or disabled.
class DialogSession {
  public:
    DialogSession(HWND dialog, int templateId);
    HWND Window() const { return m_dialog; }
    int TemplateId() const { return m_templateId; }
    DialogView View() const;
    bool Ended() const;
    INT_PTR Result() const;

    bool Click(int id);                             // a button or a notifying static
    bool SetText(int id, const std::string& text);  // an edit or a combo box's field
    bool Select(int id, int index);                 // a combo box item
    void Enter();   // the default button (IDOK unless the dialog says otherwise)
    void Escape();  // IDCANCEL
    void Close();   // WM_CLOSE, as the title bar's close box
    // Handles the dialog's messages until it ends or the time is up (ms);
    // true when it has ended.
    bool Wait(DWORD milliseconds);
    // Ends a dialog its agent gave up on (a failed script), with result.
    void ForceEnd(INT_PTR result);

  private:
    HWND Control(int id) const;
    HWND m_dialog;
    int m_templateId;
};

// The colours a static is drawn with: what the dialog's procedure answers to
// WM_CTLCOLORSTATIC (the default handling when it answers nothing).
struct StaticColours {
    COLORREF text;
    int bkMode;
    HGDIOBJ brush;
    bool defaulted;
};
StaticColours QueryStaticColours(HWND dialog, int id);

// For tests: each dialog waits this long before it is made (to show what a
// slow dialog thread does), and the number of dialogs DialogBoxParamW has
// begun. Both are reset between tests.
void DelayDialogStarts(DWORD milliseconds);
int DialogsStarted();

}  // namespace platform
