// Window classes, top-level windows and per-thread message queues. A window
// belongs to the thread that made it; a message sent to it from another thread
// is queued to that thread and the sender waits for the answer, handling what
// is sent to itself meanwhile, as Windows does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/win32_base.h"
#include "platform/gui/win32_gdi.h"
#include "platform/gui/win32_window.h"

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_KEYDOWN 0x0100
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_CTLCOLORSTATIC 0x0138
#define WM_USER 0x0400

#define WS_OVERLAPPEDWINDOW 0x00CF0000u
#define CW_USEDEFAULT ((int)0x80000000)
#define COLOR_WINDOW 5

#ifndef ERROR_CLASS_ALREADY_EXISTS
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#endif
#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_ACCESS_DENIED
#define ERROR_ACCESS_DENIED 5L
#endif

#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define IDC_ARROW MAKEINTRESOURCEW(32512)

struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;
struct HMENU__;
typedef HMENU__* HMENU;
struct HACCEL__;
typedef HACCEL__* HACCEL;
typedef WORD ATOM;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy, cx, y, x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

// 0 with ERROR_CLASS_ALREADY_EXISTS for a name already registered.
ATOM RegisterClassW(const WNDCLASSW* windowClass);
// The class's procedure gets WM_CREATE; -1 from it destroys the window and
// gives null. A top-level window can be found by FindWindowW, also from
// another process using the same state folder.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
HWND CreateWindowW(LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                   int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the window's own thread may destroy it (else ERROR_ACCESS_DENIED). The
// window and then its children get WM_DESTROY.
BOOL DestroyWindow(HWND window);
// WM_CLOSE destroys the window; WM_SETTEXT, WM_GETTEXT, WM_GETTEXTLENGTH keep
// and give its title; WM_SETFONT and WM_GETFONT its font; others give 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A top-level window with this class and title, of this process or of another
// one with the same state folder (that one is only a token: nothing can be
// sent to it). Either name may be null to match any.
HWND FindWindowW(LPCWSTR className, LPCWSTR title);

// Waits for a posted message of the calling thread, handling sent ones
// meanwhile; 0 for WM_QUIT. Filters other than a null window are not used.
BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
LRESULT DispatchMessageW(const MSG* msg);
// There is no keyboard here: nothing to translate.
BOOL TranslateMessage(const MSG* msg);
int TranslateAcceleratorW(HWND window, HACCEL table, LPMSG msg);

BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR text, int size);
BOOL ShowWindow(HWND window, int show);
BOOL IsWindowVisible(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);

namespace platform {

// Calls the window's procedure on the calling thread (no queue), or the
// default handling when it has none.
LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Handles what the calling thread was sent and dispatches what was posted to
// it (WM_QUIT stays queued for GetMessageW) until done() holds or the time is
// up; returns done().
bool PumpMessages(const std::function<bool()>& done, DWORD milliseconds);
// The windows of the table in the order they were made, children of parent
// only (null: the top-level ones).
std::vector<HWND> ChildWindows(HWND parent);
// A window's title as UTF-8 (its text, for a control).
std::string WindowText(HWND window);
// For tests: the next n CreateWindowExW calls fail.
void FailWindowCreation(int n);

}  // namespace platform
