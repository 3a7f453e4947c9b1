// Profile: construction and clean-up, logging on, the profile list, opening
// the store to export from, store providers, profile sections and defaults.
#include "setup/Profile.h"

#include <cstdio>
#include <cstring>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/UTF.h"
#include "imap/IMAP.h"
#include "setup/LanguageSupport.h"
#include "setup/LibraryState.h"
#include "setup/QuickbindConfig.h"
#include "setup/StoreChooser.h"

namespace {

// MAPI's narrow names are the ANSI code page's; the configuration's texts are
// UTF-8. A text that does not convert is handed over as it stands.
std::string ToMapiText(const std::string& utf8) {
    std::string ansi;
    if (utf8.empty() || UTF8ToANSI(utf8.c_str(), -1, ansi) == 0)
        return utf8;
    return ansi;
}

template <class T>
void ReleaseMember(T*& member) {
    if (member) {
        member->Release();
        member = nullptr;
    }
}

void FreeRowsMember(LPSRowSet& rows) {
    if (rows) {
        FreeProws(rows);
        rows = nullptr;
    }
}

const SPropValue* FindValue(const SRow& row, ULONG tag) {
    for (ULONG i = 0; i < row.cValues; ++i)
        if (row.lpProps[i].ulPropTag == tag)
            return &row.lpProps[i];
    return nullptr;
}

// The columns of the provider rows for opening a store.
SizedSPropTagArray(2, kStoreProviderColumns) = {2, {PR_PROVIDER_UID, PR_RESOURCE_TYPE}};
// The columns of the provider rows for choosing a store provider.
SizedSPropTagArray(4, kChooserColumns) = {
    4, {PR_RESOURCE_TYPE, PR_PROVIDER_UID, PR_DISPLAY_NAME_A, PR_DISPLAY_NAME_W}};
// The columns of the message-store rows.
SizedSPropTagArray(2, kStoreColumns) = {2, {PR_ENTRYID, PR_DEFAULT_STORE}};

// The logon and what follows it in GetProfile and Logon: the session, its
// service administration and service table.
HRESULT LogonSession(Profile& p, LPTSTR name, ULONG flags) {
    ReleaseMember(p.m_lpSession);
    HRESULT hr = MAPILogonEx(0, name, p.m_lpszPassword, flags, &p.m_lpSession);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] MAPILogonEx failed: 0x%08x - %s\n", QB_FILE, __LINE__, (unsigned)hr,
                 GetHResultName(hr));
        p.m_lpSession = nullptr;
        return hr;
    }
    ReleaseMember(p.m_lpServiceAdmin);
    hr = p.m_lpSession->AdminServices(0, &p.m_lpServiceAdmin);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] m_lpSession->AdminServices failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        return hr;
    }
    ReleaseMember(p.m_lpServiceTable);
    hr = p.m_lpServiceAdmin->GetMsgServiceTable(p.m_ulFlags, &p.m_lpServiceTable);
    if (FAILED(hr))
        DebugLog(1,
                 "[%s:%d] m_lpServiceAdmin->GetMsgServiceTable failed to get the Services "
                 "Table.\n",
                 QB_FILE, __LINE__);
    return hr;
}

#define PR_PST_PATH PROP_TAG(PT_STRING8, 0x6700)

}  // namespace

Profile::Profile() {
    Init();
}

Profile::Profile(QuickbindConfig* config) {
    m_pConfig = config;
    if (config && !config->ProfileName.empty()) {
        m_profileNameText = ToMapiText(config->ProfileName);
        m_lpszProfileName = &m_profileNameText[0];
    } else {
        DebugLog(1, "[%s:%d] Profile::Profile No Profile Name!\n", QB_FILE, __LINE__);
    }
    if (config && !config->ProfilePassword.empty()) {
        m_passwordText = ToMapiText(config->ProfilePassword);
        m_lpszPassword = &m_passwordText[0];
    }
    Init();
}

void Profile::Init() {
    InitializeCriticalSection(&m_lock);
    EnterCriticalSection(&m_lock);
    m_lockCount = 1;
    m_bOutlook10 = OutlookMajorVersion() > 9;

    MAPIINIT_0 init = {MAPI_INIT_VERSION, MAPI_MULTITHREAD_NOTIFICATIONS};
    HRESULT hr = MAPIInitialize(&init);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] MAPIInitialize failed. 0x%08x - %s\n", QB_FILE, __LINE__, (unsigned)hr,
                 GetHResultName(hr));
        if (!IsMicrosoftOutlookDefaultEmailClient())
            DebugLog(1, "[%s:%d] Microsoft Outlook is not the default email client.\n", QB_FILE,
                     __LINE__);
    } else {
        hr = MAPIAdminProfiles(0, &m_lpProfAdmin);
    }
    m_bMapiReady = hr == S_OK;
}

Profile::~Profile() {
    // Whatever Close has not released goes here too, so an operation that
    // ends early leaks nothing.
    Close();
    ReleaseMember(m_lpProfAdmin);
    MAPIFreeBuffer(m_lpNewStoreEntryID);
    m_lpNewStoreEntryID = nullptr;
    MAPIFreeBuffer(m_lpInboxEntryID);
    m_lpInboxEntryID = nullptr;
    // The constructor's entry is left before the section goes: deleting a
    // section that is still held is undefined.
    while (m_lockCount > 0) {
        LeaveCriticalSection(&m_lock);
        --m_lockCount;
    }
    DeleteCriticalSection(&m_lock);
}

bool Profile::IsPSTMode() const {
    return m_pConfig && !m_pConfig->ExportCarrovexFile.empty();
}

void Profile::Close() {
    if (m_lpProfAdmin && m_bTempProfileCreated) {
        // Only the temporary profile this object made; a profile of the user's
        // that happens to be called "Carrovex" is never touched.
        m_lpszProfileName = &m_tempProfileName[0];
        HRESULT hr = m_lpProfAdmin->DeleteProfile(m_lpszProfileName, m_ulFlags);
        if (FAILED(hr))
            DebugLog(1, "[%s:%d] m_lpProfAdmin->DeleteProfile failed. 0x%08x - %s\n", QB_FILE,
                     __LINE__, (unsigned)hr, GetHResultName(hr));
        m_bTempProfileCreated = false;
    }
    if (m_lpConverterSession) {
        // Released as the IUnknown it is, so this file needs only its name.
        reinterpret_cast<IUnknown*>(m_lpConverterSession)->Release();
        m_lpConverterSession = nullptr;
    }
    ReleaseMember(m_lpAddrBook);
    FreeRowsMember(m_lpServiceRows);
    ReleaseMember(m_lpServiceTable);
    FreeRowsMember(m_lpStoreRowsBefore);
    ReleaseMember(m_lpProviderAdmin);
    ReleaseMember(m_lpServiceAdmin);
    ReleaseMember(m_lpMsgStore);
    if (m_lpSession) {
        m_lpSession->Logoff(0, 0, 0);
        ReleaseMember(m_lpSession);
    }
    delete m_pIMAP;
    m_pIMAP = nullptr;
}

HRESULT Profile::GetProfile() {
    if (!m_bMapiReady)
        return 1;
    HRESULT hr = CheckForExistingProfile();
    if (hr != S_OK) {
        DebugLog(1, "[%s:%d] CheckForExistingProfile failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        return hr;
    }
    if (!m_bProfileExists) {
        hr = m_lpProfAdmin->CreateProfile(m_lpszProfileName, m_lpszPassword, 0, m_ulFlags);
        if (FAILED(hr) && hr != MAPI_E_NO_ACCESS) {
            DebugLog(1, "[%s:%d] m_lpProfAdmin->CreateProfile failed. 0x%08x - %s\n", QB_FILE,
                     __LINE__, (unsigned)hr, GetHResultName(hr));
            return hr;
        }
        ReleaseMember(m_lpServiceAdmin);
        hr = m_lpProfAdmin->AdminServices(m_lpszProfileName, m_lpszPassword, 0, m_ulFlags,
                                          &m_lpServiceAdmin);
        if (FAILED(hr)) {
            DebugLog(1, "[%s:%d] m_lpProfAdmin->AdmimServices failed. 0x%08x - %s\n", QB_FILE,
                     __LINE__, (unsigned)hr, GetHResultName(hr));
            return hr;
        }
    }
    ULONG flags = m_ulFlags | MAPI_EXTENDED | MAPI_NEW_SESSION;
    if (!m_lpszProfileName)
        flags |= MAPI_USE_DEFAULT;
    return LogonSession(*this, m_lpszProfileName, flags);
}

HRESULT Profile::Logon() {
    if (!m_bMapiReady)
        return 1;
    return LogonSession(*this, nullptr,
                        m_ulFlags | MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_USE_DEFAULT);
}

HRESULT Profile::CheckForExistingProfile() {
    if (!m_lpszProfileName) {
        std::string path = m_pConfig ? m_pConfig->GetConfigPath() : std::string();
        DebugLog(1, "[%s:%d] ProfileName is not specified in %s)\n", QB_FILE, __LINE__,
                 path.c_str());
        return MAPI_E_NOT_FOUND;
    }
    IMAPITable* table = nullptr;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_A}};
    if (m_lpProfAdmin && SUCCEEDED(m_lpProfAdmin->GetProfileTable(0, &table)) &&
        SUCCEEDED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                                 nullptr, 0, &rows))) {
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SPropValue* name = FindValue(rows->aRow[i], PR_DISPLAY_NAME_A);
            if (name && name->Value.lpszA && _stricmp(name->Value.lpszA, m_lpszProfileName) == 0)
                m_bProfileExists = true;
        }
    }
    FreeProws(rows);
    if (table)
        table->Release();
    return S_OK;
}

HRESULT Profile::GetListofProfiles(LPSRowSet* rows) {
    IMAPITable* table = nullptr;
    HRESULT hr = m_lpProfAdmin ? m_lpProfAdmin->GetProfileTable(0, &table) : MAPI_E_NOT_INITIALIZED;
    if (FAILED(hr)) {
        DebugLog(1,
                 "[%s:%d] Profile::GetListofProfiles: ProfAdmin::GetProfileTable failed 0x%08lx - "
                 "%s\n",
                 QB_FILE, __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
        return hr;
    }
    LPSRowSet all = nullptr;
    if (SUCCEEDED(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &all)) && rows)
        *rows = all;
    else
        FreeProws(all);
    table->Release();
    return S_OK;
}

HRESULT Profile::OpenProfile(bool pickFirstStore) {
    m_bPickFirstStore = pickFirstStore;
    if (!m_lpProfAdmin)
        return MAPI_E_NOT_INITIALIZED;
    if (IsPSTMode())
        return OpenPSTProfile();

    if (m_pConfig && !m_pConfig->ProfileName.empty())
        return OpenProfileStore(m_lpszProfileName);

    // No name configured: the default profile's.
    IMAPITable* table = nullptr;
    HRESULT hr = m_lpProfAdmin->GetProfileTable(0, &table);
    if (FAILED(hr)) {
        DebugLog(1,
                 "[%s:%d] Profile::OpenProfile: ProfAdmin::GetProfileTable failed 0x%08lx - %s\n",
                 QB_FILE, __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
        return hr;
    }
    LPSRowSet rows = nullptr;
    hr = HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows);
    table->Release();
    if (FAILED(hr))
        return hr;
    const SRow* found = nullptr;
    for (ULONG i = 0; i < rows->cRows && !found; ++i) {
        const SPropValue* def = FindValue(rows->aRow[i], PR_DEFAULT_PROFILE);
        if (def && def->Value.b)
            found = &rows->aRow[i];
    }
    if (!found) {
        DebugLog(1, "[%s:%d] Profile::OpenProfile: No default profile?\n", QB_FILE, __LINE__);
        FreeProws(rows);
        return MAPI_E_NOT_FOUND;
    }
    std::string name;
    bool named = false;
    for (ULONG i = 0; i < found->cValues; ++i) {
        const SPropValue& v = found->lpProps[i];
        DebugLog(900, "[%s:%d] %s ", QB_FILE, __LINE__, GetPropTagName(v.ulPropTag));
        DumpPropValue(v);
        if (v.ulPropTag == PR_DISPLAY_NAME_A && v.Value.lpszA) {
            name = v.Value.lpszA;
            named = true;
        }
    }
    FreeProws(rows);
    if (!named) {
        DebugLog(1,
                 "[%s:%d] Profile::OpenProfile: Could not find PR_DISPLAY_NAME for the profile?\n",
                 QB_FILE, __LINE__);
        return MAPI_E_NOT_FOUND;
    }
    return OpenProfileStore(&name[0]);
}

HRESULT Profile::CreateTemporaryProfile() {
    // A profile of the user's may carry the temporary profile's name (in any
    // case); then the temporary profile gets a name of its own.
    bool taken = false;
    IMAPITable* table = nullptr;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_A}};
    std::vector<std::string> names;
    if (SUCCEEDED(m_lpProfAdmin->GetProfileTable(0, &table)) &&
        SUCCEEDED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                                 nullptr, 0, &rows))) {
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SPropValue* name = FindValue(rows->aRow[i], PR_DISPLAY_NAME_A);
            if (name && name->Value.lpszA)
                names.push_back(name->Value.lpszA);
        }
    }
    FreeProws(rows);
    if (table)
        table->Release();
    auto inUse = [&names](const std::string& candidate) {
        for (const std::string& n : names)
            if (_stricmp(n.c_str(), candidate.c_str()) == 0)
                return true;
        return false;
    };
    taken = inUse(CARROVEX_PROFILE_NAME);
    GUID random{};
    CoCreateGuid(&random);
    unsigned serial = random.Data1 & 0xFFFF;
    auto nextName = [&]() {
        std::string candidate;
        do {
            char text[32];
            snprintf(text, sizeof text, "%s %04X", CARROVEX_PROFILE_NAME, serial++ & 0xFFFF);
            candidate = text;
        } while (inUse(candidate));
        return candidate;
    };
    m_tempProfileName = taken ? nextName() : std::string(CARROVEX_PROFILE_NAME);
    m_passwordText.clear();
    m_lpszPassword = &m_passwordText[0];

    HRESULT hr = S_OK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_lpszProfileName = &m_tempProfileName[0];
        hr = m_lpProfAdmin->CreateProfile(m_lpszProfileName, m_lpszPassword, 0, m_ulFlags);
        if (hr != MAPI_E_NO_ACCESS)
            break;
        // Made meanwhile by someone else: another name, once.
        names.push_back(m_tempProfileName);
        m_tempProfileName = nextName();
    }
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] m_lpProfAdmin->CreateProfile failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        return hr;
    }
    m_bTempProfileCreated = true;
    return S_OK;
}

HRESULT Profile::OpenPSTProfile() {
    HRESULT hr = CreateTemporaryProfile();
    if (FAILED(hr))
        return hr;
    ReleaseMember(m_lpServiceAdmin);
    hr = m_lpProfAdmin->AdminServices(m_lpszProfileName, m_lpszPassword, 0, m_ulFlags,
                                      &m_lpServiceAdmin);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] m_lpProfAdmin->AdmimServices failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        return hr;
    }
    hr = m_lpServiceAdmin->CreateMsgService(
        const_cast<LPTSTR>("MSPST MS"), const_cast<LPTSTR>(CARROVEX_PROFILE_NAME), 0, m_ulFlags);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] m_lpServiceAdmin->CreateMsgService failed for MSPST MS. 0x%08x - %s\n",
                 QB_FILE, __LINE__, (unsigned)hr, GetHResultName(hr));
        return hr;
    }
    ReleaseMember(m_lpServiceTable);
    hr = m_lpServiceAdmin->GetMsgServiceTable(0, &m_lpServiceTable);
    if (FAILED(hr)) {
        DebugLog(1,
                 "[%s:%d] Profile::OpenProfile: ServiceAdmin::GetMsgServiceTable failed 0x%08lx - "
                 "%s\n",
                 QB_FILE, __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
        return hr;
    }
    LPSRowSet rows = nullptr;
    hr = GetPSTServics(m_lpServiceTable, &rows);
    if (hr != S_OK) {
        DebugLog(1, "[%s:%d] Profile::OpenProfile: GetPSTServics failed 0x%08lx - %s\n", QB_FILE,
                 __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
        FreeProws(rows);
        return hr;
    }
    const SPropValue* uid = nullptr;
    for (ULONG i = 0; i < rows->cRows && !uid; ++i)
        uid = FindValue(rows->aRow[i], PR_SERVICE_UID);
    if (!uid) {
        DebugLog(1,
                 "[%s:%d] Profile::OpenProfile: Could not find PR_SERVICE_UID for the profile?\n",
                 QB_FILE, __LINE__);
        FreeProws(rows);
        return MAPI_E_NOT_FOUND;
    }

    std::string path;
    UnicodeToMultiByte(m_pConfig->ExportCarrovexFile, CP_ACP, path);
    SPropValue value{};
    value.ulPropTag = PR_PST_PATH;
    value.Value.lpszA = &path[0];
    hr = m_lpServiceAdmin->ConfigureMsgService(reinterpret_cast<LPMAPIUID>(uid->Value.bin.lpb), 0,
                                               0, 1, &value);
    FreeProws(rows);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] lpServiceAdmin->ConfigureMsgService failed. 0x%08x - %s\n", QB_FILE,
                 __LINE__, (unsigned)hr, GetHResultName(hr));
        if (hr == MAPI_E_EXTENDED_ERROR) {
            LPMAPIERROR error = nullptr;
            if (SUCCEEDED(m_lpServiceAdmin->GetLastError(hr, 0, &error)) && error) {
                DebugLog(1, "[%s:%d]: %s - %s\n", QB_FILE, __LINE__,
                         error->lpszError ? error->lpszError : "",
                         error->lpszComponent ? error->lpszComponent : "");
                MAPIFreeBuffer(error);
            }
        }
        return hr;
    }
    ReleaseMember(m_lpServiceTable);
    ReleaseMember(m_lpServiceAdmin);
    return OpenProfileStore(m_lpszProfileName);
}

HRESULT Profile::OpenProfileStore(LPTSTR profileName) {
    IMsgServiceAdmin* serviceAdmin = nullptr;
    IMAPITable* serviceTable = nullptr;
    IProviderAdmin* providerAdmin = nullptr;
    IMAPITable* providerTable = nullptr;
    LPSRowSet providerRows = nullptr;
    IProfSect* section = nullptr;
    LPSPropValue entryId = nullptr;
    LPSPropValue serviceUid = nullptr;
    char empty[] = "";
    HRESULT hr = S_OK;

    do {
        hr = m_lpProfAdmin->AdminServices(profileName, empty, 0, MAPI_DIALOG, &serviceAdmin);
        if (FAILED(hr)) {
            DebugLog(1,
                     "[%s:%d] Profile::OpenProfile: ProfAdmin::AdminServices failed 0x%08lx - "
                     "%s\n",
                     QB_FILE, __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
            break;
        }
        hr = serviceAdmin->GetMsgServiceTable(0, &serviceTable);
        if (FAILED(hr)) {
            DebugLog(1,
                     "[%s:%d] Profile::OpenProfile: ServiceAdmin::GetMsgServiceTable failed "
                     "0x%08lx - %s\n",
                     QB_FILE, __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
            break;
        }
        hr = SelectMessageStoreProvider(serviceAdmin, serviceTable, &serviceUid);
        if (hr != S_OK) {
            DebugLog(1,
                     "[%s:%d] Profile::OpenProfile: SelectMessageStoreProvider failed 0x%08lx - "
                     "%s\n",
                     QB_FILE, __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
            break;
        }
        if (!serviceUid) {
            DebugLog(1, "[%s:%d] Profile::OpenProfile: Service UID is NULL!\n", QB_FILE, __LINE__);
            hr = MAPI_E_NOT_FOUND;
            break;
        }
        hr = serviceAdmin->AdminProviders(reinterpret_cast<LPMAPIUID>(serviceUid->Value.bin.lpb), 0,
                                          &providerAdmin);
        if (FAILED(hr)) {
            DebugLog(1,
                     "[%s:%d] Profile::OpenProfile: ServiceAdmin::AdminProvider failed 0x%08lx - "
                     "%s\n",
                     QB_FILE, __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
            break;
        }
        hr = providerAdmin->GetProviderTable(0, &providerTable);
        if (FAILED(hr)) {
            DebugLog(1,
                     "[%s:%d] Profile::OpenProfile: ProviderAdmin::GetProviderTable failed "
                     "0x%08lx - %s\n",
                     QB_FILE, __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
            break;
        }
        hr =
            HrQueryAllRows(providerTable, reinterpret_cast<LPSPropTagArray>(&kStoreProviderColumns),
                           nullptr, nullptr, 0, &providerRows);
        if (FAILED(hr)) {
            DebugLog(1, "[%s:%d] Profile::OpenProfile: HrQueryAllRows failed 0x%08lx - %s\n",
                     QB_FILE, __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
            break;
        }
        const SRow* store = nullptr;
        for (ULONG i = 0; i < providerRows->cRows && !store; ++i) {
            const SPropValue* type = FindValue(providerRows->aRow[i], PR_RESOURCE_TYPE);
            if (type && type->Value.l == (LONG)MAPI_STORE_PROVIDER)
                store = &providerRows->aRow[i];
        }
        if (!store) {
            DebugLog(1, "[%s:%d] Could not find a MAPI_STORE_PROVIDER\n", QB_FILE, __LINE__);
            hr = MAPI_E_NOT_FOUND;
            break;
        }
        const SPropValue* providerUid = FindValue(*store, PR_PROVIDER_UID);
        if (!providerUid) {
            hr = MAPI_E_UNEXPECTED_TYPE;
            break;
        }
        hr = OpenProfileSectionRetry(
            providerAdmin, reinterpret_cast<LPMAPIUID>(providerUid->Value.bin.lpb), nullptr,
            m_ulFlags | MAPI_FORCE_ACCESS | MAPI_MODIFY, &section);
        if (FAILED(hr)) {
            DebugLog(1, "[%s:%d] OpenProfileSection failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                     (unsigned)hr, GetHResultName(hr));
            break;
        }
        hr = HrGetOneProp(section, PR_ENTRYID, &entryId);
        if (FAILED(hr)) {
            DebugLog(1, "[%s:%d] Could not get the PR_ENTRYID for the Message Store. 0x%08x - %s\n",
                     QB_FILE, __LINE__, (unsigned)hr, GetHResultName(hr));
            break;
        }
        // The session GetProfile logged on with: in PST mode the configured
        // profile's, which opens the temporary profile's store all the same.
        if (!m_lpSession) {
            hr = MAPI_E_NOT_INITIALIZED;
            DebugLog(1, "[%s:%d] MAPISession::OpenMsgStore failed. 0x%08x - %s\n", QB_FILE,
                     __LINE__, (unsigned)hr, GetHResultName(hr));
            break;
        }
        ReleaseMember(m_lpMsgStore);
        hr = m_lpSession->OpenMsgStore(0, entryId->Value.bin.cb,
                                       reinterpret_cast<LPENTRYID>(entryId->Value.bin.lpb), nullptr,
                                       MDB_NO_DIALOG | MAPI_BEST_ACCESS, &m_lpMsgStore);
        if (FAILED(hr)) {
            DebugLog(1, "[%s:%d] MAPISession::OpenMsgStore failed. 0x%08x - %s\n", QB_FILE,
                     __LINE__, (unsigned)hr, GetHResultName(hr));
            m_lpMsgStore = nullptr;
        }
    } while (false);

    MAPIFreeBuffer(entryId);
    if (section)
        section->Release();
    FreeProws(providerRows);
    if (providerTable)
        providerTable->Release();
    if (providerAdmin)
        providerAdmin->Release();
    if (serviceTable)
        serviceTable->Release();
    if (serviceAdmin)
        serviceAdmin->Release();
    return hr;
}

HRESULT Profile::SelectMessageStoreProvider(IMsgServiceAdmin* serviceAdmin,
                                            IMAPITable* serviceTable, LPSPropValue* serviceUid) {
    if (serviceUid)
        *serviceUid = nullptr;
    if (!serviceAdmin)
        serviceAdmin = m_lpServiceAdmin;
    if (!serviceAdmin || !serviceTable || !serviceUid)
        return MAPI_E_INVALID_PARAMETER;
    FreeRowsMember(m_lpServiceRows);
    HRESULT hr = HrQueryAllRows(serviceTable, nullptr, nullptr, nullptr, 0, &m_lpServiceRows);
    if (FAILED(hr))
        return hr;

    // Counts the store providers of one service row, or returns a failure.
    auto storeProviders = [&](const SPropValue* uid, int* count) -> HRESULT {
        *count = 0;
        IProviderAdmin* providerAdmin = nullptr;
        IMAPITable* table = nullptr;
        LPSRowSet rows = nullptr;
        HRESULT r = serviceAdmin->AdminProviders(reinterpret_cast<LPMAPIUID>(uid->Value.bin.lpb), 0,
                                                 &providerAdmin);
        if (FAILED(r)) {
            DebugLog(1,
                     "[%s:%d] Profile::SelectMessageStoreProvider: ServiceAdmin::AdminProvider "
                     "failed 0x%08lx - %s\n",
                     QB_FILE, __LINE__, (unsigned long)(ULONG)r, GetHResultName(r));
        } else if (FAILED(r = providerAdmin->GetProviderTable(0, &table))) {
            DebugLog(1,
                     "[%s:%d] Profile::SelectMessageStoreProvider: ProviderAdmin::GetProviderTable "
                     "failed 0x%08lx - %s\n",
                     QB_FILE, __LINE__, (unsigned long)(ULONG)r, GetHResultName(r));
        } else if (FAILED(r = HrQueryAllRows(table,
                                             reinterpret_cast<LPSPropTagArray>(&kChooserColumns),
                                             nullptr, nullptr, 0, &rows))) {
            DebugLog(1,
                     "[%s:%d] Profile::SelectMessageStoreProvider: HrQueryAllRows failed 0x%08lx - "
                     "%s\n",
                     QB_FILE, __LINE__, (unsigned long)(ULONG)r, GetHResultName(r));
        } else {
            for (ULONG i = 0; i < rows->cRows; ++i)
                for (ULONG k = 0; k < rows->aRow[i].cValues; ++k)
                    if (rows->aRow[i].lpProps[k].ulPropTag == PR_RESOURCE_TYPE &&
                        rows->aRow[i].lpProps[k].Value.l == (LONG)MAPI_STORE_PROVIDER)
                        ++*count;
        }
        FreeProws(rows);
        if (table)
            table->Release();
        if (providerAdmin)
            providerAdmin->Release();
        return r;
    };

    int total = 0;
    for (ULONG i = 0; i < m_lpServiceRows->cRows; ++i) {
        const SPropValue* uid = FindValue(m_lpServiceRows->aRow[i], PR_SERVICE_UID);
        if (!uid)
            continue;
        int count = 0;
        if (FAILED(hr = storeProviders(uid, &count)))
            return hr;
        total += count;
    }
    if (total == 1 || m_bPickFirstStore) {
        for (ULONG i = 0; i < m_lpServiceRows->cRows; ++i) {
            LPSPropValue uid =
                const_cast<LPSPropValue>(FindValue(m_lpServiceRows->aRow[i], PR_SERVICE_UID));
            if (!uid)
                continue;
            int count = 0;
            if (FAILED(hr = storeProviders(uid, &count)))
                return hr;
            if (count) {
                *serviceUid = uid;
                break;
            }
        }
        return S_OK;
    }
    return ChooseMessageStore(m_lpServiceRows, serviceAdmin, serviceUid);
}

HRESULT Profile::OpenProfileSection(LPMAPIUID uid, LPCIID iid, ULONG flags, LPPROFSECT* section) {
    return OpenProfileSectionRetry(m_lpProviderAdmin, uid, iid, flags, section);
}

HRESULT Profile::OpenProfileSectionRetry(IProviderAdmin* providerAdmin, LPMAPIUID uid, LPCIID iid,
                                         ULONG flags, LPPROFSECT* section) {
    if (!providerAdmin)
        return MAPI_E_INVALID_PARAMETER;
    HRESULT hr = providerAdmin->OpenProfileSection(uid, iid, flags, section);
    if (hr == S_OK)
        return S_OK;
    // MAPIs of Outlook before 11 know no MAPI_FORCE_ACCESS and grant modify
    // access for MAPI_MODIFY alone.
    if (hr == MAPI_E_UNKNOWN_FLAGS && OutlookMajorVersion() < 11)
        hr = providerAdmin->OpenProfileSection(uid, iid, MAPI_MODIFY, section);
    if (hr != S_OK)
        DebugLog(1, "[%s:%d] m_lpProviderAdmin->OpenProfileSection failed. 0x%08x - %s\n", QB_FILE,
                 __LINE__, (unsigned)hr, GetHResultName(hr));
    return hr;
}

HRESULT Profile::SetDefaultProfile() {
    if (!m_pConfig || !m_pConfig->DefaultProfile)
        return S_OK;
    HRESULT hr = m_lpProfAdmin ? m_lpProfAdmin->SetDefaultProfile(m_lpszProfileName, m_ulFlags)
                               : MAPI_E_NOT_INITIALIZED;
    if (hr != S_OK)
        DebugLog(1, "[%s:%d] lpProfAdmin->SetDefaultProfile failed. 0x%08x - %s\n", QB_FILE,
                 __LINE__, (unsigned)hr, GetHResultName(hr));
    return hr;
}

HRESULT Profile::GetListOfMessageStores(LPSRowSet* rows) {
    if (!rows)
        return MAPI_E_INVALID_PARAMETER;
    *rows = nullptr;
    if (!m_lpSession)
        return MAPI_E_NOT_INITIALIZED;
    IMAPITable* table = nullptr;
    HRESULT hr = m_lpSession->GetMsgStoresTable(0, &table);
    if (FAILED(hr)) {
        DebugLog(1,
                 "[%s:%d] Profile::GetListOfMessageStores: MAPISession::GetMsgStoresTable failed "
                 "0x%08lx - %s\n",
                 QB_FILE, __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
        return hr;
    }
    hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&kStoreColumns), nullptr, nullptr,
                        0, rows);
    if (FAILED(hr))
        DebugLog(1, "[%s:%d] Profile::GetListOfMessageStores: HrQureyAllRows failed 0x%08lx - %s\n",
                 QB_FILE, __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
    table->Release();
    return hr;
}

HRESULT Profile::FindNewMessageStore() {
    if (!m_lpStoreRowsBefore)
        return MAPI_E_NOT_FOUND;
    LPSRowSet rows = nullptr;
    HRESULT hr = GetListOfMessageStores(&rows);
    if (FAILED(hr))
        return hr;
    if (rows->cRows == m_lpStoreRowsBefore->cRows || rows->cRows == 0) {
        FreeProws(rows);
        return MAPI_E_NOT_FOUND;
    }
    const SRow& last = rows->aRow[rows->cRows - 1];
    const SPropValue& id = last.lpProps[0];
    if (last.cValues == 0 || id.ulPropTag != PR_ENTRYID) {
        FreeProws(rows);
        return MAPI_E_NOT_FOUND;
    }
    MAPIFreeBuffer(m_lpNewStoreEntryID);
    m_lpNewStoreEntryID = nullptr;
    m_cbNewStoreEntryID = 0;
    LPVOID block = nullptr;
    hr = MAPIAllocateBuffer(id.Value.bin.cb ? id.Value.bin.cb : 1, &block);
    if (SUCCEEDED(hr)) {
        memcpy(block, id.Value.bin.lpb, id.Value.bin.cb);
        m_lpNewStoreEntryID = static_cast<LPENTRYID>(block);
        m_cbNewStoreEntryID = id.Value.bin.cb;
    }
    FreeProws(rows);
    return hr;
}

HRESULT Profile::SetDefaultStore() {
    if (!m_pConfig || !m_pConfig->DefaultStore)
        return S_OK;
    HRESULT hr = FindNewMessageStore();
    if (FAILED(hr))
        return hr;
    IMAPITable* table = nullptr;
    hr = m_lpSession->GetMsgStoresTable(0, &table);
    if (FAILED(hr)) {
        DebugLog(1,
                 "[%s:%d] Profile::SetDefaultStore: MAPISession::GetMsgStoresTable failed 0x%08lx "
                 "- %s\n",
                 QB_FILE, __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
        return hr;
    }
    LPSRowSet rows = nullptr;
    hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&kStoreColumns), nullptr, nullptr,
                        0, &rows);
    table->Release();
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] Profile::SetDefaultStore: HrQureyAllRows failed 0x%08lx - %s\n",
                 QB_FILE, __LINE__, (unsigned long)(ULONG)hr, GetHResultName(hr));
        return hr;
    }
    FreeProws(rows);
    hr = m_lpSession->SetDefaultStore(MDB_SET_DEFAULT, m_cbNewStoreEntryID, m_lpNewStoreEntryID);
    if (FAILED(hr))
        DebugLog(1, "[%s:%d] IMAPISession::SetDefaultStore failed. 0x%08x - %s\n", QB_FILE,
                 __LINE__, (unsigned)hr, GetHResultName(hr));
    return hr;
}
