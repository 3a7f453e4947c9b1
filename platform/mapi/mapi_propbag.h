// A reusable base for objects with properties (stores, folders, messages,
// attachments, profile sections): PropData keeps the values, PropObject<I>
// implements IMAPIProp's methods over it for any interface I derived from
// IMAPIProp. The in-memory store and the PST store build on both.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/mapi_codes.h"
#include "platform/mapi/mapi_guids.h"
#include "platform/mapi/mapi_iface.h"

namespace platform {
namespace mapi {

// Named-property mapping of one store: ids from 0x8000 up.
class NameMap {
  public:
    // The id of the name, made when create; 0 when absent.
    ULONG IdOf(const MAPINAMEID& name, bool create);
    // Copies the name of id into *out (chained to parent); false when unknown.
    bool NameOf(ULONG id, LPVOID parent, MAPINAMEID* out) const;
    std::vector<ULONG> Ids() const;
    // Gives the name a fixed id (a store whose file fixes its ids); false when
    // the id is outside 0x8000-0xFFFE or taken by another name.
    bool Seed(ULONG id, const MAPINAMEID& name);

  private:
    struct Entry {
        GUID guid;
        ULONG kind;
        LONG lid;
        WString name;
    };
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;  // id = 0x8000 + index; unused slots have no guid kind
};

// Values by property id (one value per id: setting the wide form replaces the
// narrow one), in the order they were first set. Thread-safe.
class PropData {
  public:
    PropData() = default;
    ~PropData();
    PropData(const PropData&) = delete;
    PropData& operator=(const PropData&) = delete;

    // Values whose data exceed this many bytes are handed out by GetProps as
    // PT_ERROR MAPI_E_NOT_ENOUGH_MEMORY; OpenProperty reads them.
    void SetLargeValueLimit(size_t bytes) { m_largeLimit = bytes; }
    size_t LargeValueLimit() const { return m_largeLimit; }

    // Copies of the values (replacing those of the same id).
    SCODE Set(ULONG count, const SPropValue* values);
    SCODE SetOne(const SPropValue& value) { return Set(1, &value); }
    // False when no value had the id of tag.
    bool Remove(ULONG tag);
    // A copy of the value answering tag (same tag, PT_UNSPECIFIED, other
    // string type converted) chained to parent into *out; false when absent.
    bool Get(ULONG tag, LPVOID parent, SPropValue* out) const;
    bool Has(ULONG tag) const;
    // Data of a string or binary value answering tag as bytes (narrow text
    // without its NUL, wide text as UTF-16LE without its NUL); false when absent.
    bool Bytes(ULONG tag, std::string* out) const;
    std::vector<ULONG> Tags() const;
    // All values as one block, or those asked for in the rules of GetProps.
    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* out) const;
    // GetProps with computed values answering before the stored ones.
    HRESULT GetPropsWith(const std::vector<SPropValue>& computed, LPSPropTagArray tags, ULONG flags,
                         ULONG* count, LPSPropValue* out) const;

  private:
    mutable std::mutex m_lock;
    std::vector<LPSPropValue> m_values;  // each one MAPIAllocateBuffer block
    size_t m_largeLimit = 32768;
};

// IUnknown and IMAPIProp over a PropData for interface I. Subclasses answer
// QueryInterface for their own ids through Supports, and may refine
// OpenProperty (objects) and SaveChanges.
template <class I>
class PropObject : public I {
  public:
    PropObject(std::shared_ptr<PropData> data, std::shared_ptr<NameMap> names, bool writable)
        : m_writable(writable), m_data(std::move(data)), m_names(std::move(names)) {}
    virtual ~PropObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && !Supports(iid))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<I*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags,
                                           LPMAPIERROR* lppMAPIError) override;
    HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) override;
    HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags,
                                       ULONG* lpcValues, LPSPropValue* lppPropArray) override;
    HRESULT STDMETHODCALLTYPE GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) override;
    HRESULT STDMETHODCALLTYPE OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions,
                                           ULONG ulFlags, LPUNKNOWN* lppUnk) override;
    HRESULT STDMETHODCALLTYPE SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                       LPSPropProblemArray* lppProblems) override;
    HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray lpPropTagArray,
                                          LPSPropProblemArray* lppProblems) override;
    HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS,
                                     LPCIID, LPVOID, ULONG, LPSPropProblemArray*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID,
                                        ULONG, LPSPropProblemArray*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid,
                                              ULONG ulFlags, ULONG* lpcPropNames,
                                              LPMAPINAMEID** lpppPropNames) override;
    HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames,
                                              ULONG ulFlags, LPSPropTagArray* lppPropTags) override;

    const std::shared_ptr<PropData>& Data() const { return m_data; }

  protected:
    // Interfaces beyond IUnknown this object answers.
    virtual bool Supports(REFIID iid) const = 0;
    // The name its calls are failed by in tests ("IMAPIProp" by default).
    virtual const char* CallPrefix() const { return "IMAPIProp"; }
    // OpenProperty for anything but a stream on a value (an embedded message,
    // a table); MAPI_E_NO_SUPPORT by default.
    virtual HRESULT OpenObject(ULONG tag, LPCIID iid, ULONG flags, LPUNKNOWN* out) {
        (void)tag, (void)iid, (void)flags, (void)out;
        return MAPI_E_NO_SUPPORT;
    }
    // Called after values changed (for objects that write through).
    virtual HRESULT Changed() { return S_OK; }
    // Values computed when asked (counts, flags); they answer GetProps before
    // the stored ones. Default: none.
    virtual void Computed(std::vector<SPropValue>& out) const { (void)out; }

    bool m_writable;

  private:
    std::atomic<ULONG> m_refs{1};
    std::shared_ptr<PropData> m_data;
    std::shared_ptr<NameMap> m_names;
};

// The failure name "prefix::method" for InjectedFailure.
HRESULT InjectedPropFailure(const char* prefix, const char* method);

}  // namespace mapi
}  // namespace platform

#include "platform/mapi/mapi_propbag_impl.h"
