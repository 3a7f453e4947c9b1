// IProfAdmin, IMsgServiceAdmin and IProviderAdmin over the profiles kept in
// the state folder.
#include <atomic>
#include <cstring>
#include <new>

#include "platform/base/win32_base.h"
#include "platform/mapi/mapi_admin.h"
#include "platform/mapi/mapi_profiles.h"
#include "platform/mapi/mapi_table.h"
#include "platform/mapi/mapi_tags.h"
#include "platform/mapi/mapi_testing.h"

namespace platform {
namespace mapi {

namespace {

// Builds a name such as "IProfAdmin::CreateProfile" and asks for a failure set under it. Callers
// return any nonzero result at once and go on at zero. They ask before checking their arguments,
// so an injected failure wins over an invalid parameter.
HRESULT Injected(const char* iface, const char* method) {
    std::string name = std::string(iface) + "::" + method;
    return InjectedFailure(name.c_str());
}

// The profile name limit of MAPI.
const size_t kMaxProfileName = 64;

// Lists the providers and opens the profile sections of one service. It holds two uids and no
// pointers into the state, so it may outlive the profile or the service it was opened for;
// GetProviderTable then answers MAPI_E_OBJECT_DELETED.
class ProviderAdmin final : public ComObject<IProviderAdmin> {
  public:
    ProviderAdmin(const MAPIUID& profile, const MAPIUID& service)
        : ComObject(IID_IProviderAdmin), m_profile(profile), m_service(service) {}

    HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hr, ULONG, LPMAPIERROR* out) override {
        return MakeErrorRecord(hr, "IProviderAdmin", out);
    }
    HRESULT STDMETHODCALLTYPE GetProviderTable(ULONG, LPMAPITABLE* out) override {
        if (HRESULT hr = Injected("IProviderAdmin", "GetProviderTable"))
            return hr;
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // In these classes the first argument is true for the calls that change the state and
        // false for those that only look at it. A new method that alters a profile has to pass
        // true.
        return WithState(false, [&](MapiState& state) -> HRESULT {
            ProfileState* p = state.FindProfile(m_profile);
            // The profile must be tested first, because FindService takes it by reference.
            if (!p || !state.FindService(*p, m_service))
                return MAPI_E_OBJECT_DELETED;
            // The service's uid goes along here, where ServiceAdmin::GetProviderTable passes null
            // for the whole profile.
            return ProviderTable(*p, &m_service, out);
        });
    }
    HRESULT STDMETHODCALLTYPE CreateProvider(LPTSTR, ULONG, LPSPropValue, ULONG_PTR, ULONG,
                                             MAPIUID*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE DeleteProvider(LPMAPIUID) override { return MAPI_E_NO_SUPPORT; }
    HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID uid, LPCIID iid, ULONG flags,
                                                 LPPROFSECT* out) override {
        if (HRESULT hr = Injected("IProviderAdmin", "OpenProfileSection"))
            return hr;
        if (!uid)
            return MAPI_E_INVALID_PARAMETER;
        // Differs from ServiceAdmin::OpenProfileSection in the true flag and in naming the
        // service.
        return OpenSection(m_profile, *uid, iid, flags, true, &m_service, out);
    }

  private:
    MAPIUID m_profile;
    MAPIUID m_service;
};

// Administers the services of one profile, found again by uid on each call that needs it. The only
// other thing it keeps is the outcome of the last ConfigureMsgService, for GetLastError to report.
class ServiceAdmin final : public ComObject<IMsgServiceAdmin> {
  public:
    explicit ServiceAdmin(const MAPIUID& profile)
        : ComObject(IID_IMsgServiceAdmin), m_profile(profile) {}

    // Answers only for the result that the last ConfigureMsgService stored, and only if that call
    // left a text. Asked about another code, it returns S_OK with a null record, so callers must
    // test the pointer as well as the result.
    HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hr, ULONG, LPMAPIERROR* out) override {
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (hr != m_lastResult || m_lastText.empty())
            return S_OK;  // nothing more to tell
        return MakeErrorRecordWith(m_lastText, m_lastComponent, (ULONG)hr, out);
    }
    HRESULT STDMETHODCALLTYPE GetMsgServiceTable(ULONG, LPMAPITABLE* out) override {
        if (HRESULT hr = Injected("IMsgServiceAdmin", "GetMsgServiceTable"))
            return hr;
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        return WithState(false, [&](MapiState& state) -> HRESULT {
            ProfileState* p = state.FindProfile(m_profile);
            // The pointer is used only inside the callback; the state's vectors may move their
            // elements on a later change.
            return p ? ServiceTable(*p, out) : MAPI_E_OBJECT_DELETED;
        });
    }
    HRESULT STDMETHODCALLTYPE CreateMsgService(LPTSTR service, LPTSTR display, ULONG_PTR,
                                               ULONG) override {
        if (HRESULT hr = Injected("IMsgServiceAdmin", "CreateMsgService"))
            return hr;
        if (!service)
            return MAPI_E_INVALID_PARAMETER;
        return WithState(true, [&](MapiState& state) -> HRESULT {
            ProfileState* p = state.FindProfile(m_profile);
            return p ? AddCatalogueService(*p, service, display, nullptr) : MAPI_E_OBJECT_DELETED;
        });
    }
    HRESULT STDMETHODCALLTYPE DeleteMsgService(LPMAPIUID uid) override {
        if (HRESULT hr = Injected("IMsgServiceAdmin", "DeleteMsgService"))
            return hr;
        if (!uid)
            return MAPI_E_INVALID_PARAMETER;
        return WithState(true, [&](MapiState& state) -> HRESULT {
            ProfileState* p = state.FindProfile(m_profile);
            if (!p)
                return MAPI_E_OBJECT_DELETED;
            for (size_t i = 0; i < p->services.size(); ++i) {
                ServiceState& s = p->services[i];
                if (!SameUid(s.uid, *uid))
                    continue;
                // If the profile's default store belongs to this service, the default is dropped
                // with it, or defaultStore would go on naming a provider that is gone. This has to
                // come before the erase, because s refers to the element being removed.
                for (const ProviderState& r : s.providers)
                    if (p->hasDefaultStore && SameUid(p->defaultStore, r.uid))
                        p->hasDefaultStore = false;
                // Returning right after the erase matters: both s and the loop index are stale
                // from here on.
                p->services.erase(p->services.begin() + i);
                return S_OK;
            }
            return MAPI_E_NOT_FOUND;
        });
    }
    HRESULT STDMETHODCALLTYPE CopyMsgService(LPMAPIUID, LPTSTR, LPCIID, LPCIID, LPVOID, ULONG_PTR,
                                             ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE RenameMsgService(LPMAPIUID, ULONG, LPTSTR) override {
        return MAPI_E_NO_SUPPORT;
    }
    // The callback fills two local strings, and the members are set once WithState has returned.
    // An injected failure or a null uid returns earlier and leaves the previous outcome in place
    // for GetLastError.
    HRESULT STDMETHODCALLTYPE ConfigureMsgService(LPMAPIUID uid, ULONG_PTR, ULONG, ULONG count,
                                                  LPSPropValue values) override {
        if (HRESULT hr = Injected("IMsgServiceAdmin", "ConfigureMsgService"))
            return hr;
        if (!uid)
            return MAPI_E_INVALID_PARAMETER;
        std::string text, component;
        HRESULT hr = WithState(true, [&](MapiState& state) -> HRESULT {
            ProfileState* p = state.FindProfile(m_profile);
            if (!p)
                return MAPI_E_OBJECT_DELETED;
            ServiceState* s = state.FindService(*p, *uid);
            // A uid that matches no service gives MAPI_E_NOT_FOUND, while a profile that is gone
            // gives MAPI_E_OBJECT_DELETED; the caller can tell a wrong argument from a dead
            // object.
            return s ? ConfigureService(*s, count, values, &text, &component) : MAPI_E_NOT_FOUND;
        });
        // Stored whatever the outcome, so an old text never pairs with a new result. A missing
        // profile or service stores an empty text, for which GetLastError has nothing to tell.
        m_lastResult = hr;
        m_lastText = text;
        m_lastComponent = component;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID uid, LPCIID iid, ULONG flags,
                                                 LPPROFSECT* out) override {
        if (HRESULT hr = Injected("IMsgServiceAdmin", "OpenProfileSection"))
            return hr;
        if (!uid)
            return MAPI_E_INVALID_PARAMETER;
        return OpenSection(m_profile, *uid, iid, flags, false, nullptr, out);
    }
    // Accepted without effect: no transport order is stored.
    HRESULT STDMETHODCALLTYPE MsgServiceTransportOrder(ULONG, LPMAPIUID, ULONG) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AdminProviders(LPMAPIUID uid, ULONG, LPPROVIDERADMIN* out) override {
        if (HRESULT hr = Injected("IMsgServiceAdmin", "AdminProviders"))
            return hr;
        if (!uid || !out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // Only checks that the service is there now. The object is made afterwards from the two
        // uids and looks the service up again when it is asked for the table.
        HRESULT hr = WithState(false, [&](MapiState& state) -> HRESULT {
            ProfileState* p = state.FindProfile(m_profile);
            if (!p)
                return MAPI_E_OBJECT_DELETED;
            return state.FindService(*p, *uid) ? S_OK : MAPI_E_NOT_FOUND;
        });
        if (FAILED(hr))
            return hr;
        // The new object starts with one reference, which passes to the caller through out.
        ProviderAdmin* admin = new (std::nothrow) ProviderAdmin(m_profile, *uid);
        if (!admin)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        *out = admin;
        return S_OK;
    }
    // Accepted without effect, like the transport order.
    HRESULT STDMETHODCALLTYPE SetPrimaryIdentity(LPMAPIUID, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetProviderTable(ULONG, LPMAPITABLE* out) override {
        if (HRESULT hr = Injected("IMsgServiceAdmin", "GetProviderTable"))
            return hr;
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        return WithState(false, [&](MapiState& state) -> HRESULT {
            ProfileState* p = state.FindProfile(m_profile);
            return p ? ProviderTable(*p, nullptr, out) : MAPI_E_OBJECT_DELETED;
        });
    }

  private:
    // A uid and not a pointer, because adding or erasing a profile moves the elements of the
    // profiles vector.
    MAPIUID m_profile;
    // Set together with the two strings below by ConfigureMsgService; the three describe one and
    // the same call.
    HRESULT m_lastResult = S_OK;
    std::string m_lastText;
    std::string m_lastComponent;
};

// Works on the list of profiles and keeps no data of its own. Profiles are named by the caller
// here; AdminServices turns the name into a uid for the objects below it.
class ProfAdmin final : public ComObject<IProfAdmin> {
  public:
    ProfAdmin() : ComObject(IID_IProfAdmin) {}

    HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hr, ULONG, LPMAPIERROR* out) override {
        return MakeErrorRecord(hr, "IProfAdmin", out);
    }
    HRESULT STDMETHODCALLTYPE GetProfileTable(ULONG, LPMAPITABLE* out) override {
        if (HRESULT hr = Injected("IProfAdmin", "GetProfileTable"))
            return hr;
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        return WithState(false, [&](MapiState& state) -> HRESULT {
            std::vector<TableRow> rows;
            for (const ProfileState& p : state.profiles) {
                // A deleted profile still held by a session stays in the state but is no longer
                // listed.
                if (p.pendingDelete)
                    continue;
                SPropValue values[2] = {};
                values[0].ulPropTag = PR_DISPLAY_NAME_A;
                values[0].Value.lpszA = const_cast<LPSTR>(p.name.c_str());
                values[1].ulPropTag = PR_DEFAULT_PROFILE;
                values[1].Value.b = p.isDefault ? 1 : 0;
                TableRow row;
                // Each row's props are a MAPI buffer of their own, released with MAPIFreeBuffer.
                HRESULT hr = CopyTableRow(2, values, &row);
                if (FAILED(hr)) {
                    // Rows built so far have no other owner yet. If the third copy fails, the
                    // first two are freed here.
                    for (TableRow& r : rows)
                        MAPIFreeBuffer(r.props);
                    return hr;
                }
                rows.push_back(row);
            }
            // The column order matches the order of the values in each row.
            return CreateRowTable(std::move(rows), {PR_DISPLAY_NAME_A, PR_DEFAULT_PROFILE}, out);
        });
    }
    HRESULT STDMETHODCALLTYPE CreateProfile(LPTSTR name, LPTSTR, ULONG_PTR, ULONG) override {
        if (HRESULT hr = Injected("IProfAdmin", "CreateProfile"))
            return hr;
        // A name of 64 bytes is accepted, one of 65 is refused, and so is an empty one.
        if (!name || !*name || strlen(name) > kMaxProfileName)
            return MAPI_E_INVALID_PARAMETER;
        // The password is not kept: nothing in this system reads it back.
        return WithState(true, [&](MapiState& state) -> HRESULT {
            // A name already taken is answered with MAPI_E_NO_ACCESS, and the existing profile is
            // left as it was.
            if (state.FindProfile(name))
                return MAPI_E_NO_ACCESS;
            ProfileState p;
            // The uid identifies the profile from now on; service and provider objects hold it in
            // place of the name.
            p.uid = NewUid();
            p.name = name;
            state.profiles.push_back(p);
            return S_OK;
        });
    }
    // Removes the profile at once when no session uses it. Otherwise it is only marked, so that
    // the sessions keep a valid profile, and GetProfileTable stops showing it.
    HRESULT STDMETHODCALLTYPE DeleteProfile(LPTSTR name, ULONG) override {
        if (HRESULT hr = Injected("IProfAdmin", "DeleteProfile"))
            return hr;
        if (!name)
            return MAPI_E_INVALID_PARAMETER;
        return WithState(true, [&](MapiState& state) -> HRESULT {
            ProfileState* p = state.FindProfile(name);
            if (!p)
                return MAPI_E_NOT_FOUND;
            if (ProfileInUse(p->uid)) {
                // Goes when its last session logs off.
                p->pendingDelete = true;
                // A profile on its way out must not stay the default.
                p->isDefault = false;
                return S_OK;
            }
            // Subtracting data() turns the pointer into an index: the third profile gives 2. This
            // holds because nothing has changed the vector since FindProfile.
            state.profiles.erase(state.profiles.begin() + (p - state.profiles.data()));
            return S_OK;
        });
    }
    // Only tells whether the profile exists; both passwords are ignored, as none is kept.
    HRESULT STDMETHODCALLTYPE ChangeProfilePassword(LPTSTR name, LPTSTR, LPTSTR, ULONG) override {
        return WithState(false, [&](MapiState& state) -> HRESULT {
            return state.FindProfile(name) ? S_OK : MAPI_E_NOT_FOUND;
        });
    }
    HRESULT STDMETHODCALLTYPE CopyProfile(LPTSTR, LPTSTR, LPTSTR, ULONG_PTR, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE RenameProfile(LPTSTR, LPTSTR, LPTSTR, ULONG_PTR, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    // A null name is valid and leaves no profile as the default. An unknown name is refused before
    // the loop, so the earlier default survives.
    HRESULT STDMETHODCALLTYPE SetDefaultProfile(LPTSTR name, ULONG) override {
        if (HRESULT hr = Injected("IProfAdmin", "SetDefaultProfile"))
            return hr;
        return WithState(true, [&](MapiState& state) -> HRESULT {
            ProfileState* chosen = name ? state.FindProfile(name) : nullptr;
            if (name && !chosen)
                return MAPI_E_NOT_FOUND;
            // Comparing addresses sets the flag on the chosen profile and clears it on the others
            // in one pass. With chosen null no address matches, and every flag is cleared.
            for (ProfileState& p : state.profiles)
                p.isDefault = &p == chosen;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE AdminServices(LPTSTR name, LPTSTR, ULONG_PTR, ULONG,
                                            LPSERVICEADMIN* out) override {
        if (HRESULT hr = Injected("IProfAdmin", "AdminServices"))
            return hr;
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // Copied out of the callback, since the profile pointer must not be used after WithState
        // returns.
        MAPIUID uid{};
        HRESULT hr = WithState(false, [&](MapiState& state) -> HRESULT {
            ProfileState* p = state.FindProfile(name);
            if (!p)
                return MAPI_E_NOT_FOUND;
            uid = p->uid;
            return S_OK;
        });
        if (FAILED(hr))
            return hr;
        return NewServiceAdmin(uid, out);
    }
};

}  // namespace

// Does not check that the profile exists; the object's own calls find that out. When memory runs
// out, *out is left untouched, so callers set it to null first, as AdminServices does.
HRESULT NewServiceAdmin(const MAPIUID& profile, LPSERVICEADMIN* out) {
    ServiceAdmin* admin = new (std::nothrow) ServiceAdmin(profile);
    if (!admin)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    *out = admin;
    return S_OK;
}

// As with NewServiceAdmin, *out is written only on success and carries the object's first
// reference.
HRESULT NewProfAdmin(LPPROFADMIN* out) {
    ProfAdmin* admin = new (std::nothrow) ProfAdmin;
    if (!admin)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    *out = admin;
    return S_OK;
}

}  // namespace mapi
}  // namespace platform
