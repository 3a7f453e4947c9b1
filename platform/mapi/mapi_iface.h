// Extended MAPI's interfaces, in their published method order: properties,
// tables, containers, folders, stores, messages, attachments, profile
// administration, sessions and the address book. Memory handed out by any
// method is one MAPIAllocateBuffer block (rows: one per row plus the set) and
// goes back through MAPIFreeBuffer (FreeProws for row sets).
#pragma once

#include "platform/codepage/win32_com.h"
#include "platform/mapi/mapi_defs.h"
#include "platform/mapi/mapi_stream.h"
#include "platform/mapi/mapi_types.h"

// Declares abstract COM interfaces whose method order is the vtable layout: inserting, dropping or
// moving a method sends later calls to the wrong function. IMAPIProp is the base of the objects
// that have properties; containers, stores, messages and attachments add their methods after its
// slots. Control runs down from IMAPISession to stores, through OpenEntry to folders and messages,
// and from there to attachments, while tables list what can be opened and supply the entry ids.
// Profiles are handled apart, from IProfAdmin through IMsgServiceAdmin to IProviderAdmin. An
// interface pointer handed out is a reference that the caller releases.
struct IMAPIAdviseSink;
typedef IMAPIAdviseSink* LPMAPIADVISESINK;
struct IMAPIProgress;
typedef IMAPIProgress* LPMAPIPROGRESS;
struct NOTIFICATION;
typedef NOTIFICATION* LPNOTIFICATION;

struct IMAPIProp : public IUnknown {
    STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    STDMETHOD(SaveChanges)(ULONG ulFlags) = 0;
    // A null tag array asks for every property. A tag the object lacks comes
    // back as PT_ERROR with MAPI_E_NOT_FOUND and the result is
    // MAPI_W_ERRORS_RETURNED; a value too large to hand out comes back as
    // PT_ERROR with MAPI_E_NOT_ENOUGH_MEMORY (read it with OpenProperty).
    STDMETHOD(GetProps)
    (LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
     LPSPropValue* lppPropArray) = 0;
    STDMETHOD(GetPropList)(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) = 0;
    // The way to values that don't fit in GetProps: a long string or binary is read as a stream,
    // and PR_ATTACH_DATA_OBJ with IID_IMessage gives the message inside an attachment. MAPI_CREATE
    // in ulFlags lets a missing object be made.
    STDMETHOD(OpenProperty)
    (ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags, LPUNKNOWN* lppUnk) = 0;
    // Success covers the call, not each value: a property that could not be set is listed in
    // *lppProblems by its index in lpPropArray. A caller that passes null for lppProblems gives up
    // that detail.
    STDMETHOD(SetProps)
    (ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) = 0;
    STDMETHOD(DeleteProps)(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) = 0;
    // Copies by exclusion: everything goes but the listed interfaces and tags, so properties
    // unknown to the caller are carried along. CopyProps below works the other way and copies just
    // the tags it is given.
    STDMETHOD(CopyTo)
    (ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG_PTR ulUIParam,
     LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
     LPSPropProblemArray* lppProblems) = 0;
    STDMETHOD(CopyProps)
    (LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
     LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray* lppProblems) = 0;
    // lppPropTags works in both directions: it holds the ids to look up, or a null array to ask
    // for the named properties as a whole. Ids and names correspond by index.
    STDMETHOD(GetNamesFromIDs)
    (LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags, ULONG* lpcPropNames,
     LPMAPINAMEID** lpppPropNames) = 0;
    // The returned tags have the id but no type (PT_UNSPECIFIED), so the caller adds one:
    // 0x80010000 becomes 0x80010003 for a PT_LONG. Without MAPI_CREATE an unknown name gets no new
    // id.
    STDMETHOD(GetIDsFromNames)
    (ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags, LPSPropTagArray* lppPropTags) = 0;

  protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, which
    // leaves Release as the way to let go, and a virtual destructor would put extra entries in the
    // vtable. The interfaces below do the same.
    ~IMAPIProp() = default;
};
typedef IMAPIProp* LPMAPIPROP;

struct IMAPITable : public IUnknown {
    STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    // The number in *lpulConnection is the sole handle to the registration and must go back to
    // Unadvise, or the sink stays registered.
    STDMETHOD(Advise)(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) = 0;
    STDMETHOD(Unadvise)(ULONG ulConnection) = 0;
    STDMETHOD(GetStatus)(ULONG* lpulTableStatus, ULONG* lpulTableType) = 0;
    // The order of the tags fixes the order of the values in every row. A row that lacks a column
    // still has an entry at that index, as PT_ERROR, so code may index by column but must check
    // the tag first.
    STDMETHOD(SetColumns)(LPSPropTagArray lpPropTagArray, ULONG ulFlags) = 0;
    // TBL_ALL_COLUMNS: every column the table can show; else the current set.
    STDMETHOD(QueryColumns)(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) = 0;
    STDMETHOD(GetRowCount)(ULONG ulFlags, ULONG* lpulCount) = 0;
    // Moves relative to bkOrigin, backwards when lRowCount is negative. It stops at either end of
    // the table, so *lplRowsSought can be smaller than asked: -5 from the third row gives -2.
    STDMETHOD(SeekRow)(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) = 0;
    STDMETHOD(SeekRowApprox)(ULONG ulNumerator, ULONG ulDenominator) = 0;
    STDMETHOD(QueryPosition)(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) = 0;
    // Starts at bkOrigin and leaves the cursor on the row it finds, so QueryRows can read that row
    // next. MAPI_E_NOT_FOUND tells that no row matched.
    STDMETHOD(FindRow)(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) = 0;
    // A null restriction removes the current one; the cursor goes to the start.
    STDMETHOD(Restrict)(LPSRestriction lpRestriction, ULONG ulFlags) = 0;
    STDMETHOD(CreateBookmark)(BOOKMARK* lpbkPosition) = 0;
    STDMETHOD(FreeBookmark)(BOOKMARK bkPosition) = 0;
    STDMETHOD(SortTable)(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) = 0;
    STDMETHOD(QuerySortOrder)(LPSSortOrderSet* lppSortCriteria) = 0;
    // Up to lRowCount rows from the cursor (backwards when negative); an
    // empty set at the end. The cursor moves past them unless TBL_NOADVANCE.
    STDMETHOD(QueryRows)(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) = 0;
    STDMETHOD(Abort)() = 0;
    STDMETHOD(ExpandRow)
    (ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags, LPSRowSet* lppRows,
     ULONG* lpulMoreRows) = 0;
    STDMETHOD(CollapseRow)
    (ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG* lpulRowCount) = 0;
    STDMETHOD(WaitForCompletion)(ULONG ulFlags, ULONG ulTimeout, ULONG* lpulTableStatus) = 0;
    STDMETHOD(GetCollapseState)
    (ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG* lpcbCollapseState,
     LPBYTE* lppbCollapseState) = 0;
    STDMETHOD(SetCollapseState)
    (ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState, BOOKMARK* lpbkLocation) = 0;

  protected:
    ~IMAPITable() = default;
};
typedef IMAPITable* LPMAPITABLE;

struct IMAPIContainer : public IMAPIProp {
    STDMETHOD(GetContentsTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    STDMETHOD(GetHierarchyTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // *lpulObjType tells what was opened and so which interface *lppUnk can be cast to; test it
    // before the cast, as one id may name a folder and another a message.
    STDMETHOD(OpenEntry)
    (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
     LPUNKNOWN* lppUnk) = 0;
    STDMETHOD(SetSearchCriteria)
    (LPSRestriction lpRestriction, LPENTRYLIST lpContainerList, ULONG ulSearchFlags) = 0;
    STDMETHOD(GetSearchCriteria)
    (ULONG ulFlags, LPSRestriction* lppRestriction, LPENTRYLIST* lppContainerList,
     ULONG* lpulSearchState) = 0;

  protected:
    ~IMAPIContainer() = default;
};
typedef IMAPIContainer* LPMAPICONTAINER;

struct IMessage;
typedef IMessage* LPMESSAGE;

struct IMAPIFolder : public IMAPIContainer {
    STDMETHOD(CreateMessage)(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE* lppMessage) = 0;
    STDMETHOD(CopyMessages)
    (LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder, ULONG_PTR ulUIParam,
     LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
    // MAPI_W_PARTIAL_COMPLETION passes SUCCEEDED although some messages stayed, so compare with it
    // where that matters.
    STDMETHOD(DeleteMessages)
    (LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
    // LPTSTR is only the declared type: with MAPI_UNICODE in ulFlags the names are wide strings
    // passed by cast, without it they are ANSI. The same rule applies to the class names in
    // SetReceiveFolder and GetReceiveFolder.
    STDMETHOD(CreateFolder)
    (ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment, LPCIID lpInterface,
     ULONG ulFlags, IMAPIFolder** lppFolder) = 0;
    STDMETHOD(CopyFolder)
    (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder,
     LPTSTR lpszNewFolderName, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
    // A folder with content is refused unless ulFlags permits it: DEL_MESSAGES for its messages,
    // DEL_FOLDERS for its subfolders.
    STDMETHOD(DeleteFolder)
    (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
     ULONG ulFlags) = 0;
    // A null lpMsgList means every message of the folder, unlike an empty list, which names none.
    STDMETHOD(SetReadFlags)
    (LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
    STDMETHOD(GetMessageStatus)
    (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags, ULONG* lpulMessageStatus) = 0;
    // Only the bits in ulNewStatusMask change. With old status 5, new status 2 and mask 3 the
    // result is 6: the bit worth 4 is kept and the low two bits become 2.
    STDMETHOD(SetMessageStatus)
    (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus, ULONG ulNewStatusMask,
     ULONG* lpulOldStatus) = 0;
    STDMETHOD(SaveContentsSort)(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) = 0;
    STDMETHOD(EmptyFolder)(ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;

  protected:
    ~IMAPIFolder() = default;
};
typedef IMAPIFolder* LPMAPIFOLDER;

struct IMsgStore : public IMAPIProp {
    STDMETHOD(Advise)
    (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
     ULONG* lpulConnection) = 0;
    STDMETHOD(Unadvise)(ULONG ulConnection) = 0;
    // *lpulResult TRUE when both ids name the same object of this store.
    STDMETHOD(CompareEntryIDs)
    (ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2, ULONG ulFlags,
     ULONG* lpulResult) = 0;
    // No entry id opens the root folder.
    STDMETHOD(OpenEntry)
    (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
     LPUNKNOWN* lppUnk) = 0;
    STDMETHOD(SetReceiveFolder)
    (LPTSTR lpszMessageClass, ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
    // The folder for the class or its nearest prefix class; the class that
    // matched in *lppszExplicitClass (both MAPIAllocateBuffer blocks).
    STDMETHOD(GetReceiveFolder)
    (LPTSTR lpszMessageClass, ULONG ulFlags, ULONG* lpcbEntryID, LPENTRYID* lppEntryID,
     LPTSTR* lppszExplicitClass) = 0;
    STDMETHOD(GetReceiveFolderTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    STDMETHOD(StoreLogoff)(ULONG* lpulFlags) = 0;
    STDMETHOD(AbortSubmit)(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags) = 0;
    STDMETHOD(GetOutgoingQueue)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    STDMETHOD(SetLockState)(LPMESSAGE lpMessage, ULONG ulLockState) = 0;
    STDMETHOD(FinishedMsg)(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
    STDMETHOD(NotifyNewMail)(LPNOTIFICATION lpNotification) = 0;

  protected:
    ~IMsgStore() = default;
};
typedef IMsgStore* LPMDB;

// Adds no method, yet is a type of its own so that an attachment can't be passed for a message.
// Its identifier is IID_IAttachment, not IID_IAttach.
struct IAttach : public IMAPIProp {
  protected:
    ~IAttach() = default;
};
typedef IAttach* LPATTACH;

struct IMessage : public IMAPIProp {
    STDMETHOD(GetAttachmentTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // ulAttachmentNum is the PR_ATTACH_NUM value, not a position in the attachment table: after
    // attachment 1 of 0, 1 and 2 is deleted, the last one is still opened with 2.
    STDMETHOD(OpenAttach)
    (ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH* lppAttach) = 0;
    STDMETHOD(CreateAttach)
    (LPCIID lpInterface, ULONG ulFlags, ULONG* lpulAttachmentNum, LPATTACH* lppAttach) = 0;
    STDMETHOD(DeleteAttach)
    (ULONG ulAttachmentNum, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
    STDMETHOD(GetRecipientTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // Without a MODRECIP_ flag lpMods replaces the whole list. MODRECIP_MODIFY and MODRECIP_REMOVE
    // find their rows by PR_ROWID, so take the entries from the recipient table.
    STDMETHOD(ModifyRecipients)(ULONG ulFlags, LPADRLIST lpMods) = 0;
    STDMETHOD(SubmitMessage)(ULONG ulFlags) = 0;
    STDMETHOD(SetReadFlag)(ULONG ulFlags) = 0;

  protected:
    ~IMessage() = default;
};

struct IProfSect : public IMAPIProp {
  protected:
    ~IProfSect() = default;
};
typedef IProfSect* LPPROFSECT;

struct IProviderAdmin : public IUnknown {
    STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    STDMETHOD(GetProviderTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // *lpUID receives the new provider's identifier, the key that DeleteProvider and
    // OpenProfileSection ask for.
    STDMETHOD(CreateProvider)
    (LPTSTR lpszProvider, ULONG cValues, LPSPropValue lpProps, ULONG_PTR ulUIParam, ULONG ulFlags,
     MAPIUID* lpUID) = 0;
    STDMETHOD(DeleteProvider)(LPMAPIUID lpUID) = 0;
    // The section of a provider of this service (its PR_PROVIDER_UID) or of
    // the service itself (its PR_SERVICE_UID). Read-only unless MAPI_MODIFY;
    // a provider's own section needs MAPI_FORCE_ACCESS as well, which a MAPI
    // of Outlook before 11 refuses with MAPI_E_UNKNOWN_FLAGS and grants for
    // MAPI_MODIFY alone instead.
    STDMETHOD(OpenProfileSection)
    (LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags, LPPROFSECT* lppProfSect) = 0;

  protected:
    ~IProviderAdmin() = default;
};
typedef IProviderAdmin* LPPROVIDERADMIN;

// Reaches services by MAPIUID, which CreateMsgService does not return: read PR_SERVICE_UID from
// GetMsgServiceTable after creating, then pass it to ConfigureMsgService. A service that was
// created but not configured is still in the profile.
struct IMsgServiceAdmin : public IUnknown {
    STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    STDMETHOD(GetMsgServiceTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // A service of the catalogue ("MSPST MS", "MSUPST MS", "ARCWELL_CONNECTOR",
    // "TLVLDAPABX"); MAPI_E_NOT_FOUND for any other name.
    STDMETHOD(CreateMsgService)
    (LPTSTR lpszService, LPTSTR lpszDisplayName, ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
    STDMETHOD(DeleteMsgService)(LPMAPIUID lpUID) = 0;
    STDMETHOD(CopyMsgService)
    (LPMAPIUID lpUID, LPTSTR lpszDisplayName, LPCIID lpInterfaceToCopy, LPCIID lpInterfaceDst,
     LPVOID lpObjectDst, ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
    STDMETHOD(RenameMsgService)(LPMAPIUID lpUID, ULONG ulFlags, LPTSTR lpszDisplayName) = 0;
    // Writes the values into the service's section; MAPI_E_EXTENDED_ERROR when
    // the service refuses them (GetLastError then tells why).
    STDMETHOD(ConfigureMsgService)
    (LPMAPIUID lpUID, ULONG_PTR ulUIParam, ULONG ulFlags, ULONG cValues, LPSPropValue lpProps) = 0;
    STDMETHOD(OpenProfileSection)
    (LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags, LPPROFSECT* lppProfSect) = 0;
    STDMETHOD(MsgServiceTransportOrder)(ULONG cUID, LPMAPIUID lpUIDList, ULONG ulFlags) = 0;
    // Goes one level down, to the providers of the one service that lpUID names; this interface's
    // own GetProviderTable covers the profile's services together.
    STDMETHOD(AdminProviders)
    (LPMAPIUID lpUID, ULONG ulFlags, LPPROVIDERADMIN* lppProviderAdmin) = 0;
    STDMETHOD(SetPrimaryIdentity)(LPMAPIUID lpUID, ULONG ulFlags) = 0;
    STDMETHOD(GetProviderTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;

  protected:
    ~IMsgServiceAdmin() = default;
};
typedef IMsgServiceAdmin* LPSERVICEADMIN;

// Works on profiles by name, without a logon. AdminServices leads from a profile to its services.
struct IProfAdmin : public IUnknown {
    STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    // Rows with PR_DISPLAY_NAME_A and PR_DEFAULT_PROFILE.
    STDMETHOD(GetProfileTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // MAPI_E_NO_ACCESS when a profile of that name (in any case) exists.
    STDMETHOD(CreateProfile)
    (LPTSTR lpszProfileName, LPTSTR lpszPassword, ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
    STDMETHOD(DeleteProfile)(LPTSTR lpszProfileName, ULONG ulFlags) = 0;
    STDMETHOD(ChangeProfilePassword)
    (LPTSTR lpszProfileName, LPTSTR lpszOldPassword, LPTSTR lpszNewPassword, ULONG ulFlags) = 0;
    STDMETHOD(CopyProfile)
    (LPTSTR lpszOldProfileName, LPTSTR lpszOldPassword, LPTSTR lpszNewProfileName,
     ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
    STDMETHOD(RenameProfile)
    (LPTSTR lpszOldProfileName, LPTSTR lpszOldPassword, LPTSTR lpszNewProfileName,
     ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
    STDMETHOD(SetDefaultProfile)(LPTSTR lpszProfileName, ULONG ulFlags) = 0;
    STDMETHOD(AdminServices)
    (LPTSTR lpszProfileName, LPTSTR lpszPassword, ULONG_PTR ulUIParam, ULONG ulFlags,
     LPSERVICEADMIN* lppServiceAdmin) = 0;

  protected:
    ~IProfAdmin() = default;
};
typedef IProfAdmin* LPPROFADMIN;

struct IMailUser : public IMAPIProp {
  protected:
    ~IMailUser() = default;
};
typedef IMailUser* LPMAILUSER;

struct IAddrBook : public IMAPIProp {
    STDMETHOD(OpenEntry)
    (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
     LPUNKNOWN* lppUnk) = 0;
    STDMETHOD(CompareEntryIDs)
    (ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2, ULONG ulFlags,
     ULONG* lpulResult) = 0;
    STDMETHOD(Advise)
    (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
     ULONG* lpulConnection) = 0;
    STDMETHOD(Unadvise)(ULONG ulConnection) = 0;
    // Makes an entry id for a recipient that no address book contains; the name, type and address
    // travel inside the id, so nothing is stored elsewhere.
    STDMETHOD(CreateOneOff)
    (LPTSTR lpszName, LPTSTR lpszAdrType, LPTSTR lpszAddress, ULONG ulFlags, ULONG* lpcbEntryID,
     LPENTRYID* lppEntryID) = 0;
    STDMETHOD(NewEntry)
    (ULONG_PTR ulUIParam, ULONG ulFlags, ULONG cbEIDContainer, LPENTRYID lpEIDContainer,
     ULONG cbEIDNewEntryTpl, LPENTRYID lpEIDNewEntryTpl, ULONG* lpcbEIDNewEntry,
     LPENTRYID* lppEIDNewEntry) = 0;
    // Resolves in place: an entry that lacks PR_ENTRYID is looked up, and on success its
    // rgPropVals is replaced by a new block. Each entry's array must therefore be an allocation of
    // its own, separate from the ADRLIST.
    STDMETHOD(ResolveName)
    (ULONG_PTR ulUIParam, ULONG ulFlags, LPTSTR lpszNewEntryTitle, LPADRLIST lpAdrList) = 0;
    STDMETHOD(Address)(ULONG_PTR* lpulUIParam, LPVOID lpAdrParms, LPADRLIST* lppAdrList) = 0;
    STDMETHOD(Details)
    (ULONG_PTR* lpulUIParam, LPVOID lpfnDismiss, LPVOID lpvDismissContext, ULONG cbEntryID,
     LPENTRYID lpEntryID, LPVOID lpfButtonCallback, LPVOID lpvButtonContext, LPTSTR lpszButtonText,
     ULONG ulFlags) = 0;
    STDMETHOD(RecipOptions)(ULONG_PTR ulUIParam, ULONG ulFlags, LPADRENTRY lpRecip) = 0;
    STDMETHOD(QueryDefaultRecipOpt)
    (LPTSTR lpszAdrType, ULONG ulFlags, ULONG* lpcValues, LPSPropValue* lppOptions) = 0;
    STDMETHOD(GetPAB)(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
    STDMETHOD(SetPAB)(ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
    STDMETHOD(GetDefaultDir)(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
    STDMETHOD(SetDefaultDir)(ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
    STDMETHOD(GetSearchPath)(ULONG ulFlags, LPSRowSet* lppSearchPath) = 0;
    STDMETHOD(SetSearchPath)(ULONG ulFlags, LPSRowSet lpSearchPath) = 0;
    STDMETHOD(PrepareRecips)
    (ULONG ulFlags, LPSPropTagArray lpPropTagArray, LPADRLIST lpRecipList) = 0;

  protected:
    ~IAddrBook() = default;
};
typedef IAddrBook* LPADRBOOK;

struct IMAPISession : public IUnknown {
    STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    // One row per store provider of the profile: PR_ENTRYID, PR_DISPLAY_NAME_A,
    // PR_DEFAULT_STORE, PR_PROVIDER_UID, PR_MDB_PROVIDER, PR_RESOURCE_FLAGS...
    STDMETHOD(GetMsgStoresTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    STDMETHOD(OpenMsgStore)
    (ULONG_PTR ulUIParam, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
     LPMDB* lppMDB) = 0;
    STDMETHOD(OpenAddressBook)
    (ULONG_PTR ulUIParam, LPCIID lpInterface, ULONG ulFlags, LPADRBOOK* lppAdrBook) = 0;
    STDMETHOD(OpenProfileSection)
    (LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags, LPPROFSECT* lppProfSect) = 0;
    STDMETHOD(GetStatusTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // Finds the provider from the MAPIUID inside the entry id, so one call serves ids from stores
    // and from the address book alike.
    STDMETHOD(OpenEntry)
    (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
     LPUNKNOWN* lppUnk) = 0;
    STDMETHOD(CompareEntryIDs)
    (ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2, ULONG ulFlags,
     ULONG* lpulResult) = 0;
    STDMETHOD(Advise)
    (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
     ULONG* lpulConnection) = 0;
    STDMETHOD(Unadvise)(ULONG ulConnection) = 0;
    STDMETHOD(MessageOptions)
    (ULONG_PTR ulUIParam, ULONG ulFlags, LPTSTR lpszAdrType, LPMESSAGE lpMessage) = 0;
    STDMETHOD(QueryDefaultMessageOpt)
    (LPTSTR lpszAdrType, ULONG ulFlags, ULONG* lpcValues, LPSPropValue* lppOptions) = 0;
    STDMETHOD(EnumAdrTypes)(ULONG ulFlags, ULONG* lpcAdrTypes, LPTSTR** lpppszAdrTypes) = 0;
    STDMETHOD(QueryIdentity)(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
    // Comes before the last Release of the session pointer; objects opened through the session
    // should be released first.
    STDMETHOD(Logoff)(ULONG_PTR ulUIParam, ULONG ulFlags, ULONG ulReserved) = 0;
    STDMETHOD(SetDefaultStore)(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
    // The logged-on profile's services.
    STDMETHOD(AdminServices)(ULONG ulFlags, LPSERVICEADMIN* lppServiceAdmin) = 0;
    STDMETHOD(ShowForm)
    (ULONG_PTR ulUIParam, LPMDB lpMsgStore, LPMAPIFOLDER lpParentFolder, LPCIID lpInterface,
     ULONG ulMessageToken, LPMESSAGE lpMessageSent, ULONG ulFlags, ULONG ulMessageStatus,
     ULONG ulMessageFlags, ULONG ulAccess, LPSTR lpszMessageClass) = 0;
    // Comes before ShowForm: the token it returns stands for the message and is what ShowForm
    // takes as ulMessageToken.
    STDMETHOD(PrepareForm)(LPCIID lpInterface, LPMESSAGE lpMessage, ULONG* lpulMessageToken) = 0;

  protected:
    ~IMAPISession() = default;
};
typedef IMAPISession* LPMAPISESSION;
