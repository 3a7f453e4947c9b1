// What the service set-up's files of Profile share: owned MAPI references
// and blocks, row lookups, text forms for the providers, and the registry
// switches that exist only while a service is added. Included only by
// setup/ProfileServices*.cpp.
#pragma once

#include <string>

#include "platform/Mapi.h"
#include "platform/Win32.h"

namespace profileservices {

// An interface reference released when it goes.
template <typename T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Reset(); }
    void Reset() {
        if (p)
            p->Release();
        p = nullptr;
    }
    T** operator&() {
        Reset();
        return &p;
    }
    T* operator->() const { return p; }
    operator T*() const { return p; }
};

// A row set freed when it goes.
struct Rows {
    LPSRowSet p = nullptr;
    Rows() = default;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    ~Rows() { Reset(); }
    void Reset() {
        FreeProws(p);
        p = nullptr;
    }
    LPSRowSet* operator&() {
        Reset();
        return &p;
    }
    LPSRowSet operator->() const { return p; }
    ULONG Count() const { return p ? p->cRows : 0; }
};

// A MAPIAllocateBuffer block freed when it goes.
template <typename T>
struct Buffer {
    T* p = nullptr;
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { Reset(); }
    void Reset() {
        if (p)
            MAPIFreeBuffer(p);
        p = nullptr;
    }
    T** operator&() {
        Reset();
        return &p;
    }
    T* operator->() const { return p; }
    operator T*() const { return p; }
};

// The row's first value when it has the tag, else null.
const SPropValue* FirstValue(const SRow& row, ULONG tag);
// Any value of the row with the tag, else null.
const SPropValue* FindValue(const SRow& row, ULONG tag);
// Two binary values with the same bytes.
bool SameBinary(const SPropValue& a, const SPropValue& b);
// The row whose first value is a PR_SERVICE_UID found in no row of before.
const SRow* RowNotIn(const SRowSet& after, const SRowSet* before);

// Providers read PT_STRING8 in the ANSI code page; the configuration holds
// UTF-8.
std::string Ansi(const std::string& utf8);
WString Wide(const std::string& utf8);
// Without regard to (ASCII) case.
bool SameNoCase(const char* a, const char* b);
bool SameNoCase(const WCHAR* a, const WString& b);

// One exactly-one-row provider table: the provider's PR_PROVIDER_UID, copied
// into uid. Returns the failing call's result, or MAPI_E_UNEXPECTED_TYPE for
// any other shape (logged as the caller says).
enum class ProviderStep { AdminProviders, GetProviderTable, QueryRows, Shape, Done };
HRESULT SingleProvider(LPSERVICEADMIN admin, const SPropValue& serviceUid, ULONG flags,
                       Ref<IProviderAdmin>& providerAdmin, MAPIUID& uid, ProviderStep& failed);

// Releases the service administration and the service table and gets both
// again from the session, so they show what was just changed. On failure
// tableFailed tells which call it was; the failed member is null.
HRESULT RefreshServices(LPMAPISESSION session, LPSERVICEADMIN& admin, LPMAPITABLE& table,
                        bool& tableFailed);

// A REG_SZ value (the text without its NUL, as the providers read it) that
// lives while the switch does: the key is opened, or created, with full
// access; on destruction the value is deleted and the key closed.
class RegistrySwitch {
  public:
    // rootName is "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER", for the log.
    RegistrySwitch(HKEY root, const char* rootName, const char* path, bool createLogsAsCreate);
    ~RegistrySwitch();
    void Set(const char* name, const std::string& text);

  private:
    RegistrySwitch(const RegistrySwitch&) = delete;
    RegistrySwitch& operator=(const RegistrySwitch&) = delete;
    HKEY m_key = nullptr;
    std::string m_rootName;
    std::string m_path;
    std::string m_value;
};

}  // namespace profileservices
