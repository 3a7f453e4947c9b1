// The session commands of an open stream: CAPABILITY, NOOP, CHECK, EXPUNGE,
// UID EXPUNGE, and the close (CLOSE or EXPUNGE, LOGOUT); the capability accessors.
#include <cstring>

#include "mail/imap/imap_driver_private.h"

namespace {

void free_threaders(IMAPCAP* cap) {
    for (THREADER* t = cap->threader; t;) {
        THREADER* next = t->next;
        fs_give(&t->name);
        fs_give(&t);
        t = next;
    }
    cap->threader = nullptr;
}

// Sends a command without arguments and logs its reply's text, at MM_INFO
// when it succeeded; 1 on OK.
long command_logged(MAILSTREAM* stream, const char* cmd) {
    IMAPPARSEDREPLY* reply = imap_send(stream, cmd, nullptr);
    if (!reply)
        return 0;
    long ok = imap_OK(stream, reply);
    mm_log(stream, reply->text, ok ? MM_INFO : MM_ERROR);
    return ok;
}

}  // namespace

void imap_capability(MAILSTREAM* stream) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    free_threaders(&local->cap);
    local->cap.bits = IMAPCAP_IMAP2 | IMAPCAP_IMAP2BIS;
    local->cap.extlevel = 0;
    local->cap.auth = 0;
    imap_send(stream, "CAPABILITY", nullptr);
}

IMAPCAP* imap_cap(MAILSTREAM* stream) {
    if (!stream || stream->dtb != &imapdriver) {
        fatal("imap_cap called on non-IMAP stream!");
        return nullptr;
    }
    return stream->local ? &IMAPLOCALOF(stream)->cap : nullptr;
}

char* imap_host(MAILSTREAM* stream) {
    if (!stream || stream->dtb != &imapdriver) {
        fatal("imap_host called on non-IMAP stream!");
        return nullptr;
    }
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    return (local && local->netstream) ? net_host(local->netstream)
                                       : const_cast<char*>(".NO-IMAP-CONNECTION.");
}

long imap_ping(MAILSTREAM* stream) {
    if (!stream || !stream->local || !IMAPLOCALOF(stream)->netstream)
        return 0;
    IMAPPARSEDREPLY* reply = imap_send(stream, "NOOP", nullptr);
    return (reply && imap_OK(stream, reply)) ? 1 : 0;
}

void imap_check(MAILSTREAM* stream) {
    command_logged(stream, "CHECK");
}

long imap_expunge(MAILSTREAM* stream) {
    return command_logged(stream, "EXPUNGE");
}

long imap_uid_expunge(MAILSTREAM* stream, const char* uidSet) {
    if (!stream || stream->dtb != &imapdriver || !stream->local)
        return 0;
    char tmp[MAILTMPLEN];
    // Only digits, ',', ':' and '*': anything else would change the command.
    if (!uidSet || !*uidSet || strspn(uidSet, "0123456789,:*") != strlen(uidSet)) {
        snprintf(tmp, sizeof tmp, "Invalid UID set for UID EXPUNGE: %.80s", uidSet ? uidSet : "");
        mm_log(stream, tmp, MM_ERROR);
        return 0;
    }
    // Without UIDPLUS only a plain EXPUNGE exists, which would take every
    // message flagged \Deleted with it: refused, never substituted.
    if (!(IMAPLOCALOF(stream)->cap.bits & IMAPCAP_UIDPLUS)) {
        mm_log(stream, "UID EXPUNGE not available: the server does not offer UIDPLUS", MM_ERROR);
        return 0;
    }
    IMAPARG aseq = {IMAPARG_SEQUENCE, const_cast<char*>(uidSet)};
    IMAPARG* args[] = {&aseq, nullptr};
    IMAPPARSEDREPLY* reply = imap_send(stream, "UID EXPUNGE", args);
    if (!reply)
        return 0;
    long ok = imap_OK(stream, reply);
    mm_log(stream, reply->text, ok ? MM_INFO : MM_ERROR);
    return ok;
}

void imap_close(MAILSTREAM* stream, long options) {
    if (!stream || !stream->local)
        return;
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    // After a BYE the server has gone: no CLOSE, no LOGOUT.
    if (!(local->flags & IMAPF_BYE)) {
        if (options & CL_EXPUNGE)
            imap_send(stream, imap_level_imap4(stream) ? "CLOSE" : "EXPUNGE", nullptr);
        if (local->netstream) {
            IMAPPARSEDREPLY* reply = imap_send(stream, "LOGOUT", nullptr);
            if (reply && !imap_OK(stream, reply))
                mm_log(stream, reply->text, MM_WARN);
        }
    }
    imap_free_local(stream);
}
