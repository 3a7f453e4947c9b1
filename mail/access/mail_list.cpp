// Listing, subscription listing and scanning, dispatched to the stream's
// driver or to every linked driver; subscribing through the driver or the
// local subscription list.
#include <cstdio>
#include <cstring>

#include "mail/local/dummy.h"
#include "mail/access/mail_layer_private.h"
#include "mail/access/mail_stream.h"

namespace {

// Runs list, lsub and scan through one path: each public call adds its Kind, dispatch checks the
// specification and picks who answers, and ask calls the matching driver entry. A stream that has
// a driver is served by that driver alone; otherwise the enabled drivers that fit the name are
// asked in chain order. Subscribing instead finds one driver through mail_valid and falls back on
// the local subscription list when that driver has no entry for it.
enum class Kind { list, lsub, scan };

bool valid_spec(MAILSTREAM* stream, const char* ref, const char* pat, Kind kind) {
    const char* what = kind == Kind::lsub ? "LSUB" : "LIST";
    char tmp[MAILTMPLEN];
    // A text of exactly NETMAXMBX characters still passes. The reference may be null, the pattern
    // may not: dispatch has already turned a null one into "".
    if (ref && strlen(ref) > NETMAXMBX) {
        snprintf(tmp, sizeof tmp, "Invalid %s reference specification: %.80s", what, ref);
        mm_log(stream, tmp, MM_ERROR);
        return false;
    }
    if (strlen(pat) > NETMAXMBX) {
        snprintf(tmp, sizeof tmp, "Invalid %s pattern specification: %.80s", what, pat);
        mm_log(stream, tmp, MM_ERROR);
        return false;
    }
    return true;
}

void ask(DRIVER* d, MAILSTREAM* stream, const char* ref, const char* pat, const char* contents,
         Kind kind) {
    switch (kind) {
        case Kind::list:
            if (d->list)
                d->list(stream, ref, pat);
            break;
        case Kind::lsub:
            if (d->lsub)
                d->lsub(stream, ref, pat);
            break;
        case Kind::scan:
            if (d->scan)
                d->scan(stream, ref, pat, contents);
            break;
    }
}

void dispatch(MAILSTREAM* stream, const char* ref, const char* pat, const char* contents,
              Kind kind) {
    if (!pat)
        pat = "";
    // Checked before the reference may be dropped, so an overlong one is refused even beside a "{"
    // pattern.
    if (!valid_spec(stream, ref, pat, kind))
        return;
    // Such a pattern names its own host: "{a}" with "{b}x" reaches the driver as null and "{b}x".
    if (*pat == '{')
        ref = nullptr;
    bool remote = *pat == '{' || (ref && *ref == '{');
    if (stream && stream->dtb) {
        // A local driver can't answer for a network name, and no other driver is asked in its
        // place.
        if (!((stream->dtb->flags & DR_LOCAL) && remote))
            ask(stream->dtb, stream, ref, pat, contents, kind);
        return;
    }
    for (auto* d = static_cast<DRIVER*>(mail_parameters(nullptr, GET_DRIVERS, nullptr)); d;
         d = d->next)
        if (!(d->flags & DR_DISABLE) && !((d->flags & DR_LOCAL) && remote))
            ask(d, nullptr, ref, pat, contents, kind);
}

}  // namespace

void mail_list(MAILSTREAM* stream, const char* ref, const char* pat) {
    dispatch(stream, ref, pat, nullptr, Kind::list);
}

void mail_lsub(MAILSTREAM* stream, const char* ref, const char* pat) {
    dispatch(stream, ref, pat, nullptr, Kind::lsub);
}

void mail_scan(MAILSTREAM* stream, const char* ref, const char* pat, const char* contents) {
    dispatch(stream, ref, pat, contents, Kind::scan);
}

long mail_subscribe(MAILSTREAM* stream, const char* mailbox) {
    DRIVER* factory = mail_valid(stream, mailbox, "subscribe to mailbox");
    if (!factory)
        return 0;
    return factory->subscribe ? factory->subscribe(stream, mailbox) : sm_subscribe(mailbox);
}

// A mailbox that no longer exists can still be unsubscribed from the local list.
long mail_unsubscribe(MAILSTREAM* stream, const char* mailbox) {
    // The null purpose keeps a failed lookup out of the log.
    DRIVER* factory = mail_valid(stream, mailbox, nullptr);
    return (factory && factory->unsubscribe) ? factory->unsubscribe(stream, mailbox)
                                             : sm_unsubscribe(mailbox);
}
