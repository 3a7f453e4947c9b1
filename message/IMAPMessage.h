// One Internet message: built from parts and committed by APPEND, or standing
// for a message already stored on the server (loaded lazily). It keeps the
// header values, the two text bodies, the recipients and the attachments, and
// the toolkit's ENVELOPE and BODY built from them.
#pragma once

#include <ctime>
#include <string>

#include "foundation/List.h"
#include "message/MessageFlags.h"

class IMAP;
class IMAPFolder;
class IMAPAttachment;
class BodyPart;
class Guid;
struct BODY;
struct ENVELOPE;
struct ADDRESS;
struct CHARSET;
struct MAILSTREAM;
struct OVERVIEW;

class IMAPMessage : public ListItem {
  public:
    // owner is the attachment that carries an embedded message, else null.
    IMAPMessage(IMAP* session, IMAPFolder* folder, unsigned long uid, IMAPAttachment* owner);
    ~IMAPMessage() override;

    // --- Setters (no lock) ---
    void setSenderName(const std::string& name);
    void setSenderAddress(const std::string& address);
    void setSubject(const std::string& subject);
    // Exactly the bytes given.
    void setTextBody(const char* bytes, size_t length);
    // The bytes less one final NUL, when the length counts one.
    void setHtmlBody(const char* bytes, size_t length);
    void setPriority(int priority);
    int setTransportHeaders(const std::string& headers);
    // A new attachment part owned by this message, or null. With tnef the
    // part replaces the message's single TNEF attachment.
    IMAPAttachment* addAttachment(bool tnef);
    void setReadReceipt(bool on);
    void setDeliveryReceipt(bool on);
    void setFlagStatus(int status, unsigned colour);
    void setTnefCorrelator(const std::string& correlator);
    void setOrganization(const std::string& organization);
    // True when the toolkit knows the charset name.
    bool setCharset(const std::string& name, unsigned codePage);
    // The code page the texts are in (PR_INTERNET_CPID of an item; 0 the ANSI
    // code page), with its charset name (UTF-8 for one without a name).
    void setCodePage(unsigned codePage);
    void addTo(const std::string& name, const std::string& address);
    void addCc(const std::string& name, const std::string& address);
    void addBcc(const std::string& name, const std::string& address);
    void addReplyTo(const std::string& address);
    void clearRecipients();
    void copyRecipients(IMAPMessage* other);
    void setUid(unsigned long uid);
    void setQueued(bool queued);
    void setRenderedText(const std::string& text);
    void setBoundary(const std::string& boundary);

    // --- Getters ---
    unsigned long getUid() const { return uid; }
    IMAPFolder* getFolder() const { return folder; }
    IMAP* getSession() const { return session; }
    std::string getLastSmtpError() const { return lastSmtpError; }
    bool isQueued() const { return queued; }
    List* getAttachments() const { return attachments; }
    IMAPAttachment* getTnefAttachment() const { return tnefAttachment; }
    bool matchesGuid(const unsigned char* bytes) const;
    // A heap copy (delete[]) of the 16 GUID bytes; count gets 16 when given.
    unsigned char* getGuidData(unsigned* count = nullptr) const;
    bool hasAttachments() const;
    IMAPAttachment* findAttachment(BodyPart* part) const;
    BodyPart* firstBodyPart();
    std::string getRenderedText() const { return renderedText; }
    std::string getCharsetName() const { return charset; }
    unsigned getCodePage() const { return codePage; }
    const std::string& getMessageId() const { return messageId; }
    ENVELOPE* getEnvelope() const { return envelope; }
    BODY* getBody() const { return body; }

    // A header value on one line: CR and LF become blanks.
    static std::string oneLine(const std::string& text);

    // --- Build ---
    // Envelope and body from the fields, under the session's lock; false only
    // when the records cannot be allocated.
    bool buildStructure();
    void buildEnvelope(ENVELOPE* env);
    // A parsed address with the personal name, or null when it does not parse.
    ADDRESS* makeAddress(const std::string& address, const std::string& name);
    // Chains the addresses (with the names in step, when given) at tail;
    // returns the new head when tail is null.
    ADDRESS* makeAddressList(ADDRESS* tail, List* addresses, List* names);
    // One RFC 2047 word of the whole source in the message's charset.
    void encodeWord(const std::string& source, std::string& result, bool base64);

    // --- MIME body ---
    bool createBody(BODY* target, bool nested, const std::string& prefix);
    void fillTextPart(BODY* target);
    void fillHtmlPart(BODY* target);
    std::string renderBody(BODY* target);

    // --- Commit ---
    // Stores the message in its folder (flags null: "\Seen"); true when the
    // server took it and its UID is kept.
    bool commit(const MessageFlags* flags);
    static bool isFilteredHeader(const char* line);
    // The build of a commit: records built, Bcc written, the item's own
    // header lines carried over. False when the build fails.
    bool prepareCommit();
    // The IMAP flag text of a flags record (null: "\Seen").
    static std::string formatFlags(const MessageFlags* flags);

    // --- Loading from the server ---
    List* setBodyStructure(BODY* structure, const char* section);
    void collectParts(BODY* structure, const char* section, List* list);
    char* loadHeader();
    std::string getHeaderField(const std::string& name);
    ENVELOPE* loadEnvelope();
    unsigned long getEnvelopeFlags();
    std::string getSubject();
    void setSubjectFromHeader(const std::string& text, bool decode);
    std::string getSender(int which);
    void setSenderFromAddress(ADDRESS* address);
    std::string getToText(int format);
    std::string getSenderText(int format);
    std::string getReplyToText(int format);
    std::string getCcText(int format);
    std::string getBccText(int format);
    long getTextBody(std::string& out);
    long getHtmlBody(std::string& out);
    void getCharset(BodyPart* part, std::string& out, const CHARSET** record);
    unsigned long getSize();
    void setSize(unsigned long bytes);
    time_t getInternalDate();
    time_t getSentDate();
    void setDateFromHeader(const std::string& text);
    time_t getReceivedDate();
    void setReceivedDateFromHeader(const std::string& text);
    int getPriority();
    void setPriorityFromHeader(const std::string& text);
    void loadFlagStatus();
    int getFlagStatus() const { return flagStatus; }
    unsigned getFlagColour() const { return flagColour; }
    std::string getOrganization();
    std::string getTnefCorrelatorText() const { return tnefCorrelator; }
    bool isSeen();
    bool isFlagged();
    bool isAnswered();
    bool isDraft();
    long loadFlags();
    bool isForwarded();
    bool isMdnSent();
    int setFlag(bool set, const char* flag);
    void setSeen(bool set);
    void setForwarded(bool set);
    bool hasExtraTnef() const { return extraTnefSeen; }
    static bool isAlternative(BODY* structure);
    void loadOverview();
    void releaseAttachments();
    void releaseAll();
    std::string getSenderName() const { return senderName; }
    std::string getSenderAddress() const { return senderAddress; }
    time_t parseDateHeader(const std::string& name, std::string value);
    static std::string formatAddresses(ADDRESS* list, int format);
    static void overviewCallback(MAILSTREAM* stream, unsigned long uid, OVERVIEW* overview,
                                 unsigned long msgno);

    // --- Sending ---
    bool sendMessage();
    void releaseStructure();
    std::string formatToList();
    std::string formatCcList();
    std::string formatBccList();
    unsigned long appendPlaceholder();

    // Assigned directly by the export.
    time_t date;

  private:
    friend class IMAPAttachment;

    IMAPMessage(const IMAPMessage&) = delete;
    IMAPMessage& operator=(const IMAPMessage&) = delete;
    void addRecipient(List* names, List* addresses, const std::string& name,
                      const std::string& address);
    void fillTextLike(BODY* target, const std::string& text, const char* subtype, bool promote);
    bool buildAttachmentParts(BODY* container, const std::string& prefix);
    void buildMessagePart(BODY* part, IMAPAttachment* attachment);
    void buildDataPart(BODY* container, BODY* part, IMAPAttachment* attachment);
    void putTnefFirst();
    // The whole RFC 822 text of an attached message, its parts numbered
    // after prefix.
    std::string renderMessage(IMAPMessage* parent, const std::string& prefix);
    void releaseBuild();
    std::string headerValue(const std::string& name);
    std::string listText(List* names, List* addresses);
    // Writes and appends once: the new UID, 0 on failure.
    unsigned long commitOnce(const MessageFlags* flags, const std::string& path);

  public:
    Guid* guid;
    IMAP* session;
    std::string section;
    std::string sentRepresentingName;
    std::string sentRepresentingAddress;
    bool ownsStructure;
    bool readReceipt;
    bool deliveryReceipt;
    std::string subject;
    std::string senderName;
    std::string senderAddress;
    std::string loadedTextBody;
    std::string htmlBody;
    std::string textBody;
    std::string organization;
    int priority;
    int flagStatus;
    unsigned flagColour;
    std::string tnefCorrelator;
    std::string lastSmtpError;
    bool queued;
    IMAPFolder* folder;
    std::string transportHeaders;
    std::string charset;
    const CHARSET* charsetEntry;
    unsigned codePage;
    time_t sentDate;
    time_t receivedDate;
    List* toNames;
    List* toAddresses;
    List* ccNames;
    List* ccAddresses;
    List* bccNames;
    List* bccAddresses;
    List* replyTo;
    BODY* body;
    ENVELOPE* envelope;
    List* bodyParts;
    bool structureScanned;
    bool extraTnefSeen;
    unsigned long size;
    IMAPAttachment* owningAttachment;
    IMAPAttachment* tnefAttachment;
    std::string renderedText;
    std::string boundary;
    BodyPart* textPart;
    BodyPart* htmlPart;
    BodyPart* ownBodyPart;
    List* attachments;
    unsigned long uid;
    bool building;
    std::string messageId;
};
