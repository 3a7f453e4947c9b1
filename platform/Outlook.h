// Gateway to Outlook's own interfaces beyond Extended MAPI: the account
// helper that Outlook asks an account's provider for, the MIME converter,
// the TNEF encoder and streams on files.
#pragma once

#include "platform/codepage/win32_com.h"
#include "platform/mapi/converter/mapi_converter.h"
#include "platform/mapi/tnef/mapi_filestream.h"
#include "platform/mapi/tnef/mapi_tnef.h"

// {9240A6CB-AF41-11D2-8C3B-00104B2A6676}
inline constexpr IID IID_IOlkAccountHelper = {
    0x9240A6CB, 0xAF41, 0x11D2, {0x8C, 0x3B, 0x00, 0x10, 0x4B, 0x2A, 0x66, 0x76}};

struct IOlkAccountHelper : public IUnknown {
    STDMETHOD(PlaceHolder1)(LPVOID reserved) = 0;
    // The identity (profile name) with its terminator; *size in wide characters.
    STDMETHOD(GetIdentity)(LPWSTR identity, DWORD* size) = 0;
    STDMETHOD(GetMapiSession)(LPUNKNOWN* session) = 0;
    STDMETHOD(HandsOffSession)() = 0;

  protected:
    ~IOlkAccountHelper() = default;
};
