// Service lookups in the profile's service table and the PST stores that the
// connector has taken over.
#include <cstring>
#include <functional>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/UTF.h"
#include "setup/Profile.h"
#include "setup/ProfileServicesShared.h"
#include "setup/QuickbindConfig.h"

using namespace profileservices;

namespace profileservices {

// Finds message services and their providers in a MAPI profile, and looks for or clears the
// connector's mark on PST stores. IsPSTMapped and RemovePSTMapping both list the PST services with
// GetPSTServics and pass each row's service UID to OpenMappedFolder. That goes from the service to
// its one provider, the provider's profile section, the store and finally the root folder, where
// the mark is kept. Several lookups read only the first column of a row, so their queries must ask
// for the UID first. Helpers for text, service lists and a temporary registry value complete the
// set.
const SPropValue* FirstValue(const SRow& row, ULONG tag) {
    return row.cValues > 0 && row.lpProps && row.lpProps[0].ulPropTag == tag ? &row.lpProps[0]
                                                                             : nullptr;
}

const SPropValue* FindValue(const SRow& row, ULONG tag) {
    for (ULONG i = 0; row.lpProps && i < row.cValues; ++i)
        if (row.lpProps[i].ulPropTag == tag)
            return &row.lpProps[i];
    return nullptr;
}

// Meant for PT_BINARY values only. Lengths are compared first, and two empty values are equal
// without memcmp, whose pointers might then be null.
bool SameBinary(const SPropValue& a, const SPropValue& b) {
    return a.Value.bin.cb == b.Value.bin.cb &&
           (a.Value.bin.cb == 0 || memcmp(a.Value.bin.lpb, b.Value.bin.lpb, a.Value.bin.cb) == 0);
}

// Finds the first service that is new since an earlier listing: with A and B before and A, C, B
// after, it returns C's row. A null before makes the first row with a UID count as new. The result
// points into after and is valid only as long as that set.
const SRow* RowNotIn(const SRowSet& after, const SRowSet* before) {
    for (ULONG i = 0; i < after.cRows; ++i) {
        const SPropValue* uid = FirstValue(after.aRow[i], PR_SERVICE_UID);
        if (!uid)
            continue;
        bool known = false;
        for (ULONG j = 0; before && j < before->cRows && !known; ++j) {
            const SPropValue* old = FirstValue(before->aRow[j], PR_SERVICE_UID);
            known = old && SameBinary(*uid, *old);
        }
        if (!known)
            return &after.aRow[i];
    }
    return nullptr;
}

// Goes through wide text to the ANSI code page, which is what 0 selects. If either conversion
// fails, the bytes come back unchanged rather than as an empty text.
std::string Ansi(const std::string& utf8) {
    WString wide;
    std::string out;
    if (!MultiByteToUnicode(utf8, 65001, wide) || !UnicodeToMultiByte(wide, 0, out))
        return utf8.empty() ? std::string() : utf8;
    return out;
}

WString Wide(const std::string& utf8) {
    WString wide;
    MultiByteToUnicode(utf8, 65001, wide);
    return wide;
}

bool SameNoCase(const char* a, const char* b) {
    return a && b && _stricmp(a, b) == 0;
}

// Folds only A to Z, so the result does not depend on the locale, and accented letters must match
// exactly. Both texts must also end together: "abc" against "abcd" stops at index 3, where a has
// ended but b has a fourth character, and gives false.
bool SameNoCase(const WCHAR* a, const WString& b) {
    if (!a)
        return false;
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i) {
        WCHAR x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<WCHAR>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<WCHAR>(y + 32);
        if (x != y)
            return false;
    }
    return a[i] == 0 && i == b.size();
}

// Gets the UID of a service's only provider. failed is set before each step, so after an error it
// names the step that went wrong, and uid is written only on success. providerAdmin stays filled
// when a later step fails, and the caller's Ref looks after it.
HRESULT SingleProvider(LPSERVICEADMIN admin, const SPropValue& serviceUid, ULONG flags,
                       Ref<IProviderAdmin>& providerAdmin, MAPIUID& uid, ProviderStep& failed) {
    LPMAPIUID service = reinterpret_cast<LPMAPIUID>(serviceUid.Value.bin.lpb);
    failed = ProviderStep::AdminProviders;
    HRESULT hr = admin->AdminProviders(service, flags, &providerAdmin);
    if (FAILED(hr))
        return hr;
    Ref<IMAPITable> table;
    failed = ProviderStep::GetProviderTable;
    hr = providerAdmin->GetProviderTable(0, &table);
    if (FAILED(hr))
        return hr;
    SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_UID}};
    Rows rows;
    failed = ProviderStep::QueryRows;
    hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                        &rows);
    if (FAILED(hr))
        return hr;
    // No provider, or more than one, is an error, since there would be no single store to go on
    // with. The length is checked because memcpy below copies a whole MAPIUID.
    failed = ProviderStep::Shape;
    const SPropValue* provider =
        rows.Count() == 1 ? FirstValue(rows->aRow[0], PR_PROVIDER_UID) : nullptr;
    if (!provider || provider->Value.bin.cb != sizeof(MAPIUID))
        return MAPI_E_UNEXPECTED_TYPE;
    memcpy(&uid, provider->Value.bin.lpb, sizeof uid);
    failed = ProviderStep::Done;
    return S_OK;
}

// Replaces both interfaces with fresh ones, so pointers the caller copied earlier must not be used
// afterwards. On failure the one that could not be opened is null. tableFailed tells the two
// failures apart: false with an error means AdminServices failed, true means the table did, and
// admin is then still open.
HRESULT RefreshServices(LPMAPISESSION session, LPSERVICEADMIN& admin, LPMAPITABLE& table,
                        bool& tableFailed) {
    if (table)
        table->Release();
    table = nullptr;
    if (admin)
        admin->Release();
    admin = nullptr;
    tableFailed = false;
    HRESULT hr = session->AdminServices(0, &admin);
    if (FAILED(hr)) {
        admin = nullptr;
        return hr;
    }
    tableFailed = true;
    hr = admin->GetMsgServiceTable(0, &table);
    if (FAILED(hr)) {
        table = nullptr;
        return hr;
    }
    tableFailed = false;
    return S_OK;
}

// Opens the key or, failing that, creates it. A missing key is expected and not logged; another
// error is logged, but creation is still tried. If that fails too, m_key stays null, and Set and
// the destructor then do nothing.
RegistrySwitch::RegistrySwitch(HKEY root, const char* rootName, const char* path,
                               bool createLogsAsCreate)
    : m_rootName(rootName), m_path(path) {
    LONG rc = RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &m_key);
    if (rc == ERROR_SUCCESS)
        return;
    m_key = nullptr;
    if (rc != ERROR_FILE_NOT_FOUND)
        DebugLog(1, "[%s:%d]: RegOpenKeyA failed for \"%s\\%s\" 0x%08x - %s\n", QB_FILE, __LINE__,
                 rootName, path, static_cast<unsigned>(rc),
                 GetHResultName(static_cast<HRESULT>(rc)));
    rc = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         &m_key, nullptr);
    if (rc == ERROR_SUCCESS)
        return;
    m_key = nullptr;
    DebugLog(1,
             createLogsAsCreate ? "[%s:%d]: RegCreateKeyEx failed for \"%s\\%s\" 0x%08x - %s\n"
                                : "[%s:%d]: RegOpenKeyA failed for \"%s\\%s\" 0x%08x - %s\n",
             QB_FILE, __LINE__, rootName, path, static_cast<unsigned>(rc),
             GetHResultName(static_cast<HRESULT>(rc)));
}

// Takes back the value written by Set, so the switch lasts as long as the object. The key itself
// stays, even if the constructor created it.
RegistrySwitch::~RegistrySwitch() {
    if (!m_key)
        return;
    if (!m_value.empty())
        RegDeleteValueA(m_key, m_value.c_str());
    RegCloseKey(m_key);
}

void RegistrySwitch::Set(const char* name, const std::string& text) {
    if (!m_key)
        return;
    // Remembered before the write, so the destructor tries the deletion whether or not the write
    // worked. Only the last name is kept, so one object should serve one value name.
    m_value = name;
    LONG rc = RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                             static_cast<DWORD>(text.size()));
    if (rc != ERROR_SUCCESS)
        DebugLog(1, "[%s:%d]: RegSetValueEx failed for \"%s\\%s\\%s\" 0x%08x - %s\n", QB_FILE,
                 __LINE__, m_rootName.c_str(), m_path.c_str(), name, static_cast<unsigned>(rc),
                 GetHResultName(static_cast<HRESULT>(rc)));
}

}  // namespace profileservices

namespace {

// Whole-string, case-sensitive matches on the service name.
HRESULT QueryServices(LPMAPITABLE table, const char* serviceName, LPSRowSet* out) {
    // PR_SERVICE_UID must stay first, because FirstValue looks at no other column. The restriction
    // points to locals, which is fine as the query is finished before they go out of scope.
    SizedSPropTagArray(4, columns) = {
        4, {PR_SERVICE_UID, PR_SERVICE_NAME_A, PR_DISPLAY_NAME_A, PR_DISPLAY_NAME_W}};
    SPropValue name;
    name.ulPropTag = PR_SERVICE_NAME_A;
    name.dwAlignPad = 0;
    name.Value.lpszA = const_cast<char*>(serviceName);
    SRestriction match;
    match.rt = RES_CONTENT;
    match.res.resContent.ulFuzzyLevel = FL_FULLSTRING;
    match.res.resContent.ulPropTag = PR_SERVICE_NAME_A;
    match.res.resContent.lpProp = &name;
    if (!table)
        return MAPI_E_INVALID_PARAMETER;
    return HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), &match, nullptr, 0,
                          out);
}

// PR_AW_PST_MAPPING must stay at index 0, where HasMark and RemovePSTMapping expect it.
// OpenMappedFolder copies seven tags, so its two counts have to change with this list.
const ULONG kConnectorFolderTags[] = {PR_AW_PST_MAPPING, 0x6260001E, 0x6261001E, 0x6262001E,
                                      0x6263000B,        0x6264000B, 0x62650003};

// What the walk over the PST services needs of the Profile: its service
// administration and session, the member that keeps the provider
// administration last used, and its section opener with the retry.
struct PSTWalk {
    LPSERVICEADMIN serviceAdmin;
    LPMAPISESSION session;
    // A reference to the Profile's member, so storing a new interface here changes the Profile
    // itself.
    LPPROVIDERADMIN& providerAdmin;
    std::function<HRESULT(LPMAPIUID, ULONG, LPPROFSECT*)> openSection;
    ULONG flags;
};

// The root folder of the PST store behind the service's one provider, and the
// connector's properties on it. providerResult is the provider lookup's
// failure (nothing is logged for it); sectionFailed ends the walk over the
// services. Every other failure is logged and returned.
HRESULT OpenMappedFolder(PSTWalk& walk, const SPropValue& serviceUid, HRESULT& providerResult,
                         bool& sectionFailed, Ref<IMAPIFolder>& folder, ULONG& count,
                         Buffer<SPropValue>& props) {
    sectionFailed = false;
    MAPIUID providerUid;
    ProviderStep step;
    Ref<IProviderAdmin> providerAdmin;
    providerResult =
        SingleProvider(walk.serviceAdmin, serviceUid, 0, providerAdmin, providerUid, step);
    if (providerResult != S_OK)
        return providerResult;
    // The member gives up its old interface and takes over the new one. Clearing providerAdmin.p
    // passes the ownership on; otherwise the Ref would release the interface at the end and leave
    // the member dangling.
    if (walk.providerAdmin)
        walk.providerAdmin->Release();
    walk.providerAdmin = providerAdmin.p;
    providerAdmin.p = nullptr;

    Ref<IProfSect> section;
    HRESULT hr =
        walk.openSection(&providerUid, walk.flags | MAPI_FORCE_ACCESS | MAPI_MODIFY, &section);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] OpenProfileSection failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 static_cast<unsigned>(hr), GetHResultName(hr));
        sectionFailed = true;
        return hr;
    }
    Buffer<SPropValue> entryId;
    hr = HrGetOneProp(section, PR_ENTRYID, &entryId);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] Could not get the PR_ENTRYID for the Message Store. 0x%08x - %s\n",
                 QB_FILE, __LINE__, static_cast<unsigned>(hr), GetHResultName(hr));
        return hr;
    }
    Ref<IMsgStore> store;
    hr = walk.session->OpenMsgStore(0, entryId->Value.bin.cb,
                                    reinterpret_cast<LPENTRYID>(entryId->Value.bin.lpb), nullptr,
                                    MDB_NO_DIALOG | MAPI_BEST_ACCESS, &store);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] MAPISession::OpenMsgStore failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 static_cast<unsigned>(hr), GetHResultName(hr));
        return hr;
    }
    ULONG type = 0;
    Ref<IUnknown> root;
    // An entry ID of length zero opens the store's root folder. The next steps hand that one
    // reference over to folder, so root must be cleared.
    hr = store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, &root);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] MsgStore::OpenEntry failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 static_cast<unsigned>(hr), GetHResultName(hr));
        return hr;
    }
    folder.p = static_cast<IMAPIFolder*>(root.p);
    root.p = nullptr;
    SizedSPropTagArray(7, tags) = {7, {}};
    for (int i = 0; i < 7; ++i)
        tags.aulPropTag[i] = kConnectorFolderTags[i];
    hr = folder->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &props);
    // A missing companion is reported too, but only a failure ends the row.
    if (hr != S_OK)
        DebugLog(1, "[%s:%d] MAPIFolder::GetProps failed for Connector Properties. 0x%08x - %s\n",
                 QB_FILE, __LINE__, static_cast<unsigned>(hr), GetHResultName(hr));
    // A warning about missing properties becomes S_OK, so the callers can test for S_OK and leave
    // the question of the mark to HasMark.
    return FAILED(hr) ? hr : S_OK;
}

// GetProps returns values in the order of the tags asked for, and a missing one has type PT_ERROR.
// Comparing the first tag therefore tells whether the mark exists at all, whatever its value.
bool HasMark(ULONG count, const SPropValue* props) {
    return props && count > 0 && props[0].ulPropTag == PR_AW_PST_MAPPING;
}

}  // namespace

// Matches either PST service name in its narrow or its wide form, as a table may offer only one of
// them. The four conditions are joined with RES_OR, so one match is enough. The tags array feeds
// both the values and the conditions, which keeps each pair on the same property. The caller frees
// the rows.
HRESULT Profile::GetPSTServics(LPMAPITABLE table, LPSRowSet* rows) {
    SizedSPropTagArray(3, columns) = {3, {PR_SERVICE_UID, PR_SERVICE_NAME_A, PR_SERVICE_NAME_W}};
    static char16_t pstW[] = u"MSPST MS";
    static char16_t unicodePstW[] = u"MSUPST MS";
    SPropValue names[4];
    const ULONG tags[4] = {PR_SERVICE_NAME_A, PR_SERVICE_NAME_A, PR_SERVICE_NAME_W,
                           PR_SERVICE_NAME_W};
    for (int i = 0; i < 4; ++i) {
        names[i].ulPropTag = tags[i];
        names[i].dwAlignPad = 0;
    }
    names[0].Value.lpszA = const_cast<char*>("MSPST MS");
    names[1].Value.lpszA = const_cast<char*>("MSUPST MS");
    names[2].Value.lpszW = reinterpret_cast<LPWSTR>(pstW);
    names[3].Value.lpszW = reinterpret_cast<LPWSTR>(unicodePstW);
    SRestriction alternatives[4];
    for (int i = 0; i < 4; ++i) {
        alternatives[i].rt = RES_CONTENT;
        alternatives[i].res.resContent.ulFuzzyLevel = FL_FULLSTRING;
        alternatives[i].res.resContent.ulPropTag = tags[i];
        alternatives[i].res.resContent.lpProp = &names[i];
    }
    SRestriction any;
    any.rt = RES_OR;
    any.res.resOr.cRes = 4;
    any.res.resOr.lpRes = alternatives;
    if (!table)
        return MAPI_E_INVALID_PARAMETER;
    return HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), &any, nullptr, 0,
                          rows);
}

HRESULT Profile::GetAWServices(LPSRowSet* rows) {
    HRESULT hr = QueryServices(m_lpServiceTable, "ARCWELL_CONNECTOR", rows);
    if (FAILED(hr))
        DebugLog(1, "[%s:%d] Profile::GetAWServices: HrQueryAllRows failed 0x%08x - %s\n", QB_FILE,
                 __LINE__, static_cast<unsigned>(hr), GetHResultName(hr));
    return hr;
}

HRESULT Profile::GetLDAPABServices(LPSRowSet* rows) {
    HRESULT hr = QueryServices(m_lpServiceTable, "TLVLDAPABX", rows);
    if (FAILED(hr))
        DebugLog(1, "[%s:%d] Profile::GetLDAPABServices: HrQueryAllRows failed 0x%08x - %s\n",
                 QB_FILE, __LINE__, static_cast<unsigned>(hr), GetHResultName(hr));
    return hr;
}

// Gives S_OK if a PST store carries the connector's mark, else MAPI_E_NOT_FOUND, also when the
// services cannot be listed. A store that cannot be opened is passed over, so one missing PST file
// does not hide a mark on another.
HRESULT Profile::IsPSTMapped() {
    Rows services;
    if (GetPSTServics(m_lpServiceTable, &services) != S_OK)
        return MAPI_E_NOT_FOUND;
    PSTWalk walk{m_lpServiceAdmin, m_lpSession, m_lpProviderAdmin,
                 [this](LPMAPIUID uid, ULONG flags, LPPROFSECT* out) {
                     return OpenProfileSection(uid, nullptr, flags, out);
                 },
                 m_ulFlags};
    bool mapped = false;
    for (ULONG i = 0; i < services.Count(); ++i) {
        const SPropValue* uid = FirstValue(services->aRow[i], PR_SERVICE_UID);
        if (!uid)
            continue;
        HRESULT providerResult = S_OK;
        bool sectionFailed = false;
        Ref<IMAPIFolder> folder;
        ULONG count = 0;
        Buffer<SPropValue> props;
        HRESULT hr =
            OpenMappedFolder(walk, *uid, providerResult, sectionFailed, folder, count, props);
        // Ends the walk but keeps what was found: if the first store is marked and the second
        // one's section fails, the result is still S_OK.
        if (sectionFailed)
            break;
        // Its value does not matter: a PST the connector marked at all is its.
        if (hr == S_OK && HasMark(count, props))
            mapped = true;
    }
    return mapped ? S_OK : MAPI_E_NOT_FOUND;
}

// Clears the mark on the PST stores where it is set and, if deleteService is true, removes their
// services from the profile as well. Trouble with one store is logged where it occurs and the walk
// goes on, except when a profile section cannot be opened.
HRESULT Profile::RemovePSTMapping(bool deleteService) {
    Rows services;
    HRESULT status = GetPSTServics(m_lpServiceTable, &services);
    if (status != S_OK)
        return status;
    DebugLog(900, "[%s:%d] There are %d rows for Services\n", QB_FILE, __LINE__,
             static_cast<int>(services.Count()));
    PSTWalk walk{m_lpServiceAdmin, m_lpSession, m_lpProviderAdmin,
                 [this](LPMAPIUID uid, ULONG flags, LPPROFSECT* out) {
                     return OpenProfileSection(uid, nullptr, flags, out);
                 },
                 m_ulFlags};
    for (ULONG i = 0; i < services.Count(); ++i) {
        const SPropValue* uid = FirstValue(services->aRow[i], PR_SERVICE_UID);
        if (!uid)
            continue;
        HRESULT providerResult = S_OK;
        bool sectionFailed = false;
        Ref<IMAPIFolder> folder;
        ULONG count = 0;
        Buffer<SPropValue> props;
        status = OpenMappedFolder(walk, *uid, providerResult, sectionFailed, folder, count, props);
        if (sectionFailed)
            break;
        // Unlike IsPSTMapped, this also looks at the value: a mark that is already FALSE needs no
        // change, and its service is left in the profile. Reading props->Value.b relies on HasMark
        // having checked the first value.
        if (status != S_OK || !HasMark(count, props) || !props->Value.b)
            continue;
        SPropValue unmark;
        unmark.ulPropTag = PR_AW_PST_MAPPING;
        unmark.dwAlignPad = 0;
        unmark.Value.b = FALSE;
        status = folder->SetProps(1, &unmark, nullptr);
        if (FAILED(status)) {
            DebugLog(1, "[%s:%d] MAPIFolder::SetProps failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                     static_cast<unsigned>(status), GetHResultName(status));
            continue;
        }
        status = S_OK;
        // The service is deleted only after its mark has been cleared. In the other order the
        // store could no longer be reached through the profile, and the mark would remain in it.
        if (!deleteService)
            continue;
        status =
            m_lpServiceAdmin->DeleteMsgService(reinterpret_cast<LPMAPIUID>(uid->Value.bin.lpb));
        if (FAILED(status))
            DebugLog(1, "[%s:%d] IMsgServiceAdmin::DeleteMsgService failed. 0x%08x - %s\n", QB_FILE,
                     __LINE__, static_cast<unsigned>(status), GetHResultName(status));
    }
    return status;
}
