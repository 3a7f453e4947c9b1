// One attachment part of an IMAPMessage. Its data waits in a temporary file
// of its own until the message is written; instead of data it may carry an
// embedded message (an attached message, written as message/rfc822).
#pragma once

#include <string>

#include "foundation/List.h"

class IMAP;
class IMAPMessage;
class BodyPart;
struct BODY;
struct CHARSET;

class IMAPAttachment : public ListItem {
  public:
    // part belongs to the owner's body-part list, not to the attachment.
    IMAPAttachment(IMAP* session, IMAPMessage* owner, BodyPart* part);
    // A part of a stored message that encapsulates a message.
    IMAPAttachment(IMAP* session, IMAPMessage* owner, BODY* structure, const char* section,
                   BodyPart* part);
    ~IMAPAttachment() override;
    void Visit() override;

    // Appends bytes to the temporary file (made on the first call): 0, or -1
    // when the file cannot be made or written.
    int appendData(const void* bytes, size_t length);
    // The whole file encoded (quoted-printable for text, base64 otherwise);
    // the caller frees it with fs_give. Null without data or on a short read.
    unsigned char* readEncoded();
    unsigned long getEncodedLength() const { return encodedLength; }
    void discardData();
    // Fetched and decoded data of a stored part (free with freeData).
    unsigned char* getDecodedData(unsigned long* length);
    static void freeData(unsigned char* data);

    void setEmbeddedMessage(IMAPMessage* message);
    IMAPMessage* getEmbeddedMessage() const { return embeddedMessage; }
    bool hasEmbeddedMessage() const { return embeddedMessage != nullptr; }

    std::string getDisplayName() const;
    void setDisplayName(const std::string& name);
    std::string getFileName() const;
    void setFileName(const std::string& name);
    void setType(int type);
    int getType() const;
    void setTypeFromName(const std::string& name);
    void setSubtype(const std::string& subtype);
    std::string getSubtype() const;
    void setContentId(const std::string& id);
    std::string getContentId() const;
    void setEncoding(unsigned encoding);
    unsigned getEncoding() const;
    void setSection(const std::string& section);
    std::string getSection() const;
    std::string getExtension() const;
    // "type/subtype"; without force only when no subtype is set yet.
    void setMimeType(const std::string& mimeType, bool force);
    std::string getMimeType() const;
    void setParameter(const std::string& subtype, const std::string& name,
                      const std::string& value);
    std::string getParameterName() const;
    std::string getParameterValue() const;
    std::string getCharset(const CHARSET** record = nullptr) const;
    BodyPart* getBodyPart() const { return bodyPart; }
    unsigned long getOwnerUid() const;
    unsigned long getSizeInBytes() const;
    void setSizeInBytes(unsigned long bytes);
    List* getMemberList() const;
    BodyPart* isBodyPart(BodyPart* part) const;

    // Bytes appended so far.
    unsigned long getBytesWritten() const { return bytesWritten; }
    // Path of the temporary file, empty when there is none.
    std::string getTempFileName() const { return tempFileName ? tempFileName : ""; }

  private:
    IMAPAttachment(const IMAPAttachment&) = delete;
    IMAPAttachment& operator=(const IMAPAttachment&) = delete;

    IMAP* session;
    IMAPMessage* owner;
    IMAPMessage* embeddedMessage;
    BodyPart* bodyPart;
    int fd;
    char* tempFileName;
    unsigned long bytesWritten;
    unsigned long encodedLength;
};

// Decodes the first uuencoded or xxencoded block of source: 1, or 0.
int UUDecodeBlock(const std::string& source, std::string& result);
