/*
 * Keeps the state of one message: setters fill the header values, texts, recipients and
 * attachments, and the code that builds the message reads the same fields. Recipient names and
 * addresses live in parallel lists where equal positions belong together, so both grow in one
 * step. An attachment made here points to a BodyPart that the bodyParts list owns. The TNEF
 * attachment has a field of its own but may also be linked into the attachment list for a while,
 * so code that frees it detaches it first.
 */
#include "message/IMAPMessage.h"

#include <cstring>

#include "foundation/Misc.h"
#include "mail/access/mail.h"
#include "mail/utf8/utf8.h"
#include "message/BodyPart.h"
#include "message/IMAPAttachment.h"
#include "message/IMAPMessageSession.h"

namespace {

// The caller's pointer is cleared too, so a second call on it does nothing.
void FreeList(List*& list) {
    if (!list)
        return;
    list->DeleteAll();
    delete list;
    list = nullptr;
}

}  // namespace

// Header values come from the item: a CR or LF in them would start a header
// line of its own, so each becomes a blank.
std::string IMAPMessage::oneLine(const std::string& text) {
    std::string out(text);
    // Characters are replaced one by one and the length stays the same: a CRLF turns into two
    // blanks.
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

// The seven address lists exist from the start, so the add methods use them without a null check.
// The attachment list stays null until it is needed, and createBody chooses the form of the body
// by that.
IMAPMessage::IMAPMessage(IMAP* session_, IMAPFolder* folder_, unsigned long uid_,
                         IMAPAttachment* owner)
    : date(time(nullptr)),
      guid(new Guid),
      session(session_),
      ownsStructure(true),
      readReceipt(false),
      deliveryReceipt(false),
      priority(-1),
      flagStatus(0),
      flagColour(0),
      queued(false),
      folder(folder_),
      charsetEntry(nullptr),
      codePage(0),
      sentDate(0),
      receivedDate(0),
      toNames(new List),
      toAddresses(new List),
      ccNames(new List),
      ccAddresses(new List),
      bccNames(new List),
      bccAddresses(new List),
      replyTo(new List),
      body(nullptr),
      envelope(nullptr),
      bodyParts(nullptr),
      structureScanned(false),
      extraTnefSeen(false),
      size(0),
      owningAttachment(owner),
      tnefAttachment(nullptr),
      textPart(nullptr),
      htmlPart(nullptr),
      ownBodyPart(nullptr),
      attachments(nullptr),
      uid(uid_),
      building(false) {}

IMAPMessage::~IMAPMessage() {
    // A queued message leaves the session's queue before its members go, or the queue could be
    // left with a pointer to freed memory.
    if (queued)
        SessionRemoveQueued(session, this);
    delete guid;
    // Detaching the TNEF attachment keeps the list from deleting an object that the delete below
    // frees as well.
    if (attachments) {
        if (tnefAttachment && attachments->Contains(tnefAttachment))
            attachments->Detach(tnefAttachment);
        FreeList(attachments);
    }
    delete tnefAttachment;
    FreeList(toNames);
    FreeList(toAddresses);
    FreeList(ccNames);
    FreeList(ccAddresses);
    FreeList(bccNames);
    FreeList(bccAddresses);
    FreeList(replyTo);
    // Attachments point to these parts without owning them, so the parts go after the attachments.
    FreeList(bodyParts);
    delete ownBodyPart;
    if (ownsStructure) {
        if (body)
            mail_free_body(&body);
        if (envelope)
            mail_free_envelope(&envelope);
    }
}

void IMAPMessage::setSenderName(const std::string& name) {
    senderName = oneLine(name);
}
void IMAPMessage::setSenderAddress(const std::string& address) {
    senderAddress = oneLine(address);
}
void IMAPMessage::setSubject(const std::string& text) {
    subject = oneLine(text);
}

void IMAPMessage::setTextBody(const char* bytes, size_t length) {
    textBody.assign(bytes ? bytes : "", bytes ? length : 0);
}

void IMAPMessage::setHtmlBody(const char* bytes, size_t length) {
    // Zeroing the length keeps the next test from reading a null pointer. At most one NUL is
    // dropped: "<p>" with its terminator, length 4, is stored as 3 bytes.
    if (!bytes)
        length = 0;
    if (length && bytes[length - 1] == '\0')
        --length;
    htmlBody.assign(bytes ? bytes : "", length);
}

void IMAPMessage::setPriority(int value) {
    priority = value;
}

int IMAPMessage::setTransportHeaders(const std::string& headers) {
    // Line breaks are kept here, since this is a block of header lines and not a single value.
    transportHeaders = headers;
    return 0;
}

IMAPAttachment* IMAPMessage::addAttachment(bool tnef) {
    if (!bodyParts)
        bodyParts = new List;
    // The list is made for a TNEF attachment too, although that one is not added to it here, so
    // createBody still builds a multipart.
    if (!attachments)
        attachments = new List;
    BodyPart* part = new BodyPart("", nullptr, SessionMimeTypes(session));
    IMAPAttachment* attachment = new IMAPAttachment(session, this, part);
    bodyParts->Add(part);
    if (tnef) {
        if (tnefAttachment) {
            if (attachments->Contains(tnefAttachment))
                attachments->Detach(tnefAttachment);
            // Only the attachment object goes; its BodyPart stays in bodyParts, the list that owns
            // it.
            delete tnefAttachment;
        }
        tnefAttachment = attachment;
    } else {
        attachments->Add(attachment);
    }
    return attachment;
}

void IMAPMessage::setReadReceipt(bool on) {
    readReceipt = on;
}
void IMAPMessage::setDeliveryReceipt(bool on) {
    deliveryReceipt = on;
}

void IMAPMessage::setFlagStatus(int status, unsigned colour) {
    flagStatus = status;
    flagColour = colour;
}

void IMAPMessage::setTnefCorrelator(const std::string& value) {
    tnefCorrelator = oneLine(value);
}
void IMAPMessage::setOrganization(const std::string& value) {
    organization = oneLine(value);
}

bool IMAPMessage::setCharset(const std::string& name, unsigned page) {
    charset = name;
    // An unknown name is still stored, but leaves a null entry and gives false.
    charsetEntry = name.empty() ? nullptr : utf8_charset(name.c_str());
    codePage = page;
    return charsetEntry != nullptr;
}

void IMAPMessage::addRecipient(List* names, List* addresses, const std::string& name,
                               const std::string& address) {
    // Both lists gain an item even when the name is empty, which keeps their positions in step.
    names->Add(new ListItem(oneLine(name)));
    addresses->Add(new ListItem(oneLine(address)));
}

void IMAPMessage::addTo(const std::string& name, const std::string& address) {
    addRecipient(toNames, toAddresses, name, address);
}

void IMAPMessage::addCc(const std::string& name, const std::string& address) {
    addRecipient(ccNames, ccAddresses, name, address);
}

void IMAPMessage::addBcc(const std::string& name, const std::string& address) {
    addRecipient(bccNames, bccAddresses, name, address);
}

void IMAPMessage::addReplyTo(const std::string& address) {
    replyTo->Add(new ListItem(oneLine(address)));
}

void IMAPMessage::clearRecipients() {
    List** lists[] = {&toNames,  &toAddresses,  &ccNames, &ccAddresses,
                      &bccNames, &bccAddresses, &replyTo};
    for (List** list : lists) {
        // New lists replace the old ones at once, because the add methods expect lists that exist.
        FreeList(*list);
        *list = new List;
    }
}

void IMAPMessage::copyRecipients(IMAPMessage* other) {
    // Copying a message onto itself would free the lists before they are read.
    if (!other || other == this)
        return;
    // The List copy gives the items in reverse order; copying a copy restores it.
    auto copyOf = [](List* source) {
        List reversed(*source);
        return new List(reversed);
    };
    List** mine[] = {&toNames, &toAddresses, &ccNames, &ccAddresses, &bccNames, &bccAddresses};
    List* theirs[] = {other->toNames,     other->toAddresses, other->ccNames,
                      other->ccAddresses, other->bccNames,    other->bccAddresses};
    // The reply-to list is not among the six, so this message keeps its own.
    for (int i = 0; i < 6; ++i) {
        FreeList(*mine[i]);
        *mine[i] = copyOf(theirs[i]);
    }
}

void IMAPMessage::setUid(unsigned long value) {
    uid = value;
}
void IMAPMessage::setQueued(bool value) {
    queued = value;
}
void IMAPMessage::setRenderedText(const std::string& text) {
    renderedText = text;
}
void IMAPMessage::setBoundary(const std::string& text) {
    boundary = text;
}

bool IMAPMessage::matchesGuid(const unsigned char* bytes) const {
    return bytes && guid && guid->IsEqual(bytes);
}

unsigned char* IMAPMessage::getGuidData(unsigned* count) const {
    unsigned n = guid->GetSize();
    unsigned char* copy = new unsigned char[n];
    memcpy(copy, guid->GetData(), n);
    if (count)
        *count = n;
    return copy;
}

bool IMAPMessage::hasAttachments() const {
    return attachments && attachments->GetCount() > 0;
}

IMAPAttachment* IMAPMessage::findAttachment(BodyPart* part) const {
    if (!attachments || !part)
        return nullptr;
    for (ListItem* item = attachments->GetHead(); item; item = item->GetNext()) {
        IMAPAttachment* attachment = static_cast<IMAPAttachment*>(item);
        if (attachment->isBodyPart(part))
            return attachment;
    }
    // The TNEF attachment may be outside the list, so it gets a test of its own.
    if (tnefAttachment && tnefAttachment->isBodyPart(part))
        return tnefAttachment;
    return nullptr;
}

BodyPart* IMAPMessage::firstBodyPart() {
    if (!bodyParts)
        return nullptr;
    return static_cast<BodyPart*>(bodyParts->First());
}
