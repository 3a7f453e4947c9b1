/*
 * Reads profiles back through the MAPI administration interfaces and flattens them into plain
 * strings and maps that tests can compare. The profile queries open a MapiSession first, fetch a
 * table, look up columns by property tag and turn them into text with ValueText. Everything is
 * copied out before the rows are freed and the interfaces released, so results stay valid after
 * MAPI is shut down. Most failures show up as empty results rather than errors.
 */
#include "tests/support/SetupProfileProbe.h"

#include "foundation/UTF.h"

namespace qbtest {

std::string ValueText(const SPropValue& value) {
    // The type held in the tag tells which member of the Value union is valid; types not handled
    // here come out as "?".
    switch (PROP_TYPE(value.ulPropTag)) {
        case PT_STRING8:
            return value.Value.lpszA ? value.Value.lpszA : "";
        case PT_UNICODE: {
            std::string out;
            if (value.Value.lpszW)
                UnicodeToMultiByte(WString(value.Value.lpszW), 65001, out);
            return out;
        }
        case PT_LONG:
            return std::to_string(value.Value.l);
        case PT_BOOLEAN:
            return value.Value.b ? "1" : "0";
        case PT_BINARY: {
            static const char digits[] = "0123456789abcdef";
            std::string out;
            for (ULONG i = 0; i < value.Value.bin.cb; ++i) {
                // High nibble first, so the byte 0x1F becomes "1f".
                out += digits[value.Value.bin.lpb[i] >> 4];
                out += digits[value.Value.bin.lpb[i] & 15];
            }
            return out;
        }
        default:
            return "?";
    }
}

namespace {

// Pairs MAPIInitialize with MAPIUninitialize and releases admin in between. Declare it before
// other MAPI objects and release those before it goes out of scope. admin stays null when it can't
// be obtained, so callers test it.
struct MapiSession {
    LPPROFADMIN admin = nullptr;
    MapiSession() {
        MAPIInitialize(nullptr);
        MAPIAdminProfiles(0, &admin);
    }
    ~MapiSession() {
        if (admin)
            admin->Release();
        MAPIUninitialize();
    }
};

// Keys are full tags, type included, so the narrow and wide forms of one property would be
// separate entries. A null section gives an empty map.
std::map<ULONG, std::string> SectionValues(LPPROFSECT section) {
    std::map<ULONG, std::string> out;
    ULONG count = 0;
    LPSPropValue props = nullptr;
    if (section && SUCCEEDED(section->GetProps(nullptr, 0, &count, &props)) && props) {
        // GetProps marks a property it couldn't return with type PT_ERROR; those hold an error
        // code instead of a value and are left out.
        for (ULONG i = 0; i < count; ++i)
            if (PROP_TYPE(props[i].ulPropTag) != PT_ERROR)
                out[props[i].ulPropTag] = ValueText(props[i]);
        MAPIFreeBuffer(props);
    }
    return out;
}

// Gives null for a null table or a failed query, which is why the loops test rows first. The
// caller frees the result with FreeProws.
LPSRowSet AllRows(LPMAPITABLE table) {
    LPSRowSet rows = nullptr;
    if (table && FAILED(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows)))
        rows = nullptr;
    return rows;
}

// Compares the whole tag, so a column of the same property with another type isn't found. The
// pointer leads into the row and dies with it.
const SPropValue* Find(const SRow& row, ULONG tag) {
    for (ULONG i = 0; i < row.cValues; ++i)
        if (row.lpProps[i].ulPropTag == tag)
            return &row.lpProps[i];
    return nullptr;
}

}  // namespace

std::vector<ServiceView> ProfileServices(const std::string& profile) {
    std::vector<ServiceView> out;
    MapiSession mapi;
    LPSERVICEADMIN services = nullptr;
    if (!mapi.admin || FAILED(mapi.admin->AdminServices(const_cast<char*>(profile.c_str()), nullptr,
                                                        0, 0, &services)))
        return out;
    LPMAPITABLE table = nullptr;
    services->GetMsgServiceTable(0, &table);
    LPSRowSet rows = AllRows(table);
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
        const SRow& row = rows->aRow[i];
        ServiceView view;
        if (const SPropValue* v = Find(row, PR_SERVICE_NAME_A))
            view.serviceName = ValueText(*v);
        if (const SPropValue* v = Find(row, PR_DISPLAY_NAME_A))
            view.displayName = ValueText(*v);
        const SPropValue* uid = Find(row, PR_SERVICE_UID);
        if (uid) {
            // Assigned with its length, since a UID is binary and may contain zero bytes.
            view.uid.assign(reinterpret_cast<const char*>(uid->Value.bin.lpb), uid->Value.bin.cb);
            // Points into rows, which therefore must not be freed until the loop is over.
            LPMAPIUID serviceUid = reinterpret_cast<LPMAPIUID>(uid->Value.bin.lpb);
            LPPROVIDERADMIN providers = nullptr;
            // If this or a later step fails, the view is still added, with the maps that couldn't
            // be read left empty.
            if (SUCCEEDED(services->AdminProviders(serviceUid, 0, &providers))) {
                LPPROFSECT section = nullptr;
                if (SUCCEEDED(providers->OpenProfileSection(serviceUid, nullptr, 0, &section))) {
                    view.section = SectionValues(section);
                    section->Release();
                }
                LPMAPITABLE providerTable = nullptr;
                providers->GetProviderTable(0, &providerTable);
                LPSRowSet providerRows = AllRows(providerTable);
                // The provider's section is read when there is exactly one provider; with none or
                // several the provider map stays empty.
                const SPropValue* providerUid = providerRows && providerRows->cRows == 1
                                                    ? Find(providerRows->aRow[0], PR_PROVIDER_UID)
                                                    : nullptr;
                // MAPI_FORCE_ACCESS asks for a section that belongs to the provider, which MAPI
                // may otherwise refuse to a client.
                if (providerUid && SUCCEEDED(providers->OpenProfileSection(
                                       reinterpret_cast<LPMAPIUID>(providerUid->Value.bin.lpb),
                                       nullptr, MAPI_FORCE_ACCESS, &section))) {
                    view.provider = SectionValues(section);
                    section->Release();
                }
                // Freed after the section was opened, because providerUid points into these rows.
                FreeProws(providerRows);
                if (providerTable)
                    providerTable->Release();
                providers->Release();
            }
        }
        out.push_back(view);
    }
    FreeProws(rows);
    if (table)
        table->Release();
    services->Release();
    return out;
}

namespace {
// Pairs each profile's name with its default flag, in table order. A row without a name is kept as
// "", and one without the flag counts as not default.
std::vector<std::pair<std::string, bool>> Profiles() {
    std::vector<std::pair<std::string, bool>> out;
    MapiSession mapi;
    LPMAPITABLE table = nullptr;
    if (!mapi.admin || FAILED(mapi.admin->GetProfileTable(0, &table)))
        return out;
    LPSRowSet rows = AllRows(table);
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
        const SPropValue* name = Find(rows->aRow[i], PR_DISPLAY_NAME_A);
        const SPropValue* def = Find(rows->aRow[i], PR_DEFAULT_PROFILE);
        out.emplace_back(name ? ValueText(*name) : "", def && def->Value.b);
    }
    FreeProws(rows);
    table->Release();
    return out;
}
}  // namespace

std::vector<std::string> ProfileNames() {
    std::vector<std::string> out;
    for (const auto& p : Profiles())
        out.push_back(p.first);
    return out;
}

std::string DefaultProfileName() {
    for (const auto& p : Profiles())
        if (p.second)
            return p.first;
    return "";
}

std::string DefaultStoreName(const std::string& profile) {
    MapiSession mapi;
    LPMAPISESSION session = nullptr;
    // MAPI_NEW_SESSION keeps the logon from joining a session that is already open, perhaps on
    // another profile.
    if (FAILED(MAPILogonEx(0, const_cast<char*>(profile.c_str()), nullptr,
                           MAPI_EXTENDED | MAPI_NEW_SESSION, &session)))
        return "";
    std::string name;
    LPMAPITABLE table = nullptr;
    session->GetMsgStoresTable(0, &table);
    LPSRowSet rows = AllRows(table);
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
        const SPropValue* def = Find(rows->aRow[i], PR_DEFAULT_STORE);
        const SPropValue* display = Find(rows->aRow[i], PR_DISPLAY_NAME_A);
        // The loop runs on after a match, so if several rows were flagged the last one with a
        // display name would win.
        if (def && def->Value.b && display)
            name = ValueText(*display);
    }
    FreeProws(rows);
    if (table)
        table->Release();
    // Logs off and releases the session before mapi's destructor uninitializes MAPI.
    session->Logoff(0, 0, 0);
    session->Release();
    return name;
}

}  // namespace qbtest
