// What a folder listing fills into a stored message: size, subject, sender,
// dates, priority and the part structure.
#include <cstdlib>
#include <cstring>

#include "foundation/UTF.h"
#include "mail/access/mail.h"
#include "mail/access/mail_fetch.h"
#include "mail/utf8/utf8.h"
#include "message/BodyPart.h"
#include "message/IMAPAttachment.h"
#include "message/IMAPMessage.h"
#include "message/IMAPMessageSession.h"
#include "platform/Win32.h"

namespace {

// ASCII case folded, as every name comparison here.
bool NameIs(const char* a, const char* b) {
    return a && !_stricmp(a, b);
}

// RFC 2047 words to UTF-8 and then to the ANSI code page; the UTF-8 text when
// that conversion fails, the raw text when both give nothing.
std::string DecodeHeaderText(const std::string& raw) {
    // The decoder's output is copied into utf8 before any buffer is released, so nothing returned
    // points into decoder memory.
    SIZEDTEXT src, dst;
    src.data = reinterpret_cast<unsigned char*>(const_cast<char*>(raw.c_str()));
    src.size = raw.size();
    dst.data = nullptr;
    dst.size = 0;
    utf8_mime2text(&src, &dst, nullptr);
    std::string utf8;
    if (dst.data)
        utf8.assign(reinterpret_cast<char*>(dst.data), dst.size);
    // The decoder can hand back the source buffer itself when there is nothing to convert. That
    // memory belongs to raw, so only a different pointer may be freed.
    if (dst.data && dst.data != src.data)
        fs_give(reinterpret_cast<void**>(&dst.data));
    std::string ansi;
    if (!utf8.empty() && UTF8ToANSI(utf8.c_str(), -1, ansi) && !ansi.empty())
        return ansi;
    return utf8.empty() ? raw : utf8;
}

// With name set, a non-empty decoded personal name wins. Otherwise mailbox and host are joined:
// bob and mail give "bob at mail" as a name but "bob@mail" as an address. Without a host the
// mailbox stands alone.
std::string FormatOne(ADDRESS* a, bool name) {
    std::string out;
    if (name && a->personal && *a->personal) {
        out = DecodeHeaderText(a->personal);
        if (!out.empty())
            return out;
    }
    out = a->mailbox ? a->mailbox : "";
    if (a->host && *a->host)
        out += std::string(name ? " at " : "@") + a->host;
    return out;
}

}  // namespace

// Formats 1 and 2 use just the first entry, as address or as name. Format 4 joins the names of the
// whole list with semicolons, and other values join the addresses.
std::string IMAPMessage::formatAddresses(ADDRESS* list, int format) {
    if (!list)
        return "";
    if (format == 1 || format == 2)
        return FormatOne(list, format == 2);
    std::string out;
    for (ADDRESS* a = list; a; a = a->next) {
        std::string one = FormatOne(a, format == 4);
        // A name holding '@' is quoted so that it can't pass for an address in the joined text.
        // Reading one[0] is valid because the find has already shown the string isn't empty.
        if (format == 4 && one.find('@') != std::string::npos && one[0] != '"' && one[0] != '\'')
            one = "\"" + one + "\"";
        if (!out.empty())
            out += ";";
        out += one;
    }
    return out;
}

void IMAPMessage::setSize(unsigned long bytes) {
    size = bytes;
}

void IMAPMessage::setSubjectFromHeader(const std::string& text, bool decode) {
    subject = decode ? DecodeHeaderText(text) : text;
}

// Only the first address of a list counts, and null clears both fields.
void IMAPMessage::setSenderFromAddress(ADDRESS* address) {
    senderAddress = formatAddresses(address, 1);
    senderName = formatAddresses(address, 2);
}

// An empty value makes this fetch the named header itself. Failure at any stage gives 0, which the
// callers treat as no date. "Date: Mon, 01 Jan 2001 10:00:00 +0000" is cut after the colon, then
// after the comma, and is parsed as "01-Jan-2001 10:00:00 +0000".
time_t IMAPMessage::parseDateHeader(const std::string& name, std::string value) {
    if (value.empty()) {
        std::string field = getHeaderField(name);
        // The semicolon is tried first because in a Received line the date follows it, and colons
        // occur earlier. A Date line normally has none and is cut at the colon after its name.
        size_t cut = field.find(';');
        if (cut == std::string::npos)
            cut = field.find(':');
        if (cut == std::string::npos)
            return 0;
        value = field.substr(cut + 1);
    }
    // Drops the line end of a fetched header, and any further lines with it.
    size_t cr = value.find('\r');
    if (cr != std::string::npos)
        value.erase(cr);
    size_t comma = value.find(',');
    if (comma != std::string::npos) {
        value.erase(0, comma + 1);
        value.erase(0, value.find_first_not_of(' '));
    }
    // "01 Jan 2001 10:00:00 +0000" becomes the internal-date form.
    for (int i = 0; i < 2; ++i) {
        size_t blank = value.find(' ');
        if (blank != std::string::npos)
            value[blank] = '-';
    }
    MESSAGECACHE elt;
    memset(&elt, 0, sizeof elt);
    if (!mail_parse_date(&elt, value.c_str()))
        return 0;
    return static_cast<time_t>(mail_longdate(&elt));
}

// Zero means not yet known: the first date that parses stays, while a failed parse lets a later
// call try again.
void IMAPMessage::setDateFromHeader(const std::string& text) {
    if (!sentDate)
        sentDate = parseDateHeader("Date", text);
}

// Text without a semicolon leaves the date unset and fetches nothing. Text with nothing after the
// semicolon does lead to a fetch, since parseDateHeader then gets an empty value.
void IMAPMessage::setReceivedDateFromHeader(const std::string& text) {
    if (receivedDate)
        return;
    size_t semi = text.find(';');
    if (semi == std::string::npos)
        return;
    std::string value = text.substr(semi + 1);
    // The parser turns the first two blanks into hyphens, so a leading one would use up a
    // replacement: " 01 Jan 2001" would become "-01-Jan 2001".
    if (!value.empty() && value[0] == ' ')
        value.erase(0, 1);
    receivedDate = parseDateHeader("Received", value);
}

void IMAPMessage::setPriorityFromHeader(const std::string& text) {
    // Only leading digits count: "1 (Highest)" gives 1, while empty text, "High" and "0" all give
    // 3.
    unsigned long value = text.empty() ? 0 : strtoul(text.c_str(), nullptr, 10);
    priority = value ? static_cast<int>(value) : 3;
}

// Follows only the first child at each level, so a mixed message that opens with an alternative
// part counts, but one that has it second does not.
bool IMAPMessage::isAlternative(BODY* structure) {
    if (!structure)
        return false;
    if (structure->type == TYPEMULTIPART)
        return NameIs(structure->subtype, "alternative") ||
               (structure->nested.part && isAlternative(&structure->nested.part->body));
    return false;
}

// Walks depth first and adds leaves only; a multipart just contributes its number. With an empty
// prefix, the children of the root become "1" and "2", and those of a multipart at "2" become
// "2.1" and "2.2".
void IMAPMessage::collectParts(BODY* structure, const char* sectionText, List* list) {
    if (!structure)
        return;
    std::string prefix = sectionText ? sectionText : "";
    if (structure->type == TYPEMULTIPART) {
        long number = 1;
        for (PART* part = structure->nested.part; part; part = part->next, ++number) {
            std::string child =
                prefix.empty() ? std::to_string(number) : prefix + "." + std::to_string(number);
            collectParts(&part->body, child.c_str(), list);
        }
        return;
    }
    BodyPart* part = new BodyPart(prefix, structure, SessionMimeTypes(session));
    list->Add(part);
    // The attachment is made here because the BODY is at hand. setBodyStructure skips these parts
    // in its own loop, which would otherwise list them twice.
    if (structure->type == TYPEMESSAGE && NameIs(structure->subtype, "RFC822"))
        attachments->Add(new IMAPAttachment(session, this, structure, prefix.c_str(), part));
}

List* IMAPMessage::setBodyStructure(BODY* structure, const char* sectionText) {
    if (attachments)
        return attachments;
    // Must exist before collectParts runs, which adds embedded messages to it. Being set also
    // makes later calls return the same list without another scan.
    attachments = new List;
    BODY* scan = structure;
    std::string prefix = sectionText ? sectionText : "";
    if (!bodyParts) {
        bodyParts = new List;
        ownBodyPart = new BodyPart(prefix, structure, SessionMimeTypes(session));
        // For a message inside an attachment, the structure describes the enclosing part, so the
        // scan moves to the body within. A single body in section "2" is addressed as "2.1"; a
        // multipart gets such numbers from collectParts.
        if (owningAttachment && structure) {
            size = structure->size.bytes;
            scan = structure->nested.msg ? structure->nested.msg->body : nullptr;
            if (scan && scan->type != TYPEMULTIPART)
                prefix += ".1";
        }
        collectParts(scan, prefix.c_str(), bodyParts);
    }
    if (!structureScanned) {
        bool plainSeen = false;
        bool alternative = isAlternative(scan);
        for (ListItem* item = bodyParts->GetHead(); item; item = item->GetNext()) {
            BodyPart* part = static_cast<BodyPart*>(item);
            bool isText = part->type == TYPETEXT && part->isInline;
            if (isText && !textPart && NameIs(part->subtype.c_str(), "plain")) {
                textPart = part;
                plainSeen = true;
                continue;
            }
            // In an alternative message HTML may follow the plain text and still be the body.
            // Elsewhere, HTML after the plain part falls through and becomes an attachment.
            if (isText && !htmlPart && NameIs(part->subtype.c_str(), "html") &&
                (alternative || !plainSeen)) {
                htmlPart = part;
                continue;
            }
            if (part->type == TYPEMESSAGE && NameIs(part->subtype.c_str(), "rfc822"))
                continue;
            IMAPAttachment* attachment = new IMAPAttachment(session, this, part);
            if (part->type == TYPEAPPLICATION && NameIs(part->subtype.c_str(), "ms-tnef")) {
                // The first TNEF part is kept apart from the returned list; further ones are freed
                // and only leave the flag set.
                if (!tnefAttachment) {
                    tnefAttachment = attachment;
                } else {
                    extraTnefSeen = true;
                    delete attachment;
                }
                continue;
            }
            attachments->Add(attachment);
        }
        structureScanned = true;
    }
    return attachments;
}

std::string IMAPMessage::getHeaderField(const std::string& name) {
    return SessionFetchHeaderField(session, uid, section, name);
}
