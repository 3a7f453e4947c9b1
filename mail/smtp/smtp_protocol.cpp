// Commands and replies, and SASL authentication over them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail/access/mail_stream.h"
#include "mail/net/net.h"
#include "mail/rfc822/rfc822.h"
#include "mail/smtp/smtp.h"

// Puts a made-up reply where a server's would be, so callers handle a lost connection like any
// other answer. A three-digit code leaves a space at index 3, which ends the loops that wait for a
// final line. The connection itself is not closed here.
long smtp_fake(SENDSTREAM* stream, long code, const char* text) {
    char tmp[MAILTMPLEN];
    snprintf(tmp, sizeof tmp, "%ld %s", code, text);
    fs_give(&stream->reply);
    stream->reply = cpystr(tmp);
    return stream->replycode = code;
}

// Reads one line. The stream owns it until the next reply, real or made up, so pointers into
// stream->reply do not outlive that. On return reply is set even when reading failed.
long smtp_reply(SENDSTREAM* stream) {
    fs_give(&stream->reply);
    char* line = stream->netstream ? net_getline(stream->netstream) : nullptr;
    if (!line)
        return smtp_fake(stream, SMTPSOFTFATAL, "SMTP connection went away!");
    stream->reply = line;
    if (stream->debug)
        mail_dlog(line, 0);
    // A line that does not start with a number counts as 0, so it is treated as verbose output and
    // the callers' loops read on.
    stream->replycode = strtol(line, nullptr, 10);
    if (stream->replycode < 100) {
        if (auto pv =
                reinterpret_cast<smtpverbose_t>(mail_parameters(nullptr, GET_SMTPVERBOSE, nullptr)))
            pv(line);
    }
    return stream->replycode;
}

// Sends one line and waits for the final line of the answer, whose code it returns. smtp_response
// uses it for SASL data too: an empty command with null args sends a blank line.
long smtp_send(SENDSTREAM* stream, const char* command, const char* args) {
    std::string line = command;
    if (args)
        line += std::string(" ") + args;
    if (stream->debug)
        mail_dlog(line.c_str(), stream->sensitive);
    line += "\r\n";
    if (!stream->netstream || !net_soutr(stream->netstream, line.c_str()))
        return smtp_fake(stream, SMTPSOFTFATAL, "SMTP connection broken (command)");
    long code;
    do
        code = smtp_reply(stream);
    while (code < 100 || (strlen(stream->reply) > 3 && stream->reply[3] == '-'));
    return code;
}

void* smtp_challenge(void* s, unsigned long* len) {
    auto* stream = static_cast<SENDSTREAM*>(s);
    *len = 0;
    // A final verdict, a refusal or a lost connection yields null here, which tells the
    // authenticator that there is no challenge to answer.
    if (stream->replycode != SMTPAUTHREADY || strlen(stream->reply) < 4)
        return nullptr;
    const char* text = stream->reply + 4;
    void* ret = rfc822_base64(reinterpret_cast<const unsigned char*>(text), strlen(text), len);
    if (ret)
        return ret;
    // Some servers send these texts instead of an empty challenge. The result is an allocated
    // empty string, since null would mean failure.
    if (!strcmp(text, "ok, go on") || !strcmp(text, "=")) {
        *len = 0;
        return cpystr("");
    }
    char tmp[MAILTMPLEN];
    snprintf(tmp, sizeof tmp, "SMTP SERVER BUG (invalid challenge): %.80s", text);
    mm_log(nullptr, tmp, MM_ERROR);
    return nullptr;
}

// The return value tells whether a response was attempted, not whether the server accepted it. The
// server's answer is left in stream->replycode for smtp_challenge and smtp_auth.
long smtp_response(void* s, const char* response, unsigned long size) {
    auto* stream = static_cast<SENDSTREAM*>(s);
    if (!response) {
        // A lone "*" cancels the exchange in SASL over SMTP. The flag keeps smtp_auth from adding
        // its general failure message.
        stream->saslcancel = 1;
        smtp_send(stream, "*", nullptr);
        return 0;
    }
    if (!size) {
        smtp_send(stream, "", nullptr);
        return 1;
    }
    unsigned long n = 0;
    auto* b64 = reinterpret_cast<char*>(rfc822_binary(response, size, &n));
    if (!b64)
        return 0;
    std::string line;
    // The encoder breaks long output into lines, but a response must be a single line: the server
    // would take whatever follows a line break as separate input.
    for (unsigned long i = 0; i < n; ++i)
        if (b64[i] != '\r' && b64[i] != '\n')
            line += b64[i];
    memset(b64, 0, n);  // it carries the password
    fs_give(&b64);
    smtp_send(stream, line.c_str(), nullptr);
    std::fill(line.begin(), line.end(), '\0');
    return 1;
}

long smtp_auth(SENDSTREAM* stream, NETMBX* mb, char* tmp) {
    // No password in the clear where the server offers encryption: the
    // session must have been upgraded first.
    if (stream->protocol.service_starttls &&
        stream->netstream->dtb != mail_parameters(nullptr, GET_SSLDRIVER, nullptr)) {
        mm_log(nullptr,
               "SMTP authentication refused: the server offers STARTTLS but the session is not "
               "encrypted",
               MM_ERROR);
        return 0;
    }
    long ret = 0;
    std::string lasterror;
    stream->saslcancel = 0;
    long maxtrials = reinterpret_cast<long>(smtp_parameters(GET_MAXLOGINTRIALS, nullptr));
    // Tries the offered mechanisms from the lowest bit up. With a mask of 6, bit 1 is taken first,
    // leaving 4, and mechanism number 2 is looked up.
    for (unsigned long auths = stream->protocol.auth; !ret && auths && stream->netstream;) {
        unsigned long bits = auths;
        long i = find_rightmost_bit(&bits);
        auths &= ~(1UL << i);
        AUTHENTICATOR* at = mail_lookup_auth(static_cast<unsigned long>(i) + 1);
        if (!at)
            continue;
        char msg[MAILTMPLEN];
        if (!lasterror.empty()) {
            snprintf(msg, sizeof msg, "Retrying using %s authentication after %.80s", at->name,
                     lasterror.c_str());
            mm_log(nullptr, msg, MM_INFO);
            lasterror.clear();
        }
        unsigned long trial = 0;
        tmp[0] = '\0';
        do {
            if (!lasterror.empty()) {
                snprintf(msg, sizeof msg, "Retrying %s authentication after %.80s", at->name,
                         lasterror.c_str());
                mm_log(nullptr, msg, MM_WARN);
                lasterror.clear();
            }
            // Cleared for each attempt, so that an earlier cancellation does not silence the
            // message about a later failure.
            stream->saslcancel = 0;
            // A refusal is a nonzero code as well, so the client routine still runs; it finds out
            // when smtp_challenge returns null.
            if (smtp_send(stream, "AUTH", at->name)) {
                if (!(at->flags & AU_SECURE))
                    stream->sensitive = 1;
                if (at->client(smtp_challenge, smtp_response, "smtp", mb, stream, &trial, tmp)) {
                    // The server's code decides success; the client routine's result says only
                    // that the exchange ran to its end.
                    if (stream->replycode == SMTPAUTHED)
                        ret = 1;
                    else if (!trial)
                        mm_log(nullptr, "SMTP Authentication cancelled", MM_ERROR);
                }
                stream->sensitive = 0;
            }
            // Kept for the next attempt's message or the final one. The loop goes on while trial
            // is nonzero and below the limit: with a limit of 3 it repeats after trials 1 and 2
            // and stops at 3.
            if (!ret && trial && stream->reply)
                lasterror = stream->reply;
        } while (!ret && trial && static_cast<long>(trial) < maxtrials &&
                 stream->replycode != SMTPSOFTFATAL && stream->netstream);
    }
    if (!ret && !stream->saslcancel) {
        char msg[MAILTMPLEN];
        snprintf(msg, sizeof msg, "Can not authenticate to SMTP server: %.80s",
                 lasterror.empty() ? (stream->reply ? stream->reply : "") : lasterror.c_str());
        mm_log(nullptr, msg, MM_ERROR);
    }
    return ret;
}
