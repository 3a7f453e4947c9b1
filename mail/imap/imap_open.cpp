// Opening an IMAP stream: reuse of a live connection, connecting (plain, TLS
// from the start, or upgraded by STARTTLS), the greeting and capabilities,
// authentication, the canonical name, the application's hook, and SELECT or
// EXAMINE unless the stream is half-open.
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/imap/imap_driver_private.h"
#include "mail/access/mail_fetch.h"
#include "mail/net/net.h"
#include "mail/net/tcp.h"

namespace {

// Restarts the open on the name a referral callback gave (taken over).
MAILSTREAM* reopen_at(MAILSTREAM* stream, char* name) {
    imap_close(stream, 0);
    fs_give(&stream->mailbox);
    stream->mailbox = name;
    return imap_open(stream);
}

// The user name in the double quotes of "/user=": a double quote or
// backslash is written with a backslash before it, which the name parser
// undoes, so that a later open of the canonical name finds this stream.
void append_quoted(std::string& out, const char* text) {
    out += '"';
    for (const char* s = text; *s; ++s) {
        if (*s == '"' || *s == '\\')
            out += '\\';
        out += *s;
    }
    out += '"';
}

// Keeps a live connection for the reused stream when it answers NOOP (its
// message counts stay away from the application); else drops the state.
void reuse_or_drop(MAILSTREAM* stream) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    bool keep = false;
    if (local->netstream && (!stream->halfopen || (local->cap.bits & IMAPCAP_UNSELECT))) {
        unsigned int silent = stream->silent;
        stream->silent = 1;
        keep = imap_ping(stream) != 0;
        stream->silent = silent;
    }
    if (!keep)
        imap_close(stream, 0);
}

// The connection of a new stream (steps a, c and d); the greeting read, or
// null without a connection.
IMAPPARSEDREPLY* connect_and_greet(MAILSTREAM* stream, NETMBX& mb) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    auto* ssld = static_cast<NETDRIVER*>(mail_parameters(nullptr, GET_SSLDRIVER, nullptr));
    unsigned long defprt =
        imap_settings.defaultport ? static_cast<unsigned long>(imap_settings.defaultport) : 143;
    unsigned long sslport =
        imap_settings.sslport ? static_cast<unsigned long>(imap_settings.sslport) : 993;
    if (stream->anonymous || mb.port || mb.sslflag || mb.tlsflag) {
        local->netstream = net_open(&mb, nullptr, defprt, ssld, "*imaps", sslport);
        return local->netstream ? imap_reply(stream, nullptr) : nullptr;
    }
    if (ssld && (stream->tryssl || mail_parameters(nullptr, GET_TRYSSLFIRST, nullptr))) {
        unsigned long flags = NET_SILENT | NET_TRYSSL | (mb.novalidate ? NET_NOVALIDATECERT : 0);
        if (NETSTREAM* ns = net_open_work(ssld, mb.host, "*imaps", sslport, mb.port, flags)) {
            if (!net_sout(ns, "", 0)) {
                net_close(ns);
                return nullptr;
            }
            mb.sslflag = 1;
            local->netstream = ns;
            return imap_reply(stream, nullptr);
        }
    }
    // The transport offers no preauthenticated connection: plain TCP.
    local->netstream = net_open(&mb, nullptr, defprt, nullptr, nullptr, 0);
    return local->netstream ? imap_reply(stream, nullptr) : nullptr;
}

// STARTTLS when the server offers it and the name allows it. A server that
// offers it but will not start it (NO, BAD), or a machine without the TLS
// package, would otherwise get the password in the clear: such a session is
// refused, as is "/tls" without an upgrade. False: the open fails, logged.
bool negotiate_tls(MAILSTREAM* stream, NETMBX& mb) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    auto stls = reinterpret_cast<sslstart_t>(mail_parameters(nullptr, GET_SSLSTART, nullptr));
    auto* ssld = static_cast<NETDRIVER*>(mail_parameters(nullptr, GET_SSLDRIVER, nullptr));
    if (!(local->flags & IMAPF_GOTCAP))
        imap_capability(stream);
    if (local->netstream && (local->cap.bits & IMAPCAP_STARTTLS) && !mb.sslflag && !mb.notlsflag) {
        if (!stls || !ssld) {
            mm_log(stream,
                   "Unable to negotiate TLS with this server: TLS is not available on this "
                   "machine",
                   MM_ERROR);
            return false;
        }
        IMAPPARSEDREPLY* reply = imap_send(stream, "STARTTLS", nullptr);
        if (!reply || !imap_OK(stream, reply)) {
            char tmp[MAILTMPLEN];
            snprintf(tmp, sizeof tmp,
                     "Unable to negotiate TLS with this server: STARTTLS %s: %.80s",
                     reply ? reply->key : "failed", reply ? reply->text : "");
            mm_log(stream, tmp, MM_ERROR);
            return false;
        }
        mb.tlsflag = 1;
        local->netstream->dtb = ssld;
        // The certificate is checked against the host as configured.
        local->netstream->stream =
            (*stls)(local->netstream->stream, mb.host,
                    NET_TLSCLIENT | (mb.novalidate ? NET_NOVALIDATECERT : 0));
        if (!local->netstream->stream) {
            net_close(local->netstream);  // the TLS layer has closed the socket
            local->netstream = nullptr;
        } else {
            imap_capability(stream);
        }
        return true;
    }
    if (mb.tlsflag) {
        mm_log(stream, "Unable to negotiate TLS with this server", MM_ERROR);
        return false;
    }
    return true;
}

}  // namespace

MAILSTREAM* imap_open(MAILSTREAM* stream) {
    if (!stream)
        return &imapproto;
    NETMBX mb;
    if (!mail_valid_net_parse(stream->mailbox, &mb))
        return nullptr;
    char usr[MAILTMPLEN];
    char tmp[MAILTMPLEN];
    usr[0] = '\0';
    if (stream->local)
        reuse_or_drop(stream);
    if (mb.dbg)
        stream->debug = 1;
    if (mb.readonlyflag)
        stream->rdonly = 1;
    if (mb.anonymous)
        stream->anonymous = 1;
    if (mb.secure)
        stream->secure = 1;
    if (mb.trysslflag || imap_settings.tryssl)
        stream->tryssl = 1;

    if (!stream->local) {
        auto* local = static_cast<IMAPLOCAL*>(fs_get(sizeof(IMAPLOCAL)));
        if (!local)
            return nullptr;
        memset(static_cast<void*>(local), 0, sizeof(IMAPLOCAL));
        stream->local = local;
        local->cap.bits = IMAPCAP_IMAP2 | IMAPCAP_IMAP2BIS;
        if (mb.loser)
            local->flags |= IMAPF_LOSER;
        local->authflags = (stream->secure ? AU_SECURE : 0) | (mb.authuser[0] ? AU_AUTHUSER : 0);

        IMAPPARSEDREPLY* reply = connect_and_greet(stream, mb);
        if (!reply)
            return nullptr;  // the network layer has said why
        if (strcmp(reply->tag, "*") ||
            (strcmp(reply->key, "OK") && strcmp(reply->key, "PREAUTH"))) {
            mm_log(stream, reply->text, MM_ERROR);
            return nullptr;
        }
        if (strcmp(reply->key, "PREAUTH")) {
            if (!negotiate_tls(stream, mb))
                return nullptr;
            if (local->netstream) {
                if (mail_parameters(nullptr, GET_TRUSTDNS, nullptr)) {
                    const char* host = mail_parameters(nullptr, GET_SASLUSESPTRNAME, nullptr)
                                           ? net_remotehost(local->netstream)
                                           : net_host(local->netstream);
                    if (host) {
                        strncpy(mb.host, host, NETMAXHOST - 1);
                        mb.host[NETMAXHOST - 1] = '\0';
                    }
                }
                local->flags &= ~IMAPF_GOTCAP;
                long ok = stream->anonymous        ? imap_anon(stream, tmp)
                          : local->cap.auth & 0xff ? imap_auth(stream, &mb, tmp, usr)
                                                   : imap_login(stream, &mb, tmp, usr);
                memset(tmp, 0, sizeof tmp);
                if (char* name = imap_referral_name(stream, ok ? REFAUTH : REFAUTHFAILED))
                    return reopen_at(stream, name);
                if (!ok)
                    return nullptr;
            }
        }
        if (local->netstream && !(local->flags & IMAPF_GOTCAP))
            imap_capability(stream);
        if (mb.tlsflag)
            local->flags |= IMAPF_TLS;
        if (mb.notlsflag)
            local->flags |= IMAPF_NOTLS;
        if (mb.sslflag)
            local->flags |= IMAPF_SSL;
        if (mb.novalidate)
            local->flags |= IMAPF_NOVALIDATE;
        if (mb.loser)
            local->flags |= IMAPF_LOSER;
    }

    IMAPLOCAL* local = IMAPLOCALOF(stream);
    if (!local->netstream)
        return nullptr;
    // Servers below IMAP4 keep every flag; the others say which in
    // PERMANENTFLAGS.
    unsigned int all = imap_level_imap4(stream) ? 0 : 1;
    stream->perm_seen = stream->perm_deleted = stream->perm_answered = stream->perm_draft = all;
    stream->perm_user_flags = all ? (1UL << NUSERFLAGS) - 1 : 0;
    ++stream->sequence;

    std::string name = "{";
    name += mail_parameters(nullptr, GET_TRUSTDNS, nullptr) ? net_host(local->netstream) : mb.host;
    name += ":" + std::to_string(net_port(local->netstream)) + "/imap";
    if (local->flags & IMAPF_TLS)
        name += "/tls";
    if (local->flags & IMAPF_NOTLS)
        name += "/notls";
    if (local->flags & IMAPF_SSL)
        name += "/ssl";
    if (local->flags & IMAPF_NOVALIDATE)
        name += "/novalidate-cert";
    if (local->flags & IMAPF_LOSER)
        name += "/loser";
    if (stream->secure)
        name += "/secure";
    if (stream->rdonly)
        name += "/readonly";
    if (stream->anonymous) {
        name += "/anonymous";
    } else {
        if (!local->user && usr[0])
            local->user = cpystr(usr);
        if (local->user) {
            name += "/user=";
            append_quoted(name, local->user);
        }
    }
    name += "}";
    memset(usr, 0, sizeof usr);

    mm_imap_opened(stream);
    if (!stream->halfopen) {
        IMAPARG ambx = {IMAPARG_ASTRING, mb.mailbox};
        IMAPARG* args[] = {&ambx, nullptr};
        IMAPPARSEDREPLY* reply = imap_send(stream, stream->rdonly ? "EXAMINE" : "SELECT", args);
        if (reply && imap_OK(stream, reply)) {
            name += mb.mailbox;
            stream->inbox = !compare_cstring(mb.mailbox, "INBOX");
        } else {
            if (char* referred = imap_referral_name(stream, REFSELECT))
                return reopen_at(stream, referred);
            if (reply)
                mm_log(stream, reply->text, MM_ERROR);
            if (imap_settings.closeonerror)
                return nullptr;
            stream->halfopen = 1;
        }
    }
    if (stream->halfopen) {
        name += "<no_mailbox>";
        mail_exists(stream, 0);
        mail_recent(stream, 0);
    }
    char* canonical = cpystr(name.c_str());
    if (canonical) {
        fs_give(&stream->mailbox);
        stream->mailbox = canonical;
    }
    return local->netstream ? stream : nullptr;
}
