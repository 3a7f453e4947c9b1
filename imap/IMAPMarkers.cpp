// Folder classes on the server: a digit after the login user's ACL rights
// for the typed classes, and a hidden, already-read marker message with the
// class in two header lines for every class but "IPF.Note". Removing a
// marker removes that message alone, never the user's own mail.
#include <strings.h>

#include <cstring>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/Misc.h"
#include "foundation/Translate.h"
#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "imap/LockGuard.h"
#include "imap/SessionList.h"
#include "mail/access/mail_fetch.h"
#include "mail/env/env.h"

namespace {

// Keeps a folder's class on the server and in the folder object. Writing runs from
// setContainerClass into IMAP::setFolderContainerClass, which removes the known marker, writes the
// type digit through setFolderType and, when its searches find no marker and the class needs one,
// appends the text MarkerText builds. Reading runs from getContainerClass into
// IMAP::getFolderContainerClass, which tries the ACL digit first and then the marker's header
// line. Folder methods that talk to the server take the session lock before their own, and the two
// classes call each other with both held, so the locks must be re-entrant and that order kept.
const char* const kClassHeaders[] = {"X-Telvane-Folder-Class", "X-PR-CONTAINER-CLASS"};
// Where the marker says it comes from; nobody replies to it.
const char kMarkerSender[] = "synchronization@arcwell.invalid";

bool IsAscii(const std::string& text) {
    // The loop variable is unsigned so that bytes from 0x80 up compare as such even where plain
    // char is signed.
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// Turns each three bytes into four characters of six bits; one or two bytes left over are padded
// with '=' to a group of four. "A" (0x41) gives v = 0x410000, whose top two six-bit groups are
// both 16, so the result is "QQ==".
std::string Base64(const std::string& in) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts keep a byte of 0x80 or more from being sign-extended over the other bytes of
        // v.
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                     (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// An RFC 2047 subject in words short enough for a header line, cut only
// between UTF-8 characters.
std::string EncodedWords(const std::string& text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        // 45 bytes make 60 Base64 characters, and with the 12 of "=?utf-8?B?" and "?=" a word has
        // 72, within the 75 that RFC 2047 allows.
        size_t n = text.size() - pos < 45 ? text.size() - pos : 45;
        // Steps back while the byte after the cut is a continuation byte. With a two-byte
        // character at offsets 44 and 45, n goes from 45 to 44 and that character starts the next
        // word.
        while (pos + n < text.size() && (static_cast<unsigned char>(text[pos + n]) & 0xC0) == 0x80)
            --n;
        // The line break and space fold the header; readers drop white space between adjacent
        // encoded words, so the pieces join without a gap.
        if (!out.empty())
            out += "\r\n ";
        out += "=?utf-8?B?" + Base64(text.substr(pos, n)) + "?=";
        pos += n;
    }
    return out;
}

}  // namespace

// Writes no Message-ID, so without an APPENDUID reply appendedUid can tell the marker's UID only
// from the growth of the selected mailbox.
std::string MarkerText(const std::string& containerClass, const char* date,
                       const std::string& subject, const std::string& body) {
    std::string product;
    GetProductVersion("Telvane Arcwell Connector", product);
    bool utf8 = !IsAscii(subject) || !IsAscii(body);
    std::string text = "From: \"" + product + "\" <" + kMarkerSender + ">\r\n";
    text += std::string("Date: ") + date + "\r\n";
    text += "Subject: " + (IsAscii(subject) ? subject : EncodedWords(subject)) + "\r\n";
    text += std::string(kClassHeaders[0]) + ": " + containerClass + "\r\n";
    text += std::string(kClassHeaders[1]) + ": " + containerClass + "\r\n";
    // A translation outside ASCII is labelled, so other clients show it right.
    if (utf8)
        text +=
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n";
    // The empty line ends the header; without it the body would be read as further header lines.
    text += "\r\n";
    text += body + "\r\n\r\n";
    return text;
}

std::string MarkerText(const std::string& containerClass, const char* date) {
    return MarkerText(containerClass, date, Translate("Hidden synchronization message"),
                      Translate("This message contains data necessary to synchronize this "
                                "folder with Outlook.\r\nPlease do not delete."));
}

// Returns 0 when the type is stored or there is nothing to do, 12 for a type outside 1 to 6, 7
// when the user lacks the admin right, or else the code of the server call that failed.
int IMAPFolder::setFolderType(unsigned type) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    if (!m_session->getFolderClassInACL())
        return 0;
    if (type == 0 || type > 6)
        return 12;
    // This goes before the tests of m_type and m_rights, and its failure ends the call, so no ACL
    // is rewritten from rights that could not be read.
    if (int code = m_session->getMyRights(this))
        return code;
    if (m_type == static_cast<int>(type))
        return 0;
    if (!(m_rights & FOLDER_PERM_ADMIN))
        return 7;
    // Storing an ACL entry replaces it as a whole, so the current rights go in again with the type
    // digit behind them.
    int result = m_session->setACL(m_path, m_session->getUser(),
                                   FormatRights(m_rights) + FormatFolderType(type));
    if (result == 0)
        m_type = static_cast<int>(type);
    m_containerClass = GetFolderClass(type);
    return result;
}

// With FOLDER_OWN_OTHERS set the digit is looked for in the ACL list; otherwise getMyRights has to
// leave it in m_type. typeOut may be null, and it is not written when getFolderClassInACL() is
// false, so callers preset it.
int IMAPFolder::readFolderType(void*, int* typeOut) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    if (!m_session->getFolderClassInACL())
        return 0;
    if (m_attributes & LATT_NOSELECT) {
        m_type = 1;
        if (typeOut)
            *typeOut = 1;
        return 0;
    }
    m_type = 0;
    if (m_ownFlags & FOLDER_OWN_OTHERS) {
        FolderACL* acl = getACL();
        if (!acl) {
            int code = m_session->getMyRights(this);
            if (code == 0 && typeOut)
                *typeOut = m_type;
            return code;
        }
        // The first entry whose rights carry a type from 1 to 6 decides; the others are passed
        // over.
        for (FolderACL* a = acl; a; a = a->next) {
            FolderType t = ParseFolderType(a->rights);
            if (t >= 1 && t <= 6) {
                m_type = static_cast<int>(t);
                break;
            }
        }
        FreeFolderACL(&m_acl);
    } else {
        m_session->getMyRights(this);
    }
    if (typeOut)
        *typeOut = m_type;
    return 0;
}

// With store false only the object changes. getFolderContainerClass uses that to hand over what it
// read without writing it straight back to the server.
void IMAPFolder::setContainerClass(const std::string& containerClass, bool store) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    // Set before the store, because setFolderContainerClass reads the class back through
    // getContainerClassValue.
    m_containerClass = containerClass;
    if (store)
        m_session->setFolderContainerClass(this);
    m_classLoaded = true;
}

void IMAPFolder::setContainerClass(const std::string& containerClass) {
    setContainerClass(containerClass, true);
}

// m_classLoaded is set whatever the lookup returned, so a folder without a class is not searched
// again until clearContainerClass resets the flag.
std::string IMAPFolder::getContainerClass() {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    if (m_containerClass.empty() && !m_classLoaded) {
        m_session->getFolderContainerClass(this, false);
        m_classLoaded = true;
    }
    return m_containerClass;
}

// Gives the member as it stands. A store relies on that, since getContainerClass could start a
// server lookup in the middle of it.
std::string IMAPFolder::getContainerClassValue() {
    LockGuard guard(m_lock);
    return m_containerClass;
}

void IMAPFolder::clearContainerClass() {
    LockGuard guard(m_lock);
    m_containerClass.clear();
    m_markerUid = 0;
    m_classLoaded = false;
}

int IMAPFolder::setACL(const std::string& identifier, const std::string& rights, bool recursive) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    // A type of 0 means none or not read yet, so it is looked up before the rights are written;
    // the digit would otherwise be lost with the old entry.
    if (m_type == 0)
        readFolderType(nullptr, nullptr);
    std::string text = rights;
    if (m_type)
        text += FormatFolderType(static_cast<unsigned>(m_type));
    int result = m_session->setACL(m_path, identifier, text);
    // Children get the plain rights, not text, because each appends the digit of its own type.
    if (recursive)
        for (ListItem* i = m_children->GetHead(); i; i = i->GetNext())
            result = static_cast<IMAPFolder*>(i)->setACL(identifier, rights, true);
    return result;
}

int IMAPFolder::deleteACL(const std::string& identifier, bool recursive) {
    LockGuard session(m_session->getLock());
    LockGuard guard(m_lock);
    int result = m_session->deleteACL(m_path, identifier);
    if (recursive)
        for (ListItem* i = m_children->GetHead(); i; i = i->GetNext())
            result = static_cast<IMAPFolder*>(i)->deleteACL(identifier, true);
    return result;
}

int IMAP::setFolderContainerClass(IMAPFolder* folder, void*) {
    return setFolderContainerClass(folder);
}

int IMAP::setFolderContainerClass(IMAPFolder* folder) {
    LockGuard guard(m_lock);
    if (!folder || (folder->getOwnFlags() & FOLDER_OWN_NOT_IMAP))
        return 12;
    if (!folder->isSelectable())
        return 13;
    // The mailbox has to be open before the removal and the searches below, which act on the
    // selected one.
    if (int code = open(folder->getPath()))
        return code;
    if (!m_stream)
        return 5;
    if (m_stream->inbox)
        return 0;
    if (unsigned long old = folder->getMarkerUid()) {
        // Replaced below; removed alone, or left flagged \Deleted when that
        // would take the user's own \Deleted mail with it.
        removeMessages(std::to_string(old), &old, 1);
        folder->setMarkerUid(0);
    }
    // A copy is needed here: setFolderType overwrites the folder's class with the name that
    // belongs to the type, while the marker is to carry the class that was set.
    std::string containerClass = folder->getContainerClassValue();
    if (FolderType type = GetFolderType(containerClass))
        folder->setFolderType(type);

    SEARCHPGM* pgm = mail_newsearchpgm();
    if (!pgm)
        return 3;
    // A marker already flagged \Deleted is on its way out and counts as none.
    pgm->undeleted = 1;
    for (const char* header : kClassHeaders) {
        // One search program serves both header names, so the previous condition is freed before
        // the next goes in.
        mail_free_searchheader(&pgm->header);
        pgm->header = mail_newsearchheader(header, "");
        if (!pgm->header) {
            mail_free_searchpgm(&pgm);
            return 3;
        }
        std::vector<unsigned long> uids;
        if (!searchUids(m_stream, pgm, true, uids))
            continue;
        if (uids.empty())
            continue;
        if (uids.size() > 1)
            removeMessages(
                [&] {
                    std::string set;
                    for (unsigned long u : uids)
                        set += (set.empty() ? "" : ",") + std::to_string(u);
                    return set;
                }(),
                uids.data(), uids.size());
        mail_free_searchpgm(&pgm);
        return 0;
    }
    mail_free_searchpgm(&pgm);

    // The known marker has been dealt with above, so a folder going back to plain mail gets no new
    // one.
    if (containerClass.empty() || !strcasecmp(containerClass.c_str(), "IPF.Note"))
        return 0;
    char date[MAILTMPLEN];
    rfc822_date(date);
    std::string text = MarkerText(containerClass, date);
    unsigned long uid = appendMessage(folder->getPath(), "\\SEEN", date, text.c_str());
    if (!uid)
        return 1;
    // Kept so that the next class change can remove this very message.
    folder->setMarkerUid(uid);
    return 0;
}

int IMAP::getFolderContainerClass(IMAPFolder* folder) {
    return getFolderContainerClass(folder, false);
}

int IMAP::getFolderContainerClass(IMAPFolder* folder, bool recursive) {
    LockGuard guard(m_lock);
    if (!folder)
        return 12;
    int result = 0;
    // Such a folder is not read itself, but its children still are when recursive is set.
    bool skip = (folder->getOwnFlags() & FOLDER_OWN_NOT_IMAP) || !folder->isSelectable();
    bool typed = false;
    if (!skip && m_folderClassInACL) {
        int type = 0;
        result = folder->readFolderType(nullptr, &type);
        // Only types 2 to 6 settle the class by themselves; 0, 1 or a failed read leads on to the
        // marker search.
        if (result == 0 && type >= 2 && type <= 6) {
            folder->setContainerClass(GetFolderClass(static_cast<FolderType>(type)), false);
            typed = true;
        }
    }
    if (!skip && !typed) {
        LastErrorText.clear();
        SEARCHPGM* pgm = mail_newsearchpgm();
        if (!pgm)
            return 3;
        for (const char* header : kClassHeaders) {
            mail_free_searchheader(&pgm->header);
            pgm->header = mail_newsearchheader(header, "");
            if (!pgm->header) {
                mail_free_searchpgm(&pgm);
                return 3;
            }
            if (int code = open(folder->getPath())) {
                mail_free_searchpgm(&pgm);
                return code;
            }
            std::vector<unsigned long> numbers;
            if (!searchUids(m_stream, pgm, false, numbers))
                continue;
            if (numbers.size() > 1)
                DebugLog(2,
                         "[%s:%d] IMAP::getFolderContainerClass: Found more than 1 (%d) message "
                         "class messages in %s folder\n",
                         "IMAP", __LINE__, static_cast<int>(numbers.size()),
                         folder->getPath().c_str());
            if (!numbers.empty()) {
                unsigned long uid = numbers.front();  // searchUids gave UIDs
                LastErrorText.clear();
                unsigned long length = 0;
                char* lines = folder->fetchHeaderLines(uid, header, &length);
                std::string value;
                if (lines) {
                    std::string text(lines, length);
                    // The class is what follows the first colon, without leading spaces and the
                    // line end: "X-PR-CONTAINER-CLASS: IPF.Contact" gives "IPF.Contact".
                    size_t colon = text.find(':');
                    if (colon != std::string::npos) {
                        value = text.substr(colon + 1);
                        size_t start = value.find_first_not_of(' ');
                        value = start == std::string::npos ? "" : value.substr(start);
                        size_t end = value.find_first_of("\r\n");
                        if (end != std::string::npos)
                            value.erase(end);
                    }
                }
                // A failed fetch or a header without a value leaves both the marker UID and the
                // class as they were.
                if (!value.empty()) {
                    folder->setMarkerUid(uid);
                    folder->setContainerClass(value, false);
                }
            }
            break;
        }
        mail_free_searchpgm(&pgm);
    }
    if (recursive) {
        // Held over the whole walk so that the child list does not change under it. The session
        // lock is already taken, which keeps the lock order.
        LockGuard folderGuard(folder->getLock());
        for (ListItem* i = folder->getChildren()->GetHead(); i; i = i->GetNext()) {
            result = getFolderContainerClass(static_cast<IMAPFolder*>(i), true);
            if (result)
                break;
        }
    }
    return result;
}
