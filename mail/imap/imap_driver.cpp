// The IMAP driver's dispatch record, its prototype stream, the name test, the
// driver parameters and the temporary streams of the mailbox operations.
#include <cstring>

#include "mail/imap/imap_driver_private.h"
#include "mail/access/mail_stream.h"
#include "platform/Win32.h"

DRIVER imapdriver = {
    "imap",
    // texts with CR LF, recyclable, half-open allowed, and 0x4, 0x8, 0x40
    DR_CRLF | DR_RECYCLE | DR_HALFOPEN | 0x4 | 0x8 | 0x40,
    nullptr,
    imap_valid,
    imap_parameters,
    imap_scan,
    imap_list,
    imap_lsub,
    imap_subscribe,
    imap_unsubscribe,
    imap_create,
    imap_delete,
    imap_rename,
    imap_status,
    imap_open,
    imap_close,
    imap_fast,
    imap_flags,
    imap_overview,
    imap_structure,
    nullptr,  // header
    nullptr,  // text
    imap_msgdata,
    imap_uid,
    imap_msgno,
    imap_flag,
    nullptr,  // flag one message
    imap_search,
    imap_sort,
    imap_thread,
    imap_ping,
    imap_check,
    imap_expunge,
    imap_copy,
    imap_append,
    imap_gc,
};

namespace {

MAILSTREAM prototype() {
    MAILSTREAM s;
    memset(static_cast<void*>(&s), 0, sizeof s);
    s.dtb = &imapdriver;
    return s;
}

const ImapSettings kDefaults = {
    MAXLOGINTRIALS,  // maxlogintrials
    20,              // lookahead
    0,               // defaultport: 143
    20,              // prefetch
    0,               // closeonerror
    1000,            // uidlookahead
    nullptr,         // envelope
    nullptr,         // referral
    0,               // sslport: 993
    nullptr,         // extraheaders
    0,               // tryssl
};

// Tests start each case from a new process's settings.
const bool resetRegistered = [] {
    platform::RegisterResetHook([] { imap_settings = kDefaults; });
    return true;
}();

void* number(long function, long getcode, long& field, void* value) {
    if (function != getcode)
        field = reinterpret_cast<long>(value);
    return reinterpret_cast<void*>(field);
}

template <typename T>
void* pointer(long function, long getcode, T& field, void* value) {
    if (function != getcode)
        field = reinterpret_cast<T>(value);
    return reinterpret_cast<void*>(field);
}

// The driver state of an IMAP stream handed in as a parameter value.
IMAPLOCAL* local_of(void* value) {
    auto* stream = static_cast<MAILSTREAM*>(value);
    return (stream && stream->dtb == &imapdriver) ? IMAPLOCALOF(stream) : nullptr;
}

}  // namespace

MAILSTREAM imapproto = prototype();
ImapSettings imap_settings = kDefaults;

DRIVER* imap_valid(const char* name) {
    return mail_valid_net(name, &imapdriver, nullptr, nullptr);
}

void* imap_parameters(long function, void* value) {
    ImapSettings& s = imap_settings;
    switch (function) {
        case GET_THREADERS: {
            IMAPLOCAL* local = local_of(value);
            return local ? local->cap.threader : nullptr;
        }
        case GET_NAMESPACE: {
            auto* stream = static_cast<MAILSTREAM*>(value);
            IMAPLOCAL* local = local_of(value);
            // The lists are fresh only on the call that asked the server for
            // them; the caller reads them there.
            // Asked once per connection: a server that refused NAMESPACE is
            // not asked again, and an empty slot is not handed out, since
            // nothing would stand behind it.
            if (!local || !(local->cap.bits & IMAPCAP_NAMESPACE) || local->namespaces ||
                local->namespaceAsked)
                return nullptr;
            local->namespaceAsked = 1;
            imap_send(stream, "NAMESPACE", nullptr);
            return local->namespaces ? &local->namespaces : nullptr;
        }
        case SET_NAMESPACE:
            fatal("SET_NAMESPACE not permitted");
            return value;
        case GET_MAXLOGINTRIALS:
        case SET_MAXLOGINTRIALS:
            return number(function, GET_MAXLOGINTRIALS, s.maxlogintrials, value);
        case GET_LOOKAHEAD:
        case SET_LOOKAHEAD:
            return number(function, GET_LOOKAHEAD, s.lookahead, value);
        case GET_IMAPPORT:
        case SET_IMAPPORT:
            return number(function, GET_IMAPPORT, s.defaultport, value);
        case GET_PREFETCH:
        case SET_PREFETCH:
            return number(function, GET_PREFETCH, s.prefetch, value);
        case GET_CLOSEONERROR:
        case SET_CLOSEONERROR:
            return number(function, GET_CLOSEONERROR, s.closeonerror, value);
        case GET_UIDLOOKAHEAD:
        case SET_UIDLOOKAHEAD:
            return number(function, GET_UIDLOOKAHEAD, s.uidlookahead, value);
        case GET_IMAPENVELOPE:
        case SET_IMAPENVELOPE:
            return pointer(function, GET_IMAPENVELOPE, s.envelope, value);
        case GET_IMAPREFERRAL:
        case SET_IMAPREFERRAL:
            return pointer(function, GET_IMAPREFERRAL, s.referral, value);
        case GET_SSLIMAPPORT:
        case SET_SSLIMAPPORT:
            return number(function, GET_SSLIMAPPORT, s.sslport, value);
        case GET_IMAPEXTRAHEADERS:
        case SET_IMAPEXTRAHEADERS:
            return pointer(function, GET_IMAPEXTRAHEADERS, s.extraheaders, value);
        case GET_IMAPTRYSSL:
        case SET_IMAPTRYSSL:
            return number(function, GET_IMAPTRYSSL, s.tryssl, value);
        case GET_FETCHLOOKAHEAD: {
            IMAPLOCAL* local = local_of(value);
            return local ? &local->lookahead : nullptr;
        }
        case SET_FETCHLOOKAHEAD:
            fatal("SET_FETCHLOOKAHEAD not permitted");
            return value;
        case GET_IDLETIMEOUT:
            return reinterpret_cast<void*>(30L);
        default:
            return nullptr;
    }
}

MAILSTREAM* imap_stream_for(MAILSTREAM* stream, const char* name, bool debug, bool* temporary) {
    *temporary = false;
    if (imap_connected(stream))
        return stream;
    MAILSTREAM* st = mail_open(nullptr, name, OP_HALFOPEN | OP_SILENT | (debug ? OP_DEBUG : 0));
    if (st && st->dtb != &imapdriver) {
        // Only the IMAP driver's own streams carry its state.
        mail_close(st);
        return nullptr;
    }
    *temporary = st != nullptr;
    return st;
}

char* imap_referral_name(MAILSTREAM* stream, long reason) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    imapreferral_t ir = imap_settings.referral;
    if (!ir || !local || !local->referral)
        return nullptr;
    return (*ir)(stream, local->referral, reason);
}
