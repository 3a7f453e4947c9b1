// The entry points of Extended MAPI's subsystem: initialisation, profile
// administration and logon. Profiles, their services and profile sections
// live in the state folder ("mapi/profiles"), written whole to a temporary
// file and renamed over it, so every process sees the same profiles.
#pragma once

#include "platform/mapi/mapi_iface.h"

// Null or a MAPIINIT_0 of version 0. Every call counts; MAPIUninitialize
// undoes one.
HRESULT MAPIInitialize(LPVOID lpMapiInit);
void MAPIUninitialize();

// MAPI_E_NOT_INITIALIZED before MAPIInitialize.
HRESULT MAPIAdminProfiles(ULONG ulFlags, LPPROFADMIN* lppProfAdmin);

// Logs on to the named profile (MAPI_USE_DEFAULT without a name: the default
// profile). MAPI_E_LOGON_FAILED for a profile that does not exist;
// MAPI_E_NOT_INITIALIZED before MAPIInitialize.
HRESULT MAPILogonEx(ULONG_PTR ulUIParam, LPTSTR lpszProfileName, LPTSTR lpszPassword, ULONG ulFlags,
                    LPMAPISESSION* lppSession);
