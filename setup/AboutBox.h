// The About box (dialog 105), opened from the export settings dialog.
#pragma once

#include "platform/Win32.h"

// The maker's web address the box links to.
extern const char kMakerWebAddress[];

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
