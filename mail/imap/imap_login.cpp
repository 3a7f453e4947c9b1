// Authentication: anonymous login, the SASL exchange with the registered
// authenticators, and the LOGIN command. No password or SASL response ever
// reaches a trace or a log.
#include <cstdio>
#include <cstring>

#include "mail/imap/imap_driver_private.h"
#include "mail/access/mail_stream.h"
#include "mail/rfc822/rfc822.h"

namespace {

void new_tag(MAILSTREAM* stream, char* tag, size_t size) {
    snprintf(tag, size, "%08lx", 0xffffffffUL & stream->gensym++);
}

// The reply that ends an AUTHENTICATE exchange: the one in hand when it is
// the command's, else read on, answering every further continuation with "*".
// A continuation still in hand that nobody answered (a challenge that did not
// decode, or one more than the mechanism expected) is answered "*" first:
// the server would otherwise wait for ever for the answer.
IMAPPARSEDREPLY* finish_exchange(MAILSTREAM* stream, const char* tag, const char* broken,
                                 bool answered) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    IMAPPARSEDREPLY* reply = &local->reply;
    if (!reply->tag) {
        // Nothing in hand, the connection still there: read on for the
        // command's reply (lines that do not parse are skipped).
        if (!local->netstream)
            return imap_fake(stream, tag, broken);
        reply = imap_reply(stream, tag);
        answered = false;
    }
    if (!answered && !strcmp(reply->tag, "+") && !(local->flags & IMAPF_SASLCANCEL))
        imap_soutr(stream, "*");
    while (compare_cstring(reply->tag, tag)) {
        reply = imap_reply(stream, tag);
        if (!compare_cstring(reply->tag, tag))
            break;
        imap_soutr(stream, "*");
    }
    return reply;
}

}  // namespace

long imap_anon(MAILSTREAM* stream, char* tmp) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    const char* host = net_localhost(local->netstream);
    const char* broken = "[CLOSED] IMAP connection broken (anonymous auth)";
    IMAPPARSEDREPLY* reply;
    if (local->cap.bits & IMAPCAP_AUTHANON) {
        char tag[16];
        new_tag(stream, tag, sizeof tag);
        snprintf(tmp, MAILTMPLEN, "%s AUTHENTICATE ANONYMOUS", tag);
        if (!imap_soutr(stream, tmp)) {
            mm_log(stream, broken, MM_ERROR);
            return 0;
        }
        unsigned long len;
        bool answered = false;
        if (void* challenge = imap_challenge(stream, &len)) {
            fs_give(&challenge);
            answered = imap_response(stream, host, strlen(host)) != 0;
        }
        reply = finish_exchange(stream, tag, broken, answered);
    } else {
        IMAPARG ahost = {IMAPARG_ASTRING, const_cast<char*>(host)};
        IMAPARG* args[] = {&ahost, nullptr};
        reply = imap_send(stream, "LOGIN ANONYMOUS", args);
    }
    if (!reply)
        return 0;
    if (imap_OK(stream, reply))
        return 1;
    mm_log(stream, reply->text, MM_ERROR);
    return 0;
}

long imap_auth(MAILSTREAM* stream, NETMBX* mb, char* tmp, char* usr) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    unsigned long mechanisms = local->cap.auth & 0xff;
    char* lsterr = nullptr;
    local->flags &= ~IMAPF_SASLCANCEL;
    while (local->netstream && mechanisms) {
        long bit = find_rightmost_bit(&mechanisms);
        AUTHENTICATOR* at = mail_lookup_auth(static_cast<unsigned long>(bit) + 1);
        if (!at)
            break;
        if (lsterr) {
            snprintf(tmp, MAILTMPLEN, "Retrying using %s authentication after %.80s", at->name,
                     lsterr);
            mm_log(stream, tmp, MM_INFO);
            fs_give(&lsterr);
        }
        unsigned long trial = 0;
        do {
            if (lsterr) {
                snprintf(tmp, MAILTMPLEN, "Retrying %s authentication after %.80s", at->name,
                         lsterr);
                mm_log(stream, tmp, MM_WARN);
                fs_give(&lsterr);
            }
            local->flags &= ~IMAPF_SASLCANCEL;
            char tag[16];
            new_tag(stream, tag, sizeof tag);
            snprintf(tmp, MAILTMPLEN, "%s AUTHENTICATE %s", tag, at->name);
            if (!imap_soutr(stream, tmp)) {
                // The connection is gone; why is what the failure reports.
                const char* broken = "[CLOSED] IMAP connection broken (authenticate)";
                imap_fake(stream, tag, broken);
                fs_give(&lsterr);
                lsterr = cpystr(broken);
                break;
            }
            // A mechanism that sends the password itself makes the exchange
            // sensitive: its responses stay out of the traces.
            if (!(at->flags & AU_SECURE))
                local->flags |= IMAPF_SENSITIVE;
            long ok = (*at->client)(imap_challenge, imap_response, "imap", mb, stream, &trial, usr);
            local->flags &= ~IMAPF_SENSITIVE;
            // The mechanisms read on after their last answer: a continuation
            // in hand now is one they left unanswered.
            IMAPPARSEDREPLY* reply = finish_exchange(
                stream, tag, "[CLOSED] IMAP connection broken (authenticate)", false);
            if (!reply)
                break;
            if (ok && imap_OK(stream, reply))
                return 1;
            if (!trial) {
                mm_log(stream, "IMAP Authentication cancelled", MM_ERROR);
                return 0;
            }
            lsterr = cpystr(reply->text);
        } while (local->netstream && !(local->flags & IMAPF_BYE) && trial &&
                 trial < static_cast<unsigned long>(imap_settings.maxlogintrials));
    }
    if (lsterr) {
        if (!(local->flags & IMAPF_SASLCANCEL)) {
            snprintf(tmp, MAILTMPLEN, "Can not authenticate to IMAP server: %.80s", lsterr);
            mm_log(stream, tmp, MM_ERROR);
        }
        fs_give(&lsterr);
    }
    return 0;
}

long imap_login(MAILSTREAM* stream, NETMBX* mb, char* pwd, char* usr) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    long ret = 0;
    if (stream->secure) {
        mm_log(stream, "Can't do secure authentication with this server", MM_ERROR);
    } else if (local->cap.bits & IMAPCAP_LOGINDISABLED) {
        mm_log(stream, "Server disables LOGIN, no recognized SASL authenticator", MM_ERROR);
    } else if (mb->authuser[0]) {
        mm_log(stream, "Can't do /authuser with this server", MM_ERROR);
    } else {
        IMAPARG auser = {IMAPARG_ASTRING, usr};
        IMAPARG apwd = {IMAPARG_ASTRING, pwd};
        IMAPARG* args[] = {&auser, &apwd, nullptr};
        long trial = 0;
        do {
            pwd[0] = '\0';
            mm_login(mb, usr, pwd, trial++);
            if (pwd[0]) {
                local->flags |= IMAPF_SENSITIVE;
                IMAPPARSEDREPLY* reply = imap_send(stream, "LOGIN", args);
                if (reply && imap_OK(stream, reply)) {
                    ret = 1;
                } else if (reply) {
                    mm_log(stream, reply->text, MM_WARN);
                    if (!local->referral && trial == imap_settings.maxlogintrials)
                        mm_log(stream, "Too many login failures", MM_ERROR);
                }
                local->flags &= ~IMAPF_SENSITIVE;
                // The command line held the password too.
                memset(local->tmp, 0, sizeof local->tmp);
            } else {
                mm_log(stream, "Login aborted", MM_ERROR);
            }
        } while (!ret && pwd[0] && trial < imap_settings.maxlogintrials && local->netstream &&
                 !(local->flags & IMAPF_BYE) && !local->referral);
    }
    memset(pwd, 0, MAILTMPLEN);
    return ret;
}

void* imap_challenge(void* s, unsigned long* len) {
    auto* stream = static_cast<MAILSTREAM*>(s);
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    IMAPPARSEDREPLY* reply = nullptr;
    *len = 0;
    // A line that does not parse (blank, or without a key) is skipped, as
    // everywhere; only a lost connection ends the wait.
    while (local->netstream) {
        char* line = net_getline(local->netstream);
        if (!(reply = imap_parse_reply(stream, line))) {
            if (!line)
                break;
            continue;
        }
        if (strcmp(reply->tag, "*"))
            break;
        imap_parse_unsolicited(stream, reply);
    }
    if (!local->netstream || !reply || !reply->tag || strcmp(reply->tag, "+") || !reply->text)
        return nullptr;
    unsigned char* ret =
        rfc822_base64(reinterpret_cast<unsigned char*>(reply->text), strlen(reply->text), len);
    if (!ret) {
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "IMAP SERVER BUG (invalid challenge): %.80s", reply->text);
        mm_log(stream, tmp, MM_ERROR);
    }
    return ret;
}

long imap_response(void* s, const char* response, unsigned long size) {
    auto* stream = static_cast<MAILSTREAM*>(s);
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    if (!response) {
        long ret = imap_soutr(stream, "*");
        local->flags |= IMAPF_SASLCANCEL;
        return ret;
    }
    if (!size)
        return imap_soutr(stream, "");
    unsigned long len;
    unsigned char* text = rfc822_binary(response, size, &len);
    if (!text)
        return 0;
    // The encoder's line breaks go: the answer is one line.
    unsigned long n = 0;
    for (unsigned long i = 0; i < len; ++i)
        if (text[i] > ' ')
            text[n++] = text[i];
    text[n] = '\0';
    // Written here rather than through imap_soutr, whose trace shows the
    // line: a sensitive answer is never traced, whatever the switches say.
    if (stream->debug) {
        if (local->flags & IMAPF_SENSITIVE)
            mm_dlog("<suppressed>");
        else
            mail_dlog(reinterpret_cast<char*>(text), 0);
    }
    long ret = 0;
    if (local->netstream && fs_resize(&text, n + 3)) {
        memcpy(text + n, "\015\012", 3);
        ret = net_sout(local->netstream, reinterpret_cast<char*>(text), n + 2);
    }
    memset(text, 0, n);
    fs_give(&text);
    return ret;
}
