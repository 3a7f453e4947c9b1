// Mailbox management dispatched to the driver that serves the name: create
// (with its checks of the name), delete, rename, status, copy, check and
// expunge.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "mail/env/env.h"
#include "mail/access/mail_layer_private.h"
#include "mail/access/mail_stream.h"
#include "platform/Win32.h"

namespace {

// Carries out mailbox management by finding a driver and calling its entry; a driver without the
// entry gives 0. Delete, rename and status find the driver through mail_valid, which logs its own
// refusals. Create takes it from a "#driver." prefix, else from the stream, else from a prototype
// stream, because the name need not exist yet. Copy, check and expunge use the open stream's
// driver and need a non-null stream. The false from refuse becomes 0 in callers that return long.
bool refuse(MAILSTREAM* stream, const char* text) {
    mm_log(stream, text, MM_ERROR);
    return false;
}

bool is_inbox(const char* name) {
    return !_stricmp(name, "INBOX");
}

// Spelled out as ranges so that the answer does not depend on the locale, as isalnum would.
bool ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Mailbox names are 7-bit; "&" opens a modified UTF-7 run ended by "-".
bool valid_create_name(MAILSTREAM* stream, const char* mailbox) {
    char tmp[MAILTMPLEN];
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(mailbox); *s; ++s) {
        if (*s & 0x80)
            return refuse(stream, "Can't create mailbox name with 8-bit character");
        if (*s != '&')
            continue;
        // Leaves s on the "-", and the outer loop then steps past it. "&-" ends at once, while
        // "&AOk-" checks three characters. The end of the string must be tested inside the loop,
        // before s can move beyond it.
        while (*++s != '-') {
            if (!*s) {
                snprintf(tmp, sizeof tmp, "Can't create unterminated modified UTF-7 name: %.80s",
                         mailbox);
                return refuse(stream, tmp);
            }
            // Modified UTF-7 writes "," where Base64 has "/". An 8-bit byte inside a run is also
            // refused here, with this message.
            if (!ascii_alnum(*s) && *s != '+' && *s != ',') {
                snprintf(tmp, sizeof tmp, "Can't create invalid modified UTF-7 name: %.80s",
                         mailbox);
                return refuse(stream, tmp);
            }
        }
    }
    return true;
}

}  // namespace

// Returns 0 without the prefix, -1 for bad syntax and 1 for a split name; driver and *rest are set
// only for 1. The driver buffer must hold MAILTMPLEN bytes. "#driver.abc/box" gives "abc" and
// "box".
int mail_driver_prefix(const char* name, char* driver, const char** rest) {
    if (_strnicmp(name, "#driver.", 8))
        return 0;
    const char* s = name + 8;
    size_t n = strcspn(s, "/\\:");
    // strcspn stops at the terminator when there is no delimiter, so a zero here means the mailbox
    // part is absent.
    if (!s[n] || n >= MAILTMPLEN)
        return -1;
    memcpy(driver, s, n);
    driver[n] = '\0';
    *rest = s + n + 1;
    return 1;
}

long mail_create(MAILSTREAM* stream, const char* mailbox) {
    char tmp[MAILTMPLEN];
    if (!mailbox || strpbrk(mailbox, "\r\n"))
        return refuse(stream, "Can't create mailbox with such a name");
    if (strlen(mailbox) >= MAXMAILNAME) {
        snprintf(tmp, sizeof tmp, "Can't create %.80s: %s", mailbox,
                 *mailbox == '{' ? "invalid remote specification" : "no such mailbox");
        return refuse(stream, tmp);
    }
    if (is_inbox(mailbox))
        return refuse(stream, "Can't create INBOX");
    if (!valid_create_name(stream, mailbox))
        return 0;
    char driver[MAILTMPLEN];
    const char* rest;
    DRIVER* d = nullptr;
    switch (mail_driver_prefix(mailbox, driver, &rest)) {
        case -1:
            snprintf(tmp, sizeof tmp, "Can't create mailbox %.80s: bad driver syntax", mailbox);
            return refuse(stream, tmp);
        case 1:
            // A named driver wins over the stream's own, and receives the name without its prefix.
            if (!(d = static_cast<DRIVER*>(mail_parameters(nullptr, GET_DRIVER, driver)))) {
                snprintf(tmp, sizeof tmp, "Can't create mailbox %.80s: unknown driver", mailbox);
                return refuse(stream, tmp);
            }
            return d->create ? d->create(stream, rest) : 0;
        default:
            break;
    }
    // The prototype only tells which driver to use; it is not passed on to create.
    MAILSTREAM* proto = nullptr;
    if (stream && stream->dtb)
        d = stream->dtb;
    else if (*mailbox == '{' || *mailbox == '#')
        proto = mail_open(nullptr, mailbox, OP_PROTOTYPE | OP_SILENT);
    else
        proto = default_proto();
    if (proto)
        d = proto->dtb;
    if (!d) {
        snprintf(tmp, sizeof tmp, "Can't create mailbox %.80s: indeterminate format", mailbox);
        return refuse(stream, tmp);
    }
    return d->create ? d->create(stream, mailbox) : 0;
}

long mail_delete(MAILSTREAM* stream, const char* mailbox) {
    DRIVER* d = mail_valid(stream, mailbox, "delete mailbox");
    if (!d)
        return 0;
    if (is_inbox(mailbox))
        return refuse(stream, "Can't delete INBOX");
    return d->delete_ ? d->delete_(stream, mailbox) : 0;
}

long mail_rename(MAILSTREAM* stream, const char* old, const char* newname) {
    DRIVER* d = mail_valid(stream, old, "rename mailbox");
    if (!d || !newname)
        return 0;
    // The existence test covers plain old names; for "{" and "#" names the driver has to judge.
    // The null stream lets any enabled driver claim the new name, and the null purpose keeps the
    // hoped-for miss out of the log.
    if (*old != '{' && *old != '#' && mail_valid(nullptr, newname, nullptr)) {
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "Can't rename %.80s: mailbox %.80s already exists", old, newname);
        return refuse(stream, tmp);
    }
    return d->rename ? d->rename(stream, old, newname) : 0;
}

long mail_status(MAILSTREAM* stream, const char* mbx, long flags) {
    DRIVER* d = mail_valid(stream, mbx, "get status of mailbox");
    if (!d)
        return 0;
    // The caller's stream serves only when it is that very mailbox's.
    if (stream && (d != stream->dtb ||
                   ((d->flags & DR_LOCAL) && !(stream->mailbox && !strcmp(mbx, stream->mailbox)) &&
                    !(stream->original_mailbox && !strcmp(mbx, stream->original_mailbox)))))
        stream = nullptr;
    return d->status ? d->status(stream, mbx, flags) : 0;
}

long mail_status_default(MAILSTREAM* stream, const char* mbx, long flags) {
    MAILSTREAM* opened = nullptr;
    // opened is set only for a stream opened here, so the caller's stream is never closed below.
    if (!stream && !(stream = opened = mail_open(nullptr, mbx, OP_READONLY | OP_SILENT)))
        return 0;
    MAILSTATUS status;
    status.flags = flags;
    status.messages = stream->nmsgs;
    status.recent = stream->recent;
    status.unseen = 0;
    // Counting visits every message, so it is done only on request; otherwise unseen stays 0. The
    // other fields are filled whatever the flags say.
    if (flags & SA_UNSEEN)
        for (unsigned long i = 1; i <= stream->nmsgs; ++i)
            if (MESSAGECACHE* elt = mail_elt(stream, i))
                if (!elt->seen)
                    ++status.unseen;
    // Derived from the last UID known to the stream: 41 gives 42.
    status.uidnext = stream->uid_last + 1;
    status.uidvalidity = stream->uid_validity;
    mm_status(stream, mbx, &status);
    if (opened)
        mail_close(opened);
    return 1;
}

long mail_copy_full(MAILSTREAM* stream, const char* sequence, const char* mailbox, long options) {
    return (stream->dtb && stream->dtb->copy)
               ? stream->dtb->copy(stream, sequence, mailbox, options)
               : 0;
}

void mail_check(MAILSTREAM* stream) {
    if (stream->dtb && stream->dtb->check)
        stream->dtb->check(stream);
}

long mail_expunge(MAILSTREAM* stream) {
    return (stream->dtb && stream->dtb->expunge) ? stream->dtb->expunge(stream) : 0;
}
