// What the administration and session objects share: a reference-counted
// base for interfaces without properties, and the objects' constructors.
#pragma once

#include <atomic>
#include <string>

#include "platform/mapi/mapi_codes.h"
#include "platform/mapi/mapi_guids.h"
#include "platform/mapi/mapi_iface.h"
#include "platform/mapi/mapi_propbag.h"

namespace platform {
namespace mapi {

// Supplies the IUnknown methods for a class that implements the single interface I. Objects have
// to be created with new, because the last Release deletes them.
template <class I>
class ComObject : public I {
  public:
    explicit ComObject(const IID& iid) : m_iid(iid) {}
    virtual ~ComObject() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // Only these two ids are answered, and both yield the same pointer.
        if (iid != IID_IUnknown && iid != m_iid)
            return E_NOINTERFACE;
        this->AddRef();
        *object = static_cast<I*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local, since m_refs no longer exists after the delete.
        ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }

  private:
    IID m_iid;
    // Starts at 1, the creator's own reference, so no AddRef follows new.
    std::atomic<ULONG> m_refs{1};
};

HRESULT NewServiceAdmin(const MAPIUID& profile, LPSERVICEADMIN* out);
HRESULT NewProfAdmin(LPPROFADMIN* out);

}  // namespace mapi
}  // namespace platform
