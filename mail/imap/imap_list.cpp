// Listing mailboxes: LIST, LSUB and SCAN (RLIST and RLSUB with referrals,
// FIND on servers older than IMAP4), and the local subscription list that
// LSUB also reports.
#include <cstdio>
#include <cstring>

#include "mail/local/dummy.h"
#include "mail/imap/imap_driver_private.h"

namespace {

// The server part ("{...}") of name into prefix (MAILTMPLEN bytes); the rest
// of the name is returned. Null when name has no server part that fits.
const char* split_server(const char* name, char* prefix) {
    const char* close = strchr(name, '}');
    if (!close || static_cast<size_t>(close + 1 - name) >= MAILTMPLEN)
        return nullptr;
    size_t n = static_cast<size_t>(close + 1 - name);
    memcpy(prefix, name, n);
    prefix[n] = '\0';
    return close + 1;
}

void list_work(MAILSTREAM* stream, const char* cmd, const char* ref, const char* pat,
               const char* contents) {
    if (!pat)
        pat = "";
    const char* named = (ref && *ref) ? ref : pat;
    if (!imap_valid(named))
        return;
    bool temporary;
    if (!(stream = imap_stream_for(stream, named, false, &temporary)))
        return;
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    // Names come back without the server part: every name delivered gets
    // it in front again, so the application sees full names.
    char prefix[MAILTMPLEN];
    if (ref && *ref)
        ref = split_server(ref, prefix);
    else
        pat = split_server(pat, prefix);
    if (!ref && !pat) {
        if (temporary)
            mail_close(stream);
        return;
    }
    local->prefix = prefix;
    IMAPARG aref = {IMAPARG_ASTRING, const_cast<char*>(ref ? ref : "")};
    IMAPARG apat = {IMAPARG_LISTMAILBOX, const_cast<char*>(pat)};
    IMAPARG acont = {IMAPARG_ASTRING, const_cast<char*>(contents ? contents : "")};
    IMAPPARSEDREPLY* reply = nullptr;
    if (contents) {
        if (!imap_has(stream, IMAPCAP_SCAN)) {
            mm_log(stream, "Scan not valid on this IMAP server", MM_ERROR);
        } else {
            IMAPARG* args[] = {&aref, &apat, &acont, nullptr};
            reply = imap_send(stream, "SCAN", args);
        }
    } else if (imap_level_imap4(stream)) {
        IMAPARG* args[] = {&aref, &apat, nullptr};
        char command[16];
        bool referrals = imap_has(stream, IMAPCAP_MBXREFERRALS) && imap_settings.referral;
        snprintf(command, sizeof command, "%s%s", referrals ? "R" : "", cmd);
        reply = imap_send(stream, command, args);
    } else if (imap_level_imap2(stream)) {
        // The old FIND takes one wildcard text: reference and pattern joined,
        // with "*" standing for "%".
        char mbx[MAILTMPLEN];
        if (snprintf(mbx, sizeof mbx, "%s%s", ref ? ref : "", pat) < static_cast<int>(sizeof mbx)) {
            for (char* s = mbx; *s; ++s)
                if (*s == '%')
                    *s = '*';
            IMAPARG afind = {IMAPARG_LISTMAILBOX, mbx};
            IMAPARG* args[] = {&afind, nullptr};
            bool list = !strcmp(cmd, "LIST");
            if (!list || ((reply = imap_send(stream, "FIND ALL.MAILBOXES", args)) &&
                          !strcmp(reply->key, "BAD"))) {
                reply = imap_send(stream, "FIND MAILBOXES", args);
                if (reply && !strcmp(reply->key, "BAD"))
                    local->cap.bits &= ~IMAPCAP_IMAP2;
            }
        }
    }
    if (reply && !imap_OK(stream, reply) && strcmp(reply->key, "BAD"))
        mm_log(stream, reply->text, MM_ERROR);
    local->prefix = nullptr;
    if (temporary)
        mail_close(stream);
}

}  // namespace

void imap_scan(MAILSTREAM* stream, const char* ref, const char* pat, const char* contents) {
    list_work(stream, "SCAN", ref, pat, contents ? contents : "");
}

void imap_list(MAILSTREAM* stream, const char* ref, const char* pat) {
    list_work(stream, "LIST", ref, pat, nullptr);
}

void imap_lsub(MAILSTREAM* stream, const char* ref, const char* pat) {
    list_work(stream, "LSUB", ref, pat, nullptr);
    if (!pat)
        return;
    // Then the local subscription list, matched against the whole pattern.
    if (*pat == '{') {
        if (!imap_valid(pat))
            return;
        ref = nullptr;
    } else if (ref && *ref == '{' && !imap_valid(ref)) {
        return;
    }
    char mbx[MAILTMPLEN];
    if (snprintf(mbx, sizeof mbx, "%s%s", ref ? ref : "", pat) >= static_cast<int>(sizeof mbx))
        return;
    void* sdb = nullptr;
    while (char* s = sm_read(&sdb))
        if (imap_valid(s) && pmatch_full(s, mbx, '\0'))
            mm_lsub(stream, 0, s, 0);
}
