// The session's message operations: append and the UID of what was
// appended, message numbers to UIDs, fetching, flags, copying, annotations,
// and removing exactly the messages asked for.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/DebugLog.h"
#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "imap/LockGuard.h"
#include "imap/SearchHit.h"
#include "imap/SessionList.h"
#include "mail/access/mail_fetch.h"
#include "mail/access/mail_search.h"
#include "mail/access/mail_stream.h"
#include "mail/imap/imap.h"
#include "mail/imap/imap_driver.h"
#include "message/IMAPMessage.h"
#include "message/MessageFlags.h"
#include "platform/Win32.h"

namespace {

// The text with every line ended by CR LF: a bare LF or a bare CR becomes
// CR LF, whatever the caller handed in.
std::string WithCrLf(const char* text) {
    std::string out;
    size_t n = strlen(text);
    // Leaves room for one extra byte in 32, enough when bare line ends are no denser than that;
    // beyond it the string just grows.
    out.reserve(n + n / 32 + 2);
    size_t i = 0;
    while (i < n) {
        // The text between line ends goes in one piece.
        size_t end = i;
        while (end < n && text[end] != '\r' && text[end] != '\n')
            ++end;
        out.append(text + i, end - i);
        if (end == n)
            break;
        out += "\r\n";
        // Skips both bytes of a CR LF pair but only one of a bare CR or LF, so "a\nb\r\nc\r"
        // becomes "a\r\nb\r\nc\r\n" and no line end is doubled.
        i = end + (text[end] == '\r' && end + 1 < n && text[end + 1] == '\n' ? 2 : 1);
    }
    return out;
}

// The Message-ID of the message's header ("<...>"), or "".
std::string MessageIdOf(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        // Lines are told apart by CR LF alone, so the text has to go through WithCrLf first, as it
        // does in appendMessage.
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        if (end == pos)
            break;  // end of the header
        if (end - pos > 11 && !strncasecmp(text.c_str() + pos, "Message-ID:", 11)) {
            std::string value = text.substr(pos + 11, end - pos - 11);
            size_t lt = value.find('<'), gt = value.find('>');
            // For " <a@b>" lt is 1 and gt is 5, which gives the five characters "<a@b>". An empty
            // pair "<>" counts as no ID.
            if (lt != std::string::npos && gt != std::string::npos && gt > lt + 1)
                return value.substr(lt, gt - lt + 1);
            return "";
        }
        pos = end + 2;
    }
    return "";
}

// Zero entries are left out, so {4, 0, 9} gives "4,9" and nothing but zeros gives an empty set,
// which copyMessages tests for.
std::string UidSet(const unsigned long* uids, unsigned long count) {
    std::string set;
    for (unsigned long i = 0; i < count; ++i) {
        if (!uids[i])
            continue;
        if (!set.empty())
            set += ",";
        set += std::to_string(uids[i]);
    }
    return set;
}

}  // namespace

// The UIDs of the messages a search on stream finds, in order; false when the
// search failed.
bool IMAP::searchUids(MAILSTREAM* stream, SEARCHPGM* pgm, bool byUid,
                      std::vector<unsigned long>& out) {
    // The hits arrive in m_searchHits while the search runs, so the list is emptied first to keep
    // the numbers of an earlier search out.
    clearSearchHits();
    LastErrorText.clear();
    long ok = mail_search_full(stream, nullptr, pgm, byUid ? SE_UID : 0);
    for (ListItem* i = m_searchHits->GetHead(); i; i = i->GetNext()) {
        unsigned long n = static_cast<SearchHit*>(i)->getNumber();
        // With SE_UID the hits are UIDs already; otherwise they are message numbers that mail_uid
        // translates. They are added to out, which is not emptied here.
        out.push_back(byUid ? n : mail_uid(stream, n));
    }
    clearSearchHits();
    return ok != 0;
}

// Removes the messages of the UID set (which must be in the selected
// mailbox) and nothing else: UID EXPUNGE where the server and the toolkit
// offer it; otherwise EXPUNGE only when no other message carries \Deleted,
// else they stay flagged and the log says why.
bool IMAP::removeMessages(const std::string& uidSet, const unsigned long* uids,
                          unsigned long count) {
    // uids has to list the same messages as uidSet: the toolkit is given the set, while the array
    // tells the caller's messages from others in the check below.
    LockGuard guard(m_lock);
    if (!m_stream || uidSet.empty())
        return false;
    LastErrorText.clear();
    mail_flag(m_stream, uidSet.c_str(), "\\Deleted", ST_UID | ST_SET | ST_SILENT);
    // UID EXPUNGE touches only messages of the set, so other messages flagged \Deleted need no
    // check on this path.
    if (hasCapability(IMAPCAP_UIDPLUS)) {
        LastErrorText.clear();
        return imap_uid_expunge(m_stream, uidSet.c_str()) != 0;
    }
    SEARCHPGM* pgm = mail_newsearchpgm();
    if (!pgm)
        return false;
    pgm->deleted = 1;
    std::vector<unsigned long> flagged;
    bool searched = searchUids(m_stream, pgm, false, flagged);
    mail_free_searchpgm(&pgm);
    if (!searched)
        return false;
    // With uids {7} and messages 7 and 12 flagged, 12 is not ours, so nothing is expunged and 7
    // keeps its flag.
    for (unsigned long uid : flagged) {
        bool ours = false;
        for (unsigned long i = 0; i < count && !ours; ++i)
            ours = uids[i] == uid;
        if (!ours) {
            DebugLog(1,
                     "[%s:%d] IMAP::removeMessages: %s stays flagged \\Deleted: message %lu of "
                     "%s carries \\Deleted as well and would be expunged with it\n",
                     "IMAP", __LINE__, uidSet.c_str(), uid, m_currentMailbox.c_str());
            return false;
        }
    }
    LastErrorText.clear();
    return mail_expunge(m_stream) != 0;
}

unsigned long IMAP::appendMessage(const std::string& path, const char* flags, const char* date,
                                  const char* text) {
    LockGuard guard(m_lock);
    if (!m_stream || !text)
        return 0;
    // Taken before the append, because nmsgs grows when the server announces the new message;
    // appendedUid compares the two.
    unsigned long countBefore = m_stream->nmsgs;
    bool selected = !m_stream->halfopen && path == m_currentMailbox;
    // This copy has to live until the append is over, since string reads from its buffer.
    std::string copy = WithCrLf(text);
    STRING string;
    string_init(&string, &mail_string, const_cast<char*>(copy.data()), copy.size());
    // Reset so that a UID found here after the append belongs to this append and not to an earlier
    // one.
    m_lastAppendUid = 0;
    std::string mailbox = m_serverSpec + path;
    LastErrorText.clear();
    if (!mail_append_full(m_stream, mailbox.c_str(), flags, date, &string))
        return 0;
    if (m_lastAppendUid)
        return m_lastAppendUid;
    // Without APPENDUID a UID is taken only where it is certain to be this
    // message: a later marker deletion by that UID must never hit another.
    return appendedUid(mailbox, copy.c_str(), selected ? countBefore : ~0UL);
}

// Returns 0 where the UID is not certain. A countBefore of ~0UL means that the mailbox is not the
// selected one, so the search by Message-ID needs a connection of its own.
unsigned long IMAP::appendedUid(const std::string& mailbox, const char* text,
                                unsigned long countBefore) {
    std::string messageId = MessageIdOf(text);
    bool selected = countBefore != ~0UL;
    // With countBefore 10, an nmsgs of 11 makes message 11 the new one; 12 means that another
    // arrived as well, and the answer is 0.
    if (messageId.empty()) {
        // Nothing to search for: only the selected mailbox that grew by
        // exactly this one message tells.
        if (selected && m_stream && m_stream->nmsgs == countBefore + 1)
            return mail_uid(m_stream, m_stream->nmsgs);
        return 0;
    }
    auto find = [&](MAILSTREAM* stream) -> unsigned long {
        SEARCHPGM* pgm = mail_newsearchpgm();
        if (!pgm)
            return 0;
        pgm->header = mail_newsearchheader("Message-ID", messageId.c_str());
        std::vector<unsigned long> uids;
        bool ok = pgm->header && searchUids(stream, pgm, true, uids);
        mail_free_searchpgm(&pgm);
        // Two hits mean that the mailbox holds the same Message-ID twice, and then neither can be
        // told to be the new message.
        return ok && uids.size() == 1 ? uids.front() : 0;
    };
    if (selected)
        return find(m_stream);
    m_opening = true;
    m_passwordsOffered = 0;  // a login of its own
    // A second stream is opened so that m_stream keeps its selected mailbox.
    MAILSTREAM* second = mail_open(nullptr, mailbox.c_str(), 0);
    m_opening = false;
    if (!second) {
        MessageBoxA(nullptr, "Could not get a connection to the IMAP server.", "Mail toolkit",
                    MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    // Names the second stream just for the search and is cleared before the close, so it is not
    // left pointing at a closed stream.
    m_auxStream = second;
    unsigned long uid = find(second);
    m_auxStream = nullptr;
    mail_close_full(second, 0);
    return uid;
}

// 0xFFFFFFFF stands for no UID. A missing connection also sets m_errorCode to 5, while a number
// outside 1 to nmsgs leaves that code alone.
unsigned long IMAP::getUid(unsigned long number) {
    LockGuard guard(m_lock);
    if (!m_connected || !m_stream) {
        m_errorCode = 5;
        return 0xFFFFFFFFUL;
    }
    LastErrorText.clear();
    if (number == 0 || number > m_stream->nmsgs)
        return 0xFFFFFFFFUL;
    return mail_uid(m_stream, number);
}

char* IMAP::fetchHeader(unsigned long uid) {
    return fetchHeader(uid, nullptr);
}

// FT_PEEK reads without setting \Seen. The text returned belongs to the toolkit, so the caller
// must not free it.
char* IMAP::fetchHeader(unsigned long uid, const char* section) {
    LockGuard guard(m_lock);
    if (!m_connected) {
        m_errorCode = 5;
        return nullptr;
    }
    m_errorCode = 0;
    if (!uid)
        return nullptr;
    LastErrorText.clear();
    char* header = mail_fetch_header(m_stream, uid, section, nullptr, nullptr, FT_UID | FT_PEEK);
    if (!header) {
        m_errorCode = 1;
        return nullptr;
    }
    // loadStructure resets m_errorCode, so a code recorded during the header fetch is saved first;
    // it would otherwise be lost and the header handed out as good.
    int recorded = m_errorCode;
    if (loadStructure(uid) != 0) {
        m_errorCode = 1;
        return nullptr;
    }
    return recorded ? nullptr : header;
}

char* IMAP::fetchText(unsigned long uid) {
    LockGuard guard(m_lock);
    if (!m_connected) {
        m_errorCode = 5;
        return nullptr;
    }
    m_errorCode = 0;
    LastErrorText.clear();
    char* text = mail_fetch_text(m_stream, uid, nullptr, nullptr, FT_UID | FT_PEEK);
    if (!text) {
        m_errorCode = 1;
        return nullptr;
    }
    // Unlike in fetchHeader, a structure that fails to load does not hold the text back; its code
    // just stays in m_errorCode.
    loadStructure(uid);
    return text;
}

int IMAP::loadStructure(unsigned long uid) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return m_errorCode = 5;
    m_errorCode = 0;
    LastErrorText.clear();
    // Cleared first so that a failed fetch does not leave the body of the previous message here.
    m_lastBody = nullptr;
    m_lastEnvelope = mail_fetch_structure(m_stream, uid, &m_lastBody, FT_UID);
    if (!m_lastEnvelope)
        m_errorCode = 1;
    // The cache goes by message number, not UID. mail_msgno gives 0 for a UID that is not in the
    // mailbox, and mail_elt must not be called with that.
    if (unsigned long number = mail_msgno(m_stream, uid))
        m_lastCacheElement = mail_elt(m_stream, number);
    return m_errorCode;
}

std::string IMAP::fetchTextSection(unsigned long uid, const char* section) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return "";
    // Cleared before the fetch, because the test after it takes a nonzero m_errorCode as a failure
    // of this fetch.
    setLastError(0, "");
    LastErrorText.clear();
    unsigned long length = 0;
    char* text = mail_fetch_text(m_stream, uid, section, &length, FT_UID | FT_PEEK);
    if (m_errorCode || !text)
        return "";
    // Copied by length, so zero bytes survive and the result does not depend on the toolkit's
    // buffer.
    return std::string(text, length);
}

char* IMAP::fetchBody(unsigned long uid, const char* section, unsigned long* length) {
    LockGuard guard(m_lock);
    // Failures return this shared buffer with a length of 0 instead of null, which lets
    // fetchBodyText use the result unchecked. Callers must neither free nor change it.
    static char empty[1] = {0};
    if (length)
        *length = 0;
    if (!m_connected)
        return empty;
    setLastError(0, "");
    LastErrorText.clear();
    // The size goes into a local first, so *length stays 0 unless the fetch succeeded.
    unsigned long len = 0;
    char* body = mail_fetch_body(m_stream, uid, section, &len, FT_UID | FT_PEEK);
    if (m_errorCode || !body)
        return empty;
    if (length)
        *length = len;
    return body;
}

std::string IMAP::fetchBodyText(unsigned long uid, const char* section) {
    LockGuard guard(m_lock);
    unsigned long length = 0;
    char* body = fetchBody(uid, section, &length);
    return std::string(body, length);
}

char* IMAP::fetchMessage(unsigned long uid) {
    LockGuard guard(m_lock);
    if (!m_connected) {
        m_errorCode = 5;
        return nullptr;
    }
    setLastError(0, "");
    LastErrorText.clear();
    char* body = mail_fetch_body(m_stream, uid, "", nullptr, FT_UID | FT_PEEK);
    // A code recorded during the fetch voids the result even when a pointer came back.
    return m_errorCode ? nullptr : body;
}

void IMAP::getMessageFlags(MESSAGECACHE* element, MessageFlags* flags, MAILSTREAM* stream) {
    if (!element || !flags)
        return;
    // The low six bits start again from zero, while the higher ones keep what the caller had.
    unsigned bits = flags->flags & ~0x3Fu;
    if (element->seen)
        bits |= MSGFLAG_SEEN;
    if (element->deleted)
        bits |= MSGFLAG_DELETED;
    if (element->flagged)
        bits |= MSGFLAG_FLAGGED;
    if (element->answered)
        bits |= MSGFLAG_ANSWERED;
    if (element->draft)
        bits |= MSGFLAG_DRAFT;
    if (element->recent)
        bits |= MSGFLAG_RECENT;
    // Bit i of the element's user_flags means the keyword in slot i of the stream's own table, so
    // the stream passed has to be the one the element came from. Without a stream only the system
    // flags are read.
    for (int i = 0; stream && i < NUSERFLAGS; ++i) {
        const char* keyword = stream->user_flags[i];
        if (!keyword || !(element->user_flags & (1UL << i)))
            continue;
        if (!strcasecmp(keyword, "awc-forward") || !strcasecmp(keyword, "$Forwarded"))
            bits |= MSGFLAG_FORWARDED;
        else if (!strcasecmp(keyword, "$MDNSent"))
            bits |= MSGFLAG_MDNSENT;
    }
    flags->flags = bits;
}

void IMAP::getMessageFlags(MESSAGECACHE* element, MessageFlags* flags) {
    getMessageFlags(element, flags, m_stream);
}

int IMAP::loadFlags(unsigned long uid) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return m_errorCode = 5;
    unsigned long number = mail_msgno(m_stream, uid);
    if (!number)
        return 1;
    m_lastCacheElement = mail_elt(m_stream, number);
    if (!m_lastCacheElement)
        return 1;
    // An element that is not valid has no flags fetched yet; the fetch fills the same cache
    // element that m_lastCacheElement points to.
    if (!m_lastCacheElement->valid) {
        LastErrorText.clear();
        mail_fetch_flags(m_stream, std::to_string(uid).c_str(), FT_UID);
    }
    return 0;
}

int IMAP::setMessageFlag(unsigned long uid, const char* flag, bool set) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return m_errorCode = 5;
    LastErrorText.clear();
    // Without ST_SET the same call clears the flag. mail_flag returns nothing, so the 0 below says
    // only that the command was issued.
    mail_flag(m_stream, std::to_string(uid).c_str(), flag, set ? (ST_UID | ST_SET) : ST_UID);
    return 0;
}

// Takes every message flagged \Deleted in the selected mailbox with it; removeMessages is the one
// to use for particular messages.
int IMAP::expunge() {
    LockGuard guard(m_lock);
    if (!m_connected)
        return m_errorCode = 5;
    LastErrorText.clear();
    mail_expunge(m_stream);
    return 0;
}

bool IMAP::copy_message(const char* uidSet, const char* mailbox, bool move, unsigned long* uidOut) {
    LockGuard guard(m_lock);
    if (!m_connected || !uidSet) {
        m_errorCode = 5;
        return false;
    }
    m_lastAppendUid = 0;
    // While m_copyUidTarget is set the count is managed by copyMessages, so it is reset here only
    // for a copy without a target.
    if (!m_copyUidTarget)
        m_copyUidCount = 0;
    LastErrorText.clear();
    if (!mail_copy_full(m_stream, uidSet, mailbox, CP_UID | (move ? CP_MOVE : 0))) {
        DebugLog(1, "[%s:%d] IMAP::copy_message: %s %s - mail_copy_full failed %lu\n", "IMAP",
                 __LINE__, uidSet, move ? "MOVE" : "COPY", 0UL);
        return false;
    }
    if (move) {
        // The toolkit flagged the sources \Deleted; remove those alone.
        std::vector<unsigned long> uids;
        // Reads a comma list, so "4,9" gives 4 and 9. A range such as "4:7" would end the loop
        // after the 4, so a set for a move has to name each UID.
        for (const char* p = uidSet; *p;) {
            char* end;
            unsigned long u = strtoul(p, &end, 10);
            if (end == p)
                break;
            uids.push_back(u);
            p = *end == ',' ? end + 1 : end;
        }
        removeMessages(uidSet, uids.data(), uids.size());
    }
    // Zeroed before the copy, so the caller gets 0 when no new UID was reported.
    if (uidOut)
        *uidOut = m_lastAppendUid;
    return true;
}

bool IMAP::copy_message(unsigned long uid, const char* mailbox, bool move, unsigned long* uidOut) {
    return copy_message(std::to_string(uid).c_str(), mailbox, move, uidOut);
}

bool IMAP::copy_message(IMAPMessage* message, IMAPFolder* destination, bool move) {
    LockGuard guard(m_lock);
    if (!message || !destination)
        return false;
    IMAPFolder* source = message->getFolder();
    if (!source)
        return false;
    if (!m_connected)
        return false;
    std::string set = std::to_string(message->getUid());
    // The UID means this message only in its own mailbox, which is therefore selected before the
    // copy.
    source->select();
    LastErrorText.clear();
    if (!mail_copy_full(m_stream, set.c_str(), destination->getPath().c_str(),
                        CP_UID | (move ? CP_MOVE : 0))) {
        DebugLog(1, "[%s:%d] IMAP::copy_message: %s %s mail_copy_full failed %lu\n", "IMAP",
                 __LINE__, set.c_str(), move ? "MOVE" : "COPY", 0UL);
        return false;
    }
    // After a successful move the message object is deleted and the caller must not use it again;
    // a plain copy or a failed call leaves it alive.
    if (move) {
        source->deleteMessage(message);
        delete message;
    }
    return true;
}

bool IMAP::copyMessages(unsigned long* uids, unsigned long count, const char* mailbox, bool move) {
    LockGuard guard(m_lock);
    bool result = false;
    // No command carries more than 100 UIDs: a count of 250 gives batches from 0, 100 and 200 with
    // 100, 100 and 50 entries. A count of 0 runs none and returns false.
    for (unsigned long start = 0; start < count; start += 100) {
        unsigned long n = count - start < 100 ? count - start : 100;
        std::string set = UidSet(uids + start, n);
        if (set.empty()) {
            result = false;
            break;
        }
        // The target starts at the same entry as the set, so it covers just this batch.
        m_copyUidTarget = uids + start;
        m_copyUidCapacity = n;
        m_copyUidCount = 0;
        result = copy_message(set.c_str(), mailbox, move, nullptr);
    }
    // The pointer leads into the caller's array and must not outlive this call; a later
    // copy_message would also take it as a sign to leave the count alone.
    m_copyUidTarget = nullptr;
    m_copyUidCapacity = m_copyUidCount = 0;
    return result;
}

int IMAP::setAnnotation(const char* mailbox, const char* entry, const char* attribute,
                        const char* value) {
    LockGuard guard(m_lock);
    if (!m_connected)
        return m_errorCode = 5;
    if (!hasCapability(IMAPCAP_METADATA | IMAPCAP_ANNOTATEMORE))
        return m_errorCode = 17;
    m_errorCode = 0;
    LastErrorText.clear();
    STRINGLIST* values = mail_newstringlist();
    STRINGLIST* second = mail_newstringlist();
    if (!values || !second) {
        mail_free_stringlist(&values);
        mail_free_stringlist(&second);
        return m_errorCode = 1;
    }
    // cpystr makes heap copies because mail_free_stringlist frees the text along with the nodes;
    // the caller's own strings must not be put in directly.
    values->text.data = reinterpret_cast<unsigned char*>(cpystr(attribute ? attribute : ""));
    values->text.size = strlen(reinterpret_cast<char*>(values->text.data));
    second->text.data = reinterpret_cast<unsigned char*>(cpystr(value ? value : ""));
    second->text.size = strlen(reinterpret_cast<char*>(second->text.data));
    // The call takes one list, the attribute first and its value behind it. Once linked, freeing
    // the first node frees both.
    values->next = second;
    imap_setannotation(m_stream, mailbox, entry, values);
    mail_free_stringlist(&values);
    return m_errorCode;
}

int IMAP::getAnnotation(const char* mailbox, const char* entry, const char* attribute,
                        std::string& value) {
    LockGuard guard(m_lock);
    // Emptied before the checks, so a failure leaves no old value with the caller.
    value.clear();
    if (!m_connected)
        return m_errorCode = 5;
    if (!hasCapability(IMAPCAP_METADATA | IMAPCAP_ANNOTATEMORE))
        return 17;
    m_errorCode = 0;
    // The reply is picked up from this member after the call, so it is emptied first; an entry
    // without a value would otherwise return the one read before.
    m_lastAnnotationValue.clear();
    LastErrorText.clear();
    STRINGLIST* attributes = mail_newstringlist();
    if (!attributes)
        return m_errorCode = 1;
    attributes->text.data = reinterpret_cast<unsigned char*>(cpystr(attribute ? attribute : ""));
    attributes->text.size = strlen(reinterpret_cast<char*>(attributes->text.data));
    imap_getannotation(m_stream, mailbox, entry, attributes);
    mail_free_stringlist(&attributes);
    value = m_lastAnnotationValue;
    return m_errorCode;
}
