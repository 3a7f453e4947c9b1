// The mail layer's process-wide settings behind mail_parameters, and the
// forwarding of every other code to the modules and drivers that own it.
#include <cstring>

#include "mail/access/mail_internal.h"
#include "mail/access/mail_search.h"

namespace {

// The local threaders, in the order the threading code tries them.
THREADER orderedsubject = {const_cast<char*>("ORDEREDSUBJECT"), mail_thread_orderedsubject,
                           nullptr};
// Head of the chain that GET_THREADERS hands out. It links to orderedsubject, which therefore has
// to be defined first.
THREADER references = {const_cast<char*>("REFERENCES"), mail_thread_references, &orderedsubject};

// The initial values are the defaults in force until a set call changes them. A null callback
// means that none is registered; only the cache manager and the SMTP debug output start with a
// real function.
struct MailSettings {
    mailgets_t gets = nullptr;
    mailcache_t cache = mail_cache_manager;
    smtpverbose_t smtpverbose = mm_dlog;
    rfc822out_t rfc822out = nullptr;
    readprogress_t readprogress = nullptr;
    mailproxycopy_t proxycopy = nullptr;
    const char* servicename = "unknown";
    bool expungeatping = true;
    parsephrase_t parsephrase = nullptr;
    NETDRIVER* ssldriver = nullptr;
    bool trysslfirst = false;
    sortresults_t sortresults = nullptr;
    threadresults_t threadresults = nullptr;
    parseline_t parseline = nullptr;
    void* newsrcquery = nullptr;
    freeenvelopesparep_t freeenvelopesparep = nullptr;
    freeeltsparep_t freeeltsparep = nullptr;
    sslstart_t sslstart = nullptr;
    bool debugsensitive = false;
    freestreamsparep_t freestreamsparep = nullptr;
    freebodysparep_t freebodysparep = nullptr;
    sslcertificatequery_t sslcertificatequery = nullptr;
    sslfailure_t sslfailure = nullptr;
    // Kept as a number, not a switch, so a get returns the value itself and not a marker.
    long newsrccanonhost = 1;
    void* kinitquery = nullptr;
    getacl_t acl = nullptr;
    listrights_t listrights = nullptr;
    myrights_t myrights = nullptr;
    quota_t quota = nullptr;
    quotaroot_t quotaroot = nullptr;
    sendcommand_t sendcommand = nullptr;
    bool disableautosharedns = false;
    bool trustdns = true;
    bool saslusesptrname = true;
    // The default equals the lowest value that SET_SNARFINTERVAL accepts.
    long snarfinterval = 60;
    bool snarfpreserve = false;
};

// One copy for the whole process: a set made with one stream at hand holds for all streams. Other
// files reach it only through mail_parameters and mail_ssldriver.
MailSettings settings;

// Stores a callback or pointer value.
template <typename T>
void* slot(long function, long getcode, T& field, void* value) {
    // Every code but the get code counts as a set, so a case group must pass only its own pair. A
    // null value unregisters the callback. Function pointers travel through void*, which needs a
    // platform where both have the same size, as on POSIX and Windows.
    if (function != getcode)
        field = reinterpret_cast<T>(value);
    return reinterpret_cast<void*>(field);
}

// Stores a switch as true or false; reads back a marker or null.
void* toggle(long function, long getcode, bool& field, void* value) {
    // Only null or not null matters; the pointer is neither followed nor kept.
    if (function != getcode)
        field = value != nullptr;
    return field ? MAIL_SWITCH_ON : nullptr;
}

// compare_cstring gives 0 for equal names. Disabled drivers are found too, which is what lets
// ENABLE_DRIVER reach them again.
DRIVER* driver_named(const void* name) {
    if (!name)
        return nullptr;
    for (DRIVER* d = maildrivers; d; d = d->next)
        if (!compare_cstring(d->name, static_cast<const char*>(name)))
            return d;
    return nullptr;
}

// An authenticator whose entries were cleared stays in the chain and is still found by name.
AUTHENTICATOR* authenticator_named(const void* name) {
    if (!name)
        return nullptr;
    for (AUTHENTICATOR* a = mailauthenticators; a; a = a->next)
        if (!compare_cstring(a->name, static_cast<const char*>(name)))
            return a;
    return nullptr;
}

// A stream that has no driver yet is treated like no stream at all, which keeps the callers from
// following a null dtb.
bool has_driver(MAILSTREAM* stream) {
    return stream && stream->dtb;
}

// Codes the mail layer does not hold: the SMTP, environment and TCP modules in
// that order (a later non-null answer wins), then the stream's driver, or
// without a stream every linked driver (the last non-null answer wins).
void* forward(MAILSTREAM* stream, long function, void* value) {
    // Asking does not stop at the first answer, so a set reaches each module that knows the code.
    // If SMTP answers A, the environment null and TCP B, the result so far is B.
    void* ret = nullptr;
    void* r;
    if ((r = smtp_parameters(function, value)))
        ret = r;
    if ((r = env_parameters(function, value)))
        ret = r;
    if ((r = tcp_parameters(function, value)))
        ret = r;
    if (has_driver(stream)) {
        if (stream->dtb->parameters && (r = stream->dtb->parameters(function, value)))
            ret = r;
    } else {
        // DR_DISABLE is not looked at, so a disabled driver also gets the setting and has it when
        // it is enabled later.
        for (DRIVER* d = maildrivers; d; d = d->next)
            if (d->parameters && (r = d->parameters(function, value)))
                ret = r;
    }
    return ret;
}

}  // namespace

// Null until an SSL driver is registered. The name parser asks here whether the SSL switches
// exist, and compares the pointer before it reuses its last parsed name.
NETDRIVER* mail_ssldriver() {
    return settings.ssldriver;
}

// Reads (get code) or sets (get code + 1) one process-wide setting; a set
// answers like its get. Switches read back MAIL_SWITCH_ON or null. The value
// returned is owned by the toolkit (or by whoever registered it).
void* mail_parameters(MAILSTREAM* stream, long function, void* value) {
    MailSettings& s = settings;
    switch (function) {
        case ENABLE_DRIVER:
        case DISABLE_DRIVER: {
            DRIVER* d = driver_named(value);
            // An unknown name changes nothing and returns null, which is how the caller learns of
            // it.
            if (d) {
                // Only the DR_DISABLE bit changes. Name lookup and listing test it on each call,
                // so the change takes effect at once, while the driver stays linked.
                if (function == ENABLE_DRIVER)
                    d->flags &= ~static_cast<unsigned long>(DR_DISABLE);
                else
                    d->flags |= DR_DISABLE;
            }
            return d;
        }
        case ENABLE_AUTHENTICATOR:
            fatal("ENABLE_AUTHENTICATOR not permitted");
            [[fallthrough]];
        case DISABLE_AUTHENTICATOR: {
            AUTHENTICATOR* a = authenticator_named(value);
            if (a) {
                // The old pointers are not saved, so this code can't bring the authenticator back.
                a->client = nullptr;
                a->server = nullptr;
            }
            return a;
        }
        case SET_DRIVERS:
            // fatal returns once the application has taken the report, so the refused set goes on
            // to answer like its get, with the chain unchanged.
            fatal("SET_DRIVERS not permitted");
            [[fallthrough]];
        case GET_DRIVERS:
            return maildrivers;
        case SET_DRIVER:
            fatal("SET_DRIVER not permitted");
            [[fallthrough]];
        case GET_DRIVER:
            return driver_named(value);
        case GET_GETS:
        case SET_GETS:
            return slot(function, GET_GETS, s.gets, value);
        case GET_CACHE:
        case SET_CACHE:
            // Setting null stores null; it does not bring back mail_cache_manager.
            return slot(function, GET_CACHE, s.cache, value);
        case GET_SMTPVERBOSE:
        case SET_SMTPVERBOSE:
            return slot(function, GET_SMTPVERBOSE, s.smtpverbose, value);
        case GET_RFC822OUTPUT:
        case SET_RFC822OUTPUT:
            return slot(function, GET_RFC822OUTPUT, s.rfc822out, value);
        case GET_READPROGRESS:
        case SET_READPROGRESS:
            return slot(function, GET_READPROGRESS, s.readprogress, value);
        case SET_THREADERS:
            fatal("SET_THREADERS not permitted");
            [[fallthrough]];
        case GET_THREADERS:
            // The driver is given the stream in place of the caller's value, since its parameters
            // entry has no stream argument. A driver without that entry gives null and not the
            // local threaders.
            if (has_driver(stream))
                return stream->dtb->parameters ? stream->dtb->parameters(GET_THREADERS, stream)
                                               : nullptr;
            return &references;
        case SET_NAMESPACE:
            fatal("SET_NAMESPACE not permitted");
            [[fallthrough]];
        case GET_NAMESPACE:
            // As with the threaders, the stream travels as the value. The environment's namespace
            // is the answer only when no driver is at hand.
            if (has_driver(stream))
                return stream->dtb->parameters ? stream->dtb->parameters(GET_NAMESPACE, stream)
                                               : nullptr;
            return env_parameters(GET_NAMESPACE, value);
        case GET_MAILPROXYCOPY:
        case SET_MAILPROXYCOPY:
            return slot(function, GET_MAILPROXYCOPY, s.proxycopy, value);
        case SET_SERVICENAME:
            // The pointer is kept and the text is not copied, so the string must outlive its use
            // as the service name.
            s.servicename = static_cast<const char*>(value);
            [[fallthrough]];
        case GET_SERVICENAME:
            // The cast only serves the void* return type. The default is a string literal, so the
            // caller must not write to the result.
            return const_cast<char*>(s.servicename);
        case GET_EXPUNGEATPING:
        case SET_EXPUNGEATPING:
            return toggle(function, GET_EXPUNGEATPING, s.expungeatping, value);
        case GET_PARSEPHRASE:
        case SET_PARSEPHRASE:
            return slot(function, GET_PARSEPHRASE, s.parsephrase, value);
        case GET_SSLDRIVER:
        case SET_SSLDRIVER:
            // This also changes which names parse: without an SSL driver "/ssl",
            // "/novalidate-cert" and "/validate-cert" make a name invalid, while "/tryssl" is
            // accepted without effect.
            return slot(function, GET_SSLDRIVER, s.ssldriver, value);
        case GET_TRYSSLFIRST:
        case SET_TRYSSLFIRST:
            return toggle(function, GET_TRYSSLFIRST, s.trysslfirst, value);
        case GET_SORTRESULTS:
        case SET_SORTRESULTS:
            return slot(function, GET_SORTRESULTS, s.sortresults, value);
        case GET_THREADRESULTS:
        case SET_THREADRESULTS:
            return slot(function, GET_THREADRESULTS, s.threadresults, value);
        case GET_PARSELINE:
        case SET_PARSELINE:
            return slot(function, GET_PARSELINE, s.parseline, value);
        case GET_NEWSRCQUERY:
        case SET_NEWSRCQUERY:
            // Held as a plain void*, like kinitquery, so whoever reads it must cast it back to the
            // type that was registered.
            return slot(function, GET_NEWSRCQUERY, s.newsrcquery, value);
        case GET_FREEENVELOPESPAREP:
        case SET_FREEENVELOPESPAREP:
            return slot(function, GET_FREEENVELOPESPAREP, s.freeenvelopesparep, value);
        case GET_FREEELTSPAREP:
        case SET_FREEELTSPAREP:
            return slot(function, GET_FREEELTSPAREP, s.freeeltsparep, value);
        case GET_SSLSTART:
        case SET_SSLSTART:
            return slot(function, GET_SSLSTART, s.sslstart, value);
        case GET_DEBUGSENSITIVE:
        case SET_DEBUGSENSITIVE:
            return toggle(function, GET_DEBUGSENSITIVE, s.debugsensitive, value);
        case GET_FREESTREAMSPAREP:
        case SET_FREESTREAMSPAREP:
            return slot(function, GET_FREESTREAMSPAREP, s.freestreamsparep, value);
        case GET_FREEBODYSPAREP:
        case SET_FREEBODYSPAREP:
            return slot(function, GET_FREEBODYSPAREP, s.freebodysparep, value);
        case GET_SSLCERTIFICATEQUERY:
        case SET_SSLCERTIFICATEQUERY:
            return slot(function, GET_SSLCERTIFICATEQUERY, s.sslcertificatequery, value);
        case GET_SSLFAILURE:
        case SET_SSLFAILURE:
            return slot(function, GET_SSLFAILURE, s.sslfailure, value);
        case SET_NEWSRCCANONHOST:
            // The number is carried in the pointer itself and nothing is dereferenced; a stored 0
            // reads back as null.
            s.newsrccanonhost = reinterpret_cast<long>(value);
            [[fallthrough]];
        case GET_NEWSRCCANONHOST:
            return reinterpret_cast<void*>(s.newsrccanonhost);
        case GET_KINITQUERY:
        case SET_KINITQUERY:
            return slot(function, GET_KINITQUERY, s.kinitquery, value);
        case GET_ACL:
        case SET_ACL:
            return slot(function, GET_ACL, s.acl, value);
        case GET_LISTRIGHTS:
        case SET_LISTRIGHTS:
            return slot(function, GET_LISTRIGHTS, s.listrights, value);
        case GET_MYRIGHTS:
        case SET_MYRIGHTS:
            return slot(function, GET_MYRIGHTS, s.myrights, value);
        case GET_QUOTA:
        case SET_QUOTA:
            return slot(function, GET_QUOTA, s.quota, value);
        case GET_QUOTAROOT:
        case SET_QUOTAROOT:
            return slot(function, GET_QUOTAROOT, s.quotaroot, value);
        case GET_SENDCOMMAND:
        case SET_SENDCOMMAND:
            return slot(function, GET_SENDCOMMAND, s.sendcommand, value);
        case GET_NEWSRC:
            // The get passes the stream as the value, so the caller's value is ignored when a
            // driver answers.
            if (has_driver(stream))
                return stream->dtb->parameters ? stream->dtb->parameters(function, stream)
                                               : nullptr;
            return env_parameters(function, value);
        case SET_NEWSRC:
            // Here the value slot is taken by the new setting, so the driver is not told which
            // stream the call came with.
            if (has_driver(stream))
                return stream->dtb->parameters ? stream->dtb->parameters(function, value) : nullptr;
            return env_parameters(function, value);
        case GET_DISABLEAUTOSHAREDNS:
        case SET_DISABLEAUTOSHAREDNS:
            return toggle(function, GET_DISABLEAUTOSHAREDNS, s.disableautosharedns, value);
        case GET_TRUSTDNS:
        case SET_TRUSTDNS:
            // On by default, like saslusesptrname, so it is a null value that makes a difference
            // here.
            return toggle(function, GET_TRUSTDNS, s.trustdns, value);
        case GET_SASLUSESPTRNAME:
        case SET_SASLUSESPTRNAME:
            return toggle(function, GET_SASLUSESPTRNAME, s.saslusesptrname, value);
        case SET_SNARFMAILBOXNAME:
            // The name belongs to the stream and not to the shared settings, so without a stream
            // there is nowhere to put it. Returning here keeps the lines below from following a
            // null pointer.
            if (!stream) {
                fatal("SET_SNARFMAILBOXNAME with no stream");
                return nullptr;
            }
            // The stream owns its copy of the name, so the old block is released before the
            // pointer is overwritten; otherwise it would leak.
            fs_give(&stream->snarf.name);
            stream->snarf.name = cpystr(static_cast<const char*>(value));
            [[fallthrough]];
        case GET_SNARFMAILBOXNAME:
            return stream ? stream->snarf.name : nullptr;
        case SET_SNARFINTERVAL: {
            // Anything below 60 is raised to 60, negative values included: 10 becomes 60 and 300
            // stays 300. The fall through returns the stored number, so the caller sees the
            // correction.
            long interval = reinterpret_cast<long>(value);
            s.snarfinterval = interval < 60 ? 60 : interval;
        }
            [[fallthrough]];
        case GET_SNARFINTERVAL:
            return reinterpret_cast<void*>(s.snarfinterval);
        case GET_SNARFPRESERVE:
        case SET_SNARFPRESERVE:
            return toggle(function, GET_SNARFPRESERVE, s.snarfpreserve, value);
        default:
            // Takes every code without a case above. If no module or driver knows the code either,
            // the answer is null, which looks the same as a setting that is null.
            return forward(stream, function, value);
    }
}
