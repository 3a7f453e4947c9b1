// Outlook's account helper over a profile name and a MAPI session. No
// operation creates one; it exists for a host that asks the library for it.
#pragma once

#include <atomic>

#include "platform/Mapi.h"
#include "platform/Outlook.h"

class AccountHelper final : public IOlkAccountHelper {
  public:
    // Holds an IUnknown reference on session (when given) and a copy of the
    // name (none when it is null or longer than 0x7FFFFFFE characters). The
    // count starts at 1; the last Release deletes the object.
    AccountHelper(LPCWSTR profileName, LPUNKNOWN session);

    STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(PlaceHolder1)(LPVOID reserved) override;
    // E_INVALIDARG without size, buffer or name; E_OUTOFMEMORY with the needed
    // count in *size when it is too small; otherwise the name and S_OK.
    STDMETHOD(GetIdentity)(LPWSTR identity, DWORD* size) override;
    // IMAPISession of the session; E_NOTIMPL without one.
    STDMETHOD(GetMapiSession)(LPUNKNOWN* session) override;
    STDMETHOD(HandsOffSession)() override;

  private:
    ~AccountHelper();
    AccountHelper(const AccountHelper&) = delete;
    AccountHelper& operator=(const AccountHelper&) = delete;

    std::atomic<LONG> m_refs;
    LPUNKNOWN m_session = nullptr;
    WCHAR* m_name = nullptr;
    DWORD m_nameLength = 0;  // with the terminator; 0 without a name
};
