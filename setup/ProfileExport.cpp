// The export driver: the IMAP session of an export, the walk over the Inbox
// or the whole folder tree of the source store, and the copy of each item to
// its IMAP folder (notes through Outlook's MIME converter, everything else
// rebuilt in ProfileRebuild.cpp).
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/Misc.h"
#include "foundation/Translate.h"
#include "foundation/UTF.h"
#include "foundation/Windows.h"
#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "message/HeaderList.h"
#include "platform/Mapi.h"
#include "platform/Outlook.h"
#include "platform/Win32.h"
#include "setup/LanguageSupport.h"
#include "setup/Profile.h"
#include "setup/ProfileExportUtil.h"
#include "setup/ProgressDialog.h"
#include "setup/QuickbindConfig.h"

using namespace exportutil;

namespace {

// An IMAP error code is not an HRESULT (a positive one reads as success).
HRESULT ImapFailure(int code) {
    // The two results keep a refused logon apart from other failures: code 14 becomes
    // MAPI_E_LOGON_FAILED, while 1 or 5 becomes MAPI_E_NETWORK_ERROR. Both are failing HRESULTs,
    // so the SUCCEEDED test in ReportExport reads them correctly. Call this for nonzero codes
    // only, since 0 would come back as a network error.
    return code == 14 ? MAPI_E_LOGON_FAILED : MAPI_E_NETWORK_ERROR;
}

// Opens a folder of the store by its entry id; the failure and the object
// that is no folder are logged, and MAPI_E_NOT_FOUND stands for the latter.
HRESULT OpenStoreFolder(IMsgStore* store, ULONG cb, LPENTRYID entryId, IMAPIFolder** folder) {
    ULONG type = 0;
    *folder = nullptr;
    // MAPI_BEST_ACCESS asks for the highest access the store will grant, so a folder that can only
    // be read still opens.
    HRESULT hr = store->OpenEntry(cb, entryId, nullptr, MAPI_BEST_ACCESS, &type,
                                  reinterpret_cast<LPUNKNOWN*>(folder));
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] MsgStore::OpenEntry failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        *folder = nullptr;
        return hr;
    }
    // OpenEntry opens whatever object the id names, so a success here does not yet prove a folder.
    // The wrong object still holds a reference, which has to be released before the pointer is
    // cleared. On every failing path the caller gets a null folder and has nothing to release.
    if (type != MAPI_FOLDER) {
        hr = MAPI_E_NOT_FOUND;
        DebugLog(1, "[%s:%d] Object type isn't a folder. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        if (*folder)
            (*folder)->Release();
        *folder = nullptr;
        return hr;
    }
    return hr;
}

}  // namespace

// Opens the session on the given mailbox, or on none when mailbox is null, and returns 0 or the
// IMAP error code. A failed allocation gives 1. An existing session object is reused with the
// settings it already has, so config changes made after the first call do not reach it here.
int Profile::OpenIMAP(const char* mailbox) {
    QuickbindConfig* config = m_pConfig;
    if (!m_pIMAP) {
        m_pIMAP = new (std::nothrow) IMAP();
        if (!m_pIMAP)
            return 1;
        // In manager mode the login name is the fixed "manager" and the user's own name serves
        // only to build the mailbox path below. The password comes from the same config field in
        // both modes.
        m_pIMAP->setAccountSettings(
            config->LoginAsManager ? "manager" : config->IMAPUserName, config->IMAPPassword,
            config->IncomingServer, config->IncomingPort, "", 0, config->UseIncomingSSL, false,
            false, false, "", "", config->YourName, config->EmailAddress, true, 0);
    }
    // noMailbox decides, in manager mode, whether a name is appended to the prefix and whether the
    // folders are listed after the open.
    bool noMailbox = mailbox == nullptr;
    std::string name;
    if (config->LoginAsManager) {
        // The manager sees a user's mailbox under a path, not as INBOX. With IMAPUserName "anna"
        // the prefix is "user/anna", and both a null mailbox and "INBOX" in any letter case open
        // exactly that path. The prefix is kept in a member because InboxTarget and
        // ExportAllFolders look the folder up by it later.
        if (m_mailboxPrefix.empty())
            m_mailboxPrefix = "user/" + config->IMAPUserName;
        name = m_mailboxPrefix;
        if (mailbox && strcasecmp(mailbox, "INBOX") == 0)
            noMailbox = true;
        if (!noMailbox)
            name += mailbox;
    } else {
        // A prefix left from an earlier run in manager mode must not survive into a run under the
        // user's own login.
        m_mailboxPrefix.clear();
        if (mailbox)
            name = mailbox;
    }
    int code = m_pIMAP->open(name);
    // Code 14 is returned without a message box, so telling the user about it is left to the
    // caller. Any other failure is shown here and then returned as well.
    if (code != 0 && code != 14) {
        WString text;
        MultiByteToUnicode(Translate("Failed to connect to the server"), CP_UTF8, text);
        MessageBoxW(m_hwndParent, text.c_str(), nullptr, MB_OK);
        DebugLog(1, "[%s:%d] Failed to open IMAP session - 0x%08lx\n", QB_FILE, __LINE__,
                 (unsigned long)code);
        return code;
    }
    // Outside manager mode the tree is listed too: the Inbox's items go to
    // the server's INBOX, which the listing finds.
    if (code == 0 && (noMailbox || !config->LoginAsManager))
        m_pIMAP->listFolders(true, false);
    // The caller gets the result of the open alone; what listFolders returns is not looked at. A
    // folder the listing did not bring in shows up later as a null lookup.
    return code;
}

// The server folder that takes the items of the store's Inbox: the user's
// own mailbox in manager mode, else the server's INBOX.
IMAPFolder* Profile::InboxTarget() {
    // Needs a session whose folders have been listed, because both modes search the folder tree
    // that OpenIMAP filled. Null means there is no target, and callers have to test for it.
    if (!m_pIMAP)
        return nullptr;
    if (m_pConfig->LoginAsManager) {
        IMAPFolder* root = m_pIMAP->getRootFolder();
        return root ? root->findFolder(m_mailboxPrefix) : nullptr;
    }
    // When the listing produced no inbox, an INBOX entry is looked up or added by name, so that a
    // missing listing entry alone does not stop the export.
    IMAPFolder* inbox = m_pIMAP->getInboxFolder();
    if (!inbox)
        inbox = m_pIMAP->findOrAddFolder("INBOX");
    return inbox;
}

HRESULT Profile::ExportInbox() {
    // All locals that need cleanup are declared and set to null up here because the code leaves
    // through goto done: C++ does not allow a jump past an initialisation, and the cleanup tests
    // each pointer before it frees it.
    HRESULT hr = S_OK;
    ULONG cbEntryID = 0;
    LPENTRYID entryID = nullptr;
    LPSTR explicitClass = nullptr;
    IMAPIFolder* folder = nullptr;
    IMAPFolder* target = nullptr;
    // The counters belong to one run. Without the reset, losses of an earlier export would make
    // ReportExport fail this one.
    m_itemsExported = m_itemsLost = 0;

    if (!m_lpMsgStore) {
        hr = MAPI_E_NOT_FOUND;
        DebugLog(1, "[%s:%d] There is no PST message store. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        goto done;
    }
    // The store itself names the folder that receives "IPM.Note" messages, so the Inbox is found
    // whatever its display name or language. The entry id and the class string are allocated by
    // MAPI and are freed with MAPIFreeBuffer at the end.
    hr = m_lpMsgStore->GetReceiveFolder((LPTSTR) "IPM.Note", m_ulFlags, &cbEntryID, &entryID,
                                        &explicitClass);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] MsgStore::GetReceiveFolder failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        goto done;
    }
    // This has to come before InboxTarget, which searches the session and the folder list set up
    // by OpenIMAP. In both modes this call lists the folders, since "INBOX" counts as no mailbox
    // for the manager.
    if (int code = OpenIMAP("INBOX")) {
        hr = ImapFailure(code);
        DebugLog(1, "[%s:%d] OpenIMAP failed. 0x%08x - %s\n", QB_FILE, __LINE__, (unsigned)code,
                 GetHResultName(code));
        goto done;
    }
    target = InboxTarget();
    if (!target) {
        hr = MAPI_E_NOT_FOUND;
        DebugLog(1, "[%s:%d] Could not get the \"%s\" folder. 0x%08x - %s\n", QB_FILE, __LINE__,
                 m_pConfig->LoginAsManager ? "Inbox" : "INBOX", (unsigned)hr, GetHResultName(hr));
        goto done;
    }
    hr = OpenStoreFolder(m_lpMsgStore, cbEntryID, entryID, &folder);
    if (FAILED(hr))
        goto done;
    // A single item that fails does not stop ExportFolder; it is added to m_itemsLost, and
    // ReportExport turns that count into the final result. That is why a plain S_OK can be set
    // below without hiding losses.
    hr = ExportFolder(folder, target);
    if (FAILED(hr))
        DebugLog(1, "[%s:%d] ExportFolder failed. 0x%08x - %s\n", QB_FILE, __LINE__, (unsigned)hr,
                 GetHResultName(hr));
    else
        hr = S_OK;
done:
    // Every path ends here, including those that fail before a progress window was started.
    CloseProgress();
    if (entryID)
        MAPIFreeBuffer(entryID);
    if (explicitClass)
        MAPIFreeBuffer(explicitClass);
    if (folder)
        folder->Release();
    return ReportExport(hr);
}

// Exports the whole tree in two steps: the items lying directly in the top folder go to the Inbox
// target, then ExportFolderHierarchy walks the subfolders. Setup failures end the run with their
// own code; failures inside the walk are only counted, so one bad folder does not stop the others.
HRESULT Profile::ExportAllFolders() {
    HRESULT hr = S_OK;
    LPSPropValue props = nullptr;
    ULONG count = 0;
    IMAPIFolder* subtree = nullptr;
    IMAPFolder* targetRoot = nullptr;
    LPSTR explicitClass = nullptr;
    TagArray<1> subtreeTags({PR_IPM_SUBTREE_ENTRYID});
    m_itemsExported = m_itemsLost = 0;

    // A null mailbox makes OpenIMAP list the folders in either mode. The lookups of the target
    // root and the Inbox below depend on that list.
    if (int code = OpenIMAP(nullptr)) {
        hr = ImapFailure(code);
        DebugLog(1, "[%s:%d] OpenIMAP failed. 0x%08x - %s\n", QB_FILE, __LINE__, (unsigned)code,
                 GetHResultName(code));
        goto done;
    }
    // This is the server folder under which the store's top-level folders are placed. For the
    // manager it is the user's mailbox, the same folder that InboxTarget returns; otherwise it is
    // the session's personal folder.
    if (m_pConfig->LoginAsManager) {
        IMAPFolder* root = m_pIMAP->getRootFolder();
        targetRoot = root ? root->findFolder(m_mailboxPrefix) : nullptr;
    } else {
        targetRoot = m_pIMAP->getPersonalFolder();
    }
    if (!targetRoot) {
        hr = MAPI_E_NOT_FOUND;
        DebugLog(1, "[%s:%d] Could not get the \"%s\" folder. 0x%08x - %s\n", QB_FILE, __LINE__,
                 m_pConfig->LoginAsManager ? "Inbox" : m_mailboxPrefix.c_str(), (unsigned)hr,
                 GetHResultName(hr));
        goto done;
    }
    if (!m_lpMsgStore) {
        hr = MAPI_E_NOT_FOUND;
        DebugLog(1, "[%s:%d] There is no PST message store. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        goto done;
    }
    // The Inbox id is a member because ExportFolderHierarchy compares each folder with it at every
    // depth. The id of an earlier run is freed first, or the call below would overwrite the only
    // pointer to it.
    if (m_lpInboxEntryID) {
        MAPIFreeBuffer(m_lpInboxEntryID);
        m_lpInboxEntryID = nullptr;
        m_cbInboxEntryID = 0;
    }
    hr = m_lpMsgStore->GetReceiveFolder((LPTSTR) "IPM.Note", m_ulFlags, &m_cbInboxEntryID,
                                        &m_lpInboxEntryID, &explicitClass);
    if (FAILED(hr)) {
        // A store without an Inbox still has its folders to export.
        DebugLog(1, "[%s:%d] MsgStore::GetReceiveFolder failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        // With a null id no folder counts as the Inbox in the walk, so the store's folders are
        // then all matched by name like ordinary ones.
        m_cbInboxEntryID = 0;
        m_lpInboxEntryID = nullptr;
    }
    hr = m_lpMsgStore->GetProps(subtreeTags.get(), 0, &count, &props);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] MAPIFolder::GetProps failed for Folder Properties. 0x%08x - %s\n",
                 QB_FILE, __LINE__, (unsigned)hr, GetHResultName(hr));
        goto done;
    }
    // GetProps can succeed with a warning and return an error value in place of a missing
    // property. Its tag then differs in the type part, so the tag must be compared before the
    // binary value is read.
    if (!props || props[0].ulPropTag != PR_IPM_SUBTREE_ENTRYID) {
        hr = MAPI_E_NOT_FOUND;
        DebugLog(1,
                 "[%s:%d] MAPIFolder::GetProps failed to find PR_IPM_SUBTREE_ENTRYID. 0x%08x - "
                 "%s\n",
                 QB_FILE, __LINE__, (unsigned)hr, GetHResultName(hr));
        goto done;
    }
    hr = OpenStoreFolder(m_lpMsgStore, props[0].Value.bin.cb,
                         reinterpret_cast<LPENTRYID>(props[0].Value.bin.lpb), &subtree);
    if (FAILED(hr))
        goto done;
    // Items kept in the top folder itself travel with the Inbox's.
    if (IMAPFolder* inbox = InboxTarget()) {
        // The result can be ignored because ExportFolder adds its own failures to m_itemsLost,
        // including the case where the folder cannot be read at all.
        ExportFolder(subtree, inbox);
    } else {
        DebugLog(1, "[%s:%d] Could not get the \"%s\" folder. 0x%08x - %s\n", QB_FILE, __LINE__,
                 "INBOX", (unsigned)MAPI_E_NOT_FOUND, GetHResultName(MAPI_E_NOT_FOUND));
        ++m_itemsLost;
    }
    // After a cancel the walk is not begun. The items already appended stay on the server and in
    // the count.
    if (!IsExportCanceled())
        ExportFolderHierarchy(subtree, targetRoot);
    // Whatever went wrong during the walk is held in m_itemsLost by now, so hr is cleared and
    // ReportExport decides from the count.
    hr = S_OK;
done:
    CloseProgress();
    if (explicitClass)
        MAPIFreeBuffer(explicitClass);
    if (props)
        MAPIFreeBuffer(props);
    if (subtree)
        subtree->Release();
    return ReportExport(hr);
}

// Ends an export: the summary line in the log, and a failing result when any
// item did not reach the server.
HRESULT Profile::ReportExport(HRESULT hr) {
    // An error passed in is kept as it is; only a success is changed. For example, S_OK with 120
    // items appended and 3 lost returns MAPI_E_CALL_FAILED. A cancelled run without losses still
    // returns success, and only the log line mentions the cancel.
    DebugLog(1, "[%s:%d] Export finished: %lu items appended, %lu not exported%s.\n", QB_FILE,
             __LINE__, m_itemsExported, m_itemsLost, IsExportCanceled() ? ", cancelled" : "");
    if (SUCCEEDED(hr) && m_itemsLost)
        hr = MAPI_E_CALL_FAILED;
    return hr;
}

// Exports the folders below parent, depth first: each folder gets its server counterpart, then its
// items are copied, then its own subfolders are handled by a recursive call. It returns 0 even
// after a failure. Problems are reported through m_itemsLost, and a cancel through
// IsExportCanceled.
HRESULT Profile::ExportFolderHierarchy(IMAPIFolder* parent, IMAPFolder* imapParent) {
    LPMAPITABLE table = nullptr;
    LPSRowSet rows = nullptr;
    ULONG rowCount = 0;
    TagArray<5> tags(kHierarchyTags);
    // If the table or its rows cannot be read, the number of folders and items behind it is
    // unknown, so the whole level counts as one loss.
    HRESULT hr = parent->GetHierarchyTable(0, &table);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] IMAPIContainer::GetHierarchyTable failed. 0x%08x - %s\n", QB_FILE,
                 __LINE__, (unsigned)hr, GetHResultName(hr));
        ++m_itemsLost;
        return 0;
    }
    // The count is passed to QueryRows so that the level is fetched in one call.
    hr = table->GetRowCount(0, &rowCount);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] Hierarchy::GetRowCount failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        ++m_itemsLost;
        table->Release();
        return 0;
    }
    hr = table->QueryRows((LONG)rowCount, 0, &rows);
    if (FAILED(hr)) {
        DebugLog(1, "[%s:%d] Hierarchy::QueryRows failed. 0x%08x - %s\n", QB_FILE, __LINE__,
                 (unsigned)hr, GetHResultName(hr));
        ++m_itemsLost;
        table->Release();
        return 0;
    }
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
        const SRow& row = rows->aRow[r];
        const SPropValue* entry = nullptr;
        const SPropValue* subfolders = nullptr;
        const SPropValue* contentCount = nullptr;
        // The three pointers refer into the row set, so rows must stay allocated until the loop
        // has ended; loseRow uses them as well.
        for (ULONG v = 0; v < row.cValues; ++v) {
            ULONG tag = row.lpProps[v].ulPropTag;
            if (tag == PR_ENTRYID)
                entry = &row.lpProps[v];
            if (tag == PR_SUBFOLDERS)
                subfolders = &row.lpProps[v];
            if (tag == PR_CONTENT_COUNT)
                contentCount = &row.lpProps[v];
        }
        if (!entry)
            continue;
        // What a folder that cannot be exported takes with it: its items, or
        // one when its count is unknown or its subfolders go too.
        auto loseRow = [&]() {
            // A folder with 12 items adds 12, with or without subfolders. One with no items adds 1
            // if it has subfolders and nothing if it has none. Without a readable count it adds 1.
            // What the subfolders contain is not counted, so the total can be lower than the real
            // loss.
            ULONG items = 1;
            if (contentCount && PROP_TYPE(contentCount->ulPropTag) == PT_LONG)
                items = contentCount->Value.l;
            if (!items && subfolders && PROP_TYPE(subfolders->ulPropTag) == PT_BOOLEAN &&
                subfolders->Value.b)
                items = 1;
            m_itemsLost += items;
        };
        IMAPIFolder* folder = nullptr;
        hr = OpenStoreFolder(m_lpMsgStore, entry->Value.bin.cb,
                             reinterpret_cast<LPENTRYID>(entry->Value.bin.lpb), &folder);
        if (FAILED(hr)) {
            loseRow();
            // The other folders of this level are still exported.
            continue;
        }
        ULONG equal = FALSE;
        // Entry ids of the same folder may differ in their bytes, so the store has to compare
        // them; a memory comparison could miss the Inbox. The null test comes first because the
        // store may have had no Inbox.
        bool isInbox = m_lpInboxEntryID &&
                       m_lpMsgStore->CompareEntryIDs(
                           entry->Value.bin.cb, reinterpret_cast<LPENTRYID>(entry->Value.bin.lpb),
                           m_cbInboxEntryID, m_lpInboxEntryID, 0, &equal) == S_OK &&
                       equal;
        LPSPropValue props = nullptr;
        ULONG count = 0;
        hr = folder->GetProps(tags.get(), 0, &count, &props);
        if (FAILED(hr)) {
            DebugLog(1, "[%s:%d] MAPIFolder::GetProps failed for Folder Properties. 0x%08x - %s\n",
                     QB_FILE, __LINE__, (unsigned)hr, GetHResultName(hr));
            folder->Release();
            loseRow();
            // The other folders of this level are still exported.
            continue;
        }
        WString wideName = WideText(props, count, PR_DISPLAY_NAME_W, PR_DISPLAY_NAME_A);
        // This asks whether a name property exists at all, which the text from WideText alone
        // cannot tell: an absent name and an empty one could look alike.
        if (!FindValue(props, count, PR_DISPLAY_NAME_W) &&
            !FindValue(props, count, PR_DISPLAY_NAME_A)) {
            DebugLog(1, "[%s:%d] No PR_DISPLAY_NAME_[W|A] for the folder?!\n", QB_FILE, __LINE__);
            MAPIFreeBuffer(props);
            folder->Release();
            loseRow();
            // The other folders of this level are still exported.
            continue;
        }
        // The lookup and the creation below use the same encoded and sanitised name, so a folder
        // that already exists on the server is used again.
        std::string name;
        EncodeMailboxName(wideName, name);
        SanitizeFolderName(name);
        // Checked before the server is touched, so a cancel does not leave a new, empty folder
        // behind.
        if (IsExportCanceled()) {
            MAPIFreeBuffer(props);
            folder->Release();
            break;
        }
        IMAPFolder* imapFolder = nullptr;
        // The Inbox is sent to the server's own inbox instead of a child with its display name,
        // which may be localised. Its subfolders follow it, because imapFolder becomes their
        // parent in the recursive call.
        if (isInbox) {
            imapFolder = InboxTarget();
        } else {
            imapFolder = imapParent->findChild(name);
            if (!imapFolder && m_pIMAP->createFolder(imapParent, name, "", 0, nullptr, false,
                                                     &imapFolder, true) != 0)
                imapFolder = nullptr;
        }
        if (!imapFolder) {
            DebugLog(1, "[%s:%d] Could not create %s on the IMAP server\n", QB_FILE, __LINE__,
                     name.c_str());
            // Its items and subfolders are not exported: count what is lost.
            loseRow();
            MAPIFreeBuffer(props);
            folder->Release();
            continue;
        }
        const SPropValue* cls = FindValue(props, count, PR_CONTAINER_CLASS_A);
        // The class is not applied to the Inbox, whose target is the server's own folder, nor
        // copied when it is "IPF.Imap".
        if (cls && cls->Value.lpszA && strcasecmp(cls->Value.lpszA, "IPF.Imap") != 0 && !isInbox) {
            FolderType folderType = GetFolderType(cls->Value.lpszA);
            // Types 1 to 6 are stored as a folder type, and the container class is set only once
            // the server has accepted that type. For other results of GetFolderType the original
            // class text is stored instead. Neither outcome counts as a loss, since the items are
            // still exported.
            if (folderType >= 1 && folderType <= 6) {
                if (imapFolder->setFolderType(folderType) == 0)
                    m_pIMAP->setFolderContainerClass(imapFolder, (void*)1);
            } else {
                imapFolder->setContainerClass(cls->Value.lpszA);
            }
        }
        if (IsExportCanceled()) {
            MAPIFreeBuffer(props);
            folder->Release();
            break;
        }
        // A folder reported as empty is not opened for export, which saves its table queries; the
        // folder itself has already been created.
        if (contentCount && PROP_TYPE(contentCount->ulPropTag) == PT_LONG && contentCount->Value.l)
            ExportFolder(folder, imapFolder);
        // A cancel during the copy must also keep the recursion from starting. Each early exit
        // frees props and folder itself, because the shared cleanup after the loop covers only the
        // rows and the table.
        if (IsExportCanceled()) {
            MAPIFreeBuffer(props);
            folder->Release();
            break;
        }
        if (subfolders && PROP_TYPE(subfolders->ulPropTag) == PT_BOOLEAN && subfolders->Value.b)
            ExportFolderHierarchy(folder, imapFolder);
        MAPIFreeBuffer(props);
        folder->Release();
        if (IsExportCanceled())
            break;
    }
    if (rows)
        FreeProws(rows);
    table->Release();
    return 0;
}

// Combines the original transport headers with those the converter wrote and puts the result at
// the top of the message. The text is passed by address because ReplaceHeaderBlock works on the
// caller's buffer pointer; the caller has to go on with the pointer it finds there afterwards.
void Profile::MergeTransportHeaders(std::string headers, char** text) {
    HeaderList converter;
    HeaderList transport;
    const char* body = *text;
    // The first empty line ends the header block. The added 2 keeps the line break of the last
    // header: in "A: 1\r\n\r\nHi" the match is at offset 4, so 6 characters, "A: 1\r\n", are
    // parsed. Without an empty line the whole text is taken as headers.
    const char* end = strstr(body, "\r\n\r\n");
    converter.Parse(end ? std::string(body, end - body + 2) : std::string(body));
    transport.Parse(headers);
    // The converter describes the body that is sent: its MIME lines win.
    transport.Merge(&converter, true);
    std::string merged;
    transport.Serialize(&merged);
    // If nothing was produced, the message keeps the converter's own headers.
    if (!merged.empty())
        transport.ReplaceHeaderBlock(merged, text);
}
