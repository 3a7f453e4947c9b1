// Initialisation, profile administration, logon and the session.
#include "platform/mapi/mapi_session.h"

#include <cstring>
#include <new>

#include "platform/base/win32_base.h"
#include "platform/mapi/mapi_admin.h"
#include "platform/mapi/mapi_profiles.h"
#include "platform/mapi/mapi_storeseam.h"
#include "platform/mapi/mapi_table.h"
#include "platform/mapi/mapi_tags.h"
#include "platform/mapi/mapi_testing.h"
#include "platform/mapi/mapi_util.h"

namespace platform {
namespace mapi {

// MAPIInitialize passes 1 and MAPIUninitialize passes -1, so nested initialisations are counted
// rather than flagged.
void SetInitializedCount(int delta);

namespace {

// Prefixes the method name with the interface, so Injected("Logoff") asks about
// "IMAPISession::Logoff". Callers return any nonzero result before they look at their arguments or
// touch the outputs; S_OK, being zero, lets the call go on.
HRESULT Injected(const char* method) {
    std::string name = std::string("IMAPISession::") + method;
    return InjectedFailure(name.c_str());
}

// The address book the TNEF encoder is handed; it resolves nothing.
class AddrBook final : public PropObject<IAddrBook> {
  public:
    // Each address book gets a new PropData of its own, so two books never share properties.
    AddrBook() : PropObject(std::make_shared<PropData>(), nullptr, false) {}
    HRESULT STDMETHODCALLTYPE OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*,
                                        LPUNKNOWN*) override {
        return MAPI_E_UNKNOWN_ENTRYID;
    }
    // Two ids are equal when they have the same length and the same bytes. The lengths and
    // pointers are tested before memcmp, which therefore reads cb1 bytes only from two ids of that
    // size. A null id makes the result false, even when both are null with size 0.
    HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2,
                                              ULONG, ULONG* result) override {
        if (!result)
            return MAPI_E_INVALID_PARAMETER;
        *result = cb1 == cb2 && id1 && id2 && memcmp(id1, id2, cb1) == 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT STDMETHODCALLTYPE CreateOneOff(LPTSTR, LPTSTR, LPTSTR, ULONG, ULONG*,
                                           LPENTRYID*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE NewEntry(ULONG_PTR, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG*,
                                       LPENTRYID*) override {
        return MAPI_E_NO_SUPPORT;
    }
    // Reports the names as not found and leaves the caller's list untouched.
    HRESULT STDMETHODCALLTYPE ResolveName(ULONG_PTR, ULONG, LPTSTR, LPADRLIST) override {
        return MAPI_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE Address(ULONG_PTR*, LPVOID, LPADRLIST*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE Details(ULONG_PTR*, LPVOID, LPVOID, ULONG, LPENTRYID, LPVOID, LPVOID,
                                      LPTSTR, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE RecipOptions(ULONG_PTR, ULONG, LPADRENTRY) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE QueryDefaultRecipOpt(LPTSTR, ULONG, ULONG*, LPSPropValue*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE GetPAB(ULONG*, LPENTRYID*) override { return MAPI_E_NOT_FOUND; }
    HRESULT STDMETHODCALLTYPE SetPAB(ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    HRESULT STDMETHODCALLTYPE GetDefaultDir(ULONG*, LPENTRYID*) override {
        return MAPI_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE SetDefaultDir(ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    HRESULT STDMETHODCALLTYPE GetSearchPath(ULONG, LPSRowSet*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE SetSearchPath(ULONG, LPSRowSet) override { return MAPI_E_NO_SUPPORT; }
    // Succeeds without changing the list, so a caller that prepares recipients carries on with the
    // properties it already has.
    HRESULT STDMETHODCALLTYPE PrepareRecips(ULONG, LPSPropTagArray, LPADRLIST) override {
        return S_OK;
    }

  protected:
    // IAddrBook derives from IMAPIProp, so the book answers to both ids.
    bool Supports(REFIID iid) const override {
        return iid == IID_IAddrBook || iid == IID_IMAPIProp;
    }
    const char* CallPrefix() const override { return "IAddrBook"; }
};

// A logged-on session keeps only the uid of its profile, not a pointer into the shared state. The
// methods that need the profile look it up again on each call, so a profile that has vanished
// gives MAPI_E_END_OF_SESSION instead of a stale pointer. The store methods and AdminServices give
// the same error once the session is logged off.
class Session final : public ComObject<IMAPISession> {
  public:
    // Reports the session as open for this profile; LogoffOnce makes the matching SessionClosed
    // call, and the two must stay paired.
    explicit Session(const MAPIUID& profile) : ComObject(IID_IMAPISession), m_profile(profile) {
        SessionOpened(profile);
    }
    // A client that releases the session without calling Logoff still closes it here. After a
    // Logoff this does nothing.
    ~Session() override { LogoffOnce(); }

    HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hr, ULONG, LPMAPIERROR* out) override {
        return MakeErrorRecord(hr, "IMAPISession", out);
    }
    HRESULT STDMETHODCALLTYPE GetMsgStoresTable(ULONG, LPMAPITABLE* out) override {
        if (HRESULT hr = Injected("GetMsgStoresTable"))
            return hr;
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (m_loggedOff)
            return MAPI_E_END_OF_SESSION;
        // Throughout this code, callbacks that only read the state pass false to WithState and
        // callbacks that change it pass true. Keep to that when adding one.
        return WithState(false, [&](MapiState& state) -> HRESULT {
            ProfileState* p = state.FindProfile(m_profile);
            return p ? StoresTable(*p, out) : MAPI_E_END_OF_SESSION;
        });
    }
    // Works in two steps. Inside WithState the entry id is matched to a provider and everything
    // the back-end needs is copied into the request. After WithState has returned, the factory of
    // the service opens the store from that request alone, without the pointers into the state.
    HRESULT STDMETHODCALLTYPE OpenMsgStore(ULONG_PTR, ULONG cb, LPENTRYID id, LPCIID, ULONG flags,
                                           LPMDB* out) override {
        if (HRESULT hr = Injected("OpenMsgStore"))
            return hr;
        if (!out || !id)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (m_loggedOff)
            return MAPI_E_END_OF_SESSION;
        StoreOpenRequest request{};
        // A private copy of the id, to which request.entryId points below. It lives only until
        // this method returns, so a factory that needs the id for longer must copy it.
        std::string entryId(reinterpret_cast<const char*>(id), cb);
        HRESULT hr = WithState(false, [&](MapiState& state) -> HRESULT {
            ProfileState* p = state.FindProfile(m_profile);
            if (!p)
                return MAPI_E_END_OF_SESSION;
            ServiceState* s = nullptr;
            ProviderState* r = nullptr;
            SBinary bin{cb, reinterpret_cast<LPBYTE>(id)};
            // A store's entry id names its provider wherever it is, as a PST's
            // carries its file: a store of another profile opens too.
            bool found = FindStoreProvider(*p, bin, &s, &r);
            // The session's own profile was searched first, so its provider wins when another
            // profile holds the same id. The test of found ends the loop at the first match,
            // before a later profile can overwrite s and r.
            for (size_t i = 0; !found && i < state.profiles.size(); ++i)
                found = FindStoreProvider(state.profiles[i], bin, &s, &r);
            if (!found)
                return MAPI_E_UNKNOWN_ENTRYID;
            request.serviceName = s->name;
            // The result is not checked: a service without a display name can still be opened.
            s->section->Bytes(PR_DISPLAY_NAME_A, &request.displayName);
            // This is the tag the store seam calls PR_PST_PATH_A. A service without that property
            // leaves hostPath empty, which is how the factory can tell that there is no file path.
            if (s->section->Bytes(PROP_TAG(PT_STRING8, 0x6700), &request.pstPath))
                request.hostPath = HostPath(request.pstPath);
            request.providerUid = r->uid;
            return S_OK;
        });
        if (FAILED(hr))
            return hr;
        request.entryId.cb = cb;
        request.entryId.lpb = reinterpret_cast<LPBYTE>(&entryId[0]);
        request.flags = flags;
        MsgStoreFactory factory = FindMsgStoreFactory(request.serviceName);
        // The id was recognised but nothing can open this kind of store. That is told apart from
        // an id no provider has, which gave MAPI_E_UNKNOWN_ENTRYID above.
        if (!factory)
            return MAPI_E_LOGON_FAILED;
        return factory(request, out);
    }
    // Makes a new object on each call. It needs neither the profile nor the state, so there is no
    // check for a logged-off session.
    HRESULT STDMETHODCALLTYPE OpenAddressBook(ULONG_PTR, LPCIID, ULONG, LPADRBOOK* out) override {
        if (HRESULT hr = Injected("OpenAddressBook"))
            return hr;
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = new (std::nothrow) AddrBook;
        return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID uid, LPCIID iid, ULONG flags,
                                                 LPPROFSECT* out) override {
        if (HRESULT hr = Injected("OpenProfileSection"))
            return hr;
        if (!uid)
            return MAPI_E_INVALID_PARAMETER;
        // Only the uid is checked here, because it is dereferenced for this call. The session adds
        // its own profile, so the section is looked for there.
        return OpenSection(m_profile, *uid, iid, flags, false, nullptr, out);
    }
    // An empty table with two columns: GetRowCount gives 0, while QueryColumns still lists both
    // tags. CreateRowTable rejects a null out.
    HRESULT STDMETHODCALLTYPE GetStatusTable(ULONG, LPMAPITABLE* out) override {
        return CreateRowTable({}, {PR_RESOURCE_TYPE, PR_DISPLAY_NAME_A}, out);
    }
    HRESULT STDMETHODCALLTYPE OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*,
                                        LPUNKNOWN*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2,
                                              ULONG, ULONG* result) override {
        if (!result)
            return MAPI_E_INVALID_PARAMETER;
        *result = cb1 == cb2 && id1 && id2 && memcmp(id1, id2, cb1) == 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT STDMETHODCALLTYPE MessageOptions(ULONG_PTR, ULONG, LPTSTR, LPMESSAGE) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE QueryDefaultMessageOpt(LPTSTR, ULONG, ULONG*,
                                                     LPSPropValue*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE EnumAdrTypes(ULONG, ULONG*, LPTSTR**) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE QueryIdentity(ULONG*, LPENTRYID*) override {
        return MAPI_E_NO_SUPPORT;
    }
    // Ends the session but not the object, which lives until its last Release. A second Logoff
    // also returns S_OK and changes nothing; an injected failure leaves the session open.
    HRESULT STDMETHODCALLTYPE Logoff(ULONG_PTR, ULONG, ULONG) override {
        if (HRESULT hr = Injected("Logoff"))
            return hr;
        LogoffOnce();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDefaultStore(ULONG flags, ULONG cb, LPENTRYID id) override {
        if (HRESULT hr = Injected("SetDefaultStore"))
            return hr;
        if (!id)
            return MAPI_E_INVALID_PARAMETER;
        if (m_loggedOff)
            return MAPI_E_END_OF_SESSION;
        return WithState(true, [&](MapiState& state) -> HRESULT {
            ProfileState* p = state.FindProfile(m_profile);
            if (!p)
                return MAPI_E_END_OF_SESSION;
            ServiceState* s = nullptr;
            ProviderState* r = nullptr;
            SBinary bin{cb, reinterpret_cast<LPBYTE>(id)};
            // Only the session's own profile is searched, unlike in OpenMsgStore: a store of
            // another profile can be opened but cannot become this profile's default.
            if (!FindStoreProvider(*p, bin, &s, &r))
                return MAPI_E_NOT_FOUND;
            // Other flag values still have the id checked, then succeed without changing the
            // default.
            if (flags == MAPI_DEFAULT_STORE) {
                p->hasDefaultStore = true;
                // The default is remembered by the provider's uid, not by the entry id the caller
                // passed.
                p->defaultStore = r->uid;
            }
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE AdminServices(ULONG, LPSERVICEADMIN* out) override {
        if (HRESULT hr = Injected("AdminServices"))
            return hr;
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (m_loggedOff)
            return MAPI_E_END_OF_SESSION;
        return NewServiceAdmin(m_profile, out);
    }
    HRESULT STDMETHODCALLTYPE ShowForm(ULONG_PTR, LPMDB, LPMAPIFOLDER, LPCIID, ULONG, LPMESSAGE,
                                       ULONG, ULONG, ULONG, ULONG, LPSTR) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE PrepareForm(LPCIID, LPMESSAGE, ULONG*) override {
        return MAPI_E_NO_SUPPORT;
    }

  private:
    // The last session of a profile deleted meanwhile takes the profile with it.
    void LogoffOnce() {
        if (m_loggedOff)
            return;
        // Set before the session is reported closed, so the destructor that follows a Logoff
        // cannot report the same session twice.
        m_loggedOff = true;
        // False means that this was not the last session of the profile, so the profile must stay
        // even when its deletion is pending.
        if (!SessionClosed(m_profile))
            return;
        WithState(true, [&](MapiState& state) -> HRESULT {
            for (size_t i = 0; i < state.profiles.size(); ++i)
                if (SameUid(state.profiles[i].uid, m_profile) && state.profiles[i].pendingDelete)
                    state.profiles.erase(state.profiles.begin() + i);
            return S_OK;
        });
    }

    // A copy, so it remains valid after the profile has been removed from the state.
    MAPIUID m_profile;
    bool m_loggedOff = false;
};

}  // namespace

}  // namespace mapi
}  // namespace platform

using namespace platform::mapi;

// The count is raised as the last step. A failure on the way, be it an injected one, a wrong
// version or COM refusing to start, leaves it as it was, and the caller then owes no
// MAPIUninitialize.
HRESULT MAPIInitialize(LPVOID lpMapiInit) {
    if (HRESULT hr = InjectedFailure("MAPIInitialize"))
        return hr;
    // A null argument is accepted and means no flags. COM is then started as for a single-threaded
    // apartment.
    if (lpMapiInit && static_cast<MAPIINIT_0*>(lpMapiInit)->ulVersion != MAPI_INIT_VERSION)
        return MAPI_E_VERSION;
    // MAPI starts COM on the calling thread unless asked not to: the MIME
    // converter and the other COM objects of a MAPI client need it.
    ULONG flags = lpMapiInit ? static_cast<MAPIINIT_0*>(lpMapiInit)->ulFlags : 0;
    // With MAPI_NO_COINIT the thread's COM state is left alone. Otherwise
    // MAPI_MULTITHREAD_NOTIFICATIONS selects the multithreaded apartment, and without it the
    // thread gets an apartment of its own.
    if (!(flags & MAPI_NO_COINIT)) {
        HRESULT hr = CoInitializeEx(nullptr, (flags & MAPI_MULTITHREAD_NOTIFICATIONS)
                                                 ? COINIT_MULTITHREADED
                                                 : COINIT_APARTMENTTHREADED);
        // RPC_E_CHANGED_MODE means that the thread already runs COM in the other threading model.
        // COM is usable then, so initialisation goes on. S_FALSE, for a thread already started in
        // the same model, is not a failure either.
        if (FAILED(hr) && hr != RPC_E_CHANGED_MODE)
            return hr;
    }
    SetInitializedCount(1);
    return S_OK;
}

void MAPIUninitialize() {
    SetInitializedCount(-1);
}

HRESULT MAPIAdminProfiles(ULONG ulFlags, LPPROFADMIN* lppProfAdmin) {
    (void)ulFlags;
    if (!lppProfAdmin)
        return MAPI_E_INVALID_PARAMETER;
    *lppProfAdmin = nullptr;
    // The output has been cleared by now, so an injected failure leaves the caller with null
    // rather than an old pointer.
    if (HRESULT hr = InjectedFailure("MAPIAdminProfiles"))
        return hr;
    if (!MapiInitialized())
        return MAPI_E_NOT_INITIALIZED;
    return NewProfAdmin(lppProfAdmin);
}

// Finds the profile's uid in the state, then builds a session on it. The password and the window
// handle are ignored.
HRESULT MAPILogonEx(ULONG_PTR ulUIParam, LPTSTR lpszProfileName, LPTSTR lpszPassword, ULONG ulFlags,
                    LPMAPISESSION* lppSession) {
    (void)ulUIParam;
    (void)lpszPassword;
    if (!lppSession)
        return MAPI_E_INVALID_PARAMETER;
    *lppSession = nullptr;
    if (HRESULT hr = InjectedFailure("MAPILogonEx"))
        return hr;
    if (!MapiInitialized())
        return MAPI_E_NOT_INITIALIZED;
    MAPIUID uid{};
    HRESULT hr = WithState(false, [&](MapiState& state) -> HRESULT {
        ProfileState* p = nullptr;
        // A name takes precedence over MAPI_USE_DEFAULT, and an empty string counts as no name.
        // With neither a name nor the flag, p stays null and the logon fails.
        if (lpszProfileName && *lpszProfileName) {
            p = state.FindProfile(lpszProfileName);
        } else if (ulFlags & MAPI_USE_DEFAULT) {
            // A profile waiting to be deleted is passed over even when it is still marked as the
            // default.
            for (ProfileState& q : state.profiles)
                if (!q.pendingDelete && q.isDefault)
                    p = &q;
        }
        if (!p)
            return MAPI_E_LOGON_FAILED;
        // Copied out because p points into the state, which is not to be used after the callback.
        uid = p->uid;
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    // The constructor reports the session as opened. When the allocation fails it does not run, so
    // there is nothing to undo.
    Session* s = new (std::nothrow) Session(uid);
    if (!s)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    *lppSession = s;
    return S_OK;
}
