/*
 * Shows a modal dialog listing the store providers behind a profile's message services and hands
 * back the service the user picked. ChooseMessageStore parks its arguments in file-level
 * variables, where the dialog procedure and its helpers find them, so only one showing can run at
 * a time. On opening, FillList asks MAPI for the providers of each service and stores the
 * service's row index with every list entry. OK turns that index back into a PR_SERVICE_UID value
 * through ChosenService. Cancelling travels back through the export-cancelled flag, not through
 * the dialog's return value.
 */
#include "setup/StoreChooser.h"

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/Translate.h"
#include "foundation/UTF.h"
#include "foundation/Windows.h"
#include "setup/DialogTitle.h"
#include "setup/ProgressDialog.h"
#include "setup/Resources.h"

namespace {

// What ChooseMessageStore hands the dialog for the time it runs.
LPSRowSet g_serviceRows = nullptr;
IMsgServiceAdmin* g_serviceAdmin = nullptr;
// The caller's own variable, written only on OK; after a cancel it still holds what the caller had
// put there.
LPSPropValue* g_serviceUid = nullptr;
// The result of the last MAPI call of one showing.
HRESULT g_status = S_OK;

// The order matters: rows come back with their values in this order, and FillList reads the narrow
// name at index 2 and the wide one at index 3.
const SizedSPropTagArray(4, kProviderColumns) = {
    4, {PR_RESOURCE_TYPE, PR_PROVIDER_UID, PR_DISPLAY_NAME_A, PR_DISPLAY_NAME_W}};

// The default suits the UTF-8 texts from Translate; narrow names from MAPI need CP_ACP instead.
WString Wide(const char* text, int codePage = CP_UTF8) {
    WString out;
    MultiByteToUnicode(text, codePage, out);
    return out;
}

// Looks the type up by its tag and not by position, so a row without a resource type simply isn't
// a store.
bool IsStoreProvider(const SRow& row) {
    for (ULONG i = 0; i < row.cValues; ++i)
        if (row.lpProps[i].ulPropTag == PR_RESOURCE_TYPE &&
            static_cast<ULONG>(row.lpProps[i].Value.l) == MAPI_STORE_PROVIDER)
            return true;
    return false;
}

// The provider rows of one service; the status word holds the last result.
LPSRowSet ProviderRows(const SPropValue& uid) {
    // The rows returned belong to the caller, who frees them with FreeProws. On failure the result
    // is null and g_status holds the error, which the callers use to stop.
    LPPROVIDERADMIN providerAdmin = nullptr;
    g_status = g_serviceAdmin->AdminProviders(reinterpret_cast<LPMAPIUID>(uid.Value.bin.lpb), 0,
                                              &providerAdmin);
    if (FAILED(g_status)) {
        DebugLog(1,
                 "[%s:%d] ChooseMessageStoreDialogProc: ServiceAdmin::AdminProvider failed "
                 "0x%08lx - %s\n",
                 QB_FILE, __LINE__, static_cast<unsigned long>(g_status), GetHResultName(g_status));
        return nullptr;
    }
    LPMAPITABLE table = nullptr;
    LPSRowSet rows = nullptr;
    g_status = providerAdmin->GetProviderTable(0, &table);
    if (FAILED(g_status)) {
        DebugLog(1,
                 "[%s:%d] ChooseMessageStoreDialogProc: ProviderAdmin::GetProviderTable failed "
                 "0x%08lx - %s\n",
                 QB_FILE, __LINE__, static_cast<unsigned long>(g_status), GetHResultName(g_status));
    } else {
        g_status =
            HrQueryAllRows(table, (LPSPropTagArray)&kProviderColumns, nullptr, nullptr, 0, &rows);
        if (FAILED(g_status)) {
            DebugLog(
                1, "[%s:%d] ChooseMessageStoreDialogProc: HrQueryAllRows failed 0x%08lx - %s\n",
                QB_FILE, __LINE__, static_cast<unsigned long>(g_status), GetHResultName(g_status));
            // Makes sure a failed query yields null, which is what the callers' loops test for.
            rows = nullptr;
        }
        table->Release();
    }
    providerAdmin->Release();
    return rows;
}

// Adds one entry for each store provider, so a service with two stores appears twice, both entries
// carrying the same service index. The first MAPI failure ends the filling, and entries added
// before it stay.
void FillList(HWND dialog) {
    for (ULONG s = 0; s < g_serviceRows->cRows && !FAILED(g_status); ++s) {
        const SRow& service = g_serviceRows->aRow[s];
        for (ULONG v = 0; v < service.cValues && !FAILED(g_status); ++v) {
            if (service.lpProps[v].ulPropTag != PR_SERVICE_UID)
                continue;
            LPSRowSet providers = ProviderRows(service.lpProps[v]);
            for (ULONG p = 0; providers && p < providers->cRows; ++p) {
                const SRow& row = providers->aRow[p];
                // The count is checked because the values at index 2 and 3 are read directly
                // below.
                if (!IsStoreProvider(row) || row.cValues < 4)
                    continue;
                WString name;
                // A property a row lacks comes back with an error tag in its place, so the tag is
                // checked before the value is used. With neither name present the entry is added
                // with an empty text.
                if (row.lpProps[3].ulPropTag == PR_DISPLAY_NAME_W)
                    name = row.lpProps[3].Value.lpszW;
                else if (row.lpProps[2].ulPropTag == PR_DISPLAY_NAME_A)
                    name = Wide(row.lpProps[2].Value.lpszA, CP_ACP);  // MAPI's narrow names
                LRESULT item = SendDlgItemMessageW(dialog, IDC_STORE_LIST, CB_ADDSTRING, 0,
                                                   reinterpret_cast<LPARAM>(name.c_str()));
                // The index returned by the box is used, not a running count, because a sorted box
                // may insert the entry anywhere. A negative result means nothing was added.
                if (item >= 0)
                    SendDlgItemMessageW(dialog, IDC_STORE_LIST, CB_SETITEMDATA,
                                        static_cast<WPARAM>(item), static_cast<LPARAM>(s));
            }
            FreeProws(providers);
        }
    }
}

// The chosen service's PR_SERVICE_UID, once one of its providers is a store.
LPSPropValue ChosenService(ULONG s) {
    if (s >= g_serviceRows->cRows)
        return nullptr;
    const SRow& service = g_serviceRows->aRow[s];
    for (ULONG v = 0; v < service.cValues; ++v) {
        if (service.lpProps[v].ulPropTag != PR_SERVICE_UID)
            continue;
        // The list keeps only the service index, so the providers are queried again. That sets
        // g_status afresh, and a failure while filling the list doesn't block the choice.
        LPSRowSet providers = ProviderRows(service.lpProps[v]);
        bool store = false;
        for (ULONG p = 0; providers && p < providers->cRows && !store; ++p)
            store = IsStoreProvider(providers->aRow[p]);
        FreeProws(providers);
        // The pointer leads into the caller's row set and is valid only as long as those rows are.
        if (store)
            return &service.lpProps[v];
        if (FAILED(g_status))
            return nullptr;
    }
    return nullptr;
}

}  // namespace

HRESULT ChooseMessageStore(LPSRowSet serviceRows, IMsgServiceAdmin* serviceAdmin,
                           LPSPropValue* serviceUid) {
    g_serviceRows = serviceRows;
    g_serviceAdmin = serviceAdmin;
    g_serviceUid = serviceUid;
    // The call returns only once the dialog has closed, so the variables hold for its whole run
    // and can be cleared right after.
    DialogBoxParamW(ResourceInstance(), MAKEINTRESOURCEW(IDD_STORE_CHOOSER), nullptr,
                    ChooseMessageStoreDialogProc, 0);
    g_serviceRows = nullptr;
    g_serviceAdmin = nullptr;
    g_serviceUid = nullptr;
    return IsExportCanceled() ? MAPI_E_USER_CANCEL : S_OK;
}

INT_PTR CALLBACK ChooseMessageStoreDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            // Clears a cancel left over from an earlier operation, since ChooseMessageStore reads
            // this flag for its result.
            SetExportCanceled(false);
            g_status = S_OK;
            CenterWindow(dialog);
            BuildDialogTitle();
            SetWindowTextW(dialog, DialogsTitle().c_str());
            SetDlgItemTextW(dialog, IDOK, Wide(Translate("OK")).c_str());
            SetDlgItemTextW(dialog, IDCANCEL, Wide(Translate("Cancel")).c_str());
            SendDlgItemMessageW(dialog, IDC_STORE_LIST, CB_RESETCONTENT, 0, 0);
            SendDlgItemMessageW(dialog, IDC_STORE_LIST, CB_LIMITTEXT, 4096, 0);
            if (g_serviceRows && g_serviceAdmin)
                FillList(dialog);
            // Preselects the first entry. With an empty list nothing gets selected, CB_GETCURSEL
            // later gives CB_ERR, and OK reports a null service.
            SendDlgItemMessageW(dialog, IDC_STORE_LIST, CB_SETCURSEL, 0, 0);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK: {
                    // Set to null first, so that OK without a usable selection gives null and not
                    // an old value.
                    if (g_serviceUid)
                        *g_serviceUid = nullptr;
                    LRESULT item = SendDlgItemMessageW(dialog, IDC_STORE_LIST, CB_GETCURSEL, 0, 0);
                    if (item != CB_ERR && g_serviceUid && g_serviceRows && g_serviceAdmin) {
                        LRESULT s = SendDlgItemMessageW(dialog, IDC_STORE_LIST, CB_GETITEMDATA,
                                                        static_cast<WPARAM>(item), 0);
                        if (s != CB_ERR)
                            *g_serviceUid = ChosenService(static_cast<ULONG>(s));
                    }
                    SetExportCanceled(false);
                    EndDialog(dialog, IDOK);
                    return TRUE;
                }
                case IDCANCEL:
                    SetExportCanceled(true);
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}
