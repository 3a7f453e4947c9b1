// The LDAP address book's service in the logged-on profile: added, or found
// and configured again, with the provider properties from the LDAP settings.
#include <cstring>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/UTF.h"
#include "setup/InstallationKeys.h"
#include "setup/Profile.h"
#include "setup/ProfileServicesShared.h"
#include "setup/QuickbindConfig.h"

using namespace profileservices;

namespace {

void LogFailure(int line, const char* text, HRESULT hr) {
    DebugLog(1, "[%s:%d] %s. 0x%08x - %s\n", QB_FILE, line, text, static_cast<unsigned>(hr),
             GetHResultName(hr));
}

// The result is the position in the list, compared without regard to case: "e-mail" gives 3.
// Unknown or empty text gives 0, the same as "Last Name". Reordering the names would change the
// numbers written to the profile.
LONG SortOrderNumber(const std::string& text) {
    const char* names[] = {"Last Name", "First Name", "Display Name", "E-Mail"};
    for (LONG i = 0; i < 4; ++i)
        if (_stricmp(text.c_str(), names[i]) == 0)
            return i;
    return 0;
}

// The caller must pass a tag whose low 16 bits are PT_LONG, since the tag tells MAPI which union
// member to read. Two entries of the big array below start as a Long of 0 and get their real value
// afterwards.
SPropValue Long(ULONG tag, LONG value) {
    SPropValue v;
    v.ulPropTag = tag;
    v.dwAlignPad = 0;
    v.Value.l = value;
    return v;
}

// The union member is a 16-bit boolean, so the value is set to exactly TRUE or FALSE.
SPropValue Bool(ULONG tag, bool value) {
    SPropValue v;
    v.ulPropTag = tag;
    v.dwAlignPad = 0;
    v.Value.b = value ? TRUE : FALSE;
    return v;
}

// The text must outlive the value: no temporaries.
SPropValue Text(ULONG tag, const char* text) {
    SPropValue v;
    v.ulPropTag = tag;
    v.dwAlignPad = 0;
    v.Value.lpszA = const_cast<char*>(text);
    return v;
}

// Logging a duplicate does not refuse it: the message also appears when LDAPUpdateConfig lets the
// existing service be configured again.
void LogDuplicate(int line, const std::string& name) {
    DebugLog(1,
             "[%s:%d] A service by the name of \"%s\" already exists, service DisplayName "
             "attributes must be unique.\n",
             QB_FILE, line, name.c_str());
}

}  // namespace

// Searches for the display name in the service table and then in the provider sections, and
// creates a service if neither has it. New and found services then take the same route:
// ConfigureMsgService, the single provider's section, its name, and last the twenty LDAP
// properties. A failure part way returns at once and does not remove a service already created.
HRESULT Profile::CreateLDAPService() {
    const QuickbindConfig& c = *m_pConfig;
    const std::string displayName = Ansi(c.LDAPDisplayName);
    const WString wideDisplayName = Wide(c.LDAPDisplayName);

    // The provider's switches for an unattended set-up, and the name it shows.
    RegistrySwitch machine(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", LDAP_PROVIDER_KEY_PATH, false);
    // Both switches last until the function returns, so their values are present during creation
    // as well as configuration.
    RegistrySwitch user(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", LDAP_PROVIDER_KEY_PATH, true);
    machine.Set("AutoConfigure", "Yes");
    user.Set("DisplayName", displayName);

    // The session's services as they are now, and the address books among them.
    auto refresh = [this](Rows& rows) {
        // Each call replaces m_lpServiceAdmin and m_lpServiceTable, so no copy of either may be
        // kept across it. The rows passed in are freed first; the second call uses its own row
        // set, which leaves the earlier one intact for the comparison.
        bool tableFailed = false;
        HRESULT hr = RefreshServices(m_lpSession, m_lpServiceAdmin, m_lpServiceTable, tableFailed);
        if (FAILED(hr)) {
            LogFailure(__LINE__,
                       tableFailed ? "Profile::CreateLDAPService: ] lpServiceAdmin->"
                                     "GetMsgServiceTable failed"
                                   : "m_lpSession->AdminServices failed",
                       hr);
            return hr;
        }
        hr = GetLDAPABServices(&rows);
        // Any result other than S_OK counts as failure, and both uses of the lambda stop on it.
        if (hr != S_OK)
            LogFailure(__LINE__,
                       "Profile::CreateLDAPService: GetLDAPABServices failed for Services Table",
                       hr);
        return hr;
    };
    Rows before;
    HRESULT status = refresh(before);
    if (status != S_OK)
        return status;

    // An existing service: by the name in the service table, else by the
    // name its provider's section shows.
    const SPropValue* serviceUid = nullptr;
    for (ULONG i = 0; i < before.Count() && !serviceUid; ++i) {
        const SRow& row = before->aRow[i];
        const SPropValue* narrow = FindValue(row, PR_DISPLAY_NAME_A);
        const SPropValue* wide = FindValue(row, PR_DISPLAY_NAME_W);
        if ((narrow && SameNoCase(narrow->Value.lpszA, displayName.c_str())) ||
            (wide && SameNoCase(wide->Value.lpszW, wideDisplayName))) {
            LogDuplicate(__LINE__, c.LDAPDisplayName);
            // A row with the right name but no UID gives nothing to configure, so it is a
            // collision even when updating is allowed.
            serviceUid = FindValue(row, PR_SERVICE_UID);
            if (!serviceUid)
                return MAPI_E_COLLISION;
        }
    }
    // Runs only when no name in the service table matched. A service that cannot be examined is
    // logged and passed over, so one broken entry does not stop the search or the set-up.
    for (ULONG i = 0; i < before.Count() && !serviceUid; ++i) {
        const SPropValue* uid = FirstValue(before->aRow[i], PR_SERVICE_UID);
        if (!uid)
            continue;
        // Declared inside the loop so that each service's provider administration is released
        // before the next is opened, also on continue.
        Ref<IProviderAdmin> providerAdmin;
        MAPIUID providerUid;
        ProviderStep step;
        HRESULT hr = SingleProvider(m_lpServiceAdmin, *uid, 0, providerAdmin, providerUid, step);
        if (hr != S_OK) {
            // Indexed by ProviderStep, so the texts must keep the order of its first four values:
            // GetProviderTable is 1 and Shape is 3.
            const char* texts[] = {"m_lpServiceAdmin->AdminProviders failed",
                                   "lpProviderAdmin->GetProviderTable failed",
                                   "HrQueryAllRows failed for ProviderTable",
                                   "Unexpected provider type"};
            if (step == ProviderStep::QueryRows)
                DebugLog(1, "[%s:%d] HrQueryAllRows failed for ProviderTable 0x%08x - %s\n",
                         QB_FILE, __LINE__, static_cast<unsigned>(hr), GetHResultName(hr));
            else
                LogFailure(__LINE__, texts[static_cast<int>(step)], hr);
            continue;
        }
        Ref<IProfSect> section;
        // No MAPI_MODIFY here, as the search only reads the section.
        hr = OpenProfileSectionRetry(providerAdmin, &providerUid, nullptr, m_ulFlags, &section);
        if (FAILED(hr)) {
            LogFailure(__LINE__, "OpenProfileSection failed", hr);
            continue;
        }
        ULONG count = 0;
        Buffer<SPropValue> props;
        hr = section->GetProps(nullptr, 0, &count, &props);
        if (FAILED(hr)) {
            DebugLog(1,
                     "[%s:%d] lpProfSect::GetProps failed for LDAP AB Display Name 0x%08x - %s\n",
                     QB_FILE, __LINE__, static_cast<unsigned>(hr), GetHResultName(hr));
            continue;
        }
        for (ULONG j = 0; props && j < count; ++j)
            if (props[j].ulPropTag == PR_DISPLAY_NAME_W &&
                SameNoCase(props[j].Value.lpszW, wideDisplayName)) {
                LogDuplicate(__LINE__, c.LDAPDisplayName);
                // Points into a row of before, not into props, so it stays valid when this round's
                // objects are released. Setting it also ends the outer loop.
                serviceUid = uid;
                break;
            }
    }
    // Tested after both searches, so a match from either is refused when updating is off. Nothing
    // has been created by then.
    if (serviceUid && !c.LDAPUpdateConfig)
        return MAPI_E_COLLISION;

    Rows after;
    if (!serviceUid) {
        // The last argument is 0, without MAPI_UNICODE, so both strings are read as 8-bit text.
        status = m_lpServiceAdmin->CreateMsgService(const_cast<char*>("TLVLDAPABX"),
                                                    const_cast<char*>(displayName.c_str()), 0, 0);
        if (FAILED(status)) {
            LogFailure(__LINE__, "m_lpServiceAdmin->CreateMsgService LDAP failed", status);
            return status;
        }
        status = refresh(after);
        if (status != S_OK)
            return status;
        // With no address books before, the first row is taken as the new one. Otherwise it is the
        // row with an unknown UID: two rows before and three after leave one.
        const SRow* added = before.Count() == 0 ? (after.Count() ? &after->aRow[0] : nullptr)
                                                : RowNotIn(*after.p, before.p);
        serviceUid = added ? FirstValue(*added, PR_SERVICE_UID) : nullptr;
        if (!serviceUid) {
            LogFailure(__LINE__, "Could not find LPDAP service", MAPI_E_NOT_FOUND);
            return MAPI_E_NOT_FOUND;
        }
    }

    // The bytes belong to before or after, depending on whether the service was found or created;
    // both live to the end of the function.
    LPMAPIUID uid = reinterpret_cast<LPMAPIUID>(serviceUid->Value.bin.lpb);
    SPropValue names[2] = {Text(PR_SERVICE_NAME_A, "TLVLDAPABX"),
                           Text(PR_DISPLAY_NAME_A, displayName.c_str())};
    // The zero window handle and flags ask for no dialog, so the service is configured from these
    // two properties alone.
    status = m_lpServiceAdmin->ConfigureMsgService(uid, 0, 0, 2, names);
    if (FAILED(status)) {
        LogFailure(__LINE__, "m_lpServiceAdmin->ConfigureMsgService failed", status);
        return status;
    }
    // Looked up anew even if the search above went through this provider, because those references
    // ended with their loop round and a match by table name never opened one.
    Ref<IProviderAdmin> providerAdmin;
    MAPIUID providerUid;
    ProviderStep step;
    status = SingleProvider(m_lpServiceAdmin, *serviceUid, 0, providerAdmin, providerUid, step);
    if (status != S_OK) {
        if (step == ProviderStep::QueryRows) {
            DebugLog(1, "[%s:%d] HrQueryAllRows failed for ProviderTable 0x%08x - %s\n", QB_FILE,
                     __LINE__, static_cast<unsigned>(status), GetHResultName(status));
        } else {
            // The empty text only holds the place of QueryRows, which the branch above handles, so
            // that Shape still finds its message at index 3.
            const char* texts[] = {"m_lpServiceAdmin->AdminProviders failed",
                                   "lpProviderAdmin->GetProviderTable failed", "",
                                   "Unexpected provider type"};
            LogFailure(__LINE__, texts[static_cast<int>(step)], status);
        }
        return status;
    }
    Ref<IProfSect> section;
    status = OpenProfileSectionRetry(providerAdmin, &providerUid, nullptr,
                                     m_ulFlags | MAPI_FORCE_ACCESS | MAPI_MODIFY, &section);
    if (FAILED(status)) {
        LogFailure(__LINE__, "OpenProfileSection failed", status);
        return status;
    }

    SPropValue name = Text(PR_DISPLAY_NAME_A, displayName.c_str());
    // Failure to set the name is logged and does not end the set-up.
    HRESULT hr = section->SetProps(1, &name, nullptr);
    if (FAILED(hr))
        LogFailure(__LINE__, "lpProfSect->SetProps failed", hr);
    // KEEP_OPEN_READWRITE leaves the section writable after saving, which the SetProps of the LDAP
    // properties below relies on.
    section->SaveChanges(KEEP_OPEN_READWRITE);
    status = section->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(status)) {
        LogFailure(__LINE__, "lpProfSect->SaveChanges failed", status);
        return status;
    }

    // These are named variables because Text stores only the pointer: a temporary would be gone
    // before SetProps reads it. The password is passed as the configuration holds it, without
    // conversion.
    const std::string serverName = Ansi(c.LDAPServerName);
    const std::string userName = Ansi(c.LDAPUserName);
    const std::string containers = Ansi(c.LDAPContainerDNs);
    const std::string baseDn = Ansi(c.LDAPBaseDN);
    const std::string defaultSearch = Ansi(c.LDAPDefaultSearch);
    // Made afresh on each call, so configuring an existing service again also gives it a new
    // identifier.
    GUID providerId;
    CoCreateGuid(&providerId);
    // A modifiable copy, since the property's union member takes a non-const pointer.
    WString wideName = wideDisplayName;
    // The low 16 bits of each tag give the type and must agree with the helper used: 0x65000003
    // ends in 0003, PT_LONG, and so takes a Long. Entries 9 and 11 are placeholders of other
    // types, completed by index below; inserting or moving an entry means adjusting those indexes
    // and the count of 20.
    SPropValue props[20] = {
        Long(0x65000003, c.LDAPServerPort),
        Long(0x65010003, c.LDAPVersion),
        Text(0x6502001E, serverName.c_str()),
        Text(0x6503001E, userName.c_str()),
        Text(0x6504001E, c.LDAPEncryptedPassword.c_str()),
        Long(0x65050003, c.LDAPTimeout),
        Long(0x65060003, c.LDAPPageSize),
        Bool(0x6507000B, c.LDAPUsePagedSearch != 0),
        Text(0x6508001E, containers.c_str()),
        Long(PR_AB_PROVIDER_ID, 0),
        Bool(0x650A000B, true),
        Long(PR_DISPLAY_NAME_W, 0),
        Text(0x650C001E, baseDn.c_str()),
        Bool(PR_SEND_RICH_INFO, c.LDAPSendMessagesInRTF != 0),
        Bool(0x650D000B, c.LDAPUseSortedSearch != 0),
        Long(0x650E0003, SortOrderNumber(c.LDAPSortOrder)),
        Bool(0x650F000B, c.LDAPSearchSubContainers != 0),
        Text(0x6511001E, defaultSearch.c_str()),
        Bool(0x6512000B, false),
        Text(PR_DISPLAY_NAME_A, displayName.c_str()),
    };
    // A binary value needs both length and pointer. The 16 bytes stay in the local providerId,
    // which must outlive SetProps.
    props[9].Value.bin.cb = sizeof providerId;
    props[9].Value.bin.lpb = reinterpret_cast<LPBYTE>(&providerId);
    props[11].Value.lpszW = reinterpret_cast<LPWSTR>(&wideName[0]);
    // Unlike the display name earlier, a failure here ends the set-up. The null last argument
    // means that problems with single properties are not reported back.
    status = section->SetProps(20, props, nullptr);
    if (FAILED(status)) {
        LogFailure(__LINE__, "lpProfSect->SetProps failed", status);
        return status;
    }
    section->SaveChanges(KEEP_OPEN_READWRITE);
    return S_OK;
}
