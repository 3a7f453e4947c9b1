// The message store chooser (dialog 106): which message service of a profile
// to export, when it holds more than one store provider.
#pragma once

#include "platform/Mapi.h"

// Runs the chooser over the profile's service rows; *serviceUid then points at
// the chosen row's PR_SERVICE_UID value (null when none could be had). 0, or
// MAPI_E_USER_CANCEL when the user cancelled.
HRESULT ChooseMessageStore(LPSRowSet serviceRows, IMsgServiceAdmin* serviceAdmin,
                           LPSPropValue* serviceUid);
INT_PTR CALLBACK ChooseMessageStoreDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                              LPARAM lParam);
