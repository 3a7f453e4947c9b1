// The toolkit's callbacks that need a session: each finds the session the
// stream (or login request) belongs to and hands the data to it.
#include "imap/IMAPCallbacks.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/Misc.h"
#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "imap/LockGuard.h"
#include "imap/SearchHit.h"
#include "imap/SessionList.h"

namespace {

// The buffer must hold MAILTMPLEN bytes. Longer text is cut to MAILTMPLEN - 1 bytes, so there is
// room for the closing null.
void CopyCut(char* buffer, const std::string& text) {
    size_t n = text.size() < MAILTMPLEN - 1 ? text.size() : MAILTMPLEN - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The UIDs of an IMAP sequence set ("3956:3958", "7", "4,9:10") in order;
// false when the text is not one.
bool ParseUidSet(const char* p, std::vector<unsigned long>& out) {
    while (true) {
        if (*p < '0' || *p > '9')
            return false;
        char* end;
        unsigned long first = strtoul(p, &end, 10), last = first;
        p = end;
        if (*p == ':') {
            if (p[1] < '0' || p[1] > '9')
                return false;
            last = strtoul(p + 1, &end, 10);
            p = end;
        }
        // A sequence set may name a range backwards; "5:3" means the same as "3:5", and the loop
        // below needs the smaller end first.
        if (last < first) {
            unsigned long t = first;
            first = last;
            last = t;
        }
        // A set no batch could hold is not one the server means for us.
        if (last - first > 100000)
            return false;
        for (unsigned long u = first; u <= last; ++u)
            out.push_back(u);
        if (*p != ',')
            return true;
        ++p;
    }
}

}  // namespace

// Only errors count; other log levels are dropped. LastErrorText gathers the texts of successive
// errors, parted by CR LF, while the session receives just the newest one. LastErrorCode is set
// even when no session owns the stream.
void mm_log(MAILSTREAM* stream, const char* string, long errflg) {
    if (errflg != MM_ERROR || !string)
        return;
    if (!LastErrorText.empty())
        LastErrorText += "\r\n";
    LastErrorText += string;
    int code = ClassifyErrorText(string);
    if (IMAP* session = FindSessionByStream(stream)) {
        session->setLastError(code, string);
        // The text alone reveals a lost connection (5) or a refused login (14), so the session's
        // state flags are switched here, in the middle of whatever toolkit call is running.
        if (code == 5)
            session->setConnected(false);
        if (code == 14)
            session->setAuthenticationFailed(true);
    }
    LastErrorCode = code;
}

// The session is found through the login request, since no stream is passed here. Without a match
// both buffers stay as the toolkit handed them over.
void mm_login(NETMBX* mb, char* user, char* pwd, long trial) {
    if (IMAP* session = FindSessionForLogin(mb))
        session->getLoginCredentials(mb, user, pwd, trial);
}

void IMAP::getLoginCredentials(NETMBX* mb, char* user, char* password, long trial) {
    LockGuard guard(m_lock);
    // A trial above 0 means the toolkit is asking again after a refused attempt.
    if (trial > 0)
        m_authenticationFailed = true;
    bool smtpAuth = m_smtpSettings.enabled ? m_smtpSettings.authentication : m_smtpAuthentication;
    // SMTP logins return before the password counter below, so sending mail does not use up the
    // trials of an IMAP open.
    if (smtpAuth && !strcmp(mb->service, "smtp")) {
        CopyCut(user, m_smtpSettings.enabled ? m_smtpSettings.user : m_smtpUser);
        CopyCut(password, m_smtpSettings.enabled ? m_smtpSettings.password : m_smtpPassword);
        return;
    }
    CopyCut(user, m_user);
    // The password goes to the first trial of each mechanism the toolkit
    // tries (so a mechanism the server refuses does not block the next), and
    // never more often than the toolkit's own trial limit.
    long limit = reinterpret_cast<long>(mail_parameters(nullptr, GET_MAXLOGINTRIALS, nullptr));
    if (limit <= 0)
        limit = MAXLOGINTRIALS;
    // With a limit of 3, the first trials of three mechanisms each get the password and a fourth
    // gets none. A repeated trial of one mechanism gets none either, because the same password
    // would be refused again and could lock the account.
    if (trial == 0 && m_passwordsOffered < limit) {
        ++m_passwordsOffered;
        CopyCut(password, m_password);
    } else {
        // An empty password tells the toolkit to give up this login attempt.
        password[0] = '\0';
    }
}

void mm_list(MAILSTREAM* stream, int delimiter, const char* name, long attributes) {
    if (IMAP* session = FindSessionByStream(stream))
        session->onListReply(stream, delimiter, name, attributes);
}

void mm_lsub(MAILSTREAM* stream, int delimiter, const char* name, long attributes) {
    if (IMAP* session = FindSessionByStream(stream))
        session->onListReply(stream, delimiter, name, attributes);
}

void IMAP::onListReply(MAILSTREAM*, int delimiter, const char* name, long attributes) {
    // The toolkit calls back from inside a session method that already holds this lock, so the
    // lock has to be re-entrant for the same thread.
    LockGuard guard(m_lock);
    // Names arrive as "{server}path"; the tree stores only the part after the brace, and a name
    // without one is ignored.
    const char* brace = name ? strchr(name, '}') : nullptr;
    if (!brace)
        return;
    std::string path = brace + 1;
    // The first reply that carries a delimiter settles it for the session; a 0 leaves the choice
    // to a later reply.
    if (!m_delimiter)
        m_delimiter = delimiter;
    int own = 0;
    // Kinds 1 and 2 are the other users' and shared namespaces; the personal one at 0 needs no
    // mark. An empty prefix must be skipped because it would match every path.
    for (int kind = 1; kind < 3; ++kind) {
        const char* prefix = m_namespacePrefix[kind];
        if (prefix && *prefix && !strncmp(path.c_str(), prefix, strlen(prefix)))
            own = FOLDER_OWN_OTHERS;
    }
    if (!m_rootFolder) {
        DebugLog(100, "Assert in %s:%d\n", "IMAP", __LINE__);
        return;
    }
    if (IMAPFolder* found = m_rootFolder->findByPath(path)) {
        // The ancestors are marked too, since a listing need not name them and findUnlisted would
        // otherwise report a parent whose child still exists. A known folder keeps its old
        // attributes and delimiter.
        for (IMAPFolder* f = found; f; f = f->getParent())
            f->setListed(true);
    } else {
        m_rootFolder->addFolder(path, delimiter, attributes, own);
    }
}

void mm_exists(MAILSTREAM* stream, unsigned long number) {
    if (IMAP* session = FindSessionByStream(stream))
        session->onExists(stream, number);
}

// EXISTS names no mailbox, so the number is credited to the selected folder.
// IMAPFolder::getMessageCount relies on this instead of asking for a STATUS.
void IMAP::onExists(MAILSTREAM*, unsigned long number) {
    LockGuard guard(m_lock);
    if (m_selectedFolder)
        m_selectedFolder->setMessageCountValue(number);
}

void mm_status(MAILSTREAM* stream, const char* mailbox, MAILSTATUS* status) {
    if (IMAP* session = FindSessionByStream(stream))
        session->onStatus(mailbox, status);
}

void IMAP::onStatus(const char* mailbox, MAILSTATUS* status) {
    LockGuard guard(m_lock);
    const char* brace = mailbox ? strchr(mailbox, '}') : nullptr;
    if (!brace || !status)
        return;
    if (!m_rootFolder) {
        DebugLog(100, "Assert in %s:%d\n", "IMAP", __LINE__);
        return;
    }
    // A mailbox not yet in the tree is added, so its counts are not lost.
    if (IMAPFolder* folder = findOrAddFolder(brace + 1))
        folder->setStatusCounts(status);
}

void mm_searched(MAILSTREAM* stream, unsigned long number) {
    if (IMAP* session = FindSessionByStream(stream))
        session->addSearchHit(number);
}

// Hits pile up in the list across searches until clearSearchHits runs, so the list must be emptied
// before a new search.
void IMAP::addSearchHit(unsigned long number) {
    LockGuard guard(m_lock);
    m_searchHits->Add(new SearchHit(number));
}

void IMAP::clearSearchHits() {
    LockGuard guard(m_lock);
    // The head is fetched anew after each removal, so no link of a removed item is followed.
    while (ListItem* head = m_searchHits->GetHead())
        m_searchHits->Remove(head);
}

void mm_notify(MAILSTREAM* stream, const char* string, long errflg) {
    if (!string)
        return;
    // The first number is the mailbox's UIDVALIDITY and is skipped: "[APPENDUID 17 204]" stores
    // 204. A missing digit or closing bracket leaves the last UID unchanged.
    if (errflg == MM_INFO && !strncasecmp(string, "[APPENDUID ", 11)) {
        IMAP* session = FindSessionByStream(stream);
        const char* blank = strchr(string + 11, ' ');
        if (session && blank && blank[1] >= '0' && blank[1] <= '9' && strchr(blank, ']'))
            session->setLastAppendUid(strtoul(blank + 1, nullptr, 10));
    } else if (errflg == MM_INFO && !strncasecmp(string, "[COPYUID ", 9)) {
        // Validity, source set and destination set follow each other, so the destination starts
        // after the second blank: "[COPYUID 17 4:6 90:92]" yields 90, 91, 92. Both session methods
        // may be called for one reply; whether a batch buffer is set decides which of them stores
        // anything.
        IMAP* session = FindSessionByStream(stream);
        const char* first = strchr(string + 9, ' ');
        const char* second = first ? strchr(first + 1, ' ') : nullptr;
        std::vector<unsigned long> uids;
        if (session && second && strchr(second, ']') && ParseUidSet(second + 1, uids) &&
            !uids.empty())
            session->onCopyUid(uids.front(), uids.back());
        // The whole set, in order, for a batch copy.
        if (session && !uids.empty())
            session->onCopyUids(uids);
    } else if (errflg == MM_BYE) {
        if (IMAP* session = FindSessionByStream(stream)) {
            LastErrorCode = 5;
            session->setConnected(false);
        }
    }
}

void IMAP::setLastAppendUid(unsigned long uid) {
    LockGuard guard(m_lock);
    m_lastAppendUid = uid;
}

// Outside a batch the first destination UID is kept where an append's UID would be, which for a
// single copied message is its new UID.
void IMAP::onCopyUid(unsigned long first, unsigned long) {
    LockGuard guard(m_lock);
    if (!m_copyUidTarget)
        m_lastAppendUid = first;
}

void IMAP::onCopyUids(const std::vector<unsigned long>& uids) {
    LockGuard guard(m_lock);
    if (!m_copyUidTarget)
        return;
    // The count runs on across replies, so a batch sent in several commands fills one buffer in
    // order. UIDs beyond its capacity are dropped.
    for (unsigned long uid : uids) {
        if (m_copyUidCount >= m_copyUidCapacity)
            break;
        m_copyUidTarget[m_copyUidCount++] = uid;
    }
}

void mm_acl(MAILSTREAM* stream, char* mailbox, ACLLIST* acl) {
    if (IMAP* session = FindSessionByStream(stream))
        session->onACL(mailbox, acl);
}

void IMAP::onACL(const char* mailbox, ACLLIST* acl) {
    LockGuard guard(m_lock);
    if (!mailbox || !m_rootFolder)
        return;
    // The name is tried as a direct child of the root, then as a full path. Unlike a STATUS reply,
    // an unknown mailbox is not added.
    IMAPFolder* folder = m_rootFolder->findChild(mailbox);
    if (!folder)
        folder = m_rootFolder->findByPath(mailbox);
    if (folder)
        folder->setACLList(acl);
}

// A folder stored in the stream's spare pointer takes the rights directly, whatever spelling the
// reply uses; the mailbox name serves only when none is stored.
void mm_myrights(MAILSTREAM* stream, char* mailbox, char* rights) {
    if (IMAP* session = FindSessionByStream(stream))
        session->onMyRights(stream ? static_cast<IMAPFolder*>(stream->sparep) : nullptr, mailbox,
                            rights);
}

void IMAP::onMyRights(IMAPFolder* folder, const char* mailbox, const char* rights) {
    LockGuard guard(m_lock);
    if (!folder && mailbox)
        folder = findOrAddFolder(mailbox);
    if (!folder)
        return;
    folder->setRights(ParseRights(rights));
    // In this mode the rights text also carries the folder type. Values outside 1 to 6 leave the
    // known type alone.
    if (m_folderClassInACL) {
        FolderType type = ParseFolderType(rights);
        if (type >= 1 && type <= 6)
            folder->setType(static_cast<int>(type));
    }
}

// ID is sent on the stream just opened, which is passed along because it need not be the session's
// own.
void mm_imap_opened(MAILSTREAM* stream) {
    if (IMAP* session = FindSessionByStream(stream))
        session->sendIdentity(stream);
}

void mm_imap_reply(MAILSTREAM* stream, const char* key, const char* text) {
    if (!key || !text)
        return;
    if (IMAP* session = FindSessionByStream(stream))
        session->onReply(key, text);
}

void IMAP::onReply(const char* key, const char* text) {
    LockGuard guard(m_lock);
    // Both flags describe the latest reply only. The text must begin with the word: "Completed
    // (0.1 s)" sets the second flag, "LIST completed" does not.
    m_replyOK = !strcasecmp(key, "OK");
    m_replyCompleted = !strncasecmp(text, "Completed", 9);
}

void mm_annotation(MAILSTREAM* stream, const char* mailbox, ANNOTATION* node) {
    if (IMAP* session = FindSessionByStream(stream))
        session->onAnnotation(mailbox, node);
}

int IMAP::onAnnotation(const char*, ANNOTATION* node) {
    LockGuard guard(m_lock);
    // A reply without a value stores an empty text, so the value of an earlier query does not
    // linger.
    m_lastAnnotationValue = node && node->value2 ? node->value2 : "";
    return 0;
}

void mm_id(MAILSTREAM* stream, PARAMETER* list) {
    if (IMAP* session = FindSessionByStream(stream))
        session->onIdentity(list);
}

void IMAP::onIdentity(PARAMETER*) {
    LockGuard guard(m_lock);
}
