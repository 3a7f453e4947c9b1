/*
 * Runs Win32 modal dialogs without a screen: DialogBoxParamW builds window records from a
 * registered template, sends WM_INITDIALOG and hands a DialogSession to the current agent. The
 * agent reads snapshots through View and acts through calls such as Click, SetText and Enter,
 * which become the messages a user's input would cause. The program's dialog procedure answers
 * them and finishes with EndDialog, which only sets a flag that DialogBoxParamW waits for. Window
 * state is guarded by the recursive window table lock, released before the program's procedure is
 * called; templates, bitmaps and shell records have their own lock.
 */
#include "platform/gui/win32_dialogbox.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>

#include "platform/base/win32_file.h"
#include "platform/base/win32_thread.h"
#include "platform/codepage/codepage_impl.h"
#include "platform/gui/win32_dialog.h"
#include "platform/gui/window_impl.h"

#define EN_CHANGE 0x0300

namespace platform {

// Lives on the stack of DialogBoxParamW, while the window record holds a bare pointer to it. The
// window must therefore be destroyed before that function returns. The result counts only once
// ended is true.
struct DialogState {
    DLGPROC procedure = nullptr;
    bool ended = false;
    INT_PTR result = 0;
    int defaultId = IDOK;
};

}  // namespace platform

namespace {

// One value for each pixel, with red in the lowest byte, then green, then blue.
struct Bitmap {
    int width, height;
    std::vector<uint32_t> pixels;
};

std::mutex g_resourceLock;
// Created at first use and never freed, so static initialisers in other files can register
// templates in any order. Callers hold g_resourceLock while they use the map.
std::map<int, platform::DialogTemplate>& Templates() {
    static auto* t = new std::map<int, platform::DialogTemplate>;
    return *t;
}
std::map<int, Bitmap>& Bitmaps() {
    static auto* b = new std::map<int, Bitmap>;
    return *b;
}
std::vector<platform::ShellExecuteRecord> g_shell;
std::atomic<DWORD> g_startDelay{0};
std::atomic<int> g_started{0};

const bool g_registered = [] {
    // A reset drops the shell records, the delay and the count, but keeps registered templates and
    // bitmaps.
    platform::RegisterResetHook([] {
        std::lock_guard<std::mutex> g(g_resourceLock);
        g_shell.clear();
        g_startDelay = 0;
        g_started = 0;
    });
    return true;
}();

// Dialog units of MS Sans Serif 8 to pixels.
LONG PixelsX(int units) {
    // Integer division drops the fraction: 7 units become 42 / 4 = 10 pixels.
    return units * 6 / 4;
}
LONG PixelsY(int units) {
    return units * 13 / 8;
}

HWND__* Record(HWND window) {
    return platform::FindWindowRecord(window);
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

// Window class names ignore case in Win32, so "Button" in a template matches "BUTTON" here.
bool IsClass(const HWND__* w, const char* name) {
    return Upper(w->className) == Upper(name);
}

DWORD ButtonType(const HWND__* w) {
    return w->style & BS_TYPEMASK;
}

// The parent and id are copied under the lock and the message is sent after it is released,
// because the parent's procedure may run for long or wait for another thread that needs the window
// table.
void Notify(HWND control, WORD code) {
    HWND parent;
    LONG id;
    {
        std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
        HWND__* w = Record(control);
        if (!w)
            return;
        parent = w->parent;
        id = w->id;
    }
    if (parent)
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

// Auto radio buttons of one group: from the nearest WS_GROUP control up to the next.
void CheckInGroup(HWND control) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* self = Record(control);
    if (!self)
        return;
    std::vector<HWND> siblings = platform::ChildWindows(self->parent);
    auto at = std::find(siblings.begin(), siblings.end(), control);
    auto first = at;
    while (first != siblings.begin() && !((*first)->style & WS_GROUP))
        --first;
    for (auto it = first; it != siblings.end(); ++it) {
        if (it != first && ((*it)->style & WS_GROUP))
            break;
        // With siblings A (WS_GROUP), B, C and D (WS_GROUP), checking C scans A to C, clears A and
        // B, and stops at D. Other kinds of control inside the group keep their state.
        if (IsClass(*it, "BUTTON") && ButtonType(*it) == BS_AUTORADIOBUTTON)
            (*it)->control.check = *it == self ? BST_CHECKED : BST_UNCHECKED;
    }
}

// One procedure serves the controls of all classes and branches on the class name. The lock is
// held while the record is read or changed, and w and c must not be used once it is released.
LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::unique_lock<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* w = Record(window);
    if (!w)
        return 0;
    platform::ControlState& c = w->control;
    if (IsClass(w, "BUTTON")) {
        switch (message) {
            case BM_GETCHECK:
                return c.check;
            case BM_SETCHECK:
                c.check = static_cast<int>(wParam);
                return 0;
            case BM_CLICK:
                if (w->style & WS_DISABLED)
                    return 0;
                // The check changes before the notification goes out, so a BN_CLICKED handler that
                // asks for the state sees the new one. A plain check box or radio button is left
                // for the program to change.
                if (ButtonType(w) == BS_AUTOCHECKBOX)
                    c.check = c.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
                else if (ButtonType(w) == BS_AUTORADIOBUTTON)
                    CheckInGroup(window);
                g.unlock();
                Notify(window, BN_CLICKED);
                return 0;
        }
    } else if (IsClass(w, "EDIT")) {
        switch (message) {
            case EM_LIMITTEXT:
                // As in Win32, a limit of 0 asks for the largest one. A stored 0 means that no
                // limit was ever set, and reads back as 30000.
                c.limit = wParam ? wParam : 0x7FFFFFFE;
                return 0;
            case EM_GETLIMITTEXT:
                return static_cast<LRESULT>(c.limit ? c.limit : 30000);
        }
    } else if (IsClass(w, "COMBOBOX")) {
        int count = static_cast<int>(c.items.size());
        switch (message) {
            case CB_LIMITTEXT:
                c.limit = wParam ? wParam : 0x7FFFFFFE;
                return TRUE;
            case CB_RESETCONTENT:
                c.items.clear();
                c.itemData.clear();
                c.selection = -1;
                w->title.clear();
                return 0;
            case CB_ADDSTRING:
            case CB_INSERTSTRING: {
                std::string text = platform::WindowTextUtf8(reinterpret_cast<LPCWSTR>(lParam));
                int at;
                if (message == CB_INSERTSTRING) {
                    at = static_cast<int>(static_cast<INT_PTR>(wParam));
                    // Index -1 appends and an index beyond the end fails: with three items, 3 is
                    // accepted and 4 gives CB_ERR.
                    if (at < 0 || at > count)
                        at = at < 0 ? count : CB_ERR;
                } else if (w->style & CBS_SORT) {
                    // Sorting ignores case and puts a new item after its equals. CB_INSERTSTRING
                    // does not come this way, so it can break the order of a sorted list.
                    at = 0;
                    while (at < count && _stricmp(c.items[at].c_str(), text.c_str()) <= 0)
                        ++at;
                } else {
                    at = count;
                }
                if (at == CB_ERR)
                    return CB_ERR;
                // The texts and their data are parallel vectors, so each insertion or removal must
                // touch both at the same index.
                c.items.insert(c.items.begin() + at, text);
                c.itemData.insert(c.itemData.begin() + at, 0);
                // Keeps the same item selected when it moves: with selection 2, inserting at 1
                // makes it 3. A selection of -1 is below any index and stays.
                if (c.selection >= at)
                    ++c.selection;
                return at;
            }
            case CB_DELETESTRING: {
                int at = static_cast<int>(wParam);
                if (at < 0 || at >= count)
                    return CB_ERR;
                c.items.erase(c.items.begin() + at);
                c.itemData.erase(c.itemData.begin() + at);
                // Removing the selected item leaves nothing selected, while an item after the
                // removed one moves down by one with its selection.
                if (c.selection == at)
                    c.selection = -1;
                else if (c.selection > at)
                    --c.selection;
                return count - 1;
            }
            case CB_GETCOUNT:
                return count;
            case CB_GETCURSEL:
                return c.selection;
            case CB_SETCURSEL: {
                int at = static_cast<int>(static_cast<INT_PTR>(wParam));
                // Index -1 is the usual way to clear the selection, and it too returns CB_ERR, as
                // in Win32.
                if (at < 0 || at >= count) {
                    c.selection = -1;
                    w->title.clear();
                    return CB_ERR;
                }
                c.selection = at;
                w->title = c.items[at];
                return at;
            }
            case CB_GETLBTEXTLEN: {
                int at = static_cast<int>(wParam);
                // Items are kept as UTF-8 but measured in UTF-16 units, without the terminating
                // zero, so a caller needs room for one unit more.
                return at < 0 || at >= count
                           ? CB_ERR
                           : static_cast<LRESULT>(platform::WindowTextWide(c.items[at]).size());
            }
            case CB_GETLBTEXT: {
                int at = static_cast<int>(wParam);
                if (at < 0 || at >= count || !lParam)
                    return CB_ERR;
                WString text = platform::WindowTextWide(c.items[at]);
                // The message carries no buffer size. The caller must have made room beforehand,
                // normally from CB_GETLBTEXTLEN.
                memcpy(reinterpret_cast<LPWSTR>(lParam), text.c_str(),
                       (text.size() + 1) * sizeof(WCHAR));
                return static_cast<LRESULT>(text.size());
            }
            case CB_GETITEMDATA: {
                int at = static_cast<int>(wParam);
                return at < 0 || at >= count ? CB_ERR : c.itemData[at];
            }
            case CB_SETITEMDATA: {
                int at = static_cast<int>(wParam);
                if (at < 0 || at >= count)
                    return CB_ERR;
                c.itemData[at] = lParam;
                return TRUE;
            }
        }
    } else if (IsClass(w, "msctls_progress32")) {
        switch (message) {
            case PBM_SETRANGE:
            case PBM_SETRANGE32: {
                LRESULT old = MAKELONG(c.rangeMin, c.rangeMax);
                // PBM_SETRANGE packs both limits into 16-bit halves, so it reaches 65535 at most.
                // PBM_SETRANGE32 passes full integers.
                if (message == PBM_SETRANGE) {
                    c.rangeMin = LOWORD(lParam);
                    c.rangeMax = HIWORD(lParam);
                } else {
                    c.rangeMin = static_cast<int>(static_cast<INT_PTR>(wParam));
                    c.rangeMax = static_cast<int>(lParam);
                }
                // Keeps the position inside the range after the range changes: 250 becomes 200
                // when the range shrinks to 0 to 200.
                c.position = std::min(std::max(c.position, c.rangeMin), c.rangeMax);
                w->changed = platform::NextChange();
                return old;
            }
            case PBM_SETPOS: {
                int old = c.position;
                c.position =
                    std::min(std::max(static_cast<int>(static_cast<INT_PTR>(wParam)), c.rangeMin),
                             c.rangeMax);
                // The stamp moves even if the position stays the same. ProgressFollower compares
                // it with the caption's stamp to learn whether the bar has been updated since the
                // caption changed.
                w->changed = platform::NextChange();
                return old;
            }
            case PBM_GETPOS:
                return c.position;
            case PBM_GETRANGE:
                return wParam ? c.rangeMin : c.rangeMax;
        }
    } else if (IsClass(w, "STATIC")) {
        switch (message) {
            case STM_SETIMAGE: {
                // The previous image goes back to the caller and is no longer tracked here. The
                // image held when the dialog closes is deleted by DialogBoxParamW.
                HGDIOBJ old = c.image;
                c.image = reinterpret_cast<HGDIOBJ>(lParam);
                return reinterpret_cast<LRESULT>(old);
            }
            case STM_GETIMAGE:
                return reinterpret_cast<LRESULT>(c.image);
        }
    }
    g.unlock();
    return DefWindowProcW(window, message, wParam, lParam);
}

// The address of a static byte serves as a unique, non-null handle. It is only compared and passed
// on, so there is no brush object behind it.
HBRUSH DefaultDialogBrush() {
    static char brush;
    return reinterpret_cast<HBRUSH>(&brush);
}

// Offers each message to the program's dialog procedure first and supplies default behaviour if
// that returns 0. The procedure pointer is copied under the lock and called without it, since it
// may open another dialog or wait for a thread.
LRESULT CALLBACK DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DLGPROC procedure = nullptr;
    int defaultId = IDOK;
    {
        std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
        HWND__* w = Record(window);
        if (w && w->dialog) {
            procedure = w->dialog->procedure;
            defaultId = w->dialog->defaultId;
        }
    }
    INT_PTR handled = procedure ? procedure(window, message, wParam, lParam) : FALSE;
    switch (message) {
        case WM_CTLCOLORSTATIC:
            // For this message the procedure's return value is itself the brush, not a yes or no.
            return handled ? handled : reinterpret_cast<LRESULT>(DefaultDialogBrush());
        case WM_INITDIALOG:
            return handled;
        case WM_CLOSE:
            // The close box is the Cancel button.
            if (!handled)
                SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
            return 0;
        case DM_GETDEFID:
            // The id goes in the low word and DC_HASDEFID in the high word; Enter takes the low
            // word.
            return handled ? handled : MAKELONG(defaultId, DC_HASDEFID);
        default:
            if (handled)
                return 0;
            // Setting and reading the title or font still needs the default window procedure.
            // Other messages left unhandled simply return 0.
            if (message == WM_SETTEXT || message == WM_GETTEXT || message == WM_GETTEXTLENGTH ||
                message == WM_SETFONT || message == WM_GETFONT)
                return DefWindowProcW(window, message, wParam, lParam);
            return 0;
    }
}

HWND MakeControl(HWND dialog, const platform::DialogItemTemplate& item) {
    auto* w = new HWND__;
    w->className = item.className;
    w->style = item.style | WS_CHILD;
    w->id = item.id;
    w->parent = dialog;
    // Both corners are converted from dialog units, not the size, so neighbours that share an edge
    // in units share it in pixels. With x 7 and cx 7 the edges are 10 and 21, a width of 11.
    w->rect = RECT{PixelsX(item.x), PixelsY(item.y), PixelsX(item.x + item.cx),
                   PixelsY(item.y + item.cy)};
    w->procedure = ControlProc;
    std::string text = item.text ? item.text : "";
    // A bitmap control names its resource in its text: "#105" loads bitmap 105, and the title
    // stays empty. If the bitmap is not registered, the image is null.
    if (Upper(w->className) == "STATIC" && (w->style & SS_TYPEMASK) == SS_BITMAP &&
        text.size() > 1 && text[0] == '#')
        w->control.image = LoadBitmapW(nullptr, MAKEINTRESOURCEW(atoi(text.c_str() + 1)));
    else
        w->title = text;
    platform::AddWindowRecord(w);
    return w;
}

}  // namespace

namespace platform {

void RegisterDialogTemplate(int id, const DialogTemplate& dialogTemplate) {
    std::lock_guard<std::mutex> g(g_resourceLock);
    Templates()[id] = dialogTemplate;
}

// The pointer stays good after the lock is released, because adding to a std::map does not move
// its entries. Registering the same id again overwrites the template it points to.
const DialogTemplate* FindDialogTemplate(int id) {
    std::lock_guard<std::mutex> g(g_resourceLock);
    auto it = Templates().find(id);
    return it == Templates().end() ? nullptr : &it->second;
}

void RegisterBitmapResource(int id, int width, int height, const std::vector<uint32_t>& pixels) {
    std::lock_guard<std::mutex> g(g_resourceLock);
    Bitmaps()[id] = Bitmap{width, height, pixels};
}

std::vector<ShellExecuteRecord> ShellExecuted() {
    std::lock_guard<std::mutex> g(g_resourceLock);
    return g_shell;
}

// The pointer refers into this view and lives no longer than it. If ids repeat, as they often do
// for static texts, the first control is returned.
const ControlView* DialogView::Find(int id) const {
    for (const ControlView& c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

std::string DialogView::Text(int id) const {
    const ControlView* c = Find(id);
    return c ? c->text : std::string();
}

bool DialogView::HasProgress() const {
    for (const ControlView& c : controls)
        if (c.kind == ControlView::kProgress)
            return true;
    return false;
}

DialogSession::DialogSession(HWND dialog, int templateId)
    : m_dialog(dialog), m_templateId(templateId) {}

// Copies everything under one lock, so the caption, bar and labels belong to the same moment and
// can be read later without it. If the window is gone, only the template id is filled in.
DialogView DialogSession::View() const {
    DialogView view;
    view.templateId = m_templateId;
    std::lock_guard<std::recursive_mutex> g(WindowTableLock());
    HWND__* d = Record(m_dialog);
    if (!d)
        return view;
    view.caption = d->title;
    view.captionChanged = d->changed;
    int defaultId = d->dialog ? d->dialog->defaultId : IDOK;
    for (HWND child : ChildWindows(m_dialog)) {
        ControlView c;
        c.id = child->id;
        c.text = child->title;
        c.visible = (child->style & WS_VISIBLE) != 0;
        c.enabled = (child->style & WS_DISABLED) == 0;
        c.changed = child->changed;
        const ControlState& s = child->control;
        if (IsClass(child, "BUTTON")) {
            DWORD type = ButtonType(child);
            c.kind = type == BS_AUTOCHECKBOX || type == BS_CHECKBOX ? ControlView::kCheckBox
                     : type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON
                         ? ControlView::kRadioButton
                         : ControlView::kPushButton;
            c.checked = s.check == BST_CHECKED;
            // The default mark belongs to push buttons alone, even if a control of another kind
            // has the default id.
            c.isDefault = c.kind == ControlView::kPushButton && c.id == defaultId;
        } else if (IsClass(child, "EDIT")) {
            c.kind = ControlView::kEdit;
            c.password = (child->style & ES_PASSWORD) != 0;
        } else if (IsClass(child, "COMBOBOX")) {
            c.kind = ControlView::kComboBox;
            c.items = s.items;
            c.selection = s.selection;
        } else if (IsClass(child, "msctls_progress32")) {
            c.kind = ControlView::kProgress;
            c.rangeMin = s.rangeMin;
            c.rangeMax = s.rangeMax;
            c.position = s.position;
        } else {
            // Classes not named above are read with the STATIC style bits and become images or
            // labels.
            c.kind = (child->style & SS_TYPEMASK) == SS_BITMAP ? ControlView::kImage
                                                               : ControlView::kLabel;
            c.notifies = (child->style & SS_NOTIFY) != 0;
        }
        view.controls.push_back(c);
    }
    return view;
}

// A window that no longer exists counts as ended, so loops waiting on this stop.
bool DialogSession::Ended() const {
    std::lock_guard<std::recursive_mutex> g(WindowTableLock());
    HWND__* d = Record(m_dialog);
    return !d || !d->dialog || d->dialog->ended;
}

INT_PTR DialogSession::Result() const {
    std::lock_guard<std::recursive_mutex> g(WindowTableLock());
    HWND__* d = Record(m_dialog);
    return d && d->dialog ? d->dialog->result : 0;
}

// Hidden and disabled controls come back as null, so Click, SetText and Select can do only what a
// user could.
HWND DialogSession::Control(int id) const {
    std::lock_guard<std::recursive_mutex> g(WindowTableLock());
    HWND c = GetDlgItem(m_dialog, id);
    if (!c || !(c->style & WS_VISIBLE) || (c->style & WS_DISABLED))
        return nullptr;
    return c;
}

// True means that the click was delivered, not that the dialog did anything with it. A static
// control takes clicks only if it has SS_NOTIFY.
bool DialogSession::Click(int id) {
    HWND c = Control(id);
    if (!c || Ended())
        return false;
    if (IsClass(c, "BUTTON")) {
        SendMessageW(c, BM_CLICK, 0, 0);
        return true;
    }
    if (IsClass(c, "STATIC") && (c->style & SS_NOTIFY)) {
        Notify(c, STN_CLICKED);
        return true;
    }
    return false;
}

bool DialogSession::SetText(int id, const std::string& text) {
    HWND c = Control(id);
    if (!c || Ended())
        return false;
    bool edit = IsClass(c, "EDIT");
    // The low two style bits give the kind of combo box. Only CBS_DROPDOWN passes here; a pure
    // drop-down list takes no typed text.
    bool combo = IsClass(c, "COMBOBOX") && (c->style & 0x3) == CBS_DROPDOWN;
    if (!edit && !combo)
        return false;
    WString wide = platform::WindowTextWide(text);
    size_t limit;
    {
        std::lock_guard<std::recursive_mutex> g(WindowTableLock());
        // Without a limit set, an edit field takes 30000 UTF-16 units and a combo box any length.
        // Longer text is cut rather than refused: with limit 4, "12345" is stored as "1234".
        limit = c->control.limit ? c->control.limit : (edit ? 30000 : SIZE_MAX);
        if (edit && (c->style & ES_NUMBER))
            for (WCHAR ch : wide)
                if (ch < '0' || ch > '9')
                    return false;  // the field takes digits only
    }
    if (wide.size() > limit)
        wide.resize(limit);
    SendMessageW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    if (combo) {
        std::lock_guard<std::recursive_mutex> g(WindowTableLock());
        c->control.selection = -1;  // typed text is no item of the list
    }
    // Sent after the text and selection are in place, so a handler that reads the control sees the
    // new content.
    Notify(c, edit ? EN_CHANGE : CBN_EDITCHANGE);
    return true;
}

bool DialogSession::Select(int id, int index) {
    HWND c = Control(id);
    if (!c || Ended() || !IsClass(c, "COMBOBOX"))
        return false;
    // Checked here because CB_SETCURSEL with a bad index would clear the present selection before
    // it fails.
    if (index < 0 || index >= SendMessageW(c, CB_GETCOUNT, 0, 0))
        return false;  // no such item to pick
    if (SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(index), 0) == CB_ERR)
        return false;
    Notify(c, CBN_SELCHANGE);
    return true;
}

// Acts like the Enter key: a disabled default button swallows it. If no control has the default
// id, the command is sent all the same with a null handle, so a dialog without an OK button can
// still react to IDOK.
void DialogSession::Enter() {
    if (Ended())
        return;
    // Asked by message rather than read from the state, since the dialog procedure may answer
    // DM_GETDEFID itself.
    int id = LOWORD(SendMessageW(m_dialog, DM_GETDEFID, 0, 0));
    HWND c = GetDlgItem(m_dialog, id);
    if (c && !IsWindowEnabled(c))
        return;
    SendMessageW(m_dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(c));
}

// Unlike Enter, this does not look at the button: IDCANCEL is sent even if the Cancel button is
// disabled or absent.
void DialogSession::Escape() {
    if (Ended())
        return;
    SendMessageW(m_dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(m_dialog, IDCANCEL)));
}

// Goes through WM_CLOSE, which the dialog procedure may handle in its own way; otherwise it turns
// into the Cancel command.
void DialogSession::Close() {
    if (!Ended())
        SendMessageW(m_dialog, WM_CLOSE, 0, 0);
}

bool DialogSession::Wait(DWORD milliseconds) {
    return PumpMessages([this] { return Ended(); }, milliseconds);
}

// Bypasses the dialog procedure, so none of its clean-up for OK or Cancel runs. The agents keep it
// as a last resort.
void DialogSession::ForceEnd(INT_PTR result) {
    EndDialog(m_dialog, result);
}

void DelayDialogStarts(DWORD milliseconds) {
    g_startDelay = milliseconds;
}

int DialogsStarted() {
    return g_started;
}

// Sends the message a static control causes when it is painted, with a fresh memory device
// context, and then reads back what the dialog procedure set on it. The colours must be read
// before DeleteDC.
StaticColours QueryStaticColours(HWND dialog, int id) {
    StaticColours out{};
    HWND c = GetDlgItem(dialog, id);
    HDC dc = CreateCompatibleDC(nullptr);
    LRESULT brush = SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                 reinterpret_cast<LPARAM>(c));
    out.text = GetTextColor(dc);
    out.bkMode = GetBkMode(dc);
    out.brush = reinterpret_cast<HGDIOBJ>(brush);
    out.defaulted = out.brush == DefaultDialogBrush();
    DeleteDC(dc);
    return out;
}

}  // namespace platform

// Returns what was given to EndDialog, or -1 if the template is unknown or there is no procedure.
// In those cases no window is made and the dialog is not counted as started.
INT_PTR DialogBoxParamW(HINSTANCE, LPCWSTR templateName, HWND owner, DLGPROC procedure,
                        LPARAM param) {
    int id = IS_INTRESOURCE(templateName)
                 ? static_cast<int>(reinterpret_cast<ULONG_PTR>(templateName))
                 : -1;
    const platform::DialogTemplate* t = id >= 0 ? platform::FindDialogTemplate(id) : nullptr;
    if (!t || !procedure) {
        SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    // Counted before the delay, so another thread can see that a dialog has started while its
    // window does not yet exist.
    ++g_started;
    if (DWORD delay = g_startDelay)
        Sleep(delay);
    platform::DialogState state;
    state.procedure = procedure;
    auto* d = new HWND__;
    d->className = "#32770";
    d->style = t->style | WS_VISIBLE;
    d->parent = IsWindow(owner) ? owner : nullptr;
    d->rect = RECT{0, 0, PixelsX(t->cx), PixelsY(t->cy)};
    d->title = t->caption ? t->caption : "";
    d->procedure = DialogWindowProc;
    d->dialog = &state;
    platform::AddWindowRecord(d);
    HWND focus = nullptr;
    for (const platform::DialogItemTemplate& item : t->items) {
        HWND c = MakeControl(d, item);
        // The first control with WS_TABSTOP is passed to WM_INITDIALOG as the one to get the
        // focus.
        if (!focus && (item.style & WS_TABSTOP))
            focus = c;
        // If several buttons are marked as default, the last one wins; with none, the id stays
        // IDOK.
        if (Upper(item.className) == "BUTTON" && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            state.defaultId = item.id;
    }
    platform::CallWindowProcedure(d, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param);
    // The procedure may already call EndDialog during WM_INITDIALOG, and then the agent is never
    // asked.
    if (!state.ended) {
        platform::DialogSession session(d, id);
        platform::CurrentDialogAgent()->RunDialog(session);
    }
    // An agent may return while the dialog is still open. Messages are then pumped without a time
    // limit until something calls EndDialog.
    platform::PumpMessages([&state] { return state.ended; }, 0xFFFFFFFFu);
    INT_PTR result = state.result;
    // The images still held by the controls are deleted while the records exist. The window goes
    // next, before state leaves scope, so no record is left pointing to it.
    for (HWND c : platform::ChildWindows(d)) {
        std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
        if (c->control.image)
            DeleteObject(c->control.image);
        c->control.image = nullptr;
    }
    DestroyWindow(d);
    return result;
}

// Only marks the dialog as ended; the window stays until DialogBoxParamW takes it down, so the
// caller can still read its controls. A second call replaces the result.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* d = Record(dialog);
    if (!d || !d->dialog) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    d->dialog->ended = true;
    d->dialog->result = result;
    if (d->queue) {
        // Wake the dialog's loop, which may be waiting for a message.
        PostMessageW(dialog, WM_NULL, 0, 0);
    }
    return TRUE;
}

// Looks for the first child with this id. Callers such as the SetDlgItem functions pass the
// failure on as FALSE or 0, with the error code set here.
HWND GetDlgItem(HWND dialog, int id) {
    for (HWND c : platform::ChildWindows(dialog)) {
        std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
        HWND__* w = Record(c);
        if (w && w->id == id)
            return c;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND control) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* w = Record(control);
    return w ? w->id : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) {
        // A missing control leaves an empty string, so the caller never reads an unset buffer.
        if (text && size > 0)
            text[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(c, text, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The same bits give different text: 0xFFFFFFFF is "-1" when signed and "4294967295" when not.
    std::string text = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    WString wide = platform::WindowTextWide(text);
    return SetDlgItemTextW(dialog, id, wide.c_str());
}

// Accepts leading spaces, a minus sign if signed, and then digits to the very end, so "12 " and
// "12a" both fail. Since failure also returns 0, translated is what tells it from a real zero.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    if (translated)
        *translated = FALSE;
    HWND c = GetDlgItem(dialog, id);
    if (!c)
        return 0;
    std::string text = platform::WindowText(c);
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos)
        return 0;
    bool negative = false;
    if (isSigned && text[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= text.size())
        return 0;
    unsigned long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
        // Tested after each digit, so v cannot grow past 64 bits however long the text is. Signed
        // input may reach 2147483647, or 2147483648 after a minus sign.
        if (v > (isSigned ? static_cast<unsigned long long>(INT_MAX) + (negative ? 1 : 0)
                          : 0xFFFFFFFFull))
            return 0;
    }
    if (translated)
        *translated = TRUE;
    // Negated in 64 bits, because the lowest int has no positive counterpart in 32.
    return negative ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageW(c, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c)
        return FALSE;
    SendMessageW(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    return c ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

// Works on the id range and not on WS_GROUP, skipping ids that do not exist. BM_SETCHECK sends no
// BN_CLICKED, so the program's click handler does not run.
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
    for (int id = firstId; id <= lastId; ++id)
        if (HWND c = GetDlgItem(dialog, id))
            SendMessageW(c, BM_SETCHECK, id == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

HBITMAP LoadBitmapW(HINSTANCE, LPCWSTR name) {
    if (!IS_INTRESOURCE(name))
        return nullptr;
    Bitmap b;
    {
        std::lock_guard<std::mutex> g(g_resourceLock);
        auto it = Bitmaps().find(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)));
        if (it == Bitmaps().end()) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        // Copied so that the lock is not held during the conversion and CreateBitmap.
        b = it->second;
    }
    // CreateBitmap's 32-bit pixels are blue, green, red, unused.
    std::vector<uint32_t> bits(b.pixels.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        uint32_t p = b.pixels[i];
        // Swaps red and blue, keeps green and clears the top byte: 0x00332211 becomes 0x00112233.
        bits[i] = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
    }
    return CreateBitmap(b.width, b.height, 1, 32, bits.data());
}

// Fills the caller's buffer only on success. Cancelling, a missing file under OFN_FILEMUSTEXIST
// and a path too long for the buffer all return FALSE and leave it as it was.
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) {
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::OpenFileRequest request;
    request.owner = ofn->hwndOwner;
    request.title = platform::WindowTextUtf8(ofn->lpstrTitle);
    request.initialDir = platform::WindowTextUtf8(ofn->lpstrInitialDir);
    request.flags = ofn->Flags;
    request.filterIndex = ofn->nFilterIndex;
    // The filter is a run of zero-terminated name and pattern pairs closed by an empty string:
    // "Text\0*.txt\0\0" gives one pair. If the last pattern is missing, f stays on the terminator
    // and the loop ends there.
    for (LPCWSTR f = ofn->lpstrFilter; f && *f;) {
        std::string name = platform::WindowTextUtf8(f);
        f += std::char_traits<char16_t>::length(f) + 1;
        std::string pattern = platform::WindowTextUtf8(f);
        if (*f)
            f += std::char_traits<char16_t>::length(f) + 1;
        request.filters.push_back({name, pattern});
    }
    std::string path;
    if (!platform::CurrentDialogAgent()->AnswerOpenFile(request, path) || path.empty())
        return FALSE;
    if ((ofn->Flags & OFN_FILEMUSTEXIST) &&
        GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    WString wide = platform::WindowTextWide(path);
    if (wide.size() + 1 > ofn->nMaxFile)
        return FALSE;  // the chooser would say the buffer is too small
    memcpy(ofn->lpstrFile, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    // Both offsets count from the start of the path. "C:\dir\note.txt" gives 7 for the name and 12
    // for the extension. In "C:\a.b\file" the last dot lies before the name, so the extension
    // offset is 0.
    size_t cut = wide.find_last_of(u"\\/");
    size_t name = cut == WString::npos ? 0 : cut + 1;
    size_t dot = wide.find_last_of(u'.');
    ofn->nFileOffset = static_cast<WORD>(name);
    ofn->nFileExtension = static_cast<WORD>(dot == WString::npos || dot < name ? 0 : dot + 1);
    return TRUE;
}

// Starts nothing: the request is recorded for ShellExecuted to return. The result 42 reads as
// success, since ShellExecute reports failure with values up to 32.
HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int show) {
    std::lock_guard<std::mutex> g(g_resourceLock);
    g_shell.push_back({platform::WindowTextUtf8(verb), platform::WindowTextUtf8(file),
                       platform::WindowTextUtf8(parameters), platform::WindowTextUtf8(directory),
                       show});
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(42));
}
