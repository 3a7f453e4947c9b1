// One client session with one IMAP account: the account settings, the one
// toolkit stream, the server's namespaces, the folder tree, and the outcome
// of every toolkit call as an error code plus the server's text.
//
// Error codes (the session's code, LastErrorCode, and the results of the
// session's and folders' methods):
//   0 success                      9 the mailbox already exists
//   1 a toolkit call failed        10 no such mailbox
//   2 an unclassified server error 11 the server has no ACL extension
//   3 a search program or buffer   12 not an IMAP folder, no parent, bad type
//     could not be made            13 the folder cannot be selected
//   4 the server cannot be opened  14 authentication failed
//   5 not connected / closed       15 only half-open, a mailbox was asked for
//   6 invalid mailbox name         16 a body part shorter than its size
//   7 a required right is missing  17 neither METADATA nor ANNOTATEMORE
//   8 permission denied
//
// Locks: every method holds the session lock for its whole run (the readers
// marked "unlocked" excepted); a folder method that calls into its session
// takes the session lock before its own.
#pragma once

#include <string>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/List.h"
#include "mail/access/mail.h"

class IMAPFolder;
class IMAPMessage;
class MIMETypeTable;
class SendQueue;
struct MessageFlags;

// An alternative SMTP account; while `enabled` is off the session's own SMTP
// members serve.
struct SMTPSettings {
    bool enabled = false;
    std::string host;
    int port = 0;
    int retryCount = 5;
    bool ssl = false, tls = false, authentication = false;
    std::string user, password, senderName, senderAddress, organization;
};

class IMAP {
  public:
    IMAP();
    ~IMAP();

    // ---- account, connection and errors -------------------------------

    void setAccountSettings(std::string user, std::string password, std::string host,
                            unsigned short port, std::string smtpHost, int smtpPort, bool ssl,
                            bool smtpSsl, bool smtpTls, bool smtpAuthentication,
                            std::string smtpUser, std::string smtpPassword, std::string senderName,
                            std::string senderAddress, bool folderClassInACL, int timeoutSeconds);
    // Opens the server on path, or re-selects; an empty path connects
    // half-open. 0, 4 (also: the host is not a valid host), 14 or 15.
    int open(const std::string& path);
    int close();
    bool isConnected() const { return m_connected; }  // unlocked
    void setConnected(bool connected);
    // 0 connected, else 5.
    int checkConnected();
    // 0, 5 or the session's error code.
    int ping();
    MAILSTREAM* getStream() const { return m_stream; }  // unlocked

    std::string getUser();
    std::string getHost();
    std::string getSmtpHost();
    std::string getSmtpUser();
    std::string getOrganization();  // unlocked
    void setOrganization(const std::string& organization);
    void setSMTPSettings(std::string host, int port, bool ssl, bool tls, bool authentication,
                         std::string user, std::string password, std::string senderName,
                         std::string senderAddress, std::string organization, int retryCount);
    void disableSMTPSettings();
    void setCredentials(std::string user, std::string password, bool alsoForSmtp);
    void setSmtpCredentials(std::string user, std::string password);
    void setIdentity(std::string name, std::string vendor, std::string version,
                     std::string language);
    // Sends ID on stream (null: the session's) when any identity text is set; 0.
    int sendIdentity(MAILSTREAM* stream);
    void logCapabilities();

    void setLastError(int code, const std::string& text);
    int getErrorCode();
    std::string getErrorText();

    // The personal, other users' and shared prefixes (each null or a heap
    // text the session owns), learnt anew when forced or none is known.
    char* const* detectNamespaces(bool force);
    void probePersonalNamespace();
    // Hands the extra header names to the toolkit (code 431).
    void setExtraHeaders();

    // The braced server prefix of every toolkit mailbox name, "" before the
    // first open.
    std::string getServerSpec();
    std::string getCurrentMailbox();

    // ---- what callbacks and the sending and message paths use ---------

    LOCK getLock() const { return m_lock; }
    bool isOpening() const { return m_opening; }
    void setOpening(bool opening);
    // A stream the toolkit is opening for this session, found by a callback
    // before mail_open returned.
    void bindOpeningStream(MAILSTREAM* stream) { m_stream = stream; }
    bool isAuthenticationFailed() const { return m_authenticationFailed; }
    void setAuthenticationFailed(bool failed);
    MIMETypeTable* getMIMETypes() const { return m_mimeTypes; }
    SendQueue* getSendQueue() const { return m_sendQueue; }
    std::string getDefaultSenderName();
    std::string getDefaultSenderAddress();
    int getSmtpPort();
    int getSmtpRetryCount();
    bool getSmtpSsl();
    bool getSmtpTls();
    bool getSmtpAuthentication();
    std::string getSmtpPassword();
    bool getFolderClassInACL() const { return m_folderClassInACL; }
    ENVELOPE* getLastEnvelope() const { return m_lastEnvelope; }
    MESSAGECACHE* getLastCacheElement() const { return m_lastCacheElement; }
    BODY* getLastBody() const { return m_lastBody; }
    IMAPFolder* getSelectedFolder() const { return m_selectedFolder; }
    bool getReplyOK() const { return m_replyOK; }
    bool getReplyCompleted() const { return m_replyCompleted; }
    bool getListOK() const { return m_listOK; }
    unsigned long getLastAppendUid() const { return m_lastAppendUid; }

    // Session methods of the toolkit callbacks.
    void getLoginCredentials(NETMBX* mb, char* user, char* password, long trial);
    void onListReply(MAILSTREAM* stream, int delimiter, const char* name, long attributes);
    void onExists(MAILSTREAM* stream, unsigned long number);
    void onStatus(const char* mailbox, MAILSTATUS* status);
    void onACL(const char* mailbox, ACLLIST* acl);
    void onMyRights(IMAPFolder* folder, const char* mailbox, const char* rights);
    void onReply(const char* key, const char* text);
    int onAnnotation(const char* mailbox, ANNOTATION* node);
    void onIdentity(PARAMETER* list);
    void setLastAppendUid(unsigned long uid);
    // A COPYUID reply's destination UIDs from first to last.
    void onCopyUid(unsigned long first, unsigned long last);
    // The whole destination set of a COPYUID reply, stored while a batch copy runs.
    void onCopyUids(const std::vector<unsigned long>& uids);
    void addSearchHit(unsigned long number);
    List* getSearchHits() const { return m_searchHits; }
    void clearSearchHits();

    // ---- folder tree ---------------------------------------------------

    IMAPFolder* getRootFolder();
    // The personal namespace's folder, else the root; null without a tree.
    IMAPFolder* getPersonalFolder();
    IMAPFolder* getInboxFolder();
    // 0, or 5 when not connected.
    int listFolders(bool useList, bool readClasses);
    int listSubscribedFolders(bool readClasses);  // LSUB
    int listAllFolders(bool readClasses);         // LIST
    int createFolder(IMAPFolder* parent, const std::string& name, const std::string& containerClass,
                     int ownFlags, const void* guidData, bool setGuid, IMAPFolder** result,
                     bool useList);
    int addFolder(IMAPFolder* parent, const std::string& name, const void* guidData, bool setGuid,
                  IMAPFolder** result);
    void resetFolderTree();
    void deleteFolderTree();
    void visitFolderTree();
    IMAPFolder* findOrAddFolder(const std::string& path);
    IMAPFolder* findFolderByPath(const std::string& path);
    ListItem* findFolderByGuid(const void* guid);  // a folder or a listed message
    int selectFolder(IMAPFolder* folder);
    int subscribe(const std::string& path);
    int unsubscribe(const std::string& path);
    int deleteFolder(const std::string& path);
    int deleteFolder(IMAPFolder* folder);
    int renameFolder(IMAPFolder* folder, const std::string& newName);
    int moveFolder(IMAPFolder* folder, IMAPFolder* newParent, const std::string& newName);
    int status(IMAPFolder* folder, long items);
    unsigned long getMessageCount();
    int getMyRights(IMAPFolder* folder);
    int getMyRights(const std::string& path);
    int getACL(IMAPFolder* folder, const std::string& path, void* ignored);
    int getACL(const std::string& path);
    int hasACL(bool* out);
    int setACL(const std::string& path, const std::string& identifier, const std::string& rights);
    int deleteACL(const std::string& path, const std::string& identifier);
    int getDelimiter() const { return m_delimiter; }  // unlocked

    // ---- folder-class markers -------------------------------------------

    int setFolderContainerClass(IMAPFolder* folder);
    int setFolderContainerClass(IMAPFolder* folder, void* ignored);
    int getFolderContainerClass(IMAPFolder* folder);
    int getFolderContainerClass(IMAPFolder* folder, bool recursive);

    // ---- messages ----------------------------------------------------------

    // The new message's UID, 0 on failure (and when its UID cannot be known
    // for certain). The text goes out with CR LF line ends.
    unsigned long appendMessage(const std::string& path, const char* flags, const char* date,
                                const char* text);
    // 0xFFFFFFFF when not connected or the number is 0 or past the count.
    unsigned long getUid(unsigned long number);

    char* fetchHeader(unsigned long uid);
    char* fetchHeader(unsigned long uid, const char* section);
    char* fetchText(unsigned long uid);
    int loadStructure(unsigned long uid);
    std::string fetchTextSection(unsigned long uid, const char* section);
    char* fetchBody(unsigned long uid, const char* section, unsigned long* length);
    std::string fetchBodyText(unsigned long uid, const char* section);
    char* fetchMessage(unsigned long uid);

    static void getMessageFlags(MESSAGECACHE* element, MessageFlags* flags,
                                MAILSTREAM* stream);                   // unlocked
    void getMessageFlags(MESSAGECACHE* element, MessageFlags* flags);  // unlocked
    int loadFlags(unsigned long uid);
    int setMessageFlag(unsigned long uid, const char* flag, bool set);
    int expunge();

    bool copy_message(const char* uidSet, const char* mailbox, bool move, unsigned long* uidOut);
    bool copy_message(unsigned long uid, const char* mailbox, bool move, unsigned long* uidOut);
    bool copy_message(IMAPMessage* message, IMAPFolder* destination, bool move);
    bool copyMessages(unsigned long* uids, unsigned long count, const char* mailbox, bool move);

    int setAnnotation(const char* mailbox, const char* entry, const char* attribute,
                      const char* value);
    int getAnnotation(const char* mailbox, const char* entry, const char* attribute,
                      std::string& value);

  private:
    IMAP(const IMAP&) = delete;
    IMAP& operator=(const IMAP&) = delete;

    std::string buildServerSpec() const;
    std::string childPath(IMAPFolder* parent, const std::string& name);
    bool hasCapability(unsigned long bits);
    int deleteMarkerUids(IMAPFolder* folder, const unsigned long* uids, unsigned long count);
    unsigned long appendedUid(const std::string& mailbox, const char* text,
                              unsigned long countBefore);
    int moveOrRename(IMAPFolder* folder, IMAPFolder* newParent, const std::string& newName);

  public:
    // Removes the messages of the UID set of the selected mailbox and no
    // other: UID EXPUNGE where offered, else EXPUNGE only while no other
    // message carries \Deleted (otherwise they stay flagged; the log says
    // why). True when they are gone.
    bool removeMessages(const std::string& uidSet, const unsigned long* uids, unsigned long count);
    // The UIDs of what a search on stream finds, in order; false when the
    // search failed.
    bool searchUids(MAILSTREAM* stream, SEARCHPGM* pgm, bool byUid,
                    std::vector<unsigned long>& out);
    // A second stream the session runs for a moment (the append's UID look-up).
    MAILSTREAM* getAuxStream() const { return m_auxStream; }

  private:
    SMTPSettings m_smtpSettings;
    bool m_smtpSsl = false, m_smtpTls = false, m_smtpAuthentication = false;
    int m_smtpRetryCount = 5;
    bool m_authenticationFailed = false;
    int m_passwordsOffered = 0;  // in this open; never above the toolkit's trial limit
    bool m_opening = false;
    bool m_connected = false;
    unsigned short m_port = 0;
    bool m_ssl = false;
    std::string m_currentMailbox;
    std::string m_serverSpec;
    IMAPFolder* m_rootFolder = nullptr;
    IMAPFolder* m_inboxFolder = nullptr;
    int m_delimiter = 0;
    List* m_searchHits = nullptr;
    LOCK m_lock = nullptr;
    std::string m_user, m_password, m_host;
    std::string m_smtpHost, m_smtpUser, m_smtpPassword;
    std::string m_organization;
    unsigned long m_lastAppendUid = 0;
    int m_errorCode = 0;
    std::string m_errorText;
    int m_smtpPort = 0;
    std::string m_senderName, m_senderAddress;
    std::string m_extraHeaders;
    char* m_namespacePrefix[3] = {nullptr, nullptr, nullptr};
    NAMESPACE*** m_namespaceData = nullptr;  // the stream's slot
    bool m_folderClassInACL = false;
    int m_timeout = 0;
    bool m_listOK = false;
    bool m_replyOK = false, m_replyCompleted = false;
    std::string m_identityName, m_identityVendor, m_identityVersion, m_identityLanguage;
    SendQueue* m_sendQueue = nullptr;
    ENVELOPE* m_lastEnvelope = nullptr;
    MESSAGECACHE* m_lastCacheElement = nullptr;
    BODY* m_lastBody = nullptr;
    MAILSTREAM* m_stream = nullptr;
    MAILSTREAM* m_auxStream = nullptr;
    MIMETypeTable* m_mimeTypes = nullptr;
    IMAPFolder* m_selectedFolder = nullptr;
    unsigned long* m_copyUidTarget = nullptr;
    unsigned long m_copyUidCount = 0, m_copyUidCapacity = 0;
    std::string m_lastAnnotationValue;
};
