// A minimal window table: each window has a rectangle, styles, a parent, a
// font and an optional window procedure. There is no desktop to paint on, so
// windows only keep their geometry and state for the code and tests that
// read them. A window has no frame here: its client area is its rectangle.
#pragma once

#include <string>

#include "platform/base/win32_base.h"
#include "platform/gui/win32_gdi.h"

#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_SYSMENU 0x00080000u
#define DS_MODALFRAME 0x00000080u

#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_ID (-12)
#define GWL_USERDATA (-21)

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define HWND_TOP ((HWND)(LONG_PTR)0)
#define HWND_BOTTOM ((HWND)(LONG_PTR)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)

#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif

typedef LRESULT(CALLBACK* WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Screen coordinates. FALSE with ERROR_INVALID_WINDOW_HANDLE for a window that
// does not exist (so for every call here).
BOOL GetWindowRect(HWND window, LPRECT rect);
// The parent of a child window, the owner of another; null for none.
HWND GetParent(HWND window);
HWND GetDesktopWindow();
BOOL IsWindow(HWND window);
LONG GetWindowLongA(HWND window, int index);
LONG SetWindowLongA(HWND window, int index, LONG value);
int GetSystemMetrics(int index);
// x and y are screen coordinates for a top-level window, and relative to the
// parent's client area for a child.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
// The window brought to the foreground last (the process has one thread of
// windows that matters here).
HWND GetActiveWindow();
// Calls the window's procedure when it has one; otherwise WM_SETFONT and
// WM_GETFONT keep and give the window's font, and other messages give 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// What a window without a procedure does with a message.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

namespace platform {

// The screen size GetSystemMetrics reports (1024 x 768 unless set; reset
// between tests).
void SetScreenSize(int width, int height);

// A window for tests (and for the dialogs built on this table). rect is in
// screen coordinates for a top-level window, relative to the parent's client
// area for a child; owner/parent as GetParent reports it.
HWND CreateTestWindow(const RECT& rect, DWORD style, HWND parent = nullptr, HFONT font = nullptr,
                      WNDPROC procedure = nullptr, const std::string& title = "");
// Destroys the window and its children. Every window goes at the reset.
void DestroyTestWindow(HWND window);

// What was last done to a window, for tests: the flags of the last
// SetWindowPos and whether the last WM_SETFONT asked for a redraw.
UINT LastSetWindowPosFlags(HWND window);
bool LastSetFontRedraw(HWND window);

}  // namespace platform
