// The record behind an HWND; only platform sources include this. The table
// itself is guarded by WindowTableLock().
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/win32_window.h"

struct HWND__ {
    RECT rect{};  // relative to the parent's client area for a child, else screen
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG id = 0;
    LONG userData = 0;
    HWND parent = nullptr;  // parent of a child, owner of another window
    HFONT font = nullptr;
    WNDPROC procedure = nullptr;
    std::string title;
    UINT lastPosFlags = 0;
    bool lastFontRedraw = false;
};

namespace platform {

std::recursive_mutex& WindowTableLock();
// The record of a live window (the desktop included), else null.
HWND__* FindWindowRecord(HWND window);

}  // namespace platform
