/*
 * Holds the in-memory tree of mailboxes, each node caching its path, rights, ACL, counts and GUID.
 * Listing replies grow the tree through addFolder, which also creates missing ancestors;
 * clearListedMarks and findUnlisted together single out folders that a new listing did not name.
 * Queries go the other way: a folder calls its session, and the toolkit's callbacks write the
 * answer into the node through setters such as setRights or setStatusCounts, after which the
 * cached member is read. Node locks must therefore be re-entrant, and the session lock comes first
 * so that two threads cannot wait for each other.
 */
#include "imap/IMAPFolder.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "foundation/DebugLog.h"
#include "imap/IMAP.h"
#include "imap/LockGuard.h"

// The caller's pointer moves on before each node is freed and ends as null, so an empty list is
// fine and the list can be refilled at once. Nodes and texts must come from malloc's family, as in
// setACLList.
void FreeFolderACL(FolderACL** list) {
    while (*list) {
        FolderACL* gone = *list;
        *list = gone->next;
        free(gone->identifier);
        free(gone->rights);
        free(gone);
    }
}

// With "/" as delimiter, "a/b/c" gives "a/b", "INBOX.Work" gives "INBOX" by the special rule
// below, and a top-level "Sent" gives an empty path.
std::string ParentPath(const std::string& path, int delimiter) {
    size_t last = delimiter ? path.rfind(static_cast<char>(delimiter)) : std::string::npos;
    if (last != std::string::npos)
        return path.substr(0, last);
    if (delimiter == '/' && !strncasecmp(path.c_str(), "INBOX.", 6))
        return "INBOX";
    return "";
}

// Path, parent, delimiter and attributes are not set here; addFolder fills them in once the node
// hangs in the tree.
IMAPFolder::IMAPFolder(IMAP* session, const std::string& name, int ownFlags,
                       const std::string& containerClass)
    : ListItem(name),
      m_session(session),
      m_guid(new Guid()),
      m_lock(CreateLock()),
      m_children(new List()),
      m_ownFlags(ownFlags),
      m_containerClass(containerClass) {}

IMAPFolder::~IMAPFolder() {
    Lock(m_lock);
    delete m_children;  // depth first, through each child's destructor
    m_children = nullptr;
    delete m_messages;
    m_messages = nullptr;
    FreeFolderACL(&m_acl);
    delete m_guid;
    m_guid = nullptr;
    // The lock covers the whole teardown, children included, so it is released and destroyed last.
    Unlock(m_lock);
    DestroyLock(m_lock);
}

void IMAPFolder::Visit() {
    LockGuard guard(m_lock);
}

std::string IMAPFolder::getPath() {
    LockGuard guard(m_lock);
    return m_path;
}

void IMAPFolder::setPath(const std::string& path) {
    LockGuard guard(m_lock);
    m_path = path;
}

IMAPFolder* IMAPFolder::findFolder(const std::string& path) {
    return findByPath(path);
}

// Compares whole paths without regard to case, this folder first and then each subtree in depth.
// The result still belongs to the tree, and its lock is no longer held on return.
IMAPFolder* IMAPFolder::findByPath(const std::string& path) {
    LockGuard guard(m_lock);
    if (m_path.size() == path.size() && !strcasecmp(m_path.c_str(), path.c_str()))
        return this;
    for (ListItem* i = m_children->GetHead(); i; i = i->GetNext())
        if (IMAPFolder* found = static_cast<IMAPFolder*>(i)->findByPath(path))
            return found;
    return nullptr;
}

// Matches the last path piece among direct children only; children without a name are skipped.
IMAPFolder* IMAPFolder::findChild(const std::string& name) {
    LockGuard guard(m_lock);
    for (ListItem* i = m_children->GetHead(); i; i = i->GetNext())
        if (!i->GetName().empty() && !strcasecmp(i->GetName().c_str(), name.c_str()))
            return static_cast<IMAPFolder*>(i);
    return nullptr;
}

// A parent is reported before its descendants. The folder the search starts from is tested too,
// and clearListedMarks does not touch that one's mark.
IMAPFolder* IMAPFolder::findUnlisted() {
    LockGuard guard(m_lock);
    if (!m_listed)
        return this;
    for (ListItem* i = m_children->GetHead(); i; i = i->GetNext())
        if (IMAPFolder* found = static_cast<IMAPFolder*>(i)->findUnlisted())
            return found;
    return nullptr;
}

// Call this on the root, because a folder without a parent path is hung under the receiver. The
// path itself is not checked for duplicates, so callers look it up first, as onListReply does.
// Missing ancestors are added by recursion, which ends because each ancestor's path is shorter.
IMAPFolder* IMAPFolder::addFolder(const std::string& path, int delimiter, long attributes,
                                  int ownFlags) {
    LockGuard guard(m_lock);
    IMAPFolder* parent = nullptr;
    size_t split = std::string::npos;
    bool inboxRule = false;
    // "INBOX.x" on a server whose delimiter is "/": INBOX's children carry a
    // "." (servers that keep INBOX apart from the other folders).
    if (delimiter == '/') {
        size_t dot = path.find('.');
        if (dot != std::string::npos && !strcasecmp(path.substr(0, dot).c_str(), "INBOX")) {
            inboxRule = true;
            split = dot;
        }
    }
    size_t firstDelim = delimiter ? path.find(static_cast<char>(delimiter)) : std::string::npos;
    // "INBOX.Work" has no "/", so it is split at the dot: the parent is INBOX, created if missing,
    // and the name is "Work".
    if (inboxRule && firstDelim == std::string::npos) {
        parent = findByPath("INBOX");
        if (!parent) {
            addFolder("INBOX", delimiter, 0, ownFlags);
            parent = findByPath("INBOX");
        }
    } else if (firstDelim != std::string::npos) {
        // The last delimiter decides: "a/b/c" splits at 3 into "a/b" and "c", and "INBOX.Work/x"
        // splits at 10 into "INBOX.Work" and "x", not at the dot.
        size_t from = inboxRule ? split : firstDelim;
        size_t last = path.rfind(static_cast<char>(delimiter));
        split = (last != std::string::npos && last >= from) ? last : from;
        std::string parentPath = path.substr(0, split);
        parent = findByPath(parentPath);
        if (!parent) {
            // Ancestors are created from the top down, so each finds its own parent. For "a/b/c"
            // the loop adds "a" and the step after it adds "a/b". They count as listed although
            // the server has not named them yet.
            for (size_t at = path.find(static_cast<char>(delimiter));
                 at != std::string::npos && at < split;
                 at = path.find(static_cast<char>(delimiter), at + 1)) {
                std::string ancestor = path.substr(0, at);
                if (!findByPath(ancestor))
                    addFolder(ancestor, delimiter, LATT_HASCHILDREN, ownFlags);
            }
            if (!findByPath(parentPath))
                addFolder(parentPath, delimiter, LATT_HASCHILDREN, ownFlags);
            parent = findByPath(parentPath);
        }
    }
    std::string name = split == std::string::npos ? path : path.substr(split + 1);
    auto* folder = new IMAPFolder(m_session, name, 0, "");
    IMAPFolder* owner = parent ? parent : this;
    {
        LockGuard ownerGuard(owner->m_lock);
        owner->m_children->Add(folder);
    }
    folder->m_parent = owner;
    // An INBOX that allows no inferiors on a "/" server takes its children with a dot, matching
    // the split rule above.
    if (delimiter == '/' && !strcasecmp(path.c_str(), "INBOX"))
        folder->m_childDelimiter = (attributes & LATT_NOINFERIORS) ? '.' : '/';
    folder->m_path = path;
    // The session's delimiter is read without its lock, so this method may hold folder locks alone
    // and still keep the lock order.
    folder->m_delimiter = delimiter ? delimiter : m_session->getDelimiter();
    folder->m_attributes = attributes;
    folder->m_listed = true;
    folder->m_ownFlags = ownFlags;
    return folder;
}

// Clears everything below this folder but not the folder itself. Run it before a listing, whose
// replies set the marks again.
void IMAPFolder::clearListedMarks() {
    LockGuard guard(m_lock);
    for (ListItem* i = m_children->GetHead(); i; i = i->GetNext()) {
        auto* child = static_cast<IMAPFolder*>(i);
        child->m_listed = false;
        child->clearListedMarks();
    }
}

bool IMAPFolder::lacksChild(const std::string& name) {
    return findChild(name) == nullptr;
}

bool IMAPFolder::hasChildren() {
    LockGuard guard(m_lock);
    return m_children->GetCount() > 0;
}

// Keeps the last piece of the old path and puts it under the new parent: "a/b/c" with new parent
// "x/b" becomes "x/b/c". The new path is subscribed on the server, with the result ignored.
// Children follow with this folder's finished path, so the order from top to bottom matters. The
// first argument is not used.
void IMAPFolder::replacePathPrefix(const std::string&, const std::string& newParentPath) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    int delimiter = m_delimiter ? m_delimiter : m_session->getDelimiter();
    size_t last = delimiter ? m_path.rfind(static_cast<char>(delimiter)) : std::string::npos;
    std::string leaf = last == std::string::npos ? m_path : m_path.substr(last + 1);
    m_path = newParentPath + static_cast<char>(delimiter) + leaf;
    m_session->subscribe(m_path);
    for (ListItem* i = m_children->GetHead(); i; i = i->GetNext())
        static_cast<IMAPFolder*>(i)->replacePathPrefix(i->GetName(), m_path);
}

// Changes only the local name and paths and sends no rename to the server. Descendants are
// subscribed under their new paths on the way, but this folder is not.
void IMAPFolder::rename(const std::string& name, const std::string& path) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    SetName(name);
    m_path = path;
    for (ListItem* i = m_children->GetHead(); i; i = i->GetNext())
        static_cast<IMAPFolder*>(i)->replacePathPrefix(i->GetName(), path);
}

int IMAPFolder::select() {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    // A folder known to be unselectable is refused here, without asking the server.
    if (m_attributes & LATT_NOSELECT)
        return 13;
    return m_session->selectFolder(this);
}

bool IMAPFolder::canInsert() {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    if (m_attributes & LATT_NOSELECT) {
        DebugLog(1, "IMAPFolder(%s) is a NOSELECT folder\n", GetName().c_str());
        return false;
    }
    if (getRights() & FOLDER_PERM_INSERT)
        return true;
    DebugLog(1, "IMAPFolder(%s) does not have FOLDER_PERM_INSERT\n", GetName().c_str());
    return false;
}

unsigned IMAPFolder::getRights() {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    // Zero stands for "not known", so a folder on which the user truly has no rights is asked
    // about at each call.
    if (m_rights == 0) {
        unsigned out = 0;
        loadRights(true, &out);
    }
    return m_rights;
}

int IMAPFolder::loadRights(bool force, unsigned* out) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    int code = 0;
    if (m_rights == 0 || force) {
        code = m_session->getMyRights(this);
        // With no ACL support (11) or no such mailbox (10), all rights are assumed and success is
        // returned, so missing ACL data does not block the user; the server still has the final
        // say. The assumption stays cached until a forced load.
        if (code == 10 || code == 11) {
            m_rights = FOLDER_RIGHTS_ALL;
            if (out)
                *out = m_rights;
            return 0;
        }
        // Any other failure clears the cache, so the next getRights asks again rather than using
        // stale rights.
        if (code != 0)
            m_rights = 0;
    }
    if (out)
        *out = m_rights;
    return code;
}

void IMAPFolder::setRights(unsigned bits) {
    LockGuard guard(m_lock);
    m_rights = bits;
}

void IMAPFolder::setType(int type) {
    LockGuard guard(m_lock);
    m_type = type;
}

void IMAPFolder::getType(int* out) {
    LockGuard guard(m_lock);
    if (out)
        *out = m_type;
}

// Replaces the whole list with deep copies, because the toolkit's list does not outlive the
// callback. A null acl leaves an empty list.
void IMAPFolder::setACLList(ACLLIST* acl) {
    LockGuard guard(m_lock);
    FreeFolderACL(&m_acl);
    for (ACLLIST* a = acl; a; a = a->next) {
        auto* node = static_cast<FolderACL*>(calloc(1, sizeof(FolderACL)));
        if (!node)
            return;
        node->identifier = strdup(a->identifier ? a->identifier : "");
        node->rights = strdup(a->rights ? a->rights : "");
        // When memory runs out, the half-made node is released and the entries copied so far are
        // kept.
        if (!node->identifier || !node->rights) {
            free(node->identifier);
            free(node->rights);
            free(node);
            return;
        }
        // Each node goes in front, so the entries end up in the reverse of the server's order.
        node->next = m_acl;
        m_acl = node;
    }
}

// Asks the server at each call. The list stays the folder's property: do not free it, and do not
// keep it past the next ACL reply, which frees it.
FolderACL* IMAPFolder::getACL() {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    if (m_session->getACL(this, m_path, nullptr) != 0)
        return nullptr;
    return m_acl;
}

void IMAPFolder::setGuid(const void* bytes) {
    LockGuard guard(m_lock);
    m_guid->SetData(bytes);
}

bool IMAPFolder::isGuid(const void* bytes) {
    LockGuard guard(m_lock);
    return bytes && m_guid->IsEqual(bytes);
}

// The copy comes from malloc and the caller must free it. On failure the result is null and size,
// if given, is 0.
unsigned char* IMAPFolder::copyGuid(unsigned* size) {
    LockGuard guard(m_lock);
    auto* copy = static_cast<unsigned char*>(malloc(m_guid->GetSize()));
    if (!copy) {
        if (size)
            *size = 0;
        return nullptr;
    }
    memcpy(copy, m_guid->GetData(), m_guid->GetSize());
    if (size)
        *size = m_guid->GetSize();
    return copy;
}

// A folder without a parent yields null and size 0, the same answer as a failed copy.
unsigned char* IMAPFolder::copyParentGuid(unsigned* size) {
    LockGuard guard(m_lock);
    if (!m_parent) {
        if (size)
            *size = 0;
        return nullptr;
    }
    return m_parent->copyGuid(size);
}

int IMAPFolder::status(long items) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    return m_session->status(this, items);
}

unsigned long IMAPFolder::getMessageCount() {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    // The selected folder's count is kept current by EXISTS replies, and IMAP advises against
    // STATUS on the selected mailbox. If the STATUS fails, the last known count is returned.
    if (m_session->getSelectedFolder() != this)
        m_session->status(this, SA_MESSAGES);
    return m_messageCount;
}

unsigned long IMAPFolder::getUnseenCount() {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    // EXISTS says nothing about unseen messages, so this is asked for even when the folder is
    // selected.
    m_session->status(this, SA_UNSEEN);
    return m_unseenCount;
}

void IMAPFolder::setCounts(unsigned long messages, unsigned long recent,
                           unsigned long uidValidity) {
    LockGuard guard(m_lock);
    m_messageCount = messages;
    m_recentCount = recent;
    m_uidValidity = uidValidity;
}

// Only the items flagged in the reply hold valid numbers; the rest keep their older values. A
// reply to getUnseenCount, for example, leaves the message count alone. The status must not be
// null, which onStatus checks.
void IMAPFolder::setStatusCounts(MAILSTATUS* status) {
    LockGuard guard(m_lock);
    if (status->flags & SA_MESSAGES)
        m_messageCount = status->messages;
    if (status->flags & SA_RECENT)
        m_recentCount = status->recent;
    if (status->flags & SA_UNSEEN)
        m_unseenCount = status->unseen;
    if (status->flags & SA_UIDNEXT)
        m_nextUid = status->uidnext;
    if (status->flags & SA_UIDVALIDITY)
        m_uidValidity = status->uidvalidity;
}
