/*
 * Holds one attachment of a message: its descriptor, its data in a temporary file and, for an
 * enclosed message, an IMAPMessage of its own. appendData collects raw bytes in the file,
 * readEncoded turns them into quoted-printable or base64 text, and discardData closes and removes
 * the file. The type set on the descriptor decides which encoding is used, so it has to be set
 * before readEncoded. Most accessors pass through to the body part and fall back to a neutral
 * value when there is none.
 */
#include "message/IMAPAttachment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/DebugLog.h"
#include "mail/access/mail.h"
#include "mail/rfc822/rfc822.h"
#include "mail/utf8/utf8.h"
#include "message/BodyPart.h"
#include "message/IMAPMessage.h"
#include "message/IMAPMessageSession.h"
#include "message/TempFile.h"
#include "platform/Win32.h"

namespace {

// Base64 lines hold 45 bytes: chunks of whole lines encode exactly as the
// whole file would, so a large attachment is never held raw and encoded at once.
const size_t kBase64Chunk = 45 * 23302;  // about 1 MiB

}  // namespace

// An fd of -1 means that no temporary file exists yet. The session, owner and body part are kept
// as plain pointers and are not deleted by the destructor.
IMAPAttachment::IMAPAttachment(IMAP* session_, IMAPMessage* owner_, BodyPart* part)
    : session(session_),
      owner(owner_),
      embeddedMessage(nullptr),
      bodyPart(part),
      fd(-1),
      tempFileName(nullptr),
      bytesWritten(0),
      encodedLength(0) {
    if (bodyPart && bodyPart->subtype == "RFC822")
        DebugLog(100, "Assert in %s:%d\n", QB_FILE, __LINE__);
}

IMAPAttachment::IMAPAttachment(IMAP* session_, IMAPMessage* owner_, BODY* structure,
                               const char* section, BodyPart* part)
    : IMAPAttachment(session_, owner_, part) {
    IMAPMessage* message = new IMAPMessage(session, owner ? owner->getFolder() : nullptr,
                                           owner ? owner->getUid() : 0, this);
    // The envelope and body still belong to the structure passed in, which therefore has to
    // outlive the embedded message's use of them; ownsStructure is cleared below for the same
    // reason.
    if (structure && structure->nested.msg) {
        message->envelope = structure->nested.msg->env;
        message->body = structure->nested.msg->body;
    }
    message->ownsStructure = false;
    message->setBodyStructure(structure, section);
    // Hands the message over to this attachment, whose destructor deletes it.
    setEmbeddedMessage(message);
}

IMAPAttachment::~IMAPAttachment() {
    discardData();
    delete embeddedMessage;
}

void IMAPAttachment::Visit() {}

int IMAPAttachment::appendData(const void* bytes, size_t length) {
    // The file is made on the first call, even for zero bytes, so an empty attachment can still be
    // encoded later.
    if (fd < 0) {
        std::string path;
        fd = CreateTempFile(path);
        if (fd < 0) {
            DebugLog(1,
                     "[%s:%d] IMAPAttachment::appendData: cannot create a temporary file in %s\n",
                     QB_FILE, __LINE__, TempFolder().c_str());
            return -1;
        }
        // path ends with this block, so the name is copied; discardData frees the copy with
        // fs_give.
        tempFileName = cpystr(path.c_str());
    }
    if (length && !WriteAll(fd, bytes, length)) {
        DebugLog(1, "[%s:%d] IMAPAttachment::appendData: write of %lu bytes failed\n", QB_FILE,
                 __LINE__, static_cast<unsigned long>(length));
        return -1;
    }
    bytesWritten += length;
    return 0;
}

// Returns a new buffer to be released with freeData, its length in encodedLength, or null on
// failure or when no data was appended. It also changes the descriptor's encoding to match the
// result.
unsigned char* IMAPAttachment::readEncoded() {
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return nullptr;
    // The size comes from the file itself, not from bytesWritten.
    size_t total = static_cast<size_t>(st.st_size);
    bool text = getType() == TYPETEXT;
    setEncoding(text ? ENCQUOTEDPRINTABLE : ENCBASE64);
    encodedLength = 0;

    if (text) {
        // Quoted-printable lines do not split at fixed byte counts: one pass.
        unsigned char* raw = static_cast<unsigned char*>(fs_get(total + 1));
        if (!raw)
            return nullptr;
        if (!ReadAll(fd, raw, total, 0)) {
            fs_give(reinterpret_cast<void**>(&raw));
            return nullptr;
        }
        unsigned long length = 0;
        unsigned char* encoded = rfc822_8bit(raw, total, &length);
        fs_give(reinterpret_cast<void**>(&raw));
        if (encoded)
            encodedLength = length;
        return encoded;
    }

    // Room for the base64 characters plus a CR LF per 60 of them and a closing one. For 100 bytes
    // that is 136 characters and 2 * (136 / 60 + 1) = 6 line-end bytes, 142 in all.
    size_t chars = (total + 2) / 3 * 4;
    size_t size = chars + 2 * (chars / 60 + 1);
    unsigned char* out = static_cast<unsigned char*>(fs_get(size + 1));
    std::string chunk;
    size_t used = 0;
    off_t offset = 0;
    bool ok = out != nullptr;
    // The test comes last so that an empty file still passes through the encoder once.
    do {
        if (!ok)
            break;
        // Every chunk but the last is exactly kBase64Chunk long, a multiple of 45. A shorter one
        // in the middle would put padding inside the base64 text.
        size_t n = total - static_cast<size_t>(offset);
        if (n > kBase64Chunk)
            n = kBase64Chunk;
        chunk.resize(n);
        if (n && !ReadAll(fd, &chunk[0], n, offset)) {
            ok = false;
            break;
        }
        offset += static_cast<off_t>(n);
        unsigned long length = 0;
        unsigned char* piece = rfc822_binary(chunk.data(), n, &length);
        if (!piece) {
            ok = false;
            break;
        }
        // Each piece ends with one extra CR LF; only the last keeps it.
        bool last = static_cast<size_t>(offset) >= total;
        size_t keep = last ? length : length - 2;
        // Checked before each copy, so output longer than the computed size fails the whole call
        // instead of running past the buffer.
        if (used + keep > size) {
            ok = false;
        } else {
            memcpy(out + used, piece, keep);
            used += keep;
        }
        fs_give(reinterpret_cast<void**>(&piece));
    } while (ok && static_cast<size_t>(offset) < total);
    if (!ok) {
        if (out)
            fs_give(reinterpret_cast<void**>(&out));
        return nullptr;
    }
    // Uses the extra byte allocated above; encodedLength does not count it.
    out[used] = '\0';
    encodedLength = used;
    return out;
}

// Resets the fields as it goes, so a second call does nothing and a later appendData starts a new
// file.
void IMAPAttachment::discardData() {
    if (fd >= 0)
        close(fd);
    fd = -1;
    if (tempFileName) {
        unlink(tempFileName);
        fs_give(reinterpret_cast<void**>(&tempFileName));
    }
    bytesWritten = 0;
}

void IMAPAttachment::freeData(unsigned char* data) {
    if (data)
        fs_give(reinterpret_cast<void**>(&data));
}

// Takes ownership and deletes the previous message. Passing the current one again has to return
// early, or it would be deleted and then kept.
void IMAPAttachment::setEmbeddedMessage(IMAPMessage* message) {
    if (embeddedMessage == message)
        return;
    delete embeddedMessage;
    embeddedMessage = message;
}

std::string IMAPAttachment::getDisplayName() const {
    if (!bodyPart)
        return "";
    return bodyPart->displayName.empty() ? bodyPart->fileName : bodyPart->displayName;
}

void IMAPAttachment::setDisplayName(const std::string& name) {
    if (bodyPart)
        bodyPart->displayName = IMAPMessage::oneLine(name);
}

std::string IMAPAttachment::getFileName() const {
    return bodyPart ? bodyPart->fileName : "";
}

void IMAPAttachment::setFileName(const std::string& name) {
    if (bodyPart)
        bodyPart->fileName = IMAPMessage::oneLine(name);
}

void IMAPAttachment::setType(int type) {
    if (bodyPart)
        bodyPart->type = type;
}

// Without a body part the type is text, which makes readEncoded choose quoted-printable.
int IMAPAttachment::getType() const {
    return bodyPart ? bodyPart->type : TYPETEXT;
}

void IMAPAttachment::setTypeFromName(const std::string& name) {
    // The position in this array becomes the type number, so the order must match the toolkit's
    // TYPE constants. "IMAGE" matches at index 5; a name not listed here becomes TYPEAPPLICATION.
    static const char* const names[] = {"text",  "multipart", "message", "application", "audio",
                                        "image", "video",     "model",   "other"};
    int type = TYPEAPPLICATION;
    for (int i = 0; i < 9; ++i)
        if (!_stricmp(name.c_str(), names[i])) {
            type = i;
            break;
        }
    setType(type);
}

void IMAPAttachment::setSubtype(const std::string& subtype) {
    if (bodyPart)
        bodyPart->subtype = IMAPMessage::oneLine(subtype);
}

std::string IMAPAttachment::getSubtype() const {
    return bodyPart ? bodyPart->subtype : "";
}

void IMAPAttachment::setContentId(const std::string& id) {
    if (bodyPart)
        bodyPart->contentId = IMAPMessage::oneLine(id);
}

std::string IMAPAttachment::getContentId() const {
    return bodyPart ? bodyPart->contentId : "";
}

void IMAPAttachment::setEncoding(unsigned encoding) {
    if (bodyPart)
        bodyPart->encoding = encoding;
}

unsigned IMAPAttachment::getEncoding() const {
    return bodyPart ? bodyPart->encoding : 0;
}

void IMAPAttachment::setSection(const std::string& section) {
    if (bodyPart)
        bodyPart->section = section;
}

std::string IMAPAttachment::getSection() const {
    return bodyPart ? bodyPart->section : "";
}

std::string IMAPAttachment::getExtension() const {
    std::string name = getFileName();
    // The last dot counts: "a.tar.gz" gives "gz". A name without a dot, or ending in one, gives
    // "".
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

void IMAPAttachment::setMimeType(const std::string& mimeType, bool force) {
    // An embedded message fixes the type, whatever the caller passes and even with force.
    if (embeddedMessage) {
        setType(TYPEMESSAGE);
        setSubtype("RFC822");
        return;
    }
    // A subtype already present is kept unless force is set. Text without a slash, or with either
    // half empty, also leaves the type as it was.
    if (!getSubtype().empty() && !force)
        return;
    size_t slash = mimeType.find('/');
    if (slash == std::string::npos)
        return;
    std::string first = mimeType.substr(0, slash), second = mimeType.substr(slash + 1);
    if (first.empty() || second.empty())
        return;
    setTypeFromName(first);
    setSubtype(second);
}

std::string IMAPAttachment::getMimeType() const {
    return bodyPart ? bodyPart->mimeTypeText() : "";
}

// Stores a single pair, replacing the previous one, and the subtype with it. The pair is separate
// from the parameterNames and parameterValues lists, so getCharset does not see it.
void IMAPAttachment::setParameter(const std::string& subtype, const std::string& name,
                                  const std::string& value) {
    if (!bodyPart)
        return;
    bodyPart->subtype = IMAPMessage::oneLine(subtype);
    bodyPart->parameterName = name;
    bodyPart->parameterValue = value;
}

std::string IMAPAttachment::getParameterName() const {
    return bodyPart ? bodyPart->parameterName : "";
}

std::string IMAPAttachment::getParameterValue() const {
    return bodyPart ? bodyPart->parameterValue : "";
}

std::string IMAPAttachment::getCharset(const CHARSET** record) const {
    std::string value;
    if (bodyPart && bodyPart->parameterNames && bodyPart->parameterValues) {
        ListItem* name = bodyPart->parameterNames->GetHead();
        ListItem* item = bodyPart->parameterValues->GetHead();
        // The two lists are walked in step because equal positions hold one parameter's name and
        // value. The first "charset" in any letter case wins.
        for (; name && item; name = name->GetNext(), item = item->GetNext())
            if (!_stricmp(name->GetName().c_str(), "charset")) {
                value = item->GetName();
                break;
            }
    }
    // record is optional. It is set to null when no charset was found, so the caller does not keep
    // an old value.
    if (record)
        *record = value.empty() ? nullptr : utf8_charset(value.c_str());
    return value;
}

unsigned long IMAPAttachment::getOwnerUid() const {
    return owner ? owner->getUid() : 0;
}

unsigned long IMAPAttachment::getSizeInBytes() const {
    return bodyPart ? bodyPart->sizeInBytes : 0;
}

void IMAPAttachment::setSizeInBytes(unsigned long bytes) {
    if (bodyPart)
        bodyPart->sizeInBytes = bytes;
}

List* IMAPAttachment::getMemberList() const {
    return bodyPart ? bodyPart->memberList : nullptr;
}

// Tells whether part is this attachment's own descriptor, by address and not by content. A null
// part gives null even when the attachment has no descriptor.
BodyPart* IMAPAttachment::isBodyPart(BodyPart* part) const {
    return part && part == bodyPart ? bodyPart : nullptr;
}
