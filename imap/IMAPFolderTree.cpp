// The session's folder tree: listing, creating and finding folders, rights
// and ACLs. Mailbox calls go over the session's own stream: a temporary
// stream the toolkit would open instead cannot log in.
#include <strings.h>

#include <cstring>

#include "foundation/DebugLog.h"
#include "foundation/Misc.h"
#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "imap/LockGuard.h"
#include "imap/SessionList.h"
#include "mail/access/mail_stream.h"
#include "mail/imap/imap.h"
#include "mail/imap/imap_driver.h"

namespace {

// The code a failed toolkit call leaves: what its error text was classified
// as, or 1 when no text reached us.
int FailureCode() {
    // Callers set LastErrorCode to 0 before the toolkit call; otherwise an older failure would be
    // reported as the new one.
    return LastErrorCode ? LastErrorCode : 1;
}

}  // namespace

IMAPFolder* IMAP::getRootFolder() {
    LockGuard guard(m_lock);
    return m_rootFolder;
}

// Falls back to the root when there is no prefix or its folder is not in the tree, so null means
// only that there is no tree. Nothing is added to the tree by the search.
IMAPFolder* IMAP::getPersonalFolder() {
    LockGuard guard(m_lock);
    if (!m_rootFolder)
        return nullptr;
    // Must run before the namespace data and the prefixes are read below.
    detectNamespaces(false);
    if (m_namespaceData && *m_namespaceData) {
        NAMESPACE* personal = (*m_namespaceData)[0];
        // Entry 0 of the namespace data is the personal one. It only has to exist: the folder is
        // looked up by the stored prefix, not by the entry's name.
        if (personal && personal->name && m_namespacePrefix[0]) {
            IMAPFolder* f = m_rootFolder->findByPath(m_namespacePrefix[0]);
            return f ? f : m_rootFolder;
        }
        return m_rootFolder;
    }
    if (m_namespacePrefix[0] && *m_namespacePrefix[0]) {
        IMAPFolder* f = m_rootFolder->findByPath(m_namespacePrefix[0]);
        return f ? f : m_rootFolder;
    }
    return m_rootFolder;
}

// Keeps the folder it finds for later calls. deleteFolder() and the tree resets clear that
// pointer, and the next call looks it up again.
IMAPFolder* IMAP::getInboxFolder() {
    LockGuard guard(m_lock);
    if (!m_rootFolder)
        return nullptr;
    if (!m_inboxFolder)
        m_inboxFolder = findOrAddFolder("INBOX");
    return m_inboxFolder;
}

// Returns 5 without a connection and otherwise 0, even if the server refused; whether the main
// listing succeeded is kept in m_listOK. With useList false only subscribed mailboxes are asked
// for.
int IMAP::listFolders(bool useList, bool readClasses) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return 5;
    if (!m_rootFolder)
        resetFolderTree();
    // Old marks go first, so that a mark found afterwards comes from this listing. The folders
    // themselves stay in the tree.
    m_rootFolder->clearListedMarks();
    LastErrorText.clear();
    m_replyOK = m_replyCompleted = false;
    auto list = [&](const std::string& pattern) {
        if (useList)
            mail_list(m_stream, m_serverSpec.c_str(), pattern.c_str());
        else
            mail_lsub(m_stream, m_serverSpec.c_str(), pattern.c_str());
    };
    list("%*");
    // Saved at once, because the namespace listings below can change m_replyOK and only the main
    // listing should count.
    m_listOK = m_replyOK;
    if (m_namespaceData && *m_namespaceData) {
        for (int kind = 0; kind < 3; ++kind) {
            NAMESPACE* ns = (*m_namespaceData)[kind];
            if (!ns || !ns->name || !*ns->name)
                continue;
            const char* prefix = m_namespacePrefix[kind];
            // A namespace whose folder is already in the tree was covered by the listing above and
            // is not asked for again.
            if (prefix && m_rootFolder->findByPath(prefix))
                continue;
            list(std::string(ns->name) + "*");
        }
    } else {
        // Without namespace data "." is taken as the delimiter, so the prefix "user" is listed as
        // "user.*".
        for (char* prefix : m_namespacePrefix)
            if (prefix && !m_rootFolder->findByPath(prefix))
                list(std::string(prefix) + ".*");
    }
    // The root is no mailbox the server could report, so it is marked here by hand.
    m_rootFolder->setListed(true);
    if (readClasses)
        getFolderContainerClass(m_rootFolder, true);
    // Looked up afresh among the root's direct children and added if missing, so the tree has an
    // INBOX after each completed listing.
    m_inboxFolder = m_rootFolder->findChild("INBOX");
    if (!m_inboxFolder)
        m_inboxFolder = m_rootFolder->addFolder("INBOX", '.', 0, 0);
    return 0;
}

int IMAP::listSubscribedFolders(bool readClasses) {
    return listFolders(false, readClasses);
}

int IMAP::listAllFolders(bool readClasses) {
    return listFolders(true, readClasses);
}

// Takes the first nonzero delimiter of the parent's child delimiter, its own, and the session's.
// Parent "Work" with "/" and name "Notes" give "Work/Notes"; a parent with an empty path gives the
// name alone. parent must not be null.
std::string IMAP::childPath(IMAPFolder* parent, const std::string& name) {
    std::string parentPath = parent->getPath();
    if (parentPath.empty())
        return name;
    int delimiter = parent->getChildDelimiter();
    if (!delimiter)
        delimiter = parent->getDelimiter();
    if (!delimiter)
        delimiter = m_delimiter;
    return parentPath + static_cast<char>(delimiter) + name;
}

// Tries the tree first, then asks the server about the path, and creates the mailbox only if
// neither yields a folder. An existing folder is thus no error: it receives the flags and class
// and is returned with 0. Early codes are 5 without a connection, 12 without a parent, 8 when the
// parent takes no children and 7 without the create right.
int IMAP::createFolder(IMAPFolder* parent, const std::string& name,
                       const std::string& containerClass, int ownFlags, const void* guidData,
                       bool setGuid, IMAPFolder** result, bool useList) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return 5;
    if (!parent)
        return 12;
    std::string path = childPath(parent, name);
    std::string parentPath = parent->getPath();
    const char* personal = m_namespacePrefix[0];
    bool inPersonal =
        personal && *personal && !strncmp(parentPath.c_str(), personal, strlen(personal));
    // Parents under the personal prefix and the root skip the checks on attributes and rights.
    if (!inPersonal && !(parent->getOwnFlags() & FOLDER_OWN_NOT_IMAP)) {
        // INBOX is let through even when it is marked as having no inferiors.
        if ((parent->getAttributes() & LATT_NOINFERIORS) && strcasecmp(parentPath.c_str(), "INBOX"))
            return 8;
        unsigned rights = 0;
        if (int code = parent->loadRights(true, &rights))
            return code;
        if (!(rights & FOLDER_PERM_CREATE))
            return 7;
    }
    std::string full = m_serverSpec + path;
    LastErrorCode = 0;
    LastErrorText.clear();
    m_replyOK = m_replyCompleted = false;

    IMAPFolder* folder = parent->findFolder(path);
    if (!folder) {
        if (useList) {
            mail_list(m_stream, full.c_str(), "");
            if (m_replyOK && m_replyCompleted)
                folder = parent->findFolder(path);
        } else {
            // LSUB reports subscribed mailboxes only, so the path has to be subscribed before it
            // can be asked for.
            mail_subscribe(m_stream, full.c_str());
            if (m_replyOK && m_replyCompleted) {
                // Cleared between the two commands; otherwise the reply to the subscription would
                // count as the reply to LSUB.
                m_replyOK = m_replyCompleted = false;
                mail_lsub(m_stream, full.c_str(), "");
                if (m_replyOK && m_replyCompleted)
                    folder = parent->findFolder(path);
            }
        }
    }
    if (!folder) {
        // The probes above may have left an error code, and the one returned below must belong to
        // mail_create().
        LastErrorCode = 0;
        if (!mail_create(m_stream, full.c_str())) {
            // Never a stale 0: the server's text may have reached no session.
            int code = FailureCode();
            setLastError(code, LastErrorText);
            return code;
        }
        mail_subscribe(m_stream, full.c_str());
        // The result is ignored: a server without ACL support yields 11 here, and the folder still
        // counts as created.
        setACL(path, m_user, FormatRights(0x1FF));
        // Only the namespace flag passes to the child. Parent flags 1 give 0, so the mark of the
        // root is not inherited, while 4 gives 4.
        folder = m_rootFolder->addFolder(path, parent->getDelimiter(), 0,
                                         parent->getOwnFlags() & FOLDER_OWN_OTHERS);
    }
    // Reached by found and new folders alike; the OR keeps flags that an existing folder already
    // had.
    folder->setOwnFlags(folder->getOwnFlags() | ownFlags);
    folder->setContainerClass(containerClass, true);
    if (guidData && setGuid)
        folder->setGuid(guidData);
    if (result)
        *result = folder;
    return 0;
}

// Changes the local tree only: no create command is sent and no connection is needed. For a
// mailbox on the server use createFolder().
int IMAP::addFolder(IMAPFolder* parent, const std::string& name, const void* guidData, bool setGuid,
                    IMAPFolder** result) {
    LockGuard guard(m_lock);
    if (!parent || !m_rootFolder)
        return 12;
    IMAPFolder* folder = m_rootFolder->addFolder(childPath(parent, name), m_delimiter, 0,
                                                 parent->getOwnFlags() & FOLDER_OWN_OTHERS);
    if (guidData && setGuid)
        folder->setGuid(guidData);
    if (result)
        *result = folder;
    return 0;
}

// Every folder pointer obtained before this call is invalid afterwards. Clearing m_selectedFolder
// also matters because selectFolder() compares pointers and would otherwise work with a stale one.
void IMAP::resetFolderTree() {
    LockGuard guard(m_lock);
    delete m_rootFolder;
    m_rootFolder = new IMAPFolder(this, "ROOT", FOLDER_OWN_NOT_IMAP, "");
    m_inboxFolder = nullptr;
    m_selectedFolder = nullptr;
    m_listOK = false;
}

// Leaves no root behind, so until resetFolderTree() runs the lookups return null.
void IMAP::deleteFolderTree() {
    LockGuard guard(m_lock);
    delete m_rootFolder;
    m_rootFolder = nullptr;
    m_inboxFolder = nullptr;
    m_selectedFolder = nullptr;
}

void IMAP::visitFolderTree() {
    LockGuard guard(m_lock);
    if (m_rootFolder)
        m_rootFolder->Visit();
}

// The lookup ignores case. A missing path gets a node in the tree only, with no delimiter,
// attributes or flags yet; nothing is created on the server.
IMAPFolder* IMAP::findOrAddFolder(const std::string& path) {
    LockGuard guard(m_lock);
    if (!m_rootFolder)
        return nullptr;
    IMAPFolder* folder = m_rootFolder->findByPath(path);
    if (!folder) {
        folder = m_rootFolder->addFolder(path, 0, 0, 0);
        folder->setPath(path);
    }
    return folder;
}

// Also adds a missing path, so a result does not prove that the mailbox exists. Null means there
// is no tree.
IMAPFolder* IMAP::findFolderByPath(const std::string& path) {
    LockGuard guard(m_lock);
    if (!m_rootFolder)
        return nullptr;
    return findOrAddFolder(path);
}

ListItem* IMAP::findFolderByGuid(const void* guid) {
    LockGuard guard(m_lock);
    if (!m_rootFolder)
        return nullptr;
    return m_rootFolder->findByGuid(guid);
}

// A folder that is already selected costs no server call. If opening fails, m_selectedFolder keeps
// its old value and the code from open() is passed on.
int IMAP::selectFolder(IMAPFolder* folder) {
    LockGuard guard(m_lock);
    if (!folder)
        return 12;
    if (folder == m_selectedFolder)
        return 0;
    int code = open(folder->getPath());
    if (code == 0 && m_stream) {
        // The stream's counts describe this folder only after open() has succeeded.
        folder->setCounts(m_stream->nmsgs, m_stream->recent, m_stream->uid_validity);
        m_selectedFolder = folder;
    }
    return code;
}

// Returns 0 once the command has been issued; a refusal by the server is not reported. The path
// need not be in the tree.
int IMAP::subscribe(const std::string& path) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return 5;
    mail_subscribe(m_stream, (m_serverSpec + path).c_str());
    return 0;
}

int IMAP::unsubscribe(const std::string& path) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return 5;
    mail_unsubscribe(m_stream, (m_serverSpec + path).c_str());
    return 0;
}

namespace {

// Walks up from folder, so it is true for tree itself and everything below it. A null folder gives
// false.
bool Holds(IMAPFolder* tree, IMAPFolder* folder) {
    for (IMAPFolder* f = folder; f; f = f->getParent())
        if (f == tree)
            return true;
    return false;
}

}  // namespace

// An unknown path gets a node first, so a mailbox that was never listed can be deleted as well. 10
// is returned only when there is no tree.
int IMAP::deleteFolder(const std::string& path) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return 5;
    IMAPFolder* folder = findOrAddFolder(path);
    if (!folder)
        return 10;
    return deleteFolder(folder);
}

// Deletes the children before the folder itself and stops at the first failure; children deleted
// up to then stay deleted.
int IMAP::deleteFolder(IMAPFolder* folder) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return 5;
    if (!folder)
        return -1;
    if (folder == m_rootFolder || (folder->getOwnFlags() & FOLDER_OWN_NOT_IMAP))
        return 12;
    unsigned rights = 0;
    // Rights are loaded anew instead of relying on the stored bits, and the create right is the
    // one that permits deletion.
    if (int code = folder->loadRights(true, &rights))
        return code;
    if (!(rights & FOLDER_PERM_CREATE))
        return 7;
    {
        // The guard ends with this block, so the folder's lock is released before the folder is
        // destroyed below.
        LockGuard folderGuard(folder->getLock());
        // A successful call removes the child from this list, so the head is a new one each time
        // and the loop ends when the list is empty. Stepping to the next item would read a
        // destroyed child.
        while (ListItem* child = folder->getChildren()->GetHead())
            if (int code = deleteFolder(static_cast<IMAPFolder*>(child)))
                return code;
    }
    // Reset only after the children are done, because their deletions use the same error
    // variables.
    LastErrorCode = 0;
    LastErrorText.clear();
    if (!mail_delete(m_stream, (m_serverSpec + folder->getPath()).c_str())) {
        int code = FailureCode();
        setLastError(code, LastErrorText);
        return code;
    }
    // Forget every pointer into what is going away before it goes.
    if (Holds(folder, m_selectedFolder))
        m_selectedFolder = nullptr;
    if (Holds(folder, m_inboxFolder))
        m_inboxFolder = nullptr;
    IMAPFolder* parent = folder->getParent();
    if (parent) {
        LockGuard parentGuard(parent->getLock());
        // The list disposes of the folder here, unlike Detach() in moveOrRename(). folder must not
        // be used from this point on.
        parent->getChildren()->Remove(folder);
    } else {
        delete folder;
    }
    return 0;
}

// A null newParent keeps the folder where it is and takes the parent from the old path. With the
// delimiter "/", renaming "Work/Old" to "New" finds the parent "Work" and builds "Work/New".
int IMAP::moveOrRename(IMAPFolder* folder, IMAPFolder* newParent, const std::string& newName) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return 5;
    if (!folder || (folder->getOwnFlags() & FOLDER_OWN_NOT_IMAP))
        return 12;
    std::string oldPath = folder->getPath();
    IMAPFolder* parent = newParent;
    std::string parentPath = parent ? parent->getPath() : ParentPath(oldPath, m_delimiter);
    if (!parent)
        parent = parentPath.empty() ? m_rootFolder : findOrAddFolder(parentPath);
    std::string newPath = newName;
    // For a target at the top level no rights are checked and the new path is just the name.
    if (!parentPath.empty()) {
        if ((parent->getAttributes() & LATT_NOINFERIORS) && strcasecmp(parentPath.c_str(), "INBOX"))
            return 8;
        unsigned rights = 0;
        if (int code = parent->loadRights(true, &rights))
            return code;
        if (!(rights & FOLDER_PERM_CREATE))
            return 7;
        int delimiter = parent->getChildDelimiter();
        if (!delimiter)
            delimiter = parent->getDelimiter();
        if (!delimiter)
            delimiter = m_delimiter;
        newPath = parentPath + static_cast<char>(delimiter) + newName;
    }
    LastErrorCode = 0;
    LastErrorText.clear();
    std::string oldFull = m_serverSpec + oldPath, newFull = m_serverSpec + newPath;
    // An unchanged path sends nothing and counts as success.
    if (oldFull != newFull) {
        if (!mail_rename(m_stream, oldFull.c_str(), newFull.c_str())) {
            int code = FailureCode();
            setLastError(code, LastErrorText);
            return code;
        }
        // Renaming a mailbox does not carry its subscription along, so the new path is subscribed
        // for later LSUB listings.
        subscribe(newPath);
        folder->rename(newName, newPath);
        IMAPFolder* oldParent = folder->getParent();
        // The last test stops a folder from being hung below itself, which would make a loop that
        // walks up through the parents endless.
        if (parent && oldParent && parent != oldParent && !Holds(folder, parent)) {
            {
                // The old parent's lock is released before the new parent's is taken, so the two
                // are not held together by these guards.
                LockGuard og(oldParent->getLock());
                // Detach() leaves the folder alive for the new parent's list; Remove() would
                // destroy it.
                oldParent->getChildren()->Detach(folder);
            }
            LockGuard ng(parent->getLock());
            parent->getChildren()->Add(folder);
            // Must match the list that now holds the folder, because deleteFolder() removes it
            // through this pointer.
            folder->m_parent = parent;
        }
    }
    return 0;
}

int IMAP::renameFolder(IMAPFolder* folder, const std::string& newName) {
    return moveOrRename(folder, nullptr, newName);
}

// With a null newParent this does the same as renameFolder().
int IMAP::moveFolder(IMAPFolder* folder, IMAPFolder* newParent, const std::string& newName) {
    return moveOrRename(folder, newParent ? newParent : nullptr, newName);
}

// The root and a null folder return 0 without asking the server. The numbers themselves do not
// come back from here: the toolkit delivers them through its status callback during the call.
int IMAP::status(IMAPFolder* folder, long items) {
    LockGuard guard(m_lock);
    if (!folder || (folder->getOwnFlags() & FOLDER_OWN_NOT_IMAP))
        return 0;
    if (!m_connected)
        return 5;
    LastErrorCode = 0;
    LastErrorText.clear();
    if (!mail_status(m_stream, (m_serverSpec + folder->getPath()).c_str(), items))
        return FailureCode();
    return 0;
}

// Counts the mailbox the stream has open, whichever folder that is.
unsigned long IMAP::getMessageCount() {
    LockGuard guard(m_lock);
    return m_stream ? m_stream->nmsgs : 0;
}

// Returns only a code; the rights arrive through a toolkit callback while the request runs.
int IMAP::getMyRights(IMAPFolder* folder) {
    LockGuard guard(m_lock);
    if (!folder)
        return 12;
    if (!m_connected) {
        // Without a connection, opening the folder's mailbox is tried first. Success is judged by
        // m_connected and not by the code from open().
        open(folder->getPath());
        if (!m_connected)
            return 5;
    }
    if (!hasCapability(IMAPCAP_ACL)) {
        setLastError(11, "ACL not available on this IMAP server");
        return 11;
    }
    LastErrorCode = 0;
    LastErrorText.clear();
    // Names the folder the rights belong to for the duration of the request.
    m_stream->sparep = folder;
    long ok = imap_myrights(m_stream, folder->getPath().c_str());
    // The request may have cost the session its stream, so the member is tested again before it is
    // used.
    if (m_stream)
        m_stream->sparep = nullptr;
    if (ok)
        return 0;
    int code = FailureCode();
    setLastError(code, LastErrorText);
    return code;
}

int IMAP::getMyRights(const std::string& path) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return 5;
    IMAPFolder* folder = findOrAddFolder(path);
    if (!folder)
        return 10;
    return getMyRights(folder);
}

// The request uses path, not the folder's own path, so the two must agree. A folder that is passed
// in only saves the lookup. The last argument is ignored, and any failed request gives 1.
int IMAP::getACL(IMAPFolder* folder, const std::string& path, void*) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return 5;
    if (!hasCapability(IMAPCAP_ACL)) {
        setLastError(11, "ACL not available on this IMAP server");
        return 11;
    }
    if (!folder && !findOrAddFolder(path))
        return 10;
    LastErrorCode = 0;
    return imap_getacl(m_stream, path.c_str()) ? 0 : 1;
}

int IMAP::getACL(const std::string& path) {
    return getACL(nullptr, path, nullptr);
}

// *out starts as true and stays so without a connection, where 5 is returned; only a connected
// server lacking the capability makes it false. out may be null.
int IMAP::hasACL(bool* out) {
    LockGuard guard(m_lock);
    if (out)
        *out = true;
    if (!m_connected)
        return 5;
    if (!hasCapability(IMAPCAP_ACL) && out)
        *out = false;
    return 0;
}

int IMAP::setACL(const std::string& path, const std::string& identifier,
                 const std::string& rights) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return 5;
    if (!hasCapability(IMAPCAP_ACL)) {
        setLastError(11, "ACL not available on this IMAP server");
        return 11;
    }
    // The ACL calls take the bare mailbox name, unlike the mail_ calls, which need m_serverSpec in
    // front.
    return imap_setacl(m_stream, path.c_str(), identifier.c_str(), rights.c_str()) ? 0 : 1;
}

int IMAP::deleteACL(const std::string& path, const std::string& identifier) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return 5;
    if (!hasCapability(IMAPCAP_ACL)) {
        setLastError(11, "ACL not available on this IMAP server");
        return 11;
    }
    // Only makes sure the path has a node in the tree; the result is not needed, since the request
    // goes by path.
    findOrAddFolder(path);
    LastErrorCode = 0;
    return imap_deleteacl(m_stream, path.c_str(), identifier.c_str()) ? 0 : 1;
}
