// Opening, recycling and closing streams, stream handles, the re-entry lock
// and the debug switches.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "mail/access/mail_layer_private.h"
#include "mail/access/mail_stream.h"
#include "mail/net/tcp.h"
#include "platform/Win32.h"

namespace {

// Shared by the recycle path in open_work and by mail_close_full, so a stream that takes a new
// name does not keep the old names or user flag strings.
void free_names(MAILSTREAM* stream) {
    fs_give(&stream->mailbox);
    fs_give(&stream->original_mailbox);
    for (int i = 0; i < NUSERFLAGS; ++i)
        fs_give(&stream->user_flags[i]);
}

// "#MOVE<d><source><d><destination>": opens the destination and moves the
// source's new mail into it; fails when no move took place.
MAILSTREAM* open_move(MAILSTREAM* stream, const char* src, const char* end, long options) {
    // The source has no terminator of its own inside name, so it is copied out. mail_open has
    // already checked that n is above zero and below MAILTMPLEN, which leaves room for the NUL.
    size_t n = static_cast<size_t>(end - src);
    char tmp[MAILTMPLEN];
    memcpy(tmp, src, n);
    tmp[n] = '\0';
    if (!(stream = mail_open(stream, end + 1, options)))
        return nullptr;
    // The source must be set before the ping, because the ping is what moves the mail. A snarf
    // time still at zero afterwards counts as failure and closes the destination again.
    mail_parameters(stream, SET_SNARFMAILBOXNAME, tmp);
    stream->snarf.options = options;
    mail_ping(stream);
    if (!stream->snarf.time)
        stream = mail_close(stream);
    return stream;
}

// "#POP{host...}mailbox": opens the mailbox locally and moves new mail in
// from the POP3 server on every ping.
MAILSTREAM* open_pop(MAILSTREAM* stream, const NETMBX& mb, long options) {
    if (!(stream = mail_open(stream, mb.mailbox, options)))
        return nullptr;
    char tmp[MAILTMPLEN];
    // Builds a remote name piece by piece, with n marking where the next piece goes. Host h, port
    // 110 and user bob give "{h:110/user=bob/pop3/loser}"; a zero port or an empty user is left
    // out.
    size_t n = static_cast<size_t>(snprintf(tmp, sizeof tmp, "{%.255s", mb.host));
    if (mb.port)
        n += static_cast<size_t>(snprintf(tmp + n, sizeof tmp - n, ":%lu", mb.port));
    if (mb.user[0])
        n += static_cast<size_t>(snprintf(tmp + n, sizeof tmp - n, "/user=%.64s", mb.user));
    // The last entry is always on, because it also supplies the closing brace of the name.
    const struct {
        unsigned int on;
        const char* text;
    } switches[] = {{mb.dbg, "/debug"},
                    {mb.secure, "/secure"},
                    {mb.tlsflag, "/tls"},
                    {mb.notlsflag, "/notls"},
                    {mb.sslflag, "/ssl"},
                    {mb.trysslflag, "/tryssl"},
                    {mb.novalidate, "/novalidate-cert"},
                    {1, "/pop3/loser}"}};
    for (const auto& sw : switches)
        if (sw.on)
            strcat(tmp, sw.text);
    mail_parameters(stream, SET_SNARFMAILBOXNAME, tmp);
    mail_ping(stream);
    return stream;
}

// Prepares a stream for driver d and lets the driver open it. An old stream is either recycled or
// closed first; either way the fields below are set afresh before d->open sees them.
MAILSTREAM* open_work(DRIVER* d, MAILSTREAM* stream, const char* name, long options) {
    if (options & OP_PROTOTYPE)
        return d->open ? d->open(nullptr) : nullptr;
    if (stream) {
        // Recycling needs the same driver, its consent through DR_RECYCLE, support for half-open
        // streams if one is requested, and a name on the same server.
        if (stream->dtb == d && (d->flags & DR_RECYCLE) &&
            ((d->flags & DR_HALFOPEN) || !(options & OP_HALFOPEN)) &&
            mail_usable_network_stream(stream, name)) {
            if (d->flags & DR_XPOINT)
                mail_check(stream);
            // The struct and its sequence number stay as they are here, so handles made before the
            // recycling still match the stream.
            mail_free_cache(stream);
            free_names(stream);
        } else {
            NETMBX mb;
            if (!stream->silent && stream->dtb && !(stream->dtb->flags & DR_LOCAL) &&
                mail_valid_net_parse(stream->mailbox, &mb)) {
                char tmp[MAILTMPLEN];
                snprintf(tmp, sizeof tmp, "Closing connection to %.80s", mb.host);
                mm_log(stream, tmp, MM_INFO);
            }
            // mail_close returns null, which sends control into the allocation below.
            stream = mail_close(stream);
        }
    }
    if (!stream) {
        if ((options & OP_HALFOPEN) && !(d->flags & DR_HALFOPEN))
            return nullptr;
        if (!(stream = static_cast<MAILSTREAM*>(fs_get(sizeof(MAILSTREAM)))))
            return nullptr;
        // Zeroing comes before the cache set-up and before any failure exit, so mail_close finds
        // null pointers rather than garbage in fields not yet filled.
        memset(static_cast<void*>(stream), 0, sizeof(MAILSTREAM));
        mail_cache_fn()(stream, 0, CH_INIT);
    }
    stream->dtb = d;
    stream->original_mailbox = cpystr(name);
    stream->mailbox = cpystr(name);
    stream->inbox = stream->lock = 0;
    stream->debug = (options & OP_DEBUG) ? 1 : 0;
    stream->silent = (options & OP_SILENT) ? 1 : 0;
    stream->rdonly = (options & OP_READONLY) ? 1 : 0;
    stream->anonymous = (options & OP_ANONYMOUS) ? 1 : 0;
    stream->scache = (options & OP_SHORTCACHE) ? 1 : 0;
    stream->halfopen = (options & OP_HALFOPEN) ? 1 : 0;
    stream->secure = (options & OP_SECURE) ? 1 : 0;
    stream->tryssl = (options & OP_TRYSSL) ? 1 : 0;
    stream->mulnewsrc = (options & OP_MULNEWSRC) ? 1 : 0;
    stream->perm_seen = stream->perm_deleted = stream->perm_flagged = stream->perm_answered =
        stream->perm_draft = stream->kwd_create = 0;
    stream->perm_user_flags = 0;
    stream->uid_nosticky = (d->flags & DR_NOSTICKY) ? 1 : 0;
    stream->uid_last = 0;
    // The current time is only a starting value, set before d->open so that the driver can replace
    // it.
    stream->uid_validity = static_cast<unsigned long>(time(nullptr));
    // The driver is attached by now, so a failure here runs its close routine too. That routine
    // must cope with a stream whose open failed or was never called.
    if (!stream->mailbox || !stream->original_mailbox || !d->open || !d->open(stream))
        stream = mail_close(stream);
    return stream;
}

}  // namespace

// Special "#" forms are tried first, then the ordinary driver lookup. open_move and open_pop call
// back in here with the plain mailbox name.
MAILSTREAM* mail_open(MAILSTREAM* stream, const char* name, long options) {
    if (!name)
        return stream;
    if (name[0] == '#') {
        NETMBX mb;
        const char* end;
        // The character after "#MOVE" is the delimiter: "#MOVE+a+b" gives source "a" and
        // destination "b". name[5] is tested before strchr so that a bare "#MOVE" is not read past
        // its end. An empty or overlong source falls through to the later checks.
        if (!_strnicmp(name, "#MOVE", 5) && name[5] && (end = strchr(name + 6, name[5])) &&
            end > name + 6 && end - (name + 6) < MAILTMPLEN)
            return open_move(stream, name + 6, end, options);
        if (!_strnicmp(name, "#POP", 4) && mail_valid_net_parse_work(name + 4, &mb, "pop3") &&
            !strcmp(mb.service, "pop3") && !mb.anonymous && !mb.readonlyflag)
            return open_pop(stream, mb, options);
        char driver[MAILTMPLEN];
        const char* rest;
        // Without OP_PROTOTYPE the form stays 0 and the name goes on to mail_valid. A negative
        // form is reported as bad syntax; a positive one has its driver looked up by name.
        int form = (options & OP_PROTOTYPE) ? mail_driver_prefix(name, driver, &rest) : 0;
        if (form) {
            char tmp[MAILTMPLEN];
            DRIVER* d = nullptr;
            if (form < 0)
                snprintf(tmp, sizeof tmp, "Can't resolve mailbox %.80s: bad driver syntax", name);
            else if (!(d = static_cast<DRIVER*>(mail_parameters(nullptr, GET_DRIVER, driver))))
                snprintf(tmp, sizeof tmp, "Can't resolve mailbox %.80s: unknown driver", name);
            if (!d) {
                mm_log(nullptr, tmp, MM_ERROR);
                return nullptr;
            }
            return d->open ? d->open(nullptr) : nullptr;
        }
    }
    DRIVER* d = mail_valid(nullptr, name, (options & OP_SILENT) ? nullptr : "open mailbox");
    // When no driver takes the name, the caller's stream comes back still open and untouched.
    return d ? open_work(d, stream, name, options) : stream;
}

// Compares the wanted name with both the stream's current name and the one it was opened under;
// matching either is enough. All three must parse as network names.
long mail_usable_network_stream(MAILSTREAM* stream, const char* name) {
    NETMBX smb, nmb, omb;
    if (!(stream && stream->dtb && !(stream->dtb->flags & DR_LOCAL) &&
          mail_valid_net_parse(name, &nmb) && mail_valid_net_parse(stream->mailbox, &smb) &&
          mail_valid_net_parse(stream->original_mailbox, &omb)))
        return 0;
    // A port or user missing from the wanted name matches anything: a stream on port 993 as bob
    // serves a request without either, but not one for user ann. Service and anonymous state must
    // always agree.
    auto same = [&](const NETMBX& mb, const char* host) {
        return !compare_cstring(mb.host, host) && !strcmp(mb.service, nmb.service) &&
               (!nmb.port || mb.port == nmb.port) && nmb.anonymous == stream->anonymous &&
               (!nmb.user[0] || !strcmp(mb.user, nmb.user));
    };
    // The current name is compared with the canonical host when GET_TRUSTDNS is on, while the
    // original name is compared with the host as typed.
    const char* host =
        mail_parameters(nullptr, GET_TRUSTDNS, nullptr) ? tcp_canonical(nmb.host) : nmb.host;
    return (same(smb, host) || same(omb, nmb.host)) ? 1 : 0;
}

MAILSTREAM* mail_close_full(MAILSTREAM* stream, long options) {
    if (!stream)
        return nullptr;
    // The driver closes first, while the names and cache it may need still exist. Clearing dtb
    // afterwards marks the stream as closed for mail_stream and mail_free_handle.
    if (stream->dtb && stream->dtb->close)
        stream->dtb->close(stream, options);
    stream->dtb = nullptr;
    free_names(stream);
    fs_give(&stream->snarf.name);
    ++stream->sequence;  // outstanding handles now see it closed
    mail_free_cache(stream);
    if (stream->sparep) {
        auto fn = reinterpret_cast<freestreamsparep_t>(
            mail_parameters(nullptr, GET_FREESTREAMSPAREP, nullptr));
        if (fn)
            fn(&stream->sparep);
    }
    // With handles outstanding the struct itself must survive, since they still point to it.
    // mail_free_handle then releases it with the last one.
    if (!stream->use)
        fs_give(&stream);
    return nullptr;
}

// The handle records the present sequence number and raises the use count, which keeps the struct
// allocated across a close.
MAILHANDLE* mail_makehandle(MAILSTREAM* stream) {
    auto* handle = static_cast<MAILHANDLE*>(fs_get(sizeof(MAILHANDLE)));
    if (!handle)
        return nullptr;
    handle->stream = stream;
    handle->sequence = stream->sequence;
    ++stream->use;
    return handle;
}

void mail_free_handle(MAILHANDLE** handle) {
    if (!*handle)
        return;
    MAILSTREAM* s = (*handle)->stream;
    if (!--s->use && !s->dtb)  // the last handle on a closed stream
        fs_give(&s);
    fs_give(handle);
}

// Reading the struct is valid even after a close, because the handle's use count holds it. The
// sequence test also refuses a struct that was closed and has since gained a driver again.
MAILSTREAM* mail_stream(MAILHANDLE* handle) {
    MAILSTREAM* s = handle->stream;
    return (s->dtb && handle->sequence == s->sequence) ? s : nullptr;
}

// The lock is a single bit and not a count, so nested locking ends in fatal. open_work clears it
// whenever it sets up a stream.
void mail_lock(MAILSTREAM* stream) {
    if (stream->lock)
        fatal("Lock when already locked");
    else
        stream->lock = 1;
}

void mail_unlock(MAILSTREAM* stream) {
    if (!stream->lock)
        fatal("Unlock when not locked");
    else
        stream->lock = 0;
}

void mail_debug(MAILSTREAM* stream) {
    stream->debug = 1;
}

void mail_nodebug(MAILSTREAM* stream) {
    stream->debug = 0;
}

void mail_dlog(const char* string, long flag) {
    mm_dlog((!flag || mail_parameters(nullptr, GET_DEBUGSENSITIVE, nullptr)) ? string
                                                                             : "<suppressed>");
}
