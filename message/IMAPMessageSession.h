// What the message classes need of their session and folder, in one place.
// A null session (a message built without a server, as the tests do) gets a
// MIME type table of its own, no lock and empty defaults.
#pragma once

#include <string>

#include "foundation/DebugLog.h"

class IMAP;
class IMAPFolder;
class IMAPMessage;
class MIMETypeTable;

MIMETypeTable* SessionMimeTypes(IMAP* session);
void SessionRemoveQueued(IMAP* session, IMAPMessage* message);
std::string SessionDefaultSenderName(IMAP* session);
std::string SessionDefaultSenderAddress(IMAP* session);
std::string SessionOrganization(IMAP* session);
// The header line or lines of name of a stored message ("" when none).
std::string SessionFetchHeaderField(IMAP* session, unsigned long uid, const std::string& section,
                                    const std::string& name);
// Connected, or opened on path: true.
bool SessionEnsureOpen(IMAP* session, const std::string& path);
// The new message's UID, 0 on failure.
unsigned long SessionAppend(IMAP* session, const std::string& path, const char* flags,
                            const char* date, const char* text);

bool FolderCanInsert(IMAPFolder* folder);
std::string FolderPath(IMAPFolder* folder);
// Deletes the stored copy of message (by its UID) without taking it out of
// the folder's list.
bool FolderDeleteMessage(IMAPFolder* folder, IMAPMessage* message);

// The session's lock for a scope; nothing without a session.
class SessionLockGuard {
  public:
    explicit SessionLockGuard(IMAP* session);
    ~SessionLockGuard();

  private:
    SessionLockGuard(const SessionLockGuard&) = delete;
    SessionLockGuard& operator=(const SessionLockGuard&) = delete;
    LOCK m_lock;
};
