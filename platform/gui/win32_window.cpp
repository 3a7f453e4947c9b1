/*
 * Keeps the window records in memory and answers questions about their position, style, parent and
 * font, with no real display behind them. A handle is the pointer to its record, and it counts as
 * valid only while the table's set contains it or when it is the desktop. The functions take the
 * one recursive table lock, look the handle up and then read or change the record, so a record
 * pointer may be used only while that lock is held. Removing a window takes its child windows
 * along, while windows it merely owns stay and lose their parent.
 */
#include "platform/gui/win32_window.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

#include "platform/gui/window_impl.h"

namespace {

const int kDefaultWidth = 1024, kDefaultHeight = 768;

// Guarded by WindowTableLock. The set is ordered by address, so the order of creation comes from
// the serial numbers. The desktop is a member rather than an entry of the set, which keeps it out
// of listings and deletion.
struct WindowTable {
    std::set<HWND__*> windows;
    HWND__ desktop;
    int screenWidth = kDefaultWidth, screenHeight = kDefaultHeight;
    HWND foreground = nullptr;
    bool hooked = false;
    unsigned long long serial = 0;
};

WindowTable& Table() {
    static WindowTable* t = new WindowTable;  // outlives every static that may hold a window
    return *t;
}

// The caller holds the table's lock and passes a window that is in the set.
void DestroyTree(HWND__* w) {
    WindowTable& t = Table();
    // Collected first because each recursive call erases entries from the set that is being
    // walked.
    std::vector<HWND__*> children;
    for (HWND__* other : t.windows)
        if (other->parent == w && (other->style & WS_CHILD))
            children.push_back(other);
    for (HWND__* c : children)
        DestroyTree(c);
    // Owned windows lose their owner rather than going with it.
    for (HWND__* other : t.windows)
        if (other->parent == w)
            other->parent = nullptr;
    // A deleted window must not remain as the foreground handle.
    if (t.foreground == w)
        t.foreground = nullptr;
    // Closing the socket frees the announced name, so other processes stop finding the window and
    // a new one can take the name. A negative value means there is none.
    if (w->findSocket >= 0)
        close(w->findSocket);
    t.windows.erase(w);
    delete w;
}

// Deletes every record directly, without WM_DESTROY. The desktop record and the serial counter
// carry on as they are.
void ResetWindows() {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    WindowTable& t = Table();
    for (HWND__* w : t.windows) {
        if (w->findSocket >= 0)
            close(w->findSocket);
        delete w;
    }
    t.windows.clear();
    t.foreground = nullptr;
    t.screenWidth = kDefaultWidth;
    t.screenHeight = kDefaultHeight;
}

// The table with its reset hook registered on first use. The flag is a plain bool, so the caller
// must hold the table's lock.
WindowTable& Hooked() {
    WindowTable& t = Table();
    if (!t.hooked) {
        t.hooked = true;
        platform::RegisterResetHook(ResetWindows);
    }
    return t;
}

// Like FindWindowRecord, but sets the last error for an unknown handle, as the public functions
// need.
HWND__* Find(HWND window) {
    HWND__* w = platform::FindWindowRecord(window);
    if (!w)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Screen rectangle of a window: a child's rectangle is offset by its parents'.
RECT ScreenRect(const HWND__* w) {
    RECT r = w->rect;
    if (w == &Table().desktop)
        return RECT{0, 0, Table().screenWidth, Table().screenHeight};
    const HWND__* p = w;
    // Each child's rectangle is relative to its parent, so the origins add up until a window
    // without WS_CHILD has been included. A child at (10, 20) in a child at (100, 50) of a
    // top-level window at (200, 100) starts at (310, 170). An owned window is not offset by its
    // owner.
    while ((p->style & WS_CHILD) && p->parent) {
        const HWND__* parent = platform::FindWindowRecord(p->parent);
        if (!parent || parent == &Table().desktop)
            break;
        r.left += parent->rect.left;
        r.right += parent->rect.left;
        r.top += parent->rect.top;
        r.bottom += parent->rect.top;
        p = parent;
    }
    return r;
}

}  // namespace

namespace platform {

// Recursive because functions holding it call others that take it again, as CreateTestWindow does
// with AddWindowRecord.
std::recursive_mutex& WindowTableLock() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

HWND__* FindWindowRecord(HWND window) {
    WindowTable& t = Hooked();
    if (window == &t.desktop)
        return &t.desktop;
    // Only the pointer's value is compared and nothing is read through it, so the handle of a
    // window already deleted can be passed in.
    return window && t.windows.count(window) ? window : nullptr;
}

void SetScreenSize(int width, int height) {
    std::lock_guard<std::recursive_mutex> g(WindowTableLock());
    WindowTable& t = Hooked();
    t.screenWidth = width;
    t.screenHeight = height;
}

// Skips the class lookup, WM_CREATE and the announcement to other processes that CreateWindowExW
// goes through. An unknown parent gives null.
HWND CreateTestWindow(const RECT& rect, DWORD style, HWND parent, HFONT font, WNDPROC procedure,
                      const std::string& title) {
    std::lock_guard<std::recursive_mutex> g(WindowTableLock());
    Hooked();
    if (parent && !FindWindowRecord(parent))
        return nullptr;
    HWND__* w = new HWND__;
    w->rect = rect;
    w->style = style;
    w->parent = parent;
    w->font = font;
    w->procedure = procedure;
    w->title = title;
    AddWindowRecord(w);
    return w;
}

// From here on the table owns the record and deletes it. A record without a queue gets the calling
// thread's, which decides where its messages are handled and who may destroy it.
void AddWindowRecord(HWND__* w) {
    std::lock_guard<std::recursive_mutex> g(WindowTableLock());
    WindowTable& t = Hooked();
    w->serial = ++t.serial;
    if (!w->queue)
        w->queue = CurrentThreadQueue();
    t.windows.insert(w);
}

// Sends no messages; DestroyWindow has sent WM_DESTROY before it calls this. Unknown handles and
// the desktop are ignored, as neither is in the set.
void RemoveWindowTree(HWND window) {
    std::lock_guard<std::recursive_mutex> g(WindowTableLock());
    if (window && Table().windows.count(window))
        DestroyTree(window);
}

std::vector<HWND> ChildWindows(HWND parent) {
    std::lock_guard<std::recursive_mutex> g(WindowTableLock());
    std::vector<HWND> out;
    // With a null parent this lists the windows without WS_CHILD, including those owned by another
    // window.
    for (HWND__* w : Hooked().windows)
        if (parent ? (w->parent == parent && (w->style & WS_CHILD)) : !(w->style & WS_CHILD))
            out.push_back(w);
    std::sort(out.begin(), out.end(), [](HWND a, HWND b) { return a->serial < b->serial; });
    return out;
}

// Removes the window without WM_DESTROY and from any thread, unlike DestroyWindow.
void DestroyTestWindow(HWND window) {
    std::lock_guard<std::recursive_mutex> g(WindowTableLock());
    if (window && Table().windows.count(window))
        DestroyTree(window);
}

UINT LastSetWindowPosFlags(HWND window) {
    std::lock_guard<std::recursive_mutex> g(WindowTableLock());
    HWND__* w = FindWindowRecord(window);
    return w ? w->lastPosFlags : 0;
}

// Holds what DefWindowProcA last stored for WM_SETFONT; a procedure that handles that message
// itself leaves it unchanged.
bool LastSetFontRedraw(HWND window) {
    std::lock_guard<std::recursive_mutex> g(WindowTableLock());
    HWND__* w = FindWindowRecord(window);
    return w && w->lastFontRedraw;
}

}  // namespace platform

BOOL GetWindowRect(HWND window, LPRECT rect) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* w = Find(window);
    if (!w || !rect)
        return FALSE;
    *rect = ScreenRect(w);
    return TRUE;
}

// For a window without WS_CHILD this is its owner, if it has one.
HWND GetParent(HWND window) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* w = Find(window);
    return w ? w->parent : nullptr;
}

HWND GetDesktopWindow() {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    return &Hooked().desktop;
}

BOOL IsWindow(HWND window) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    return platform::FindWindowRecord(window) ? TRUE : FALSE;
}

// 0 is also a valid value; a failure differs only in that it sets the last error.
LONG GetWindowLongA(HWND window, int index) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* w = Find(window);
    if (!w)
        return 0;
    switch (index) {
        case GWL_STYLE:
            return static_cast<LONG>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG>(w->exStyle);
        case GWL_ID:
            return w->id;
        case GWL_USERDATA:
            return w->userData;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
}

LONG SetWindowLongA(HWND window, int index, LONG value) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* w = Find(window);
    if (!w)
        return 0;
    LONG old;
    switch (index) {
        case GWL_STYLE:
            old = static_cast<LONG>(w->style);
            // Whether a window is a child is read from the style each time, so changing WS_CHILD
            // here also changes how ChildWindows lists it and how its rectangle is computed.
            w->style = static_cast<DWORD>(value);
            return old;
        case GWL_EXSTYLE:
            old = static_cast<LONG>(w->exStyle);
            w->exStyle = static_cast<DWORD>(value);
            return old;
        case GWL_ID:
            old = w->id;
            w->id = value;
            return old;
        case GWL_USERDATA:
            old = w->userData;
            w->userData = value;
            return old;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
}

int GetSystemMetrics(int index) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    WindowTable& t = Hooked();
    switch (index) {
        case SM_CXSCREEN:
            return t.screenWidth;
        case SM_CYSCREEN:
            return t.screenHeight;
        default:
            return 0;
    }
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* w = Find(window);
    if (!w || w == &Table().desktop)
        return FALSE;
    // The size is taken before the move because the record stores edges. Moving (10, 10, 110, 60)
    // to (50, 40) with SWP_NOSIZE keeps 100 by 50 and gives (50, 40, 150, 90).
    LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    if (!(flags & SWP_NOSIZE)) {
        width = cx;
        height = cy;
    }
    if (!(flags & SWP_NOMOVE)) {
        w->rect.left = x;
        w->rect.top = y;
    }
    w->rect.right = w->rect.left + width;
    w->rect.bottom = w->rect.top + height;
    if (flags & SWP_SHOWWINDOW)
        w->style |= WS_VISIBLE;
    // Tested after the show flag, so hiding wins when both are given.
    if (flags & SWP_HIDEWINDOW)
        w->style &= ~WS_VISIBLE;
    w->lastPosFlags = flags;
    return TRUE;
}

BOOL SetForegroundWindow(HWND window) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* w = Find(window);
    if (!w)
        return FALSE;
    Table().foreground = w;
    return TRUE;
}

HWND GetForegroundWindow() {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    return Hooked().foreground;
}

// No separate active window is kept: the foreground window stands for it.
HWND GetActiveWindow() {
    return GetForegroundWindow();
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::recursive_mutex> g(platform::WindowTableLock());
    HWND__* w = Find(window);
    if (!w)
        return 0;
    switch (message) {
        case WM_SETFONT:
            w->font = reinterpret_cast<HFONT>(wParam);
            // The low word of lParam is the redraw flag; it is only recorded.
            w->lastFontRedraw = LOWORD(lParam) != 0;
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(w->font);
        default:
            return 0;
    }
}
