// The export's progress window: a dialog run on a thread of its own so that
// it answers while the export blocks its caller. The export talks to it
// through these functions and polls the cancel flag before each item.
#pragma once

#include "platform/Win32.h"

// Sets the folder's item count. Opens the window (on its own thread) unless
// one is open or opening. The first call of an export run clears the cancel
// flag; later calls of the same run keep it, so a Cancel holds for the rest
// of the export. A cancelled run opens no new window.
void StartProgress(HWND owner, unsigned total);
// Runs dialog 102 owned by owner; the thread's body.
void ProgressThreadProc(void* owner);
// n: the item's index, from 0.
void UpdateProgress(unsigned n);
void SetProgressFolder(const WCHAR* folderName);
// Null empties the count line and the subject line.
void SetProgressSubject(const WCHAR* subject);
// Ends the export run: closes the window, also one still opening, and returns
// once its thread is done.
void CloseProgress();
bool IsExportCanceled();
INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The cancel flag the export's dialogs share: cleared as each opens, set by
// a user's Cancel.
void SetExportCanceled(bool canceled);
