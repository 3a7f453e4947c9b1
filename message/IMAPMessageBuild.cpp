// The build step: the toolkit's envelope and body from the message's fields.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/DebugLog.h"
#include "foundation/UTF.h"
#include "foundation/Windows.h"
#include "mail/access/mail.h"
#include "mail/env/misc.h"
#include "mail/rfc822/rfc822.h"
#include "mail/utf8/utf8.h"
#include "message/CodePageCharset.h"
#include "message/IMAPAttachment.h"
#include "message/IMAPMessage.h"
#include "message/IMAPMessageSession.h"
#include "platform/Win32.h"

namespace {

// The index is flagColour, and the names match the table that loadFlagStatus reads back, so the
// two must change together. Entry 0 stands for no colour and is kept out by the 1 to 6 range check
// in buildEnvelope.
const char* const kColours[] = {nullptr, "Purple", "Orange", "Green", "Yellow", "Blue", "Red"};

// These printable characters have a meaning inside an encoded word or an address header and must
// be written as hex. "_" is among them because encodeWord uses it for a blank.
bool IsQSpecial(unsigned char c) {
    return strchr("()<>@,;:\\\"/[]?.=_", c) != nullptr;
}

}  // namespace

// Page 0 takes the system's ANSI code page for the charset name, while codePage itself stays 0. A
// page without a known name falls back to UTF-8. charset and charsetEntry are set together so that
// they describe the same charset.
void IMAPMessage::setCodePage(unsigned page) {
    codePage = page;
    std::string name = CodePageCharset(page ? page : GetACP());
    charset = name.empty() ? "utf-8" : name;
    charsetEntry = utf8_charset(charset.c_str());
}

// Lends the TNEF attachment to the list for the length of a build. tnefAttachment remains the
// owner, and buildStructure detaches it again afterwards.
void IMAPMessage::putTnefFirst() {
    if (!attachments || !tnefAttachment)
        return;
    if (!attachments->Contains(tnefAttachment))
        attachments->AddHead(tnefAttachment);
    attachments->First();
}

bool IMAPMessage::buildStructure() {
    SessionLockGuard guard(session);
    // Results of an earlier build go first, otherwise the new pointers would overwrite them and
    // leak them.
    releaseBuild();
    body = mail_newbody();
    if (!body)
        return false;
    envelope = mail_newenvelope();
    if (!envelope) {
        // ownsStructure is not set yet at this point, so releaseBuild might not free the new body;
        // it is freed here.
        mail_free_body(&body);
        return false;
    }
    ownsStructure = true;
    // Encoded words and text parts always carry a charset: the item's code
    // page names it, UTF-8 where the message has none.
    if (charset.empty()) {
        std::string name = codePage ? CodePageCharset(codePage) : "";
        charset = name.empty() ? "utf-8" : name;
        charsetEntry = utf8_charset(charset.c_str());
    }
    putTnefFirst();
    // While this is set, the getters of an embedded message read the session's envelope and body
    // instead of its own, which are still being filled.
    building = true;
    buildEnvelope(envelope);
    bool result = createBody(body, false, "");
    building = false;
    // The loan ends whether or not createBody succeeded, so that freeing the list later does not
    // delete the attachment a second time.
    if (attachments && tnefAttachment && attachments->Contains(tnefAttachment))
        attachments->Detach(tnefAttachment);
    return result;
}

// Frees the structure if this message owns it; borrowed pointers are just dropped. Both end up
// null, so a repeated call does nothing.
void IMAPMessage::releaseBuild() {
    if (ownsStructure) {
        if (body)
            mail_free_body(&body);
        if (envelope)
            mail_free_envelope(&envelope);
    }
    body = nullptr;
    envelope = nullptr;
}

void IMAPMessage::buildEnvelope(ENVELOPE* env) {
    if (!env)
        return;
    env->to = makeAddressList(nullptr, toAddresses, toNames);
    env->cc = makeAddressList(nullptr, ccAddresses, ccNames);
    env->bcc = makeAddressList(nullptr, bccAddresses, bccNames);
    env->reply_to = makeAddressList(nullptr, replyTo, nullptr);

    // The session's defaults are stored in the fields, not just used here, so the receipt headers
    // below and later builds see the same sender.
    if (senderName.empty())
        senderName = oneLine(SessionDefaultSenderName(session));
    if (senderAddress.empty())
        senderAddress = oneLine(SessionDefaultSenderAddress(session));
    env->from = makeAddress(senderAddress, senderName);
    // A copy, because the envelope frees each of its address lists separately; a shared node would
    // be freed twice.
    env->return_path = env->from ? rfc822_cpy_adr(env->from) : nullptr;
    if (!sentRepresentingAddress.empty()) {
        // With a represented mailbox the actual sender moves to Sender and the represented one
        // becomes From. The node is handed over, not copied, and from is replaced at once, so it
        // keeps one owner.
        env->sender = env->from;
        env->from = makeAddress(sentRepresentingAddress, sentRepresentingName);
    }
    if (readReceipt && !senderAddress.empty())
        env->disposition_notification_to = cpystr(senderAddress.c_str());
    if (deliveryReceipt)
        env->return_receipt_to = cpystr(senderAddress.c_str());

    std::string text = subject;
    if (HasControlChars(text.c_str()))
        encodeWord(subject, text, false);
    env->subject = cpystr(text.c_str());

    char when[1024];
    // The last two numbers print the zone: 1 and 0 give "+0100".
    FormatRfc822Date(date, when, "%s, ", "%02d %s %4d %02d:%02d:%02d %+03d%02d", false,
                     sizeof when);
    env->date = cpystr(when);

    char number[32];
    snprintf(number, sizeof number, "%d", priority);
    env->x_priority = cpystr(number);
    // Status 2 writes the flag header alone, status 1 writes the completed header as well.
    // loadFlagStatus reads the pair back the same way: the flag gives 2, and completed then turns
    // it into 1.
    if (flagStatus != 0)
        env->x_message_flag = cpystr("Follow Up");
    if (flagStatus == 1)
        env->x_message_completed = cpystr("Completed");
    if (flagColour >= 1 && flagColour <= 6)
        env->x_message_followup_color = cpystr(kColours[flagColour]);

    std::string org = oneLine(SessionOrganization(session));
    if (!org.empty()) {
        if (HasControlChars(org.c_str())) {
            // encodeWord labels the bytes with the message's charset, so the UTF-8 text (65001) is
            // first converted to the message's code page.
            WString wide;
            std::string local;
            if (MultiByteToUnicode(org, 65001, wide) &&
                UnicodeToMultiByte(wide, static_cast<int>(codePage), local))
                org = local;
            std::string word;
            encodeWord(org, word, false);
            org = word;
        }
        env->organization = cpystr(org.c_str());
    }
    if (!tnefCorrelator.empty())
        env->x_ms_tnef_correlator = cpystr(tnefCorrelator.c_str());
    env->x_mailer = cpystr("Telvane Arcwell Connector 3.1.5-1112228");

    // A made-up ID is kept in messageId, so building the same message again gives the same ID. It
    // joins the clock, the tick count and a random number in hex before the host of From. The host
    // "@" that makeAddress sets is passed over in favour of "server".
    if (messageId.empty()) {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        const char* host = "server";
        if (env->from && env->from->host && *env->from->host && env->from->host[0] != '@')
            host = env->from->host;
        int random = rand();
        DWORD ticks = GetTickCount();
        char id[300];
        snprintf(id, sizeof id, "<%x.%x.%x.%x@%s>", static_cast<unsigned>(now.dwLowDateTime),
                 static_cast<unsigned>(now.dwHighDateTime), static_cast<unsigned>(ticks),
                 static_cast<unsigned>(random), host);
        messageId = id;
    }
    env->message_id = cpystr(messageId.c_str());
}

// Appends to the list that tail belongs to, if given, and returns the first node added, or null
// when there was none.
ADDRESS* IMAPMessage::makeAddressList(ADDRESS* tail, List* addresses, List* names) {
    ADDRESS* head = nullptr;
    ListItem* name = names ? names->GetHead() : nullptr;
    for (ListItem* item = addresses ? addresses->GetHead() : nullptr; item;
         item = item->GetNext()) {
        std::string personal = name ? name->GetName() : "";
        // The name moves on even when its address is skipped below, so names and addresses stay
        // paired by position.
        if (name)
            name = name->GetNext();
        ADDRESS* address = makeAddress(item->GetName(), personal);
        if (!address)
            continue;
        if (tail) {
            while (tail->next)
                tail = tail->next;
            tail->next = address;
        }
        tail = address;
        if (!head)
            head = address;
    }
    return head;
}

ADDRESS* IMAPMessage::makeAddress(const std::string& text, const std::string& name) {
    if (text.empty())
        return nullptr;
    const char* rest = nullptr;
    ADDRESS* address = rfc822_parse_addrspec(text.c_str(), &rest, nullptr);
    if (!address)
        return nullptr;
    // The writer takes an address without host for the start of a group
    // ("From: name: "); a host of "@" is its mark for a plain local part.
    if (!address->host || !*address->host || !strcmp(address->host, MISSINGHOST)) {
        if (address->host)
            fs_give(reinterpret_cast<void**>(&address->host));
        address->host = cpystr("@");
    }
    // A name that merely repeats the address is left out.
    if (!name.empty() && name != text) {
        if (address->personal)
            fs_give(reinterpret_cast<void**>(&address->personal));
        std::string personal = name;
        if (HasControlChars(name.c_str()))
            encodeWord(name, personal, false);
        address->personal = cpystr(personal.c_str());
    }
    return address;
}

// result is cleared before source is read, so the two must be different strings. Empty input gives
// an empty result, not an empty encoded word.
void IMAPMessage::encodeWord(const std::string& source, std::string& result, bool base64) {
    result.clear();
    if (source.empty())
        return;
    if (base64) {
        unsigned long length = 0;
        unsigned char* encoded = rfc822_binary(source.data(), source.size(), &length);
        if (!encoded) {
            result = source;
            return;
        }
        std::string text;
        // The encoder breaks its output into lines, but an encoded word must not contain a line
        // break.
        for (unsigned long i = 0; i < length; ++i)
            if (encoded[i] != '\r' && encoded[i] != '\n')
                text += static_cast<char>(encoded[i]);
        fs_give(reinterpret_cast<void**>(&encoded));
        result = "=?" + charset + "?B?" + text + "?=";
        return;
    }
    static const char hex[] = "0123456789ABCDEF";
    result = "=?" + charset + "?Q?";
    for (unsigned char c : source) {
        // In UTF-8 "é ?" becomes "=C3=A9_=3F": the byte C3 splits into 12 and 3, which pick "C"
        // and "3" from the digits.
        if (c >= '!' && c <= '~' && !IsQSpecial(c)) {
            result += static_cast<char>(c);
        } else if (c == ' ') {
            result += '_';
        } else {
            result += '=';
            result += hex[c >> 4];
            result += hex[c & 15];
        }
    }
    result += "?=";
}
