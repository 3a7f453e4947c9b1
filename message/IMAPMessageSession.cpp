/*
 * Passes requests from message code on to a session or folder, and answers with a neutral value
 * when that object is null. Most functions are a null check and one call; the header fetch also
 * talks to the mail stream and holds the session lock through SessionLockGuard while it does.
 * Results come back as copies or plain values, except the MIME table, which stays owned by the
 * session or by this code.
 */
#include "message/IMAPMessageSession.h"

#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "mail/access/mail_fetch.h"
#include "mail/env/misc.h"
#include "message/IMAPMessage.h"
#include "message/MIMETypeTable.h"
#include "message/SendQueue.h"

MIMETypeTable* SessionMimeTypes(IMAP* session) {
    if (session && session->getMIMETypes())
        return session->getMIMETypes();
    // Built on first use and shared by all callers that have no session table; they must not
    // delete it.
    static MIMETypeTable table;
    return &table;
}

// Leaving the queue also clears the message's queued mark and, if it has a folder, asks that
// folder to delete it.
void SessionRemoveQueued(IMAP* session, IMAPMessage* message) {
    if (session && session->getSendQueue())
        session->getSendQueue()->remove(message);
}

std::string SessionDefaultSenderName(IMAP* session) {
    return session ? session->getDefaultSenderName() : "";
}

std::string SessionDefaultSenderAddress(IMAP* session) {
    return session ? session->getDefaultSenderAddress() : "";
}

std::string SessionOrganization(IMAP* session) {
    return session ? session->getOrganization() : "";
}

std::string SessionFetchHeaderField(IMAP* session, unsigned long uid, const std::string& section,
                                    const std::string& name) {
    if (!session || !uid || !session->getStream())
        return "";
    SessionLockGuard guard(session);
    STRINGLIST* lines = mail_newstringlist();
    if (!lines)
        return "";
    // The list frees its text along with itself, so it needs a heap copy of the name.
    lines->text.data = reinterpret_cast<unsigned char*>(cpystr(name.c_str()));
    lines->text.size = name.size();
    unsigned long length = 0;
    // FT_UID makes the number a UID rather than a sequence number, and FT_PEEK keeps the fetch
    // from marking the message seen. A null section asks for the top-level header.
    char* text =
        mail_fetch_header(session->getStream(), uid, section.empty() ? nullptr : section.c_str(),
                          lines, &length, FT_UID | FT_PEEK);
    // The text belongs to the mail library, so it is copied while the lock is still held.
    std::string out = text ? std::string(text, length) : "";
    mail_free_stringlist(&lines);
    return out;
}

bool SessionEnsureOpen(IMAP* session, const std::string& path) {
    if (!session)
        return false;
    // Success is judged by the connection state afterwards, not by what open returns.
    if (!session->isConnected())
        session->open(path);
    return session->isConnected();
}

unsigned long SessionAppend(IMAP* session, const std::string& path, const char* flags,
                            const char* date, const char* text) {
    return session ? session->appendMessage(path, flags, date, text) : 0;
}

bool FolderCanInsert(IMAPFolder* folder) {
    return folder && folder->canInsert();
}

std::string FolderPath(IMAPFolder* folder) {
    return folder ? folder->getPath() : "";
}

bool FolderDeleteMessage(IMAPFolder* folder, IMAPMessage* message) {
    return folder && folder->deleteMessage(message, false);
}

// The lock pointer is kept, so the destructor releases exactly what was taken, on early returns
// too.
SessionLockGuard::SessionLockGuard(IMAP* session) : m_lock(session ? session->getLock() : nullptr) {
    if (m_lock)
        Lock(m_lock);
}

SessionLockGuard::~SessionLockGuard() {
    if (m_lock)
        Unlock(m_lock);
}
