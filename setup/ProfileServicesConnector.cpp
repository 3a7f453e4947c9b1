// The Arcwell Connector's service in the logged-on profile: added, or found
// and configured again, and the path of its per-profile configuration file.
#include <cstring>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/Misc.h"
#include "foundation/UTF.h"
#include "setup/InstallationKeys.h"
#include "setup/Profile.h"
#include "setup/ProfileServicesShared.h"
#include "setup/QuickbindConfig.h"

using namespace profileservices;

namespace {

// The line number comes in as an argument because __LINE__ written in here would name this
// function and not the place that failed. The cast to unsigned matches %08x, so MAPI_E_NOT_FOUND
// prints as 0x8004010f. Only the log is written; each caller decides whether to return or go on.
void LogFailure(int line, const char* text, HRESULT hr) {
    DebugLog(1, "[%s:%d] %s. 0x%08x - %s\n", QB_FILE, line, text, static_cast<unsigned>(hr),
             GetHResultName(hr));
}

}  // namespace

// Looks for a service under the configured display name and reuses it if UpdateConfig allows,
// otherwise creates one and finds it by comparing the service rows before and after. Either way
// serviceUid then selects the section that gets the name and yields m_configPath. S_OK means that
// path was read.
HRESULT Profile::AddService() {
    std::string product;
    GetProductVersion("Telvane Arcwell Connector", product);

    // An earlier call may have left a row set here. It is nulled once freed, so a failing query
    // below leaves no pointer to freed rows.
    if (m_lpStoreRowsBefore) {
        FreeProws(m_lpStoreRowsBefore);
        m_lpStoreRowsBefore = nullptr;
    }
    HRESULT status = GetListOfMessageStores(&m_lpStoreRowsBefore);
    if (FAILED(status))
        return status;

    // Tells the connector's provider that it is being set up unattended.
    RegistrySwitch autoConfigure(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", CONNECTOR_KEY_PATH,
                                 false);
    // The value stays in the registry until this function returns, by whichever path. Declared
    // ahead of the row sets and the section, the switch is destroyed after them.
    autoConfigure.Set("AutoConfigure", "Yes");

    // Rows may carry the name as PT_STRING8 or as Unicode, so both forms are prepared once for the
    // comparisons below.
    const std::string displayName = Ansi(m_pConfig->AccountDisplayName);
    const WString wideDisplayName = Wide(m_pConfig->AccountDisplayName);

    Rows before;
    status = GetAWServices(&before);
    // Stricter than FAILED: a success code other than S_OK also ends the set-up and is handed to
    // the caller unchanged.
    if (status != S_OK) {
        LogFailure(__LINE__, "GetAWServices failed for Services Table", status);
        return status;
    }

    const SPropValue* serviceUid = nullptr;
    for (ULONG i = 0; i < before.Count() && !serviceUid; ++i) {
        const SRow& row = before->aRow[i];
        const SPropValue* narrow = FindValue(row, PR_DISPLAY_NAME_A);
        const SPropValue* wide = FindValue(row, PR_DISPLAY_NAME_W);
        if (narrow && SameNoCase(narrow->Value.lpszA, displayName.c_str())) {
            DebugLog(1, "[%s:%d] \"%s\" already exist for the %s service\n", QB_FILE, __LINE__,
                     m_pConfig->AccountDisplayName.c_str(), product.c_str());
        } else if (wide && SameNoCase(wide->Value.lpszW, wideDisplayName)) {
            DebugLog(1, "[%s:%d] \"%s\" already exist for the %s service\n", QB_FILE, __LINE__,
                     m_pConfig->AccountDisplayName.c_str(), product.c_str());
        } else {
            continue;
        }
        // A name already taken is refused here, before any service is created or altered.
        if (!m_pConfig->UpdateConfig)
            return MAPI_E_COLLISION;
        // The UID is expected as the row's first value; the search through the whole row is the
        // fallback. The pointer refers to memory owned by the row set, which must therefore stay
        // alive until the last use of uid.
        serviceUid = FirstValue(row, PR_SERVICE_UID);
        if (!serviceUid)
            serviceUid = FindValue(row, PR_SERVICE_UID);
        if (!serviceUid) {
            LogFailure(__LINE__, "Failed to find ARCWELL_CONNECTOR services", MAPI_E_NOT_FOUND);
            return MAPI_E_NOT_FOUND;
        }
    }

    Rows after;
    if (!serviceUid) {
        if (m_lpServiceTable) {
            m_lpServiceTable->Release();
            m_lpServiceTable = nullptr;
        }
        // CreateMsgService does not hand back the new service's UID, which is why the table is
        // fetched again and compared below.
        status = m_lpServiceAdmin->CreateMsgService(const_cast<char*>("ARCWELL_CONNECTOR"),
                                                    const_cast<char*>(displayName.c_str()), 0,
                                                    m_ulFlags);
        if (FAILED(status)) {
            LogFailure(__LINE__, "m_lpServiceAdmin->CreateMsgService failed", status);
            return status;
        }
        bool tableFailed = false;
        status = RefreshServices(m_lpSession, m_lpServiceAdmin, m_lpServiceTable, tableFailed);
        if (FAILED(status)) {
            LogFailure(__LINE__,
                       tableFailed ? "m_lpServiceAdmin->GetMsgServiceTable failed to get the "
                                     "Services Table"
                                   : "lpSession->AdminServices failed",
                       status);
            return status;
        }
        status = GetAWServices(&after);
        if (status != S_OK) {
            LogFailure(__LINE__, "GetAWServices failed for Services Table", status);
            return status;
        }
        // A single row can only be the new service. Otherwise it is the row whose UID was not
        // there before: with A and B before and A, B and C after, C is taken.
        const SRow* added = after.Count() == 1 ? &after->aRow[0] : RowNotIn(*after.p, before.p);
        serviceUid = added ? FirstValue(*added, PR_SERVICE_UID) : nullptr;
        if (!serviceUid) {
            DebugLog(1, "[%s:%d] Failed to find %s services. 0x%08x - %s\n", QB_FILE, __LINE__,
                     "ARCWELL_CONNECTOR", static_cast<unsigned>(MAPI_E_NOT_FOUND),
                     GetHResultName(MAPI_E_NOT_FOUND));
            return MAPI_E_NOT_FOUND;
        }
    }

    // The service's own section holds its display name and configuration path.
    if (m_lpProviderAdmin) {
        // The member may still refer to the providers of another service, so it is released before
        // being filled for this one.
        m_lpProviderAdmin->Release();
        m_lpProviderAdmin = nullptr;
    }
    LPMAPIUID uid = reinterpret_cast<LPMAPIUID>(serviceUid->Value.bin.lpb);
    status = m_lpServiceAdmin->AdminProviders(uid, m_ulFlags, &m_lpProviderAdmin);
    if (FAILED(status)) {
        m_lpProviderAdmin = nullptr;
        LogFailure(__LINE__, "m_lpServiceAdmin->AdminProviders failed", status);
        return status;
    }
    Ref<IProfSect> section;
    // MAPI_MODIFY is needed because the display name is written through this section.
    status =
        OpenProfileSection(uid, nullptr, m_ulFlags | MAPI_FORCE_ACCESS | MAPI_MODIFY, &section);
    if (FAILED(status)) {
        LogFailure(__LINE__, "OpenProfileSection failed", status);
        return status;
    }
    SPropValue name;
    name.ulPropTag = PR_DISPLAY_NAME_A;
    name.dwAlignPad = 0;
    name.Value.lpszA = const_cast<char*>(displayName.c_str());
    HRESULT hr = section->SetProps(1, &name, nullptr);
    // A name that could not be set is only logged; the configuration path can still be read.
    if (FAILED(hr))
        LogFailure(__LINE__, "lpProfSect->SetProps failed", hr);
    ULONG count = 0;
    Buffer<SPropValue> props;
    // A null tag array asks for all properties, and the array returned belongs to props.
    status = section->GetProps(nullptr, 0, &count, &props);
    if (FAILED(status)) {
        LogFailure(__LINE__, "lpProfSect->GetProps failed", status);
        return status;
    }
    const SPropValue* path = nullptr;
    // Whole tags are compared, type included, so an entry returned as PT_ERROR does not match.
    // Without a break, the last match wins.
    for (ULONG i = 0; props && i < count; ++i)
        if (props[i].ulPropTag == PR_AW_CONFIG_PATH_A || props[i].ulPropTag == PR_AW_CONFIG_PATH_W)
            path = &props[i];
    if (!path) {
        LogFailure(__LINE__, "Failed to get the configuration path", MAPI_E_NOT_FOUND);
        return MAPI_E_NOT_FOUND;
    }
    // The type in the tag says which union member holds the text. A null pointer gives an empty
    // path and still S_OK. The text is copied because props is freed on return.
    if (path->ulPropTag == PR_AW_CONFIG_PATH_W) {
        const WCHAR* text = path->Value.lpszW;
        m_configPath.assign(text ? text : u"");
    } else {
        m_configPath = Wide(path->Value.lpszA ? path->Value.lpszA : "");
    }
    return S_OK;
}
