// One mailbox of a session's folder tree, known by its full path (the
// mailbox name without the "{host:port/...}" server prefix) and named by its last path
// segment; the root "ROOT" stands for the server itself. A folder owns its
// children, GUID, ACL list, message list and lock.
//
// Every method holds the folder's lock; one that calls into its session
// takes the session lock first.
#pragma once

#include <string>

#include "foundation/DebugLog.h"
#include "foundation/List.h"
#include "foundation/Misc.h"
#include "mail/access/mail.h"

class IMAP;
class IMAPMessage;
struct MessageFlags;

// Own flags.
#define FOLDER_OWN_NOT_IMAP 1  // the tree's root
#define FOLDER_OWN_OTHERS 4    // in the other users' or the shared namespace

// All rights bits: the server has no ACL extension or does not know the
// mailbox, so everything is allowed.
#define FOLDER_RIGHTS_ALL 0xFFFFFFFFu

// One entry of a folder's ACL (C heap).
struct FolderACL {
    char* identifier;
    char* rights;
    FolderACL* next;
};
void FreeFolderACL(FolderACL** list);

// The text before the last delimiter; "INBOX" for "INBOX.x" on a server
// whose delimiter is "/"; else "".
std::string ParentPath(const std::string& path, int delimiter);

class IMAPFolder : public ListItem {
  public:
    IMAPFolder(IMAP* session, const std::string& name, int ownFlags,
               const std::string& containerClass);
    ~IMAPFolder() override;
    // Enters and leaves the folder lock.
    void Visit() override;

    // ---- tree --------------------------------------------------------

    std::string getPath();
    void setPath(const std::string& path);
    IMAPFolder* getParent() const { return m_parent; }
    IMAP* getSession() const { return m_session; }
    LOCK getLock() const { return m_lock; }
    List* getChildren() const { return m_children; }
    IMAPFolder* findFolder(const std::string& path);
    // This folder or a descendant whose path equals path without regard to
    // case; depth first.
    IMAPFolder* findByPath(const std::string& path);
    IMAPFolder* findChild(const std::string& name);
    // This folder, one of its listed messages, or a descendant or its
    // message, whose GUID equals guid.
    ListItem* findByGuid(const void* guid);
    IMAPFolder* findUnlisted();
    // Adds path below this folder (the root), building missing ancestors.
    IMAPFolder* addFolder(const std::string& path, int delimiter, long attributes, int ownFlags);
    void clearListedMarks();
    bool lacksChild(const std::string& name);
    bool hasChildren();
    void replacePathPrefix(const std::string& name, const std::string& newParentPath);
    void rename(const std::string& name, const std::string& path);

    int getDelimiter() const { return m_delimiter; }
    int getChildDelimiter() const { return m_childDelimiter; }
    long getAttributes() const { return m_attributes; }
    void setAttributes(long attributes) { m_attributes = attributes; }
    bool isSelectable() const { return !(m_attributes & LATT_NOSELECT); }
    int getOwnFlags() const { return m_ownFlags; }
    void setOwnFlags(int flags) { m_ownFlags = flags; }
    bool isListed() const { return m_listed; }
    void setListed(bool listed) { m_listed = listed; }

    // ---- state from the server ------------------------------------------

    // 13 when the folder cannot be selected, else IMAP::selectFolder.
    int select();
    bool canInsert();
    unsigned getRights();
    unsigned getRightsBits() const { return m_rights; }
    int loadRights(bool force, unsigned* out);
    void setRights(unsigned bits);
    void setType(int type);
    int getFolderTypeValue() const { return m_type; }
    void setACLList(ACLLIST* acl);
    FolderACL* getACLList() const { return m_acl; }
    // IMAP::getACL for this folder; its ACL list, or null after a failure.
    FolderACL* getACL();
    void setGuid(const void* bytes);
    Guid* getGuid() const { return m_guid; }
    bool isGuid(const void* bytes);
    unsigned char* copyGuid(unsigned* size);
    unsigned char* copyParentGuid(unsigned* size);
    int status(long items);
    unsigned long getMessageCount();
    unsigned long getUnseenCount();
    void setCounts(unsigned long messages, unsigned long recent, unsigned long uidValidity);
    void setStatusCounts(MAILSTATUS* status);
    void setMessageCountValue(unsigned long count) { m_messageCount = count; }
    unsigned long getMessageCountValue() const { return m_messageCount; }
    unsigned long getRecentCount() const { return m_recentCount; }
    unsigned long getUnseenCountValue() const { return m_unseenCount; }
    unsigned long getNextUid() const { return m_nextUid; }
    unsigned long getUidValidity() const { return m_uidValidity; }

    // ---- folder class and markers ---------------------------------------

    // 0, 7, 12, or the code of IMAP::getMyRights or IMAP::setACL.
    int setFolderType(unsigned type);
    int readFolderType(void* ignored, int* typeOut);
    void setContainerClass(const std::string& containerClass, bool store);
    void setContainerClass(const std::string& containerClass);
    std::string getContainerClass();
    std::string getContainerClassValue();
    void clearContainerClass();
    int setACL(const std::string& identifier, const std::string& rights, bool recursive);
    void getType(int* out);
    int deleteACL(const std::string& identifier, bool recursive);
    unsigned long getMarkerUid() const { return m_markerUid; }
    void setMarkerUid(unsigned long uid) { m_markerUid = uid; }

    // ---- messages ----------------------------------------------------------

    // Deletes the stored message (and only it); detach takes it out of the
    // folder's list without destroying it.
    bool deleteMessage(IMAPMessage* message, bool detach);
    bool deleteMessage(IMAPMessage* message);
    bool deleteMessageByUid(unsigned long uid, bool expunge);
    bool deleteMessages(const unsigned long* uids, unsigned long count, bool expunge);
    char* fetchHeaderLines(unsigned long uid, const char* headerName, unsigned long* length);
    bool fetchFast(const char* text);
    int loadFlags();
    void getMessageFlags(unsigned long number, MessageFlags* flags, bool byUid);
    void getMessageFlagsAt(unsigned long number, MessageFlags* flags);
    bool hasMessage(unsigned long uid);
    void getFollowUpFlag(unsigned long uid, int* state, int* colour);
    bool setSeen(unsigned long uid, bool set);
    bool setAllSeen(bool set);
    bool setForwarded(unsigned long uid, bool set);
    bool setMDNSent(unsigned long uid, bool set);
    bool setAnswered(unsigned long uid, bool set);
    bool setFlagged(unsigned long uid, bool set);
    bool setDraft(unsigned long uid, bool set);
    int setAnnotation(const char* entry, const char* attribute, const char* value);
    int getAnnotation(const char* entry, const char* attribute, std::string& value);

    List* loadMessages(unsigned first, unsigned last, bool reload);
    List* loadMessages(const char* sequence, int mode);
    void onOverview(MAILSTREAM* stream, unsigned long uid, OVERVIEW* ov, unsigned long number);
    void clearMessages();
    List* getMessages() const { return m_messages; }
    IMAPMessage* findMessage(unsigned long uid);
    IMAPMessage* findMessageByGuid(const void* guid);

  private:
    bool setFlag(unsigned long uid, const char* sequence, const char* flag, bool set);
    List* runOverview(const char* sequence);

    IMAP* m_session;
    FolderACL* m_acl = nullptr;
    unsigned m_rights = 0;
    int m_type = 0;
    Guid* m_guid;
    std::string m_path;
    bool m_classLoaded = false;
    LOCK m_lock;
    int m_delimiter = 0;
    int m_childDelimiter = 0;
    long m_attributes = 0;
    unsigned long m_messageCount = 0, m_recentCount = 0, m_unseenCount = 0, m_nextUid = 0,
                  m_uidValidity = 0;
    List* m_children;
    List* m_messages = nullptr;
    int m_ownFlags;
    bool m_listed = false;
    std::string m_containerClass;
    unsigned long m_markerUid = 0;
    IMAPFolder* m_parent = nullptr;

    friend class IMAP;
};

// The toolkit's overview callback: hands each overview to the folder held in
// the stream's application pointer.
void OverviewCallback(MAILSTREAM* stream, unsigned long uid, OVERVIEW* ov, unsigned long number);

// The text of a folder-class marker message (CR LF line ends), with the
// translated subject and body.
std::string MarkerText(const std::string& containerClass, const char* date);
std::string MarkerText(const std::string& containerClass, const char* date,
                       const std::string& subject, const std::string& body);
