/*
 * Turns MAPI result codes, property tags, types and GUIDs into text by scanning constant tables
 * from the top. When no row matches, the result is a fixed word or a description formatted into
 * one of two static buffers, so a returned pointer must not be freed and may change under a later
 * call. The tag functions split a tag into id and type and use GetPropTypeName for the type half.
 * LogPropTagName, and FormatGuid when it is given no buffer, write to the debug log instead.
 */
#include "foundation/DebugMapi.h"

#include <cstdio>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapiTables.h"

namespace {

struct TypeName {
    ULONG type;
    const char* name;
};

// PT_MV_TSTRING comes before PT_MV_STRING8, so 0x101E carries its name.
const TypeName kTypeNames[] = {
    {0x0000, "PT_UNSPECIFIED"}, {0x0001, "PT_NULL"},        {0x0002, "PT_I2"},
    {0x0003, "PT_LONG"},        {0x0004, "PT_R4"},          {0x0005, "PT_DOUBLE"},
    {0x0006, "PT_CURRENCY"},    {0x0007, "PT_APPTIME"},     {0x000A, "PT_ERROR"},
    {0x000B, "PT_BOOLEAN"},     {0x000D, "PT_OBJECT"},      {0x0014, "PT_I8"},
    {0x001E, "PT_STRING8"},     {0x001F, "PT_UNICODE"},     {0x0040, "PT_SYSTIME"},
    {0x0048, "PT_CLSID"},       {0x0102, "PT_BINARY"},      {0x101E, "PT_MV_TSTRING"},
    {0x1002, "PT_MV_I2"},       {0x1003, "PT_MV_LONG"},     {0x1004, "PT_MV_R4"},
    {0x1005, "PT_MV_DOUBLE"},   {0x1006, "PT_MV_CURRENCY"}, {0x1007, "PT_MV_APPTIME"},
    {0x1040, "PT_MV_SYSTIME"},  {0x101E, "PT_MV_STRING8"},  {0x1102, "PT_MV_BINARY"},
    {0x101F, "PT_MV_UNICODE"},  {0x1048, "PT_MV_CLSID"},    {0x1014, "PT_MV_I8"},
};

// These ids have a meaning only within one property set, so GetNamedPropName checks the set's GUID
// before it looks at them.
struct NamedPropName {
    LONG id;
    const char* name;
};

const NamedPropName kAppointmentNames[] = {
    {0x820D, "PR_APPT_START_DATE"},
    {0x820E, "PR_APPT_END_DATE"},
    {0x8223, "PR_APPT_IS_RECURRING"},
};

// Holds the GUID's address, but GetGuidName compares the values behind the pointers, so a caller's
// own copy of a GUID matches too.
struct GuidName {
    const GUID* guid;
    const char* name;
};

// The # operator keeps the argument as spelled, so the printed name cannot drift from the constant
// whose address is stored.
#define QB_GUID_NAME(g) \
    { &g, #g }
const GuidName kGuidNames[] = {
    QB_GUID_NAME(IID_IMAPISession),
    QB_GUID_NAME(IID_IMAPIAdviseSink),
    QB_GUID_NAME(IID_IMAPIProp),
    QB_GUID_NAME(IID_IProfSect),
    QB_GUID_NAME(IID_IMAPIStatus),
    QB_GUID_NAME(IID_IMsgStore),
    QB_GUID_NAME(IID_IMessage),
    QB_GUID_NAME(IID_IAttachment),
    QB_GUID_NAME(IID_IAddrBook),
    QB_GUID_NAME(IID_IMailUser),
    QB_GUID_NAME(IID_IMAPIContainer),
    QB_GUID_NAME(IID_IMAPIFolder),
    QB_GUID_NAME(IID_IABContainer),
    QB_GUID_NAME(IID_IDistList),
    QB_GUID_NAME(IID_IMAPISup),
    QB_GUID_NAME(IID_IMSProvider),
    QB_GUID_NAME(IID_IABProvider),
    QB_GUID_NAME(IID_IXPProvider),
    QB_GUID_NAME(IID_IMSLogon),
    QB_GUID_NAME(IID_IABLogon),
    QB_GUID_NAME(IID_IXPLogon),
    QB_GUID_NAME(IID_IMAPITable),
    QB_GUID_NAME(IID_IMAPITableData),
    QB_GUID_NAME(IID_IMAPISpoolerInit),
    QB_GUID_NAME(IID_IMAPISpoolerSession),
    QB_GUID_NAME(IID_ITNEF),
    QB_GUID_NAME(IID_IMAPIPropData),
    QB_GUID_NAME(IID_IMAPIControl),
    QB_GUID_NAME(IID_IProfAdmin),
    QB_GUID_NAME(IID_IMsgServiceAdmin),
    QB_GUID_NAME(IID_IMAPISpoolerService),
    QB_GUID_NAME(IID_IMAPIProgress),
    QB_GUID_NAME(IID_ISpoolerHook),
    QB_GUID_NAME(IID_IMAPIViewContext),
    QB_GUID_NAME(IID_IMAPIFormMgr),
    QB_GUID_NAME(IID_IEnumMAPIFormProp),
    QB_GUID_NAME(IID_IMAPIFormInfo),
    QB_GUID_NAME(IID_IProviderAdmin),
    QB_GUID_NAME(IID_IMAPIForm),
    QB_GUID_NAME(PS_MAPI),
    QB_GUID_NAME(PS_PUBLIC_STRINGS),
    QB_GUID_NAME(IID_IPersistMessage),
    QB_GUID_NAME(IID_IMAPIViewAdviseSink),
    QB_GUID_NAME(IID_IStreamDocfile),
    QB_GUID_NAME(IID_IMAPIFormProp),
    QB_GUID_NAME(IID_IMAPIFormContainer),
    QB_GUID_NAME(IID_IMAPIFormAdviseSink),
    QB_GUID_NAME(IID_IStreamTnef),
    QB_GUID_NAME(IID_IMAPIFormFactory),
    QB_GUID_NAME(IID_IMAPIMessageSite),
    QB_GUID_NAME(PS_ROUTING_EMAIL_ADDRESSES),
    QB_GUID_NAME(PS_ROUTING_ADDRTYPE),
    QB_GUID_NAME(PS_ROUTING_DISPLAY_NAME),
    QB_GUID_NAME(PS_ROUTING_ENTRYID),
    QB_GUID_NAME(PS_ROUTING_SEARCH_KEY),
    QB_GUID_NAME(MUID_PROFILE_INSTANCE),
    QB_GUID_NAME(IID_IStream),
    QB_GUID_NAME(IID_IStorage),
    QB_GUID_NAME(IID_IExchangeManageStore),
    QB_GUID_NAME(IID_IExchangeModifyTable),
    QB_GUID_NAME(IID_IExchangeRuleAction),
    QB_GUID_NAME(IID_IExchangeExportChanges),
    QB_GUID_NAME(IID_IExchangeImportHierarchyChanges),
    QB_GUID_NAME(IID_IExchangeImportContentsChanges),
};
#undef QB_GUID_NAME

// Process-wide and unguarded: callers log or copy a text before the next call.
char g_propTagName[512];
// An unknown GUID takes 11 characters of prefix, 35 of GUID text, a closing brace and the NUL: 48
// bytes.
char g_guidName[128];

const size_t kTypeNameCount = sizeof kTypeNames / sizeof kTypeNames[0];

// Ids from 0x8000 up are assigned per store to named properties, so a fixed table cannot name
// them. Tag 0x8001001E has id 0x8001 and is named; 0x0037001E is not.
bool IsNamedProperty(ULONG tag) {
    return PROP_ID(tag) >= 0x8000;
}

// Ignores the type half, so a known id is still recognised when it arrives with a type that no row
// lists.
const char* FirstRowWithId(ULONG id) {
    for (size_t i = 0; i < kMapiTagNameCount; ++i)
        if (PROP_ID(kMapiTagNames[i].tag) == id)
            return kMapiTagNames[i].name;
    return nullptr;
}

}  // namespace

const char* GetHResultName(HRESULT code) {
    for (size_t i = 0; i < kMapiResultNameCount; ++i)
        if (kMapiResultNames[i].code == code)
            return kMapiResultNames[i].name;
    return "UNKNOWN";
}

// The match is exact: the caller strips the id first, and a type that still carries MV_INSTANCE,
// such as 0x3003, comes back as "Unknown".
const char* GetPropTypeName(ULONG type) {
    for (size_t i = 0; i < kTypeNameCount; ++i)
        if (kTypeNames[i].type == type)
            return kTypeNames[i].name;
    return "Unknown";
}

// The range test comes before the table scan, so a table row with an id of 0x8000 or more would
// never be reached here.
const char* GetPropTagName(ULONG tag) {
    if (IsNamedProperty(tag)) {
        snprintf(g_propTagName, sizeof g_propTagName, "User Defined Property: 0x%08lx - %s",
                 (unsigned long)tag, GetPropTypeName(PROP_TYPE(tag)));
        return g_propTagName;
    }
    for (size_t i = 0; i < kMapiTagNameCount; ++i)
        if (kMapiTagNames[i].tag == tag)
            return kMapiTagNames[i].name;
    // With no row for the full tag, the id alone is tried. If that fails too, 0x6789001F gives
    // "Unknown - Type: PT_UNICODE - ID: 0x6789". GetPropTypeName returns constants, so it cannot
    // disturb the buffer being written.
    if (const char* sameId = FirstRowWithId(PROP_ID(tag)))
        snprintf(g_propTagName, sizeof g_propTagName, "Unknown - Type: %s - ID: %s",
                 GetPropTypeName(PROP_TYPE(tag)), sameId);
    else
        snprintf(g_propTagName, sizeof g_propTagName, "Unknown - Type: %s - ID: 0x%04lx",
                 GetPropTypeName(PROP_TYPE(tag)), (unsigned long)PROP_ID(tag));
    return g_propTagName;
}

const char* GetNamedPropName(const MAPINAMEID* name) {
    // Only numeric names can match: a string name's union holds a pointer.
    if (!name || !name->lpguid || name->ulKind != MNID_ID)
        return "Unknown";
    // The same number in another property set is a different property, hence the comparison of the
    // set by value first.
    if (*name->lpguid == PSETID_Appointment) {
        for (const NamedPropName& row : kAppointmentNames)
            if (row.id == name->Kind.lID)
                return row.name;
    }
    // PSETID_Common has no names of its own yet.
    return "Unknown";
}

void FormatGuid(const GUID* guid, char* out) {
    char local[128];
    char* text = out ? out : local;
    // The text is 8+1+4+1+4+1 characters plus 16 for the last eight bytes, 35 in all, and the NUL
    // makes 36. The last group has no dash after its second byte, unlike the usual GUID notation.
    size_t size = out ? kFormattedGuidSize : sizeof local;
    if (!guid) {
        snprintf(text, size, "(NULL)");
    } else {
        int n = snprintf(text, size, "%08lx-%04lx-%04lx-", (unsigned long)guid->Data1,
                         (unsigned long)guid->Data2, (unsigned long)guid->Data3);
        // n starts at 19 and grows by 2 per byte. The bounds test keeps size - n from wrapping
        // round, as it is unsigned.
        for (int i = 0; i < 8 && n > 0 && (size_t)n < size; ++i)
            n += snprintf(text + n, size - n, "%02x", guid->Data4[i]);
    }
    if (!out)
        DebugLog(900, "%s\n", local);
}

const char* GetGuidName(const GUID* guid) {
    if (!guid)
        return "(NULL)";
    // A match returns the constant name and leaves g_guidName alone; only an unknown GUID
    // overwrites it.
    for (const GuidName& row : kGuidNames)
        if (*row.guid == *guid)
            return row.name;
    char text[kFormattedGuidSize];
    FormatGuid(guid, text);
    snprintf(g_guidName, sizeof g_guidName, "UNKNOWN - {%s}", text);
    return g_guidName;
}

void LogPropTagName(SPropValue value, ULONG requestedTag) {
    // A property that could not be read comes back with its type replaced by PT_ERROR, so the tag
    // that was asked for is the one worth naming.
    bool missing = PROP_TYPE(value.ulPropTag) == PT_ERROR;
    ULONG tag = missing ? requestedTag : value.ulPropTag;
    if (IsNamedProperty(tag)) {
        DebugLog(900, "\t\tUser Defined Property: 0x%08lx - %s", (unsigned long)tag,
                 GetPropTypeName(PROP_TYPE(tag)));
        return;
    }
    const char* name = nullptr;
    // There is no break, so where a tag has several rows this can print a different alias from the
    // one GetPropTagName returns.
    for (size_t i = 0; i < kMapiTagNameCount; ++i)
        if (kMapiTagNames[i].tag == tag)
            name = kMapiTagNames[i].name;  // the last row wins here
    // Unlike GetPropTagName, this does not retry with the id alone; the id is printed in hex. In
    // the PT_ERROR line below, the number is the returned tag while the name belongs to the
    // requested one.
    if (!name)
        DebugLog(900, "\t\tUnknown - Type: %s - ID: 0x%04lx", GetPropTypeName(PROP_TYPE(tag)),
                 (unsigned long)PROP_ID(tag));
    else if (missing)
        DebugLog(900, "\t\t0x%08x - Unknown - Type: %s - ID: %s", (unsigned)value.ulPropTag,
                 "PT_ERROR", name);
    else
        DebugLog(900, "\t\t0x%08x - %s", (unsigned)tag, name);
}
