// Sending one message: MAIL FROM, RCPT TO for every recipient, DATA through
// the RFC 822 writer with dot-stuffing.
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/access/mail_stream.h"
#include "mail/net/net.h"
#include "mail/rfc822/rfc822_output.h"
#include "mail/smtp/smtp.h"

namespace {

// A CR, LF or NUL in a text that goes into a command would end the command
// early and start one of the sender's choosing.
bool breaks_line(const char* s) {
    // A null text counts as having no line break, so callers can pass optional fields unchecked.
    for (; s && *s; ++s)
        if (*s == '\r' || *s == '\n')
            return true;
    return false;
}

bool address_breaks_line(const ADDRESS* a) {
    return breaks_line(a->mailbox) || breaks_line(a->host) || breaks_line(a->orcpt.type) ||
           breaks_line(a->orcpt.addr);
}

// RFC 3461 xtext: what is not a printable character other than "+" and "="
// becomes "+" and two hex digits, so the value stays one parameter.
void xtext(std::string& dst, const char* s) {
    for (; *s; ++s) {
        // Taken as unsigned so that a byte above 0x7F prints as exactly two digits, which with the
        // plus sign and the NUL fill hex. For example "a+b c" becomes "a+2Bb+20c".
        unsigned char c = static_cast<unsigned char>(*s);
        if (c < '!' || c > '~' || c == '+' || c == '=') {
            char hex[4];
            snprintf(hex, sizeof hex, "+%02X", c);
            dst += hex;
        } else {
            dst += static_cast<char>(c);
        }
    }
}

// RCPT for every address of adr; *error is set when one failed. Returns
// true when the server asked for authentication.
bool smtp_rcpt(SENDSTREAM* stream, ADDRESS* adr, long* error) {
    // A null list passes straight through as success, so the caller can hand over to, cc and bcc
    // without testing them.
    for (; adr; adr = adr->next) {
        if (!adr->host)
            continue;  // a group marker
        // A retry after authentication walks the same lists again, so the text left by an earlier
        // pass is dropped here first.
        fs_give(&adr->error);
        // The local checks count a failure without sending RCPT and go on, so one pass gives every
        // bad address its own error text.
        if (adr->mailbox && strlen(adr->mailbox) > 752) {
            adr->error = cpystr("501 Recipient name too long");
            ++*error;
            continue;
        }
        if (strlen(adr->host) > 255) {
            adr->error = cpystr("501 Recipient domain too long");
            ++*error;
            continue;
        }
        if (address_breaks_line(adr)) {
            adr->error = cpystr("501 Recipient address holds a line break");
            ++*error;
            continue;
        }
        std::string to = "TO:<";
        rfc822_cat(to, adr->mailbox ? adr->mailbox : "", nullptr);
        to += "@" + std::string(adr->host) + ">";
        if (stream->protocol.ok && stream->protocol.dsn.ok && stream->protocol.dsn.want) {
            std::string notify;
            if (stream->protocol.dsn.notify.failure)
                notify += "FAILURE,";
            if (stream->protocol.dsn.notify.delay)
                notify += "DELAY,";
            if (stream->protocol.dsn.notify.success)
                notify += "SUCCESS,";
            // Each chosen event was added with a comma after it, so the last comma is cut:
            // "FAILURE,DELAY," becomes "FAILURE,DELAY". With no event chosen, NEVER is sent
            // instead.
            if (notify.empty())
                notify = "NEVER";
            else
                notify.pop_back();
            to += " NOTIFY=" + notify;
            if (adr->orcpt.addr) {
                std::string orcpt =
                    std::string(adr->orcpt.type ? adr->orcpt.type : "rfc822").substr(0, 498) + ";";
                xtext(orcpt, std::string(adr->orcpt.addr).substr(0, 498).c_str());
                to += " ORCPT=" + orcpt.substr(0, 500);
            }
        }
        switch (smtp_send(stream, "RCPT", to.c_str())) {
            case SMTPOK:
                break;
            case SMTPWANTAUTH:
            case SMTPWANTAUTH2:
                // Returning at once leaves the remaining recipients unsent and the error count as
                // it is, because the caller authenticates and starts the whole transaction over.
                // With no usable authenticator the refusal is counted as an ordinary recipient
                // failure.
                if (stream->protocol.auth)
                    return true;
                [[fallthrough]];
            default:
                ++*error;
                adr->error = cpystr(stream->reply);
                break;
        }
    }
    return false;
}

}  // namespace

// The state lives in the SMTPDATA, not here, because the writer may split a line anywhere between
// two calls. "a\r\n" followed by ".b" in the next call still goes out as "a\r\n..b".
long smtp_soutr(void* s, const char* text) {
    auto* d = static_cast<SMTPDATA*>(s);
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '.' && d->state == 0)
            out += '.';
        out += *p;
        // Only CR directly followed by LF returns to state 0; a bare LF counts as a character
        // inside the line, so a dot after it is not doubled.
        d->state = (*p == '\r') ? 1 : (*p == '\n' && d->state == 1) ? 0 : 2;
    }
    // An empty piece succeeds without touching the network; the writer takes 0 as failure.
    return out.empty() ? 1 : net_sout(d->netstream, out.data(), out.size());
}

long smtp_mail(SENDSTREAM* stream, const char* type, ENVELOPE* env, BODY* body) {
    if (!(env->to || env->cc || env->bcc)) {
        smtp_fake(stream, SMTPHARDERROR, "No recipients specified");
        return 0;
    }
    // Set when the server answers MAIL or RCPT with a demand for authentication. The continue
    // statements below jump to the loop's condition, which then runs the transaction again from
    // RSET.
    bool retry = false;
    do {
        smtp_send(stream, "RSET", nullptr);
        if (retry) {
            char tmp[MAILTMPLEN];
            const char* host = stream->host;
            if (mail_parameters(nullptr, GET_TRUSTDNS, nullptr))
                host = mail_parameters(nullptr, GET_SASLUSESPTRNAME, nullptr)
                           ? net_remotehost(stream->netstream)
                           : net_host(stream->netstream);
            bool tls = stream->netstream &&
                       stream->netstream->dtb == mail_parameters(nullptr, GET_SSLDRIVER, nullptr);
            snprintf(tmp, sizeof tmp, "{%.200s/smtp%s}<none>", host, tls ? "/ssl" : "");
            NETMBX mb;
            if (!mail_valid_net_parse(tmp, &mb) || !smtp_auth(stream, &mb, tmp))
                return 0;
            retry = false;
        }
        std::string from = "FROM:<";
        ADDRESS* rp = env->return_path;
        // A missing return path, or one over these lengths, leaves the empty form "FROM:<>", while
        // one with a line break stops the message.
        if (rp && rp->host && (!rp->mailbox || strlen(rp->mailbox) <= 64) &&
            strlen(rp->host) <= 255) {
            if (address_breaks_line(rp)) {
                smtp_fake(stream, 501, "Return path holds a line break");
                return 0;
            }
            rfc822_cat(from, rp->mailbox ? rp->mailbox : "", nullptr);
            from += "@" + std::string(rp->host);
        }
        from += ">";
        // Extension parameters are added only after a successful EHLO, and each needs both the
        // server's offer and the caller's wish.
        if (stream->protocol.ok) {
            if (stream->protocol.eightbit.ok && stream->protocol.eightbit.want)
                from += " BODY=8BITMIME";
            if (stream->protocol.dsn.ok && stream->protocol.dsn.want) {
                from += stream->protocol.dsn.full ? " RET=FULL" : " RET=HDRS";
                if (stream->protocol.dsn.envid) {
                    from += " ENVID=";
                    xtext(from, std::string(stream->protocol.dsn.envid).substr(0, 100).c_str());
                }
            }
        }
        switch (smtp_send(stream, type, from.c_str())) {
            case SMTPOK:
                break;
            case SMTPWANTAUTH:
            case SMTPWANTAUTH2:
                if (stream->protocol.auth) {
                    retry = true;
                    continue;
                }
                break;
            default:
                return 0;
        }
        // Starts at zero on each pass and adds up over the three lists, so failures before a retry
        // are not carried over.
        long error = 0;
        if (smtp_rcpt(stream, env->to, &error) || smtp_rcpt(stream, env->cc, &error) ||
            smtp_rcpt(stream, env->bcc, &error)) {
            retry = true;
            continue;
        }
        if (error) {
            // RSET goes first because its answer would otherwise replace the made-up reply that
            // the caller is to read. One failed recipient is enough to stop the message for all of
            // them.
            smtp_send(stream, "RSET", nullptr);
            smtp_fake(stream, SMTPHARDERROR, "One or more recipients failed");
            return 0;
        }
    } while (retry);
    if (smtp_send(stream, "DATA", nullptr) != SMTPREADY)
        return 0;
    // Put in place before the text is sent, so that a failed write below returns with this reply
    // and not the 354 that answered DATA. The answer to the end mark replaces it.
    smtp_fake(stream, SMTPSOFTFATAL, "SMTP connection went away!");
    // State 0 makes the very start of the message a line start, so a dot there is doubled too.
    SMTPDATA data = {stream->netstream, 0};
    char tmp[MAILTMPLEN];
    if (!rfc822_output(tmp, env, body, smtp_soutr, &data,
                       stream->protocol.eightbit.ok && stream->protocol.eightbit.want))
        return 0;
    // The end mark must stand on a line of its own.
    if (data.state != 0 && !net_soutr(stream->netstream, "\r\n"))
        return 0;
    // The end mark bypasses smtp_soutr, which would double its dot. Only a 250 to it means that
    // the message was accepted.
    return smtp_send(stream, ".", nullptr) == SMTPOK ? 1 : 0;
}
