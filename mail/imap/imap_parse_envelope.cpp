// ENVELOPE data and its address lists.
#include <cstdio>
#include <cstring>

#include "mail/imap/imap_private.h"

namespace {

// Builds an ENVELOPE from the parenthesized data of a reply. imap_parse_envelope reads the fields
// in order, going through imap_parse_adrlist for the address fields, which in turn lets
// imap_parse_address collect the entries between the outer parentheses. They share one cursor, so
// a reader that stops early leaves the next one at that spot. Malformed data brings a warning, and
// what was read before it is mostly kept.
void skip_blanks(char** s) {
    while (**s == ' ')
        ++*s;
}

char* nstring(MAILSTREAM* stream, char** s, IMAPPARSEDREPLY* reply) {
    return imap_parse_string(stream, s, reply, nullptr, nullptr, 1);
}

}  // namespace

ADDRESS* imap_parse_address(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    char tmp[MAILTMPLEN];
    ADDRESS* head = nullptr;
    ADDRESS* tail = nullptr;
    int ingroup = 0;
    // Takes entries for as long as a "(" follows and leaves whatever comes next, normally the ")"
    // of the list, to the caller.
    for (;;) {
        skip_blanks(txtptr);
        if (**txtptr != '(')
            break;
        ++*txtptr;
        ADDRESS* adr = mail_newaddr();
        if (!adr)
            break;
        // The four fields carry no names, so the order of these calls is what assigns them.
        adr->personal = nstring(stream, txtptr, reply);
        adr->adl = nstring(stream, txtptr, reply);
        adr->mailbox = nstring(stream, txtptr, reply);
        adr->host = nstring(stream, txtptr, reply);
        skip_blanks(txtptr);
        // The address in hand is freed, but those before it are still returned. The cursor stays
        // on the junk, so imap_parse_adrlist warns about it as well.
        if (**txtptr != ')') {
            snprintf(tmp, sizeof tmp, "Junk at end of address: %.80s", *txtptr);
            imap_parse_warn(stream, tmp);
            mail_free_address(&adr);
            break;
        }
        ++*txtptr;
        bool keep = true;
        // Null fields mark groups: (NIL NIL "friends" NIL) opens one and (NIL NIL NIL NIL) closes
        // it. Both markers stay in the list as nodes, so the extent of the group can be seen
        // there. A marker with extra fields is dropped and reading goes on.
        if (adr->mailbox && !adr->host) {
            // the start of a group
            if (adr->personal || adr->adl) {
                snprintf(tmp, sizeof tmp, "Junk in start of group: pn=%.80s al=%.80s",
                         adr->personal ? adr->personal : "", adr->adl ? adr->adl : "");
                imap_parse_warn(stream, tmp);
                keep = false;
            } else {
                ++ingroup;
            }
        } else if (!adr->mailbox) {
            // the end of a group
            if (adr->personal || adr->adl || adr->host) {
                snprintf(tmp, sizeof tmp, "Junk in end of group: pn=%.80s al=%.80s dn=%.80s",
                         adr->personal ? adr->personal : "", adr->adl ? adr->adl : "",
                         adr->host ? adr->host : "");
                imap_parse_warn(stream, tmp);
                keep = false;
            } else if (ingroup) {
                // A closing marker with no open group is kept too and leaves the count at 0.
                --ingroup;
            }
        } else if ((local->flags & IMAPF_LOSER) && adr->personal && strchr(adr->personal, '@')) {
            // With IMAPF_LOSER set, a personal name containing "@" is discarded; mailbox and host
            // stay.
            fs_give(&adr->personal);
        }
        if (!keep) {
            mail_free_address(&adr);
            continue;
        }
        if (tail)
            tail->next = adr;
        else
            head = adr;
        tail = adr;
    }
    return head;
}

ADDRESS* imap_parse_adrlist(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply) {
    char tmp[MAILTMPLEN];
    skip_blanks(txtptr);
    char c = **txtptr;
    if (c == '(') {
        ++*txtptr;
        ADDRESS* adr = imap_parse_address(stream, txtptr, reply);
        skip_blanks(txtptr);
        // On junk the addresses read so far are still returned, and the cursor is not moved past
        // it.
        if (**txtptr != ')') {
            snprintf(tmp, sizeof tmp, "Junk at end of address list: %.80s", *txtptr);
            imap_parse_warn(stream, tmp);
        } else {
            ++*txtptr;
        }
        return adr;
    }
    // NIL is an absent list, consumed without a warning. Other text stays unread apart from
    // leading blanks.
    if ((c == 'N' || c == 'n') && ((*txtptr)[1] == 'I' || (*txtptr)[1] == 'i') &&
        ((*txtptr)[2] == 'L' || (*txtptr)[2] == 'l')) {
        *txtptr += 3;
        return nullptr;
    }
    snprintf(tmp, sizeof tmp, "Not an address: %.80s", *txtptr);
    imap_parse_warn(stream, tmp);
    return nullptr;
}

void imap_parse_envelope(MAILSTREAM* stream, ENVELOPE** env, char** txtptr,
                         IMAPPARSEDREPLY* reply) {
    char tmp[MAILTMPLEN];
    skip_blanks(txtptr);
    char c = **txtptr;
    // Here, and for text that is not an envelope, *env stays as it was.
    if ((c == 'N' || c == 'n') && ((*txtptr)[1] == 'I' || (*txtptr)[1] == 'i') &&
        ((*txtptr)[2] == 'L' || (*txtptr)[2] == 'l')) {
        *txtptr += 3;
        return;
    }
    if (c != '(') {
        snprintf(tmp, sizeof tmp, "Not an envelope: %.80s", *txtptr);
        imap_parse_warn(stream, tmp);
        return;
    }
    ++*txtptr;
    ENVELOPE* nenv = mail_newenvelope();
    if (!nenv)
        return;
    // The protocol fixes this order and the data has no field names, so swapping two calls would
    // put values into the wrong fields.
    nenv->date = nstring(stream, txtptr, reply);
    nenv->subject = nstring(stream, txtptr, reply);
    nenv->from = imap_parse_adrlist(stream, txtptr, reply);
    nenv->sender = imap_parse_adrlist(stream, txtptr, reply);
    nenv->reply_to = imap_parse_adrlist(stream, txtptr, reply);
    nenv->to = imap_parse_adrlist(stream, txtptr, reply);
    nenv->cc = imap_parse_adrlist(stream, txtptr, reply);
    nenv->bcc = imap_parse_adrlist(stream, txtptr, reply);
    nenv->in_reply_to = nstring(stream, txtptr, reply);
    nenv->message_id = nstring(stream, txtptr, reply);
    if (ENVELOPE* oenv = *env) {
        // What only the header gives survives the new envelope data.
        nenv->newsgroups = oenv->newsgroups;
        // The pointer is moved, not copied: clearing it in the old envelope keeps
        // mail_free_envelope from releasing what the new one now owns. The same holds for the two
        // below.
        oenv->newsgroups = nullptr;
        nenv->followup_to = oenv->followup_to;
        oenv->followup_to = nullptr;
        nenv->references = oenv->references;
        oenv->references = nullptr;
        mail_free_envelope(env);
    } else {
        // There was no earlier envelope to take newsgroups, followup_to and references from, and
        // the flag records that.
        nenv->flags |= ENV_IMAPONLY;
    }
    *env = nenv;
    // The new envelope is already in place, so junk here costs a warning but not the data.
    skip_blanks(txtptr);
    if (**txtptr != ')') {
        snprintf(tmp, sizeof tmp, "Junk at end of envelope: %.80s", *txtptr);
        imap_parse_warn(stream, tmp);
    } else {
        ++*txtptr;
    }
}
