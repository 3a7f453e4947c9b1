// The export settings dialog (dialog 103): what to export and the IMAP
// account, written into the operation's configuration, with a test of the
// chosen source and of the server before it closes.
#pragma once

#include "platform/Win32.h"

class QuickbindConfig;

// 0 when the dialog ended with OK; MAPI_E_USER_CANCEL when it was cancelled.
// The configuration keeps every value an OK wrote, also when a later check
// kept the dialog open and the user then cancelled.
HRESULT ShowExportSettingsDialog(HWND owner, QuickbindConfig* config);
INT_PTR CALLBACK ExportSettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Connects and logs in to the configured IMAP server, then closes the session
// again; shows the connection-failure message box (owned by owner) and gives
// false when that does not succeed.
bool TestServerConnection(HWND owner, QuickbindConfig* config);
