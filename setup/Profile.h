// The system's one class over Extended MAPI: logging on to a profile
// (creating it when it does not exist), opening the store to export from (a
// PST file through a temporary profile, or a named or the default profile),
// the services the set-up adds, and the export of a store's folders and items
// to the IMAP server. One object serves one operation on its caller's thread.
// Its methods live in several files: Profile.cpp (profiles and stores),
// ProfileServices*.cpp (services), ProfileExport*.cpp (the export driver),
// ProfileRebuild*.cpp (items rebuilt as Internet messages).
#pragma once

#include <string>

#include "platform/Mapi.h"

class QuickbindConfig;
class IMAP;
class IMAPFolder;
class IMAPMessage;
class IMAPAttachment;
struct IConverterSession;

// The temporary profile of the PST export; another name is taken when the
// user has a profile of this name.
#define CARROVEX_PROFILE_NAME "Carrovex"

// The connector's properties in its own range.
#define PR_AW_PST_MAPPING PROP_TAG(PT_BOOLEAN, 0x6250)
#define PR_AW_CONFIG_PATH_A PROP_TAG(PT_STRING8, 0x6718)
#define PR_AW_CONFIG_PATH_W PROP_TAG(PT_UNICODE, 0x6718)

class Profile {
  public:
    // For listing profiles: no configuration.
    Profile();
    // For one operation; config is not owned and outlives the object.
    explicit Profile(QuickbindConfig* config);
    // Releases m_lpProfAdmin (and whatever Close did not), deletes the lock,
    // frees the texts.
    ~Profile();

    void SetParentWindow(HWND hwnd) { m_hwndParent = hwnd; }
    // Deletes the temporary profile in PST mode, releases every interface and
    // logs off; m_lpProfAdmin stays until the destructor.
    void Close();
    WString GetConnectorConfigPath() { return m_configPath; }

    // 0; 1 when MAPI is not ready; a failing HRESULT.
    HRESULT GetProfile();
    // 0; MAPI_E_NOT_FOUND when no profile name is set.
    HRESULT CheckForExistingProfile();
    // 0 with *rows all rows of the profile table (the caller frees them with
    // FreeProws; untouched when they cannot be read), or the failure of
    // GetProfileTable.
    HRESULT GetListofProfiles(LPSRowSet* rows);
    HRESULT OpenProfile(bool pickFirstStore);
    // *serviceUid points at the chosen service's PR_SERVICE_UID value inside
    // m_lpServiceRows (null when none was chosen). Null serviceAdmin:
    // m_lpServiceAdmin.
    HRESULT SelectMessageStoreProvider(IMsgServiceAdmin* serviceAdmin, IMAPITable* serviceTable,
                                       LPSPropValue* serviceUid);
    // Through m_lpProviderAdmin, with the retry for MAPIs before Outlook 11.
    HRESULT OpenProfileSection(LPMAPIUID uid, LPCIID iid, ULONG flags, LPPROFSECT* section);
    HRESULT SetDefaultProfile();
    HRESULT GetListOfMessageStores(LPSRowSet* rows);
    // 0, MAPI_E_NOT_FOUND, or a failing HRESULT.
    HRESULT FindNewMessageStore();
    HRESULT SetDefaultStore();
    // No operation calls it.
    HRESULT Logon();

    // Services (ProfileServices*.cpp).
    HRESULT GetPSTServics(IMAPITable* serviceTable, LPSRowSet* rows);
    HRESULT GetAWServices(LPSRowSet* rows);
    HRESULT GetLDAPABServices(LPSRowSet* rows);
    HRESULT IsPSTMapped();
    HRESULT RemovePSTMapping(bool deleteService);
    HRESULT AddService();
    HRESULT CreateLDAPService();

    // The export (ProfileExport*.cpp).
    int OpenIMAP(const char* mailbox);
    HRESULT ExportInbox();
    HRESULT ExportAllFolders();
    HRESULT ExportFolderHierarchy(IMAPIFolder* parent, IMAPFolder* imapParent);
    HRESULT ExportFolder(IMAPIFolder* folder, IMAPFolder* target);
    void MergeTransportHeaders(std::string headers, char** text);

    // Items rebuilt as Internet messages (ProfileRebuild*.cpp).
    HRESULT ExportItemAsIMAPMessage(IMAPFolder* target, IMessage* item);
    HRESULT toIMAPMessage(IMessage* item, IMAPMessage* message);
    HRESULT WriteAttachmentToIMAPAttach(IAttach* attachment, IMAPAttachment* part, ULONG codePage);
    HRESULT WriteFileToIMAPAttach(IAttach* attachment, IMAPAttachment* part);
    HRESULT WriteEmbeddedMessageToIMAPAttach(IAttach* attachment, IMAPAttachment* part);
    HRESULT AttachTNEF(IMessage* item, IMAPMessage* message);

    // What the last export appended and what it could not (each logged).
    unsigned long m_itemsExported = 0;
    unsigned long m_itemsLost = 0;

  private:
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    void Init();
    // PST mode: the configuration names a PST file.
    bool IsPSTMode() const;
    // The retry routine of OpenProfileSection on any provider administration.
    HRESULT OpenProfileSectionRetry(IProviderAdmin* providerAdmin, LPMAPIUID uid, LPCIID iid,
                                    ULONG flags, LPPROFSECT* section);
    // Step 4 of OpenProfile: the store of the named profile into m_lpMsgStore.
    HRESULT OpenProfileStore(LPTSTR profileName);
    // Step 2 of OpenProfile: the PST file in the temporary profile.
    HRESULT OpenPSTProfile();
    // Creates the temporary profile under a name no profile of the user has.
    HRESULT CreateTemporaryProfile();
    // The export's helpers (ProfileExport*.cpp): the server folder of the
    // store's Inbox, the end of an export, one lost item, one note's copy.
    IMAPFolder* InboxTarget();
    HRESULT ReportExport(HRESULT hr);
    void ItemLost(const std::string& folderName, int index, const WString& subject,
                  const char* why);
    void ExportNote(IMessage* item, IMAPFolder* target, const std::string& headers,
                    const std::string& folderName, int index, const WString& subject);

  public:
    HWND m_hwndParent = nullptr;

  private:
    CRITICAL_SECTION m_lock;
    int m_lockCount = 0;

  public:
    bool m_bMapiReady = false;
    bool m_bPickFirstStore = false;
    QuickbindConfig* m_pConfig = nullptr;
    WString m_configPath;
    bool m_bProfileExists = false;
    LPTSTR m_lpszProfileName = nullptr;
    LPTSTR m_lpszPassword = nullptr;
    ULONG m_ulFlags = 0;
    IConverterSession* m_lpConverterSession = nullptr;
    IProfAdmin* m_lpProfAdmin = nullptr;
    IMAPISession* m_lpSession = nullptr;
    IMsgServiceAdmin* m_lpServiceAdmin = nullptr;
    IProviderAdmin* m_lpProviderAdmin = nullptr;
    IMAPITable* m_lpServiceTable = nullptr;
    IAddrBook* m_lpAddrBook = nullptr;
    LPSRowSet m_lpServiceRows = nullptr;
    LPSRowSet m_lpStoreRowsBefore = nullptr;
    IMsgStore* m_lpMsgStore = nullptr;
    ULONG m_cbNewStoreEntryID = 0;
    LPENTRYID m_lpNewStoreEntryID = nullptr;
    IMAP* m_pIMAP = nullptr;
    bool m_bOutlook10 = false;
    std::string m_mailboxPrefix;
    ULONG m_cbInboxEntryID = 0;
    LPENTRYID m_lpInboxEntryID = nullptr;

  private:
    // The texts the name and password pointers point at, in the ANSI code
    // page (the configuration holds UTF-8).
    std::string m_profileNameText;
    std::string m_passwordText;
    // The temporary profile this object created, and only that, is deleted.
    std::string m_tempProfileName;
    bool m_bTempProfileCreated = false;
};
