// The record behind an HWND; only platform sources include this. The table
// itself is guarded by WindowTableLock().
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/win32_window.h"

namespace platform {

struct ThreadQueue;

// What a standard control keeps beyond its text.
struct ControlState {
    std::vector<std::string> items;  // combo box list, UTF-8
    std::vector<LPARAM> itemData;
    int selection = -1;
    int check = 0;     // BST_ state of a check box or radio button
    size_t limit = 0;  // text limit in UTF-16 units; 0: none set
    int rangeMin = 0, rangeMax = 100, position = 0;
    HGDIOBJ image = nullptr;  // bitmap of an image static
};

struct DialogState;

}  // namespace platform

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

    unsigned long long serial = 0;  // creation order
    std::string className;
    std::shared_ptr<platform::ThreadQueue> queue;  // the thread that made it; null: any
    platform::ControlState control;
    platform::DialogState* dialog = nullptr;  // owned by DialogBoxParamW
    int findSocket = -1;                      // makes it visible to FindWindowW of other processes
    unsigned long long changed = 0;           // NextChange() of its last text or bar change
};

namespace platform {

std::recursive_mutex& WindowTableLock();
// The record of a live window (the desktop included), else null.
HWND__* FindWindowRecord(HWND window);
// Adds a window made by the caller (serial and queue are filled in).
void AddWindowRecord(HWND__* window);
// Removes a window and its children from the table (they must have had
// their WM_DESTROY) and frees them.
void RemoveWindowTree(HWND window);
// A window text as the table keeps it (UTF-8) and back; a resource number
// (IS_INTRESOURCE) is no text.
std::string WindowTextUtf8(LPCWSTR text);
WString WindowTextWide(const std::string& text);
// An ever-growing count that orders changes of texts and bars.
unsigned long long NextChange();
// The calling thread's queue, made on first use.
std::shared_ptr<ThreadQueue> CurrentThreadQueue();

}  // namespace platform
