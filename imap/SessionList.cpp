/*
 * Keeps a linked list of session pointers and searches it to route toolkit streams and login
 * requests, and separately turns error texts into numeric codes. The list borrows its sessions, so
 * each must be removed before it is destroyed, or a later search would follow a dangling pointer.
 * Searches run from the newest session to the oldest, and each pass stops at its first match. The
 * search by stream can also change a session, when it binds a stream to it.
 */
#include "imap/SessionList.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "imap/IMAP.h"

std::string LastErrorText;
int LastErrorCode = 0;

namespace {

struct SessionNode {
    IMAP* session;
    SessionNode* next;
};

SessionNode* sessions = nullptr;

bool SameText(const std::string& a, const char* b) {
    return b && !strcasecmp(a.c_str(), b);
}

}  // namespace

int AddSession(IMAP* session) {
    auto* node = static_cast<SessionNode*>(malloc(sizeof(SessionNode)));
    if (!node)
        return -1;
    node->session = session;
    node->next = sessions;
    sessions = node;
    return 0;
}

void RemoveSession(IMAP* session) {
    // p addresses the link leading to the current node, so the head and later nodes are unlinked
    // alike. An unknown session leaves the list unchanged.
    for (SessionNode** p = &sessions; *p; p = &(*p)->next) {
        if ((*p)->session == session) {
            SessionNode* gone = *p;
            *p = gone->next;
            free(gone);
            return;
        }
    }
}

IMAP* FindSessionByStream(MAILSTREAM* stream) {
    if (!stream) {
        for (SessionNode* n = sessions; n; n = n->next)
            if (n->session->isOpening())
                return n->session;
        return nullptr;
    }
    // Recorded streams, main and auxiliary, are compared before any name is, so a session that
    // merely shares the server prefix cannot claim another session's stream.
    for (SessionNode* n = sessions; n; n = n->next)
        if (n->session->getStream() == stream || n->session->getAuxStream() == stream)
            return n->session;
    // A stream the toolkit is still opening: bind it to the session whose
    // "{host:port/...}" server prefix its name begins with.
    for (SessionNode* n = sessions; n; n = n->next) {
        IMAP* s = n->session;
        if (!s->isOpening() || s->getStream() || !stream->mailbox)
            continue;
        std::string spec = s->getServerSpec();
        // Only the prefix's length is compared, ignoring case: "{mail:993/" matches
        // "{MAIL:993/ssl}INBOX". An empty prefix must be excluded because comparing zero
        // characters would match every name.
        if (!spec.empty() && !strncasecmp(spec.c_str(), stream->mailbox, spec.size())) {
            s->bindOpeningStream(stream);
            return s;
        }
    }
    return nullptr;
}

IMAP* FindSessionForLogin(NETMBX* mb) {
    if (!mb)
        return nullptr;
    for (SessionNode* n = sessions; n; n = n->next) {
        IMAP* s = n->session;
        if (!s->isOpening())
            continue;
        // SMTP has its own host and user in the session, so these are compared instead; a session
        // without SMTP authentication is passed over.
        if (!strcmp(mb->service, "smtp")) {
            if (!s->getSmtpAuthentication())
                continue;
            std::string host = s->getSmtpHost();
            if ((SameText(host, mb->host) || SameText(host, mb->orighost)) &&
                SameText(s->getSmtpUser(), mb->user))
                return s;
        } else {
            std::string host = s->getHost(), user = s->getUser();
            // Either form of the host will do, and the session's user may equal the request's user
            // or its authuser.
            if ((SameText(host, mb->host) || SameText(host, mb->orighost)) &&
                (SameText(user, mb->user) || SameText(user, mb->authuser)))
                return s;
        }
    }
    return nullptr;
}

namespace {

// RFC 5530 response codes and what they mean here; a code without an entry
// leaves the text to the table below.
struct ResponseCode {
    const char* code;
    int error;
};
const ResponseCode kResponseCodes[] = {
    {"ALREADYEXISTS", 9},
    {"NONEXISTENT", 10},
    {"AUTHENTICATIONFAILED", 14},
    {"AUTHORIZATIONFAILED", 14},
    {"EXPIRED", 14},
    {"PRIVACYREQUIRED", 14},
    {"CONTACTADMIN", 14},
    {"NOPERM", 8},
    {"OVERQUOTA", 2},
    {"LIMIT", 2},
    {"INUSE", 2},
    {"SERVERBUG", 2},
    {"CLIENTBUG", 2},
    {"UNAVAILABLE", 2},
    {"CORRUPTION", 2},
    {"EXPUNGEISSUED", 2},
    {"CLOSED", 5},
};

enum Compare { Whole, WholeNoCase, Prefix };
struct TextRule {
    const char* text;
    Compare compare;
    int error;
};
const TextRule kTexts[] = {
    {"Too many login failures", Whole, 14},
    {"IMAP Authentication cancelled", Whole, 14},
    {"Can not authenticate to IMAP server:", Prefix, 14},
    {"Can not authenticate to SMTP server:", Prefix, 14},
    {"Mailbox already exists", WholeNoCase, 9},
    {"CREATE folder already exists", WholeNoCase, 9},
    {"Cannot create this folder.", WholeNoCase, 9},
    {"name taken", WholeNoCase, 9},
    {"Invalid mailbox name.", WholeNoCase, 9},
    {"Mailbox already exists, or create failed", WholeNoCase, 9},
    {"CREATE Failed: Already exists", WholeNoCase, 9},
    {"CREATE Folder exists", WholeNoCase, 9},
    {"Invalid mailbox name", WholeNoCase, 6},
    {"ACL not available on this IMAP server", WholeNoCase, 11},
    {"Mailbox does not exist", WholeNoCase, 10},
    {"Permission denied", WholeNoCase, 8},
    {"Access denied", WholeNoCase, 8},
    {"[CLOSED]", Prefix, 5},
};

}  // namespace

int ClassifyErrorText(const char* text) {
    if (!text)
        return 2;
    if (text[0] == '[') {
        // The code ends at the first space or bracket: "[LIMIT] Slow down" gives length 5 and
        // error 2. Lengths must be equal, or "[NO]" would match the start of NONEXISTENT and
        // return 10.
        size_t len = strcspn(text + 1, " ]");
        for (const ResponseCode& rc : kResponseCodes)
            if (strlen(rc.code) == len && !strncasecmp(text + 1, rc.code, len))
                return rc.error;
    }
    for (const TextRule& r : kTexts) {
        switch (r.compare) {
            case Whole:
                if (!strcmp(text, r.text))
                    return r.error;
                break;
            case WholeNoCase:
                if (!strcasecmp(text, r.text))
                    return r.error;
                break;
            // Only the start counts, in exact case: "Can not authenticate to IMAP server: timeout"
            // returns 14.
            case Prefix:
                if (!strncmp(text, r.text, strlen(r.text)))
                    return r.error;
                break;
        }
    }
    return 2;
}
