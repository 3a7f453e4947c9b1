// Sending a message through its session's SMTP server, the recipient lists
// as text for delivery reports, and the placeholder message.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/DebugLog.h"
#include "foundation/Misc.h"
#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "imap/SessionList.h"
#include "mail/access/mail.h"
#include "mail/env/env.h"
#include "mail/smtp/smtp.h"
#include "message/IMAPMessage.h"
#include "message/IMAPMessageSession.h"

namespace {

bool EqualFolded(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

// The replies the SMTP client makes up when the connection is lost: a read
// that finds it gone, or a write that fails on it (which of the two comes
// first is a matter of timing).
bool LostConnection(const char* reply) {
    return EqualFolded(reply, "421 SMTP connection went away!") ||
           EqualFolded(reply, "421 SMTP connection broken (command)");
}

// The user name inside the double quotes of the "/user=" switch: a double
// quote or backslash gets a backslash before it, which the name parser
// undoes, so no character of the name ends the switch or the name.
std::string QuotedUser(const std::string& user) {
    std::string out = "\"";
    for (char c : user) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string ListText(List* names, List* addresses) {
    std::string out;
    ListItem* n = names ? names->GetHead() : nullptr;
    ListItem* a = addresses ? addresses->GetHead() : nullptr;
    for (; n && a; n = n->GetNext(), a = a->GetNext()) {
        if (!out.empty())
            out += ",";
        out += std::string(n->GetName()) + " <" + std::string(a->GetName()) + ">";
    }
    return out;
}

void AppendErrors(ADDRESS* list, std::string& text) {
    for (ADDRESS* a = list; a; a = a->next)
        if (a->error) {
            DebugLog(1, "\t%s\n", a->error);
            text += std::string(a->error) + "\r\n";
        }
}

}  // namespace

bool IMAPMessage::sendMessage() {
    if (!session)
        return false;
    int port = session->getSmtpPort();
    std::string host = session->getSmtpHost() + ":" + std::to_string(port);
    if (!buildStructure())
        return false;
    // A message without a return path goes out from its sender, not from the
    // null address that bounces go out from.
    if (envelope && !envelope->return_path && envelope->from && envelope->from->host) {
        envelope->return_path = mail_newaddr();
        envelope->return_path->mailbox = cpystr(envelope->from->mailbox);
        envelope->return_path->host = cpystr(envelope->from->host);
    }
    LastErrorText.clear();
    std::string service = "smtp";
    service += session->getSmtpSsl() ? "/ssl" : session->getSmtpTls() ? "/tls" : "/notls";
    std::string user = session->getSmtpUser();
    if (session->getSmtpAuthentication() && !user.empty())
        service += "/user=" + QuotedUser(user);
    char* hostlist[] = {&host[0], nullptr};
    int attempts = session->getSmtpRetryCount();
    if (attempts < 1)
        attempts = 1;
    bool result = false;
    SENDSTREAM* stream = nullptr;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        {
            SessionLockGuard guard(session);
            session->setAuthenticationFailed(false);
            session->setOpening(true);
            stream = smtp_open_full(nullptr, hostlist, service.c_str(), 0, 0);
            session->setOpening(false);
        }
        if (!stream) {
            DebugLog(1, "[%s:%d] IMAPMessage::sendMessage - error when opening SMTP stream\n",
                     QB_FILE, __LINE__);
            lastSmtpError = "Error when opening SMTP stream\r\n";
            if (!LastErrorText.empty())
                lastSmtpError += LastErrorText + "\r\n";
            LastErrorText.clear();
            break;
        }
        if (smtp_mail(stream, "MAIL", envelope, body)) {
            result = true;
            break;
        }
        const char* reply = stream->reply ? stream->reply : "";
        DebugLog(1, "[%s:%d] IMAPMessage::sendMessage - error when sending message: %s\n", QB_FILE,
                 __LINE__, reply);
        bool lost = LostConnection(reply);
        if (lost && attempt < attempts) {
            stream = smtp_close(stream);
            continue;
        }
        lastSmtpError = lost ? "Connection lost during sending e-mail. Please contact your "
                               "network administrator."
                             : reply;
        lastSmtpError += "\r\n";
        if (envelope) {
            AppendErrors(envelope->to, lastSmtpError);
            AppendErrors(envelope->cc, lastSmtpError);
            AppendErrors(envelope->bcc, lastSmtpError);
        }
        if (!LastErrorText.empty())
            lastSmtpError += LastErrorText + "\r\n";
        LastErrorText.clear();
        break;
    }
    if (stream)
        smtp_close(stream);
    releaseStructure();
    return result;
}

void IMAPMessage::releaseStructure() {
    if (ownsStructure) {
        if (body)
            mail_free_body(&body);
        if (envelope)
            mail_free_envelope(&envelope);
    }
    body = nullptr;
    envelope = nullptr;
}

std::string IMAPMessage::formatToList() {
    return ListText(toNames, toAddresses);
}

std::string IMAPMessage::formatCcList() {
    return ListText(ccNames, ccAddresses);
}

std::string IMAPMessage::formatBccList() {
    return ListText(bccNames, bccAddresses);
}

unsigned long IMAPMessage::appendPlaceholder() {
    if (!session || !folder)
        return 0;
    std::string product;
    GetProductVersion("Telvane Arcwell Connector", product);
    char date[MAILTMPLEN];
    rfc822_date(date);
    std::string text = "From: " + product + " <>\r\nDate: " + date +
                       "\r\nSubject: Place Holder\r\n\r\nThis is a placeholder message\r\n\r\n";
    uid = session->appendMessage(folder->getPath(), "\\SEEN", date, text.c_str());
    return uid;
}
