// Opening and closing an SMTP session: the host list, the greeting, EHLO or
// HELO, STARTTLS, authentication when a user is named; and the module's
// parameters.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail/access/mail_stream.h"
#include "mail/net/net.h"
#include "mail/smtp/smtp.h"

namespace {

// Shared by all sessions and changed through smtp_parameters. A zero port means "not set":
// smtp_open_full then uses 25, or 465 for the TLS port.
struct SmtpSettings {
    long maxlogintrials = MAXLOGINTRIALS;
    long sslport = 0;
    long port = 0;
} settings;

// The format must take exactly one string, since arg is the single value passed. Longer messages
// are cut to fit tmp.
void log_error(const char* format, const char* arg) {
    char tmp[MAILTMPLEN];
    snprintf(tmp, sizeof tmp, format, arg);
    mm_log(nullptr, tmp, MM_ERROR);
}

bool trustdns() {
    return mail_parameters(nullptr, GET_TRUSTDNS, nullptr) != nullptr;
}

// Closes a session that failed while opening; the message was logged.
SENDSTREAM* drop(SENDSTREAM* stream, const char* format, const char* arg) {
    // Logging comes first because arg may point into stream->reply, which smtp_close frees. The
    // null that smtp_close returns lets a caller clear its pointer in the same statement.
    log_error(format, arg);
    return smtp_close(stream);
}

// Compares drivers, so it holds both for a session opened over TLS and for one upgraded by
// start_tls, which stores the same driver in dtb.
bool over_tls(SENDSTREAM* stream) {
    return stream->netstream &&
           stream->netstream->dtb == mail_parameters(nullptr, GET_SSLDRIVER, nullptr);
}

// STARTTLS; false (logged) when the session had to be closed.
bool start_tls(SENDSTREAM* stream, NETMBX& mb, const char* localhost) {
    auto stls = reinterpret_cast<sslstart_t>(mail_parameters(nullptr, GET_SSLSTART, nullptr));
    auto* ssld = static_cast<NETDRIVER*>(mail_parameters(nullptr, GET_SSLDRIVER, nullptr));
    // The command travels through the old driver; dtb is switched once the server has agreed.
    // After a refusal stream->protocol is untouched, so service_starttls stays set and smtp_auth
    // will turn down a login on this session.
    if (smtp_send(stream, "STARTTLS", nullptr) != SMTPGREET)
        return true;  // refused: the caller decides whether that will do
    stream->netstream->dtb = ssld;
    // The certificate is checked against the host as the user gave it.
    stream->netstream->stream = stls(stream->netstream->stream, mb.host,
                                     NET_TLSCLIENT | (mb.novalidate ? NET_NOVALIDATECERT : 0));
    if (!stream->netstream->stream) {
        net_close(stream->netstream);  // the TLS layer closed the socket
        // The null keeps the caller's smtp_close from sending QUIT or closing the connection a
        // second time.
        stream->netstream = nullptr;
        log_error("Unable to negotiate TLS with this server: %.80s", mb.host);
        return false;
    }
    // What the server announced in the clear no longer counts. This second EHLO empties
    // stream->protocol and fills it again, so the mechanisms used for authentication are those
    // offered under TLS.
    if (smtp_ehlo(stream, localhost, &mb) != SMTPOK) {
        log_error("SMTP EHLO failure after STARTLS: %.80s", stream->reply ? stream->reply : "");
        return false;
    }
    return true;
}

}  // namespace

// Numbers travel inside the pointer in both directions. Each SET case falls into its GET, so
// SET_SMTPPORT with 2525 also returns 2525. A null result means either a stored zero or an unknown
// function.
void* smtp_parameters(long function, void* value) {
    switch (function) {
        case SET_MAXLOGINTRIALS:
            // smtp_auth tests this limit after an attempt, so even 0 allows one try for each
            // mechanism.
            settings.maxlogintrials = reinterpret_cast<long>(value);
            [[fallthrough]];
        case GET_MAXLOGINTRIALS:
            return reinterpret_cast<void*>(settings.maxlogintrials);
        case SET_SMTPSSLPORT:
            settings.sslport = reinterpret_cast<long>(value);
            [[fallthrough]];
        case GET_SMTPSSLPORT:
            return reinterpret_cast<void*>(settings.sslport);
        case SET_SMTPPORT:
            settings.port = reinterpret_cast<long>(value);
            [[fallthrough]];
        case GET_SMTPPORT:
            return reinterpret_cast<void*>(settings.port);
        default:
            return nullptr;
    }
}

// Tries the hosts in order and returns the first session that opens fully, or null. Inside the
// loop a null stream means "go on to the next host", so a failing path must leave it null before
// continue. The caller releases the result with smtp_close.
SENDSTREAM* smtp_open_full(NETDRIVER* dv, char** hostlist, const char* service, unsigned long port,
                           long options) {
    if (!(hostlist && *hostlist && **hostlist)) {
        mm_log(nullptr, "Missing SMTP service host", MM_ERROR);
        return nullptr;
    }
    char tmp[MAILTMPLEN];
    SENDSTREAM* stream = nullptr;
    for (; !stream && *hostlist; ++hostlist) {
        // The length includes any port and switches written after the host name. Such an entry is
        // passed over without a message.
        if (strlen(*hostlist) >= NETMAXHOST - 1)
            continue;
        NETMBX mb;
        // The braces turn the entry into the form the mail layer parses: "host:587/tls" becomes
        // "{host:587/tls/smtp}", which yields both the port and the TLS flag in mb.
        snprintf(tmp, sizeof tmp, "{%.1000s/%.100s}", *hostlist, service ? service : "smtp");
        if (!mail_valid_net_parse(tmp, &mb) || mb.anonymous || mb.readonlyflag) {
            log_error("Invalid host specifier: %.80s", *hostlist);
            continue;
        }
        mb.trysslflag = (options & SOP_TRYSSL) ? 1 : 0;
        // The first nonzero port wins: the name's own, the argument, the module setting, then 25.
        // With no port in the name, an argument of 587 beats a setting of 2525.
        unsigned long use = mb.port         ? mb.port
                            : port          ? port
                            : settings.port ? static_cast<unsigned long>(settings.port)
                                            : 25;
        NETSTREAM* netstream = net_open(
            &mb, dv, use, static_cast<NETDRIVER*>(mail_parameters(nullptr, GET_SSLDRIVER, nullptr)),
            "*smtps", settings.sslport ? static_cast<unsigned long>(settings.sslport) : 465);
        if (!netstream)
            continue;
        stream = static_cast<SENDSTREAM*>(fs_get(sizeof(SENDSTREAM)));
        if (!stream) {
            net_close(netstream);
            return nullptr;
        }
        // smtp_reply frees the previous reply before it reads, and smtp_close frees reply and
        // envid, so these pointers must start out null.
        memset(static_cast<void*>(stream), 0, sizeof *stream);
        stream->netstream = netstream;
        stream->host = cpystr(trustdns() ? net_host(netstream) : mb.host);
        stream->debug = (mb.dbg || (options & SOP_DEBUG)) ? 1 : 0;
        stream->loser = mb.loser;
        // A copy is kept because the same name is sent again in the EHLO that follows STARTTLS,
        // and in HELO if EHLO fails.
        std::string localhost =
            !compare_cstring(mb.host, "localhost") ? "localhost" : net_localhost(netstream);
        long code;
        // Skips informational lines (codes below 100) and continuation lines such as "220-",
        // stopping at a line like "220 ready". A lost connection ends the loop too, since
        // smtp_reply then makes up a final reply.
        do
            code = smtp_reply(stream);
        while (code < 100 || (strlen(stream->reply) > 3 && stream->reply[3] == '-'));
        if (code != SMTPGREET) {
            stream = drop(stream, "SMTP greeting failure: %.80s", stream->reply);
            continue;
        }
        // A user name or the secure flag demands authentication. That also overrides a no-TLS
        // request below and rules out falling back to HELO.
        bool wantauth = mb.secure || mb.user[0];
        if (smtp_ehlo(stream, localhost.c_str(), &mb) == SMTPOK) {
            // start_tls uses the start routine and the driver without testing them, so both must
            // exist before it is called. A driver chosen by the caller rules out the upgrade.
            bool canstart = !dv && mail_parameters(nullptr, GET_SSLSTART, nullptr) &&
                            mail_parameters(nullptr, GET_SSLDRIVER, nullptr);
            // A password goes only over an encrypted session when the server
            // offers one, even where the name asked for no TLS.
            bool upgrade = stream->protocol.service_starttls && !mb.sslflag && !over_tls(stream) &&
                           (!mb.notlsflag || wantauth);
            // With notlsflag set and no user, the session stays in the clear; with a user it is
            // upgraded all the same. A true result may also mean that the server refused, so the
            // TLS state is examined again afterwards.
            if (upgrade && canstart && !start_tls(stream, mb, localhost.c_str())) {
                stream = smtp_close(stream);
                continue;
            }
            // Catches every way a required upgrade can be missing: STARTTLS not offered, no means
            // to start it here, or a refusal by the server.
            if (mb.tlsflag && !over_tls(stream)) {
                stream = drop(stream, "TLS unavailable with this server: %.80s", mb.host);
                continue;
            }
            if (wantauth) {
                if (!stream->protocol.auth) {
                    // The doubled percent sign survives this first formatting as "%.80s", so tmp
                    // becomes the format into which drop later puts the host.
                    snprintf(tmp, sizeof tmp, "%sSMTP authentication not available: %%.80s",
                             mb.secure ? "Secure " : "");
                    stream = drop(stream, tmp, mb.host);
                    continue;
                }
                // The authenticators see the server's name as DNS gives it
                // when the mail layer trusts DNS.
                if (trustdns()) {
                    const char* h = mail_parameters(nullptr, GET_SASLUSESPTRNAME, nullptr)
                                        ? net_remotehost(stream->netstream)
                                        : net_host(stream->netstream);
                    // This must stay after start_tls, which checks the certificate against mb.host
                    // and would otherwise compare it with a name taken from DNS.
                    snprintf(mb.host, sizeof mb.host, "%s", h);
                }
                char usr[MAILTMPLEN];
                if (!smtp_auth(stream, &mb, usr)) {
                    // smtp_auth reports its own failures, so the session is closed without the
                    // extra message that drop would log.
                    stream = smtp_close(stream);
                    continue;
                }
            }
        } else if (wantauth) {
            // HELO announces no extensions, hence no AUTH, so a session that needs a login cannot
            // fall back to it.
            stream = drop(stream, "ESMTP failure: %.80s", stream->reply ? stream->reply : "");
            continue;
        } else if (smtp_send(stream, "HELO", localhost.c_str()) != SMTPOK) {
            stream = drop(stream, "SMTP hello failure: %.80s", stream->reply ? stream->reply : "");
            continue;
        }
    }
    if (stream) {
        if (options & (SOP_DSN | SOP_DSN_NOTIFY_FAILURE | SOP_DSN_NOTIFY_DELAY |
                       SOP_DSN_NOTIFY_SUCCESS | SOP_DSN_RETURN_FULL)) {
            // Set after the last EHLO of the opening, because smtp_ehlo clears the notify and full
            // flags. SOP_DSN_NOTIFY_FAILURE alone sets want and failure; SOP_DSN alone sets want
            // and leaves the other flags 0.
            stream->protocol.dsn.want = 1;
            stream->protocol.dsn.notify.failure = (options & SOP_DSN_NOTIFY_FAILURE) ? 1 : 0;
            stream->protocol.dsn.notify.delay = (options & SOP_DSN_NOTIFY_DELAY) ? 1 : 0;
            stream->protocol.dsn.notify.success = (options & SOP_DSN_NOTIFY_SUCCESS) ? 1 : 0;
            stream->protocol.dsn.full = (options & SOP_DSN_RETURN_FULL) ? 1 : 0;
        }
        if (options & SOP_8BITMIME)
            stream->protocol.eightbit.want = 1;
    }
    return stream;
}

// Sends EHLO and records the announced extensions in stream->protocol. The return value is the
// code of the final reply line, and protocol.ok is set when that is SMTPOK.
long smtp_ehlo(SENDSTREAM* stream, const char* host, NETMBX* mb) {
    // These values come from the client's side rather than the server's, so they are carried over
    // the clearing. Losing envid would also leak its memory.
    char* envid = stream->protocol.dsn.envid;
    unsigned int eightwant = stream->protocol.eightbit.want, dsnwant = stream->protocol.dsn.want;
    memset(static_cast<void*>(&stream->protocol), 0, sizeof stream->protocol);
    stream->protocol.dsn.envid = envid;
    stream->protocol.eightbit.want = eightwant;
    stream->protocol.dsn.want = dsnwant;
    // Such a host is never sent EHLO. The clearing above has already removed all extensions, and
    // 500 makes smtp_open_full try HELO unless a login is wanted.
    if (mb->loser)
        return 500;
    char tmp[MAILTMPLEN];
    // At most 1005 characters are written here; with the line end and the NUL, tmp needs room for
    // 1008.
    snprintf(tmp, sizeof tmp, "EHLO %.1000s", host);
    if (stream->debug)
        mail_dlog(tmp, 0);
    strcat(tmp, "\r\n");
    if (!net_soutr(stream->netstream, tmp))
        return smtp_fake(stream, SMTPSOFTFATAL, "SMTP connection broken (EHLO)");
    // These flags narrow the lookup of mechanism names below, so that a mechanism unfit for a
    // secure login or a separate authorizing user is not recorded.
    long flags = (mb->secure ? AU_SECURE : 0) | (mb->authuser[0] ? AU_AUTHUSER : 0);
    long code;
    do {
        // Index 4 lies just past "250-" or "250 ", so the length test keeps the copy inside the
        // reply.
        if ((code = smtp_reply(stream)) == SMTPOK && strlen(stream->reply) >= 4) {
            char line[MAILTMPLEN];
            snprintf(line, sizeof line, "%s", stream->reply + 4);
            ucase(line);
            auto is = [&](const char* k) { return !strcmp(line, k); };
            size_t n = strlen(line);
            if (is("8BITMIME"))
                stream->protocol.eightbit.ok = 1;
            else if (n > 4 && !strncmp(line, "AUTH", 4) && (line[4] == ' ' || line[4] == '=')) {
                // Both "AUTH PLAIN" and the older "AUTH=PLAIN" have their first name at index 5.
                // The lookup gives a number from 1, or 0 for an unknown name, and number n becomes
                // bit n - 1: number 3 sets the value 4.
                for (char* w = strtok(line + 5, " "); w; w = strtok(nullptr, " "))
                    if (unsigned int i = mail_lookup_auth_name(w, flags))
                        if (i >= 1 && i <= 8)
                            stream->protocol.auth |= 1UL << (i - 1);
            } else if (is("DSN"))
                stream->protocol.dsn.ok = 1;
            else if (is("EXPN"))
                stream->protocol.service_expn = 1;
            else if (is("ETRN"))
                stream->protocol.service_etrn = 1;
            else if (is("ENHANCEDSTATUSCODES"))
                stream->protocol.service_ensc = 1;
            else if (is("HELP"))
                stream->protocol.service_help = 1;
            else if (is("PIPELINING"))
                stream->protocol.service_pipe = 1;
            else if (is("RELAY"))
                stream->protocol.service_relay = 1;
            else if (is("SAML"))
                stream->protocol.service_saml = 1;
            else if (is("SEND"))
                stream->protocol.service_send = 1;
            else if (is("SIZE") || !strncmp(line, "SIZE ", 5)) {
                stream->protocol.size.ok = 1;
                // A bare "SIZE" has its NUL at index 4 and leaves the limit at 0; "SIZE 1000" sets
                // it to 1000.
                if (line[4] == ' ')
                    stream->protocol.size.limit = strtoul(line + 5, nullptr, 10);
            } else if (is("SOML"))
                stream->protocol.service_soml = 1;
            else if (is("STARTTLS"))
                stream->protocol.service_starttls = 1;
            else if (is("TURN"))
                stream->protocol.service_turn = 1;
        }
    } while (code < 100 || (stream->reply && strlen(stream->reply) > 3 && stream->reply[3] == '-'));
    // When both are offered, LOGIN is dropped in favour of PLAIN. If PLAIN is number 2 and LOGIN
    // number 3, a mask of 6 becomes 2. LOGIN remains when it is offered alone.
    unsigned int plain = mail_lookup_auth_name("PLAIN", 0);
    unsigned int login = mail_lookup_auth_name("LOGIN", 0);
    if (plain && login && plain <= 8 && login <= 8 &&
        (stream->protocol.auth & (1UL << (plain - 1))))
        stream->protocol.auth &= ~(1UL << (login - 1));
    if (code == SMTPOK)
        stream->protocol.ok = 1;
    return code;
}

// Returns null in all cases, for the caller to assign. QUIT is sent before anything is freed,
// since smtp_send needs the connection and stores a new reply, which is then released with the
// rest.
SENDSTREAM* smtp_close(SENDSTREAM* stream) {
    if (!stream)
        return nullptr;
    if (stream->netstream) {
        smtp_send(stream, "QUIT", nullptr);
        if (stream->netstream)
            net_close(stream->netstream);
    }
    fs_give(&stream->host);
    fs_give(&stream->reply);
    fs_give(&stream->protocol.dsn.envid);
    fs_give(&stream);
    return nullptr;
}
