// A folder's message operations: deleting a stored message, flags, header
// lines, annotations and the listing of its messages.
#include <strings.h>

#include <cstring>

#include "foundation/DebugLog.h"
#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "imap/LockGuard.h"
#include "imap/SessionList.h"
#include "mail/access/mail_fetch.h"
#include "mail/access/mail_stream.h"
#include "message/IMAPMessage.h"
#include "message/MessageFlags.h"

// Returns true once the message has passed the checks; the results of select() and
// removeMessages() are not looked at. A null message, or one missing from a loaded list, gives
// false before anything is sent. When no list is loaded the membership check is skipped and the
// UID is used as it is.
bool IMAPFolder::deleteMessage(IMAPMessage* message, bool detach) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    if (!message) {
        DebugLog(1, "[%s:%d] IMAPFolder::deleteMessage() - The passed message object is NULL\n",
                 "IMAPFolder", __LINE__);
        return false;
    }
    if (m_messages && !m_messages->Contains(message)) {
        DebugLog(1,
                 "[%s:%d] IMAPFolder::deleteMessage() - The message does not exist in our "
                 "folder\n",
                 "IMAPFolder", __LINE__);
        return false;
    }
    // getUid() below still reads the message, so it may only be unlinked here, not destroyed.
    if (detach && m_messages)
        m_messages->Detach(message);
    // A UID means something only inside its own mailbox, so this folder has to be the selected one
    // before the UID is used.
    select();
    unsigned long uid = message->getUid();
    // Only this message: an EXPUNGE would also take every message the user
    // had flagged \Deleted in the folder.
    m_session->removeMessages(std::to_string(uid), &uid, 1);
    return true;
}

bool IMAPFolder::deleteMessage(IMAPMessage* message) {
    return deleteMessage(message, true);
}

bool IMAPFolder::deleteMessageByUid(unsigned long uid, bool expunge) {
    return deleteMessages(&uid, 1, expunge);
}

// Joins the UIDs into one set and flags them with a single command. False means there was no
// usable UID or no stream; true means the command was issued, not that the server accepted it.
bool IMAPFolder::deleteMessages(const unsigned long* uids, unsigned long count, bool expunge) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    std::string set;
    for (unsigned long i = 0; i < count; ++i) {
        // Zero is never a valid UID. {7, 0, 9} becomes "7,9", and a list of zeros alone leaves the
        // set empty and returns false.
        if (!uids[i])
            continue;
        // The comma depends on what the set already holds and not on i, so {0, 5} gives "5"
        // without a leading comma.
        set += (set.empty() ? "" : ",") + std::to_string(uids[i]);
    }
    if (set.empty())
        return false;
    // Selecting can open a mailbox on the session, so the stream is fetched only after it.
    select();
    MAILSTREAM* stream = m_session->getStream();
    if (!stream)
        return false;
    // ST_UID makes the toolkit read the numbers as UIDs instead of message numbers. ST_SILENT asks
    // the server not to send the changed flags back.
    mail_flag(stream, set.c_str(), "\\Deleted", ST_UID | ST_SET | ST_SILENT);
    // Expunging is not limited to the set: it removes every message in the mailbox that carries
    // \Deleted.
    if (expunge)
        mail_expunge(stream);
    return true;
}

// Reads from whatever mailbox the stream has open, so this folder must already be selected.
// FT_PEEK keeps the fetch from setting \Seen. On an early return the result is null and *length,
// if given, is 0.
char* IMAPFolder::fetchHeaderLines(unsigned long uid, const char* headerName,
                                   unsigned long* length) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    if (length)
        *length = 0;
    MAILSTREAM* stream = m_session->getStream();
    if (!stream || !headerName)
        return nullptr;
    STRINGLIST* lines = mail_newstringlist();
    if (!lines)
        return nullptr;
    // The list frees its text together with its nodes, so it gets its own copy of the name and not
    // the caller's pointer.
    lines->text.data = reinterpret_cast<unsigned char*>(cpystr(headerName));
    lines->text.size = strlen(headerName);
    char* header = mail_fetch_header(stream, uid, nullptr, lines, length, FT_UID | FT_PEEK);
    mail_free_stringlist(&lines);
    return header;
}

// The argument is ignored: the request covers the whole mailbox, envelopes included, and fills the
// stream's cache. The result is true even without a stream.
bool IMAPFolder::fetchFast(const char*) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    if (MAILSTREAM* stream = m_session->getStream())
        mail_fetch_fast(stream, "1:*", FT_NEEDENV);
    return true;
}

// Gives 13 for a folder that cannot be selected, 5 without a stream, and 0 once the request has
// been made, whatever the server answered. The flags land in the stream's message cache, where
// getMessageFlagsAt() picks them up.
int IMAPFolder::loadFlags() {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    if (m_attributes & LATT_NOSELECT)
        return 13;
    MAILSTREAM* stream = m_session->getStream();
    if (!stream)
        return 5;
    // The toolkit's callbacks take no user argument, so the folder travels in the stream's
    // application pointer. It is cleared afterwards so that no later callback finds a folder left
    // over from this call.
    stream->sparep = this;
    mail_fetch_flags(stream, "1:*", FT_UID);
    stream->sparep = nullptr;
    return 0;
}

// With byUid the number is a UID and is first turned into a message number. A UID of 0 in flags is
// the sign of failure; on the early return the other fields are left untouched.
void IMAPFolder::getMessageFlags(unsigned long number, MessageFlags* flags, bool byUid) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    MAILSTREAM* stream = m_session->getStream();
    if (byUid) {
        number = stream ? mail_msgno(stream, number) : 0;
        if (!number) {
            flags->uid = 0;
            return;
        }
    }
    // This call takes both locks again, so they must allow re-entry by the thread that holds them.
    getMessageFlagsAt(number, flags);
}

void IMAPFolder::getMessageFlagsAt(unsigned long number, MessageFlags* flags) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    flags->uid = 0;
    MAILSTREAM* stream = m_session->getStream();
    // Message numbers run from 1 to nmsgs. With 10 messages, 0 and 11 are turned away before the
    // cache is asked for them.
    if (!stream || number == 0 || number > stream->nmsgs)
        return;
    if (MESSAGECACHE* elt = mail_elt(stream, number)) {
        m_session->getMessageFlags(elt, flags);
        flags->uid = static_cast<unsigned>(mail_uid(stream, number));
    }
}

// Answers from the mailbox the stream has open, not from m_messages, so a message can exist here
// without having been listed.
bool IMAPFolder::hasMessage(unsigned long uid) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    MAILSTREAM* stream = m_session->getStream();
    return stream && mail_msgno(stream, uid) != 0;
}

// Fetches three headers in one request and folds them into two numbers, both 0 when there is no
// UID, stream or header text. Lines are applied in the order they arrive, so a later one overrides
// an earlier one. "X-Message-Flag: Follow up" followed by "X-Message-Followup-Color: Blue" gives
// state 2 and colour 5.
void IMAPFolder::getFollowUpFlag(unsigned long uid, int* state, int* colour) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    *state = 0;
    *colour = 0;
    MAILSTREAM* stream = m_session->getStream();
    if (!uid || !stream)
        return;
    STRINGLIST* lines = nullptr;
    // tail points at the link to fill next, so the first node needs no special case. If an
    // allocation fails, the nodes built so far still form a valid list.
    STRINGLIST** tail = &lines;
    for (const char* name : {"X-Message-Flag", "X-Message-Completed", "X-Message-Followup-Color"}) {
        STRINGLIST* s = mail_newstringlist();
        if (!s)
            break;
        s->text.data = reinterpret_cast<unsigned char*>(cpystr(name));
        s->text.size = strlen(name);
        *tail = s;
        tail = &s->next;
    }
    unsigned long length = 0;
    char* header = mail_fetch_header(stream, uid, nullptr, lines, &length, FT_UID | FT_PEEK);
    mail_free_stringlist(&lines);
    if (!header)
        return;
    std::string text(header, length);
    static const struct {
        const char* name;
        int state;
    } kColours[] = {{"Red", 6},   {"Blue", 5},   {"Yellow", 4},
                    {"Green", 3}, {"Orange", 2}, {"Purple", 1}};
    size_t pos = 0;
    while (pos < text.size()) {
        // Stops at CR or LF and then steps over one character. A CR LF pair therefore yields an
        // extra empty line, which matches no header name.
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Compares the name without regard to case and then insists on a colon after optional
        // blanks. Without the colon test "X-Message-Flagged: x" would pass as X-Message-Flag.
        auto value = [&](const char* name, std::string& out) {
            size_t n = strlen(name);
            if (line.size() < n || strncasecmp(line.c_str(), name, n))
                return false;
            size_t i = n;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            if (i >= line.size() || line[i] != ':')
                return false;
            ++i;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            out = line.substr(i);
            return true;
        };
        std::string v;
        if (value("X-Message-Flag", v)) {
            if (!strcasecmp(v.c_str(), "Follow up")) {
                *state = 2;
                *colour = 6;
            }
        } else if (value("X-Message-Completed", v)) {
            if (!strcasecmp(v.c_str(), "Completed")) {
                *state = 1;
                *colour = 0;
            }
        } else if (value("X-Message-Followup-Color", v)) {
            // An unknown colour name changes nothing, so a follow-up keeps the 6 it was given
            // above.
            for (const auto& c : kColours)
                if (!strcasecmp(v.c_str(), c.name))
                    *colour = c.state;
        }
    }
}

// A given sequence takes precedence over uid; its numbers are read as UIDs too. The result is
// always true, even when no stream was there to carry the change.
bool IMAPFolder::setFlag(unsigned long uid, const char* sequence, const char* flag, bool set) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    select();
    MAILSTREAM* stream = m_session->getStream();
    if (stream) {
        std::string seq = sequence ? sequence : std::to_string(uid);
        // ST_SET adds the flag; without it the same call clears the flag.
        mail_flag(stream, seq.c_str(), flag, set ? (ST_UID | ST_SET) : ST_UID);
    }
    m_session->ping();
    return true;
}

bool IMAPFolder::setSeen(unsigned long uid, bool set) {
    return setFlag(uid, nullptr, "\\Seen", set);
}

// The 0 is not used, because the sequence "1:*" already names the whole mailbox.
bool IMAPFolder::setAllSeen(bool set) {
    return setFlag(0, "1:*", "\\Seen", set);
}

// Two keywords stand for the same state, so they are set and cleared together.
bool IMAPFolder::setForwarded(unsigned long uid, bool set) {
    setFlag(uid, nullptr, "$Forwarded", set);
    return setFlag(uid, nullptr, "awc-forward", set);
}

bool IMAPFolder::setMDNSent(unsigned long uid, bool set) {
    return setFlag(uid, nullptr, "$MDNSent", set);
}

bool IMAPFolder::setAnswered(unsigned long uid, bool set) {
    return setFlag(uid, nullptr, "\\Answered", set);
}

bool IMAPFolder::setFlagged(unsigned long uid, bool set) {
    return setFlag(uid, nullptr, "\\Flagged", set);
}

bool IMAPFolder::setDraft(unsigned long uid, bool set) {
    return setFlag(uid, nullptr, "\\Draft", set);
}

// The session gets the path without the server prefix. The folder lock keeps m_path from changing
// while its character pointer is in use.
int IMAPFolder::setAnnotation(const char* entry, const char* attribute, const char* value) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    return m_session->setAnnotation(m_path.c_str(), entry, attribute, value);
}

int IMAPFolder::getAnnotation(const char* entry, const char* attribute, std::string& value) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    return m_session->getAnnotation(m_path.c_str(), entry, attribute, value);
}

// The cast is unchecked: whoever starts an overview fetch must have put an IMAPFolder into sparep,
// as runOverview() does. With a null pointer the overview is dropped.
void OverviewCallback(MAILSTREAM* stream, unsigned long uid, OVERVIEW* ov, unsigned long number) {
    if (stream && stream->sparep)
        static_cast<IMAPFolder*>(stream->sparep)->onOverview(stream, uid, ov, number);
}

// Takes no lock itself, so callers must hold both. onOverview() fills m_messages while the fetch
// runs, and the list is complete on return. Without a stream the caller still gets a list,
// possibly empty; the folder keeps ownership of it.
List* IMAPFolder::runOverview(const char* sequence) {
    MAILSTREAM* stream = m_session->getStream();
    if (!m_messages)
        m_messages = new List();
    if (!stream)
        return m_messages;
    stream->sparep = this;
    mail_fetch_overview_sequence(stream, sequence, OverviewCallback);
    // The session is asked for its stream again, since the connection may have been lost during
    // the fetch and the local pointer may be stale.
    if (m_session->getStream())
        m_session->getStream()->sparep = nullptr;
    return m_messages;
}

// first and last are message numbers, not UIDs: 5 and 20 give "5:20". Without reload the range is
// added to the list already held, and UIDs it contains are not added twice.
List* IMAPFolder::loadMessages(unsigned first, unsigned last, bool reload) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    if (m_attributes & LATT_NOSELECT)
        return nullptr;
    if (reload) {
        delete m_messages;
        m_messages = nullptr;
    }
    m_session->setExtraHeaders();
    std::string sequence = std::to_string(first) + ":" + std::to_string(last);
    return runOverview(sequence.c_str());
}

// Mode 0 returns a loaded list as it stands and fetches only when there is none. Mode 1 drops the
// list and builds it anew. Any other mode fetches into the existing list. A null sequence means
// the whole mailbox.
List* IMAPFolder::loadMessages(const char* sequence, int mode) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    if (m_attributes & LATT_NOSELECT)
        return nullptr;
    if (mode == 0 && m_messages)
        return m_messages;
    if (mode == 1) {
        // List pointers handed out earlier by getMessages() are invalid from here on.
        delete m_messages;
        m_messages = nullptr;
    }
    return runOverview(sequence ? sequence : "1:*");
}

// Takes only the folder lock, because loadMessages() already holds the session lock around the
// fetch that leads here.
void IMAPFolder::onOverview(MAILSTREAM* stream, unsigned long uid, OVERVIEW* ov,
                            unsigned long number) {
    LockGuard guard(m_lock);
    if (!ov || !number || !stream || stream->nmsgs < number)
        return;
    std::string priority, received, date;
    // Received occurs once per relay with the newest on top, so the first one seen is kept and the
    // rest are ignored.
    bool haveReceived = false, haveDate = false;
    for (STRINGLIST* s = ov->envelope ? ov->envelope->other_headers : nullptr; s; s = s->next) {
        if (!s->text.data)
            continue;
        std::string line(reinterpret_cast<char*>(s->text.data), s->text.size);
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        // Skips the colon and the blank after it: in "X-Priority: 1" the colon is at 10 and the
        // value starts at 12. A bare "Date:" is too short for that and gives an empty value.
        std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        // Cuts the closing CR LF. Searching from the end leaves the line breaks inside a folded
        // value alone.
        size_t cr = value.rfind('\r');
        if (cr != std::string::npos)
            value.erase(cr);
        if (!strcasecmp(name.c_str(), "X-PR-CONTAINER-CLASS") ||
            !strcasecmp(name.c_str(), "X-Telvane-Folder-Class"))
            m_markerUid = uid;
        else if (!strcasecmp(name.c_str(), "X-Priority"))
            priority = value;
        else if (!strcasecmp(name.c_str(), "Received") && !haveReceived)
            received = value, haveReceived = true;
        else if (!strcasecmp(name.c_str(), "Date") && !haveDate)
            date = value, haveDate = true;
    }
    // Comes after the header scan so that the marker UID is noted even for a message that is
    // already listed.
    if (findMessage(uid))
        return;
    auto* message = new IMAPMessage(m_session, this, uid, nullptr);
    // Relies on runOverview() having created the list before the fetch began.
    m_messages->Add(message);
    message->setSize(ov->octets);
    message->setSubjectFromHeader(ov->subject ? ov->subject : "", true);
    message->setSenderFromAddress(ov->from);
    // The raw header wins over the envelope's date; with neither, an empty text is passed.
    message->setDateFromHeader(haveDate ? date : (ov->date ? ov->date : ""));
    message->setReceivedDateFromHeader(received);
    message->setPriorityFromHeader(priority);
    // Uses a body structure only if the cache already holds one; none is requested here.
    if (MESSAGECACHE* elt = mail_elt(stream, number))
        if (elt->private_.msg.body)
            message->setBodyStructure(elt->private_.msg.body, nullptr);
}

// Drops the message list and then the toolkit's cached envelopes and texts. The cache elements
// themselves stay, since GC_ELT is not passed.
void IMAPFolder::clearMessages() {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    delete m_messages;
    m_messages = nullptr;
    if (MAILSTREAM* stream = m_session->getStream())
        mail_gc(stream, GC_ENV | GC_TEXTS);
}

// Searches the loaded list only. Null can therefore mean that nothing has been loaded yet, not
// just that the server lacks the UID.
IMAPMessage* IMAPFolder::findMessage(unsigned long uid) {
    LockGuard guard(m_lock);
    if (!m_messages)
        return nullptr;
    for (ListItem* i = m_messages->GetHead(); i; i = i->GetNext())
        if (static_cast<IMAPMessage*>(i)->getUid() == uid)
            return static_cast<IMAPMessage*>(i);
    return nullptr;
}

IMAPMessage* IMAPFolder::findMessageByGuid(const void* guid) {
    LockGuard guard(m_lock);
    if (!m_messages || !guid)
        return nullptr;
    for (ListItem* i = m_messages->GetHead(); i; i = i->GetNext())
        if (static_cast<IMAPMessage*>(i)->matchesGuid(static_cast<const unsigned char*>(guid)))
            return static_cast<IMAPMessage*>(i);
    return nullptr;
}

// Looks at the folder, then its loaded messages, then each child's subtree. The result may be a
// folder or a message, and the caller has to tell which. Locks are taken from parent to child and
// held during the descent.
ListItem* IMAPFolder::findByGuid(const void* guid) {
    LockGuard guard(m_lock);
    if (!guid)
        return nullptr;
    if (m_guid->IsEqual(guid))
        return this;
    if (IMAPMessage* m = findMessageByGuid(guid))
        return m;
    for (ListItem* i = m_children->GetHead(); i; i = i->GetNext())
        if (ListItem* found = static_cast<IMAPFolder*>(i)->findByGuid(guid))
            return found;
    return nullptr;
}
