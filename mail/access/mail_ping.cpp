// Ping, and moving new mail in from a snarf mailbox while the stream lives.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "mail/access/mail_layer_private.h"
#include "mail/access/mail_stream.h"

namespace {

// The flags of a snarfed message as an APPEND flag list (" \Seen ...",
// keywords included while they fit).
void snarf_flags(MAILSTREAM* snarf, MESSAGECACHE* elt, char* flags) {
    flags[0] = '\0';
    if (elt->seen)
        strcat(flags, " \\Seen");
    if (elt->flagged)
        strcat(flags, " \\Flagged");
    if (elt->answered)
        strcat(flags, " \\Answered");
    if (elt->draft)
        strcat(flags, " \\Draft");
    size_t used = strlen(flags);
    unsigned long uf = elt->user_flags;
    long i;
    while ((i = find_rightmost_bit(&uf)) >= 0) {
        const char* f = snarf->user_flags[i];
        if (!f)
            continue;
        size_t n = strlen(f);
        if (used + 1 + n >= MAILTMPLEN)
            break;
        flags[used++] = ' ';
        memcpy(flags + used, f, n + 1);
        used += n;
    }
}

void mark_deleted(MAILSTREAM* snarf, MESSAGECACHE* elt, unsigned long msgno) {
    DRIVER* d = snarf->dtb;
    if (d->flag && !d->flagmsg) {
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "%lu", msgno);
        d->flag(snarf, tmp, "\\Deleted", ST_SET);
        return;
    }
    elt->valid = 0;
    if (d->flagmsg)
        d->flagmsg(snarf, elt);
    elt->deleted = elt->valid = 1;
    if (d->flagmsg)
        d->flagmsg(snarf, elt);
}

// Appends every undeleted message of snarf to stream's mailbox and marks it
// deleted there; stops at the first that cannot be moved.
void move_mail(MAILSTREAM* stream, MAILSTREAM* snarf, unsigned long n) {
    char tmp[MAILTMPLEN];
    snprintf(tmp, sizeof tmp, "1:%lu", n);
    mail_fetch_flags(snarf, tmp, 0);
    bool preserve = mail_parameters(nullptr, GET_SNARFPRESERVE, nullptr) != nullptr;
    for (unsigned long i = 1; i <= n && i <= snarf->nmsgs; ++i) {
        MESSAGECACHE* elt = mail_elt(snarf, i);
        if (!elt || elt->deleted)
            continue;
        unsigned long len = 0;
        char* text = mail_fetch_message(snarf, i, &len, FT_PEEK);
        if (!text || !len)
            continue;
        STRING bs;
        string_init(&bs, &mail_string, text, len);
        long ok;
        if (preserve) {
            if (!elt->valid || !elt->day) {
                snprintf(tmp, sizeof tmp, "%lu", i);
                mail_fetch_fast(snarf, tmp, 0);
            }
            char flags[MAILTMPLEN];
            snarf_flags(snarf, elt, flags);
            // A message without an internal date is given none, rather than
            // a date no mailbox would take.
            ok = mail_append_full(stream, stream->mailbox, flags[0] ? flags + 1 : nullptr,
                                  elt->day ? mail_date(tmp, elt) : nullptr, &bs);
        } else {
            ok = mail_append(stream, stream->mailbox, &bs);
        }
        if (!ok) {
            snprintf(tmp, sizeof tmp, "Unable to move message %lu from %s mailbox", i,
                     snarf->dtb->name);
            mm_log(stream, tmp, MM_WARN);
            return;
        }
        mark_deleted(snarf, elt, i);
    }
}

}  // namespace

long mail_ping(MAILSTREAM* stream) {
    if (!stream || !stream->dtb || !stream->dtb->ping)
        return 0;
    long ret = stream->dtb->ping(stream);
    if (!ret || !stream->snarf.name)
        return ret;
    long interval = reinterpret_cast<long>(mail_parameters(nullptr, GET_SNARFINTERVAL, nullptr));
    if (time(nullptr) <= stream->snarf.time + interval)
        return ret;
    MAILSTREAM* snarf = mail_open(nullptr, stream->snarf.name, stream->snarf.options | OP_SILENT);
    if (!snarf)
        return ret;
    unsigned long n = snarf->nmsgs;
    if (n)
        move_mail(stream, snarf, n);
    mail_close_full(snarf, n ? CL_EXPUNGE : 0);
    stream->snarf.time = time(nullptr);
    // The ping may have closed the stream's own connection meanwhile.
    return (stream->dtb && stream->dtb->ping) ? stream->dtb->ping(stream) : 0;
}
