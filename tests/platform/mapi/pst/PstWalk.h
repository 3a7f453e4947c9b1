// For tests that read every item of a fixture PST through the PST store.
#pragma once

#include <functional>
#include <string>

#include "platform/Mapi.h"
#include "platform/mapi/pst/pst_store.h"
#include "tests/support/TestSupport.h"

namespace qbtest {

// Does not report a failure: the reason is dropped and the store pointer starts as null, so
// callers have to test the result before they use it. They also release it.
inline LPMDB OpenFixturePst(const std::string& name) {
    LPMDB store = nullptr;
    std::string why;
    platform::mapi::pst::OpenPstStore(FixturesDir() + "/pst/" + name, nullptr, &store, why);
    return store;
}

// Calls visit(folder path, index in the folder, message) for every item of
// the IPM subtree that opens.
inline void ForEachMessage(LPMDB store,
                           const std::function<void(const std::string&, int, IMessage*)>& visit) {
    // Held in a std::function so that the lambda can call itself by reference. A folder's own
    // items are visited before those of its subfolders.
    std::function<void(IMAPIFolder*, const std::string&)> walk = [&](IMAPIFolder* folder,
                                                                     const std::string& path) {
        LPMAPITABLE table = nullptr;
        LPSRowSet rows = nullptr;
        if (SUCCEEDED(folder->GetContentsTable(0, &table))) {
            HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows);
            table->Release();
        }
        // If the table could not be read, rows is still null and the loop is skipped. The index is
        // that of the row, so an item that does not open leaves a gap in the numbers.
        for (ULONG r = 0; rows && r < rows->cRows; ++r) {
            const SPropValue* eid =
                PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_ENTRYID);
            ULONG type = 0;
            LPUNKNOWN unk = nullptr;
            if (!eid || FAILED(store->OpenEntry(eid->Value.bin.cb,
                                                reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb),
                                                nullptr, 0, &type, &unk)))
                continue;
            // The message is lent to visit and released right after it; a visitor that wants to
            // keep it must add a reference.
            if (type == MAPI_MESSAGE)
                visit(path, int(r), static_cast<IMessage*>(static_cast<IUnknown*>(unk)));
            unk->Release();
        }
        FreeProws(rows);
        // FreeProws leaves the pointer as it was. Without the reset, a failing GetHierarchyTable
        // would send the next loop into freed rows.
        rows = nullptr;
        if (SUCCEEDED(folder->GetHierarchyTable(0, &table))) {
            HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows);
            table->Release();
        }
        for (ULONG r = 0; rows && r < rows->cRows; ++r) {
            const SPropValue* eid =
                PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_ENTRYID);
            const SPropValue* name =
                PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_DISPLAY_NAME_W);
            ULONG type = 0;
            LPUNKNOWN unk = nullptr;
            if (!eid || FAILED(store->OpenEntry(eid->Value.bin.cb,
                                                reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb),
                                                nullptr, 0, &type, &unk)))
                continue;
            // A missing name, or a column holding an error instead of text, becomes "?", so the
            // subfolder is still walked, for example as "/Inbox/?".
            std::string n = name && PROP_TYPE(name->ulPropTag) == PT_UNICODE
                                ? platform::mapi::AnsiFromWide(name->Value.lpszW)
                                : "?";
            walk(static_cast<IMAPIFolder*>(static_cast<IUnknown*>(unk)), path + "/" + n);
            unk->Release();
        }
        FreeProws(rows);
    };
    LPSPropValue subtree = nullptr;
    // A store without this property yields no visits and no error, so callers should check the
    // number of items they expect.
    if (FAILED(HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtree)))
        return;
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    if (SUCCEEDED(store->OpenEntry(subtree->Value.bin.cb,
                                   reinterpret_cast<LPENTRYID>(subtree->Value.bin.lpb), nullptr, 0,
                                   &type, &unk))) {
        walk(static_cast<IMAPIFolder*>(static_cast<IUnknown*>(unk)), "");
        unk->Release();
    }
    MAPIFreeBuffer(subtree);
}

}  // namespace qbtest
