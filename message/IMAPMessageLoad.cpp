// A stored message's fields, loaded lazily from the server: envelope, header
// fields, addresses, dates, priority, flag status, charset, the two text
// bodies and the IMAP flags. A message with UID 0 is not on the server: its
// fields are answered as they stand.
#include <cstdlib>
#include <cstring>

#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "mail/access/mail.h"
#include "mail/access/mail_fetch.h"
#include "mail/rfc822/rfc822.h"
#include "mail/utf8/utf8.h"
#include "message/BodyPart.h"
#include "message/DecodeBase64.h"
#include "message/IMAPAttachment.h"
#include "message/IMAPMessage.h"
#include "message/IMAPMessageSession.h"
#include "message/MessageFlags.h"

namespace {

// Folds ASCII letters alone, so header names compare the same under any locale. Lengths are
// compared first, so a prefix is not a match.
bool EqualFolded(const std::string& a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}

// The value of a header line as fetched: after ":" and blanks, trailing CR
// and LF cut.
std::string FieldValue(const std::string& line) {
    // A line without a colon, such as the empty answer for a missing field, gives an empty value.
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return "";
    std::string value = line.substr(colon + 1);
    // If nothing but blanks follows the colon, the search finds no position and the erase clears
    // the whole value. "X-Priority:  1\r\n" gives "1".
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value.pop_back();
    return value;
}

// Fetched part data decoded as its encoding says; NUL bytes of a decoded
// text become blanks when asked.
std::string DecodePart(const std::string& data, unsigned encoding, bool blankNuls) {
    std::string out;
    if (encoding == ENCBASE64) {
        size_t n = 0;
        unsigned char* d = DecodeBase64(data.data(), data.size(), &n);
        // If decoding fails, the result stays empty.
        if (d)
            out.assign(reinterpret_cast<char*>(d), n);
        fs_give(reinterpret_cast<void**>(&d));
    } else if (encoding == ENCQUOTEDPRINTABLE) {
        unsigned long n = 0;
        unsigned char* d =
            rfc822_qprint(reinterpret_cast<const unsigned char*>(data.data()), data.size(), &n);
        if (d)
            out.assign(reinterpret_cast<char*>(d), n);
        fs_give(reinterpret_cast<void**>(&d));
    } else {
        // Other encodings need no decoding; the data goes back as fetched, without the NUL step.
        return data;
    }
    // The replacement keeps the length, and readers that treat the text as a C string are not
    // stopped early.
    if (blankNuls)
        for (char& c : out)
            if (!c)
                c = ' ';
    return out;
}

// Sets the caller's pointer to null, so releasing the same list again does nothing.
void FreeList(List*& list) {
    if (!list)
        return;
    list->DeleteAll();
    delete list;
    list = nullptr;
}

// The section to fetch a part's contents by: the body of a message that is
// not multipart is its part "1" (an empty section would fetch the whole
// message, header included).
std::string ContentSection(const BodyPart* part) {
    return part->section.empty() ? "1" : part->section;
}

}  // namespace

// The envelope an embedded message carries, or the session's current one.
static ENVELOPE* CurrentEnvelope(IMAPMessage* m) {
    // During a build the own envelope is being filled, so the session's is used instead. The
    // session's envelope belongs to the session, so callers hold its lock while they read it.
    if (m->owningAttachment && !m->building)
        return m->envelope;
    return m->session ? m->session->getLastEnvelope() : nullptr;
}

// The getters below call this for its effect, the session's current envelope, and look at the
// returned text just to see whether the fetch worked.
char* IMAPMessage::loadHeader() {
    if (owningAttachment)
        section = owningAttachment->getSection();
    if (!session || !uid)
        return nullptr;
    // A null section asks for the header of the message itself; an embedded message passes the
    // section of its attachment.
    char* text = session->fetchHeader(uid, section.empty() ? nullptr : section.c_str());
    if (!text || session->getErrorCode())
        return nullptr;
    if (charset.empty()) {
        std::string found;
        // Called for its side effect: a charset found in the body's parameters is stored in the
        // charset field, and the local copy is dropped.
        getCharset(nullptr, found, nullptr);
    }
    return text;
}

// An embedded message answers with the envelope it holds and needs no fetch. Otherwise null means
// there is no session, no UID or a failed fetch.
ENVELOPE* IMAPMessage::loadEnvelope() {
    if (owningAttachment && !building)
        return envelope;
    if (!session || !uid)
        return nullptr;
    SessionLockGuard guard(session);
    // The structure fetch makes this UID's envelope, body and cache element
    // the session's current ones.
    if (session->loadStructure(uid))
        return nullptr;
    return session->getLastEnvelope();
}

unsigned long IMAPMessage::getEnvelopeFlags() {
    SessionLockGuard guard(session);
    ENVELOPE* env = CurrentEnvelope(this);
    // Cuts the value to 32 bits where unsigned long is wider.
    return env ? (env->flags & 0xffffffffUL) : 0;
}

// A subject already known is returned at once. An embedded message uses its part's display name
// and fetches nothing. Otherwise the envelope's subject goes through setSubjectFromHeader, whose
// result is kept in the field for later calls.
std::string IMAPMessage::getSubject() {
    if (!subject.empty() || !uid)
        return subject;
    if (owningAttachment)
        return ownBodyPart ? ownBodyPart->displayName : "";
    if (!loadHeader())
        return "";
    SessionLockGuard guard(session);
    ENVELOPE* env = CurrentEnvelope(this);
    if (!env || !env->subject)
        return "";
    setSubjectFromHeader(env->subject, true);
    return subject;
}

// which 1 asks for the address, other values for the name. An answer from the envelope is
// formatted anew on each call and not stored in the field.
std::string IMAPMessage::getSender(int which) {
    const std::string& field = which == 1 ? senderAddress : senderName;
    if (!field.empty() || !uid)
        return field;
    if (!(owningAttachment && !building) && !loadHeader())
        return "";
    SessionLockGuard guard(session);
    ENVELOPE* env = CurrentEnvelope(this);
    return env ? formatAddresses(env->from, which) : "";
}

// The five address lists, from the own envelope or the session's.
static std::string EnvelopeList(IMAPMessage* m, int list, int format) {
    // With UID 0 the result is empty, since these lists are read from an envelope and not from the
    // fields that buildEnvelope uses.
    if (!m->uid)
        return "";
    if (!(m->owningAttachment && !m->building) && !m->loadHeader())
        return "";
    SessionLockGuard guard(m->session);
    ENVELOPE* env = CurrentEnvelope(m);
    if (!env)
        return "";
    // The numbers are those the five getters below pass: 0 To, 1 Sender, 2 Reply-To, 3 Cc, 4 Bcc.
    ADDRESS* a = list == 0   ? env->to
                 : list == 1 ? env->sender
                 : list == 2 ? env->reply_to
                 : list == 3 ? env->cc
                             : env->bcc;
    return IMAPMessage::formatAddresses(a, format);
}

std::string IMAPMessage::getToText(int format) {
    return EnvelopeList(this, 0, format);
}
std::string IMAPMessage::getSenderText(int format) {
    return EnvelopeList(this, 1, format);
}
std::string IMAPMessage::getReplyToText(int format) {
    return EnvelopeList(this, 2, format);
}
std::string IMAPMessage::getCcText(int format) {
    return EnvelopeList(this, 3, format);
}
std::string IMAPMessage::getBccText(int format) {
    return EnvelopeList(this, 4, format);
}

// Returns 0 on success, the session's error code, or 16 when the fetched length is wrong. A
// message without a text part is no error: it gives 0 and an empty text. The decoded text is kept,
// so later calls need no fetch.
long IMAPMessage::getTextBody(std::string& out) {
    if (!loadedTextBody.empty()) {
        out = loadedTextBody;
        return 0;
    }
    out.clear();
    if (!uid || !textPart || !session)
        return 0;
    std::string data = session->fetchBodyText(uid, ContentSection(textPart).c_str());
    if (long code = session->getErrorCode()) {
        loadedTextBody.clear();
        return code;
    }
    // The length is checked before decoding, because sizeInBytes counts the part as it is encoded
    // on the server. A partly fetched body is thus neither returned nor cached.
    if (data.size() != textPart->sizeInBytes) {
        loadedTextBody.clear();
        return 16;
    }
    loadedTextBody = DecodePart(data, textPart->encoding, true);
    out = loadedTextBody;
    return 0;
}

// Works like getTextBody with the same result codes, but keeps no copy, so each call fetches the
// part again.
long IMAPMessage::getHtmlBody(std::string& out) {
    out.clear();
    if (!uid || !htmlPart || !session)
        return 0;
    std::string data = session->fetchBodyText(uid, ContentSection(htmlPart).c_str());
    if (long code = session->getErrorCode())
        return code;
    if (data.size() != htmlPart->sizeInBytes)
        return 16;
    out = DecodePart(data, htmlPart->encoding, true);
    return 0;
}

// Looks in the stored charset first, then in the given part's parameters, or without a part in the
// body's. What is found is stored for the message and answers later calls, whichever part they
// name. If nothing is found, out is empty and record is left untouched, so the caller must set it
// beforehand.
void IMAPMessage::getCharset(BodyPart* part, std::string& out, const CHARSET** record) {
    if (!charset.empty()) {
        out = charset;
        if (record)
            *record = charsetEntry;
        return;
    }
    out.clear();
    if (!uid)
        return;
    PARAMETER* params = nullptr;
    std::string fromPart;
    if (part) {
        // Names and values are parallel lists, paired by position; the walk stops at the end of
        // the shorter one.
        for (ListItem *n = part->parameterNames ? part->parameterNames->GetHead() : nullptr,
                      *v = part->parameterValues ? part->parameterValues->GetHead() : nullptr;
             n && v; n = n->GetNext(), v = v->GetNext())
            if (EqualFolded(n->GetName(), "charset")) {
                fromPart = v->GetName();
                break;
            }
    } else {
        // The body may belong to the session, so the lock is held while its parameters are read.
        // The value is copied into fromPart and stays valid after the lock is gone.
        SessionLockGuard guard(session);
        BODY* b = (owningAttachment && !building) ? body
                  : session                       ? session->getLastBody()
                                                  : nullptr;
        params = b ? b->parameter : nullptr;
        for (; params; params = params->next)
            if (params->attribute && EqualFolded(params->attribute, "charset")) {
                fromPart = params->value ? params->value : "";
                break;
            }
    }
    if (fromPart.empty())
        return;
    const CHARSET* cs = utf8_charset(fromPart.c_str());
    charset = fromPart;
    charsetEntry = cs;
    out = charset;
    if (record)
        *record = cs;
}

// Size 0 means not known yet. It is then taken from the session's current cache element, which
// loadEnvelope's structure fetch sets, and kept once it is not 0.
unsigned long IMAPMessage::getSize() {
    if (!size && session) {
        SessionLockGuard guard(session);
        if (MESSAGECACHE* elt = session->getLastCacheElement())
            size = elt->rfc822_size;
    }
    return size;
}

// Read from the session's current cache element on each call and not stored. 0 stands for no date.
time_t IMAPMessage::getInternalDate() {
    if (!uid || !session)
        return 0;
    SessionLockGuard guard(session);
    MESSAGECACHE* elt = session->getLastCacheElement();
    return elt ? static_cast<time_t>(mail_longdate(elt)) : 0;
}

time_t IMAPMessage::getSentDate() {
    if (!sentDate && uid)
        setDateFromHeader("");
    return sentDate;
}

// 0 means not set yet; the setter fills the field from the Received header, and the field is then
// returned.
time_t IMAPMessage::getReceivedDate() {
    if (!receivedDate && uid)
        setReceivedDateFromHeader(getHeaderField("Received"));
    return receivedDate;
}

// -1 means not loaded. The default of 3 is stored before the header is read, so a missing header
// is not looked up again.
int IMAPMessage::getPriority() {
    if (priority != -1)
        return priority;
    priority = 3;
    if (uid) {
        // strtoul reads the leading digits: "1 (Highest)" gives 1. Text without a number gives 0,
        // and the default stays.
        unsigned long value =
            strtoul(FieldValue(getHeaderField("X-Priority")).c_str(), nullptr, 10);
        if (value)
            priority = static_cast<int>(value);
    }
    return priority;
}

// Turns three headers into a status and a colour. A flag header alone gives status 2 with colour
// 6; a colour header "Green" then changes the colour to 3. With the completed header the result is
// status 1 and colour 0, and the colour header is not read.
void IMAPMessage::loadFlagStatus() {
    flagStatus = 0;
    if (!uid)
        return;
    std::string value = FieldValue(getHeaderField("X-Message-Flag"));
    if (!value.empty() && EqualFolded(value, "Follow up")) {
        flagStatus = 2;
        flagColour = 6;
    }
    value = FieldValue(getHeaderField("X-Message-Completed"));
    if (!value.empty() && EqualFolded(value, "Completed")) {
        flagStatus = 1;
        flagColour = 0;
        return;
    }
    value = FieldValue(getHeaderField("X-Message-Followup-Color"));
    // The numbers are the positions of the same names in kColours, which buildEnvelope writes. An
    // unknown name leaves the colour as it was.
    static const struct {
        const char* name;
        unsigned colour;
    } colours[] = {{"Red", 6},   {"Blue", 5},   {"Yellow", 4},
                   {"Green", 3}, {"Orange", 2}, {"Purple", 1}};
    if (!value.empty())
        for (const auto& c : colours)
            if (EqualFolded(value, c.name))
                flagColour = c.colour;
}

// An empty result is not remembered as such, so a message without this header is asked again on
// the next call.
std::string IMAPMessage::getOrganization() {
    if (organization.empty() && uid)
        organization = FieldValue(getHeaderField("Organization"));
    return organization;
}

// 0 means success. Without a session the answer is 1, so callers take it for a failed load.
long IMAPMessage::loadFlags() {
    return session ? session->loadFlags(uid) : 1;
}

// The current cache element after the UID's flags were loaded.
static MESSAGECACHE* FlagsElement(IMAPMessage* m) {
    // The caller must already hold the session lock: another fetch between the load and the use
    // could make a different element current. Null covers UID 0, no session and a failed load, and
    // the getters then answer false.
    if (!m->uid || !m->session || m->loadFlags())
        return nullptr;
    return m->session->getLastCacheElement();
}

bool IMAPMessage::isSeen() {
    SessionLockGuard guard(session);
    MESSAGECACHE* e = FlagsElement(this);
    return e && e->seen;
}
bool IMAPMessage::isFlagged() {
    SessionLockGuard guard(session);
    MESSAGECACHE* e = FlagsElement(this);
    return e && e->flagged;
}
bool IMAPMessage::isAnswered() {
    SessionLockGuard guard(session);
    MESSAGECACHE* e = FlagsElement(this);
    return e && e->answered;
}
bool IMAPMessage::isDraft() {
    SessionLockGuard guard(session);
    MESSAGECACHE* e = FlagsElement(this);
    return e && e->draft;
}

// Forwarded and MDN-sent are IMAP keywords, not system flags with a field of their own in the
// element, so the session translates them into a flag word. If the flags cannot be loaded the word
// is 0, and both tests answer false.
static unsigned MessageFlagWord(IMAPMessage* m) {
    SessionLockGuard guard(m->session);
    MESSAGECACHE* e = FlagsElement(m);
    if (!e)
        return 0;
    MessageFlags flags = {0, 0};
    m->session->getMessageFlags(e, &flags);
    return flags.flags;
}

bool IMAPMessage::isForwarded() {
    return MessageFlagWord(this) & 0x40;
}

bool IMAPMessage::isMdnSent() {
    return MessageFlagWord(this) & 0x80;
}

// Sets or clears one flag on the server. The result is 0 on each path, whether or not a flag was
// changed.
int IMAPMessage::setFlag(bool set, const char* flag) {
    if (!session || !uid || !session->getStream())
        return 0;
    SessionLockGuard guard(session);
    session->setLastError(session->getErrorCode(), "");
    // The UID means a message of this message's folder: that folder must be
    // the one selected, not whichever the session used last.
    if (folder && folder->select())
        return 0;
    // Room for a 64-bit UID, which has up to 20 digits, and the closing NUL.
    char text[24];
    snprintf(text, sizeof text, "%lu", uid);
    // ST_UID makes the toolkit read the number as a UID, not as a position in the mailbox. Without
    // ST_SET the flag is cleared.
    mail_flag(session->getStream(), text, flag, ST_UID | (set ? ST_SET : 0));
    return 0;
}

void IMAPMessage::setSeen(bool set) {
    setFlag(set, "\\Seen");
}

// Two keywords are kept in step, because clients differ in which one they look for; formatFlags
// writes the same pair for a new message.
void IMAPMessage::setForwarded(bool set) {
    setFlag(set, "awc-forward");
    setFlag(set, "$Forwarded");
}

void IMAPMessage::loadOverview() {
    if (!session || !uid || !session->getStream())
        return;
    SessionLockGuard guard(session);
    MAILSTREAM* stream = session->getStream();
    // The toolkit's callback has no argument for the caller's data, so this message travels in the
    // stream's spare pointer. The callback runs inside the fetch call, and the former value is put
    // back right after it.
    void* saved = stream->sparep;
    stream->sparep = this;
    char text[24];
    snprintf(text, sizeof text, "%lu", uid);
    mail_fetch_overview(stream, text, overviewCallback);
    stream->sparep = saved;
}

// Fills the fields from one overview answer, so that the list view's values need no header fetch
// per message. loadOverview must have put the target message into sparep.
void IMAPMessage::overviewCallback(MAILSTREAM* stream, unsigned long, OVERVIEW* overview,
                                   unsigned long msgno) {
    auto* m = static_cast<IMAPMessage*>(stream ? stream->sparep : nullptr);
    if (!m || !overview || msgno > stream->nmsgs)
        return;
    std::string priorityText, receivedText, dateText;
    bool haveReceived = false, haveDate = false;
    if (overview->envelope)
        for (STRINGLIST* l = overview->envelope->other_headers; l; l = l->next) {
            std::string line(reinterpret_cast<char*>(l->text.data), l->text.size);
            size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            // Skips the colon and the one blank after it. A line that ends at the colon gives an
            // empty value.
            std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
            // Cuts the value at the first CR, which drops the line end and any continuation lines.
            size_t cr = value.find('\r');
            if (cr != std::string::npos)
                value.erase(cr);
            // The first Received line wins, because each relay puts its own on top and the first
            // is thus the latest. Separate flags record that a line was seen, so an empty first
            // value still counts.
            if (EqualFolded(name, "X-Priority"))
                priorityText = value;
            else if (EqualFolded(name, "Received") && !haveReceived)
                receivedText = value, haveReceived = true;
            else if (EqualFolded(name, "Date") && !haveDate)
                dateText = value, haveDate = true;
        }
    m->setSize(overview->octets);
    m->setSubjectFromHeader(overview->subject ? overview->subject : "", true);
    m->setSenderFromAddress(overview->from);
    // The Date line as it stands in the header is preferred; the overview's own date is the
    // fallback.
    m->setDateFromHeader(haveDate ? dateText : (overview->date ? overview->date : ""));
    m->setReceivedDateFromHeader(receivedText);
    m->setPriorityFromHeader(priorityText);
}

void IMAPMessage::releaseAttachments() {
    if (attachments) {
        // Taken out of the list before the list is freed, since tnefAttachment is deleted
        // separately below and would otherwise be deleted twice.
        if (tnefAttachment && attachments->Contains(tnefAttachment))
            attachments->Detach(tnefAttachment);
        FreeList(attachments);
    }
    delete tnefAttachment;
    tnefAttachment = nullptr;
}

// Returns the message to its unloaded state: attachments, parts and structure go, while fields
// such as the subject and the UID stay.
void IMAPMessage::releaseAll() {
    releaseAttachments();
    FreeList(bodyParts);
    delete ownBodyPart;
    ownBodyPart = nullptr;
    // These two are not deleted here; they are cleared because the parts they may point to have
    // just been freed.
    textPart = htmlPart = nullptr;
    structureScanned = false;
    // As in releaseBuild, a structure this message does not own is left to its owner, and just the
    // pointers are cleared.
    if (ownsStructure) {
        if (body)
            mail_free_body(&body);
        if (envelope)
            mail_free_envelope(&envelope);
    }
    body = nullptr;
    envelope = nullptr;
}
