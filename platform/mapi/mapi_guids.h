// Published interface identifiers and property sets of Extended MAPI, the
// structured-storage interfaces, Exchange and Outlook.
#pragma once

#include "platform/base/win32_types.h"

// Declares constants without defining them, so including this costs no storage and each name that
// is used must have one definition at link time. The IID_ values go to QueryInterface or to an
// LPCIID parameter to choose an interface. The PS_ and PSETID_ values choose a property set
// instead and belong in MAPINAMEID.lpguid; the two groups share the GUID type, so the compiler
// won't catch a mix-up.
extern const GUID IID_IMAPISession;
extern const GUID IID_IMAPITable;
extern const GUID IID_IMAPIAdviseSink;
extern const GUID IID_IMAPIControl;
extern const GUID IID_IProfAdmin;
extern const GUID IID_IMsgServiceAdmin;
extern const GUID IID_IProviderAdmin;
extern const GUID IID_IMAPIProgress;
extern const GUID IID_IMAPIProp;
extern const GUID IID_IProfSect;
extern const GUID IID_IMAPIStatus;
extern const GUID IID_IMsgStore;
extern const GUID IID_IMessage;
extern const GUID IID_IAttachment;
extern const GUID IID_IAddrBook;
extern const GUID IID_IMailUser;
extern const GUID IID_IMAPIContainer;
extern const GUID IID_IMAPIFolder;
extern const GUID IID_IABContainer;
extern const GUID IID_IDistList;
extern const GUID IID_IMAPISup;
extern const GUID IID_IMSProvider;
extern const GUID IID_IABProvider;
extern const GUID IID_IXPProvider;
extern const GUID IID_IMSLogon;
extern const GUID IID_IABLogon;
extern const GUID IID_IXPLogon;
extern const GUID IID_IMAPITableData;
extern const GUID IID_IMAPISpoolerInit;
extern const GUID IID_IMAPISpoolerSession;
extern const GUID IID_ITNEF;
extern const GUID IID_IMAPIPropData;
extern const GUID IID_ISpoolerHook;
extern const GUID IID_IMAPISpoolerService;
extern const GUID IID_IMAPIViewContext;
extern const GUID IID_IMAPIFormMgr;
extern const GUID IID_IEnumMAPIFormProp;
extern const GUID IID_IMAPIFormInfo;
extern const GUID IID_IMAPIForm;
// Not an interface but a property set. MAPI reports the predefined properties, those with ids
// below 0x8000, under this set when asked for their names.
extern const GUID PS_MAPI;
extern const GUID PS_PUBLIC_STRINGS;
extern const GUID IID_IPersistMessage;
extern const GUID IID_IMAPIViewAdviseSink;
extern const GUID IID_IStreamDocfile;
extern const GUID IID_IMAPIFormProp;
extern const GUID IID_IMAPIFormContainer;
extern const GUID IID_IMAPIFormAdviseSink;
extern const GUID IID_IStreamTnef;
extern const GUID IID_IMAPIFormFactory;
extern const GUID IID_IMAPIMessageSite;
extern const GUID PS_ROUTING_EMAIL_ADDRESSES;
extern const GUID PS_ROUTING_ADDRTYPE;
extern const GUID PS_ROUTING_DISPLAY_NAME;
extern const GUID PS_ROUTING_ENTRYID;
extern const GUID PS_ROUTING_SEARCH_KEY;
// Names a profile section rather than an interface or a property set. OpenProfileSection takes an
// LPMAPIUID, so a GUID needs a cast there; both types are 16 bytes.
extern const GUID MUID_PROFILE_INSTANCE;

// Structured storage.
extern const GUID IID_IStream;
extern const GUID IID_IStorage;

// Exchange extensions.
extern const GUID IID_IExchangeManageStore;
extern const GUID IID_IExchangeModifyTable;
extern const GUID IID_IExchangeRuleAction;
extern const GUID IID_IExchangeExportChanges;
extern const GUID IID_IExchangeImportHierarchyChanges;
extern const GUID IID_IExchangeImportContentsChanges;

// Outlook's named-property sets.
extern const GUID PSETID_Appointment;
// A numeric name counts only together with its set: the same lID under PSETID_Common and under
// PSETID_Appointment is two different properties.
extern const GUID PSETID_Common;
