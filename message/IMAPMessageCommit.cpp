// Committing a message: the RFC 822 text written to a temporary file through
// the toolkit's writer, read back whole and appended to the folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/Windows.h"
#include "mail/access/mail.h"
#include "mail/access/mail_fetch.h"
#include "mail/env/misc.h"
#include "mail/rfc822/rfc822_output.h"
#include "message/IMAPMessage.h"
#include "message/IMAPMessageSession.h"
#include "message/TempFile.h"
#include "platform/Win32.h"

namespace {

// Headers of the item's own block that the new header writes itself, or
// that describe a body the rebuilt message no longer has.
const char* const kFilteredHeaders[] = {"Newsgroups",
                                        "Date",
                                        "From",
                                        "Sender",
                                        "Reply-To",
                                        "Subject",
                                        "To",
                                        "CC",
                                        "BCC",
                                        "In-Reply-To",
                                        "Message-ID",
                                        "Followup-To",
                                        "References",
                                        "X-Priority",
                                        "X-Message-Flags",
                                        "X-Followup-Color",
                                        "X-Message-Completed",
                                        "Organization",
                                        "X-MS-TNEF-Correlator",
                                        "Disposition-Notification-To",
                                        "X-Mailer",
                                        "MIME-Version",
                                        "Content-Disposition",
                                        "Content-Transfer-Encoding",
                                        "Content-Type",
                                        "Content-ID",
                                        "Content-Description",
                                        "Content-MD5",
                                        "Content-Language",
                                        "Content-Location",
                                        "Return-Receipt-To",
                                        "Microsoft Mail Internet Headers 2.0",
                                        nullptr};

// What WritePiece needs between calls. The failure is remembered here, so commitOnce can check it
// beside the writer's own result.
struct Output {
    int fd;
    bool failed;
};

// The writer's output callback: 1 lets it go on, 0 reports a failed write. An empty piece counts
// as written.
long WritePiece(void* context, const char* piece) {
    Output* out = static_cast<Output*>(context);
    size_t length = strlen(piece);
    if (!length)
        return 1;
    if (!WriteAll(out->fd, piece, length)) {
        out->failed = true;
        return 0;
    }
    return 1;
}

// Every line end of the item's block as CR LF: a lone CR or LF would be a
// line end on the wire that the filter never saw.
std::string NormalisedLines(const std::string& text) {
    // "A\rB\nC\r\n" becomes "A\r\nB\r\nC\r\n".
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // The LF of a CR LF pair is skipped, otherwise the pair would become two line ends and
            // look like the blank line that closes a header.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            // NUL bytes match neither this branch nor the next and are dropped. The result is
            // later copied as a C string, which a NUL would cut short.
            out += "\r\n";
        } else if (c) {
            out += c;
        }
    }
    return out;
}

// The item's header lines that survive the filter, each with its
// continuation lines and CR LF.
std::string CarriedHeaders(const std::string& raw) {
    std::string text = NormalisedLines(raw);
    std::string result;
    size_t start = 0;  // of the pending header
    // Where the search for the next line end resumes. It moves over continuation lines while start
    // stays at the header's name. In "X-A: 1\r\n\tmore\r\nX-B: 2\r\n" the first line end is at 6
    // and the tab at 8, so pos becomes 8. The next line end is at 13, and bytes 0 to 14 form one
    // header.
    size_t pos = 0;
    while (start < text.size()) {
        size_t crlf = text.find("\r\n", pos);
        // The last header has no line end of its own and gets one, so that whatever the writer
        // puts after it starts on a new line.
        if (crlf == std::string::npos) {
            std::string last = text.substr(start) + "\r\n";
            if (!IMAPMessage::isFilteredHeader(last.c_str()))
                result += last;
            break;
        }
        size_t next = crlf + 2;
        // The text ends here or a blank line closes the header; what follows a blank line is not
        // carried. This test must come before the one for continuation lines, because the CR of a
        // blank line counts as white space too.
        if (next >= text.size() || text.compare(next, 2, "\r\n") == 0) {
            if (crlf > start || next < text.size()) {
                std::string last = text.substr(start, next - start);
                if (crlf > start && !IMAPMessage::isFilteredHeader(last.c_str()))
                    result += last;
            }
            break;
        }
        if (isspace(static_cast<unsigned char>(text[next]))) {
            pos = next;
            continue;
        }
        std::string header = text.substr(start, next - start);
        // A line end right at start is an empty line before the first header and is left out.
        if (crlf > start && !IMAPMessage::isFilteredHeader(header.c_str()))
            result += header;
        start = pos = next;
    }
    return result;
}

}  // namespace

// Compares without regard to case, and just the name, so continuation lines and values play no
// part. A null line is not filtered.
bool IMAPMessage::isFilteredHeader(const char* line) {
    if (!line)
        return false;
    // The name ends at a colon or white space. A line opening with "Microsoft Mail" is therefore
    // compared by its first 9 characters and matches the entry of that beginning. A line that
    // starts with a colon or a blank gives length 0, which matches the first entry, so it is
    // filtered.
    size_t n = 0;
    while (line[n] && line[n] != ':' && !isspace(static_cast<unsigned char>(line[n])))
        ++n;
    for (const char* const* entry = kFilteredHeaders; *entry; ++entry)
        if (_strnicmp(*entry, line, n) == 0)
            return true;
    return false;
}

// Builds the flag list for the append. No flag record means the message is stored as read, while a
// record with no known bit set gives an empty list.
std::string IMAPMessage::formatFlags(const MessageFlags* flags) {
    if (!flags)
        return "\\Seen";
    std::string text;
    unsigned word = flags->flags;
    if (word & MSGFLAG_SEEN)
        text += "\\Seen ";
    if (word & MSGFLAG_ANSWERED)
        text += "\\Answered ";
    if (word & MSGFLAG_DRAFT)
        text += "\\Draft ";
    if (word & MSGFLAG_FLAGGED)
        text += "\\Flagged ";
    if (word & MSGFLAG_DELETED)
        text += "\\Deleted ";
    // One bit becomes two keywords, the same pair that setForwarded sets on a stored message.
    if (word & MSGFLAG_FORWARDED)
        text += "$Forwarded awc-forward ";
    if (word & MSGFLAG_MDNSENT)
        text += "$MDNSent ";
    // Each name brought a trailing blank; the last one goes. Seen and forwarded together give
    // "\Seen $Forwarded awc-forward".
    if (!text.empty())
        text.pop_back();
    return text;
}

// Stores the message as a new copy and then removes the old one, since a stored IMAP message
// cannot be edited in place. On failure uid is unchanged and the old copy stays. A failed deletion
// is just logged, because the new copy is already stored.
bool IMAPMessage::commit(const MessageFlags* flags) {
    if (!folder) {
        DebugLog(1, "[%s:%d] IMAPMessage::commit: Got a NULL IMAPFolder?!?!?!\n", QB_FILE,
                 __LINE__);
        return false;
    }
    std::string path = FolderPath(folder);
    if (!FolderCanInsert(folder)) {
        DebugLog(1,
                 "[%s:%d] IMAPMessage::commit: Cannot upload to a noselect or non-imap folder, "
                 "%s\n",
                 QB_FILE, __LINE__, path.c_str());
        return false;
    }
    // uid keeps the old number until the deletion is done: FolderDeleteMessage is handed this
    // object and must find the old UID in it, not the new one.
    unsigned long oldUid = uid;
    unsigned long newUid = commitOnce(flags, path);
    if (!newUid)
        return false;
    if (oldUid) {
        // The new copy is stored: only now may the old one go.
        if (!FolderDeleteMessage(folder, this))
            DebugLog(1,
                     "[%s:%d] IMAPMessage::commit: the earlier copy (UID %lu) could not be "
                     "deleted\n",
                     QB_FILE, __LINE__, oldUid);
    }
    uid = newUid;
    return true;
}

// Builds the structure and adds what a stored copy needs beyond it. This has to follow
// buildStructure, which replaces the envelope and would lose anything set before.
bool IMAPMessage::prepareCommit() {
    if (!buildStructure())
        return false;
    envelope->write_bcc = 1;
    if (!transportHeaders.empty()) {
        // The item's original header lines join the new ones after filtering, so that fields such
        // as Subject do not appear twice.
        std::string carried = CarriedHeaders(transportHeaders);
        if (!carried.empty())
            envelope->extra_headers = cpystr(carried.c_str());
    }
    return true;
}

// Returns the UID of the new copy, or 0 on failure. The build goes to the temporary file, the file
// to memory and the memory to the server.
unsigned long IMAPMessage::commitOnce(const MessageFlags* flags, const std::string& path) {
    if (!prepareCommit())
        return 0;
    char internalDate[1024];
    // Without a weekday format, unlike the Date header, because an IMAP internal date has no
    // weekday.
    FormatRfc822Date(date, internalDate, nullptr, "%02d %s %4d %02d:%02d:%02d %+03d%02d", false,
                     sizeof internalDate);

    // A date the toolkit cannot send (before 1970, after 2097) would fail the
    // APPEND: the message goes without an internal date instead.
    MESSAGECACHE parsed;
    memset(&parsed, 0, sizeof parsed);
    const char* dateText = internalDate;
    if (!mail_parse_date(&parsed, internalDate)) {
        DebugLog(1,
                 "[%s:%d] IMAPMessage::commit: date %s cannot be an internal date; appended "
                 "without one\n",
                 QB_FILE, __LINE__, internalDate);
        dateText = nullptr;
    }

    std::string tempPath;
    int fd = CreateTempFile(tempPath);
    if (fd < 0) {
        DebugLog(1, "[%s:%d] IMAPMessage::commit: cannot create a temporary file in %s\n", QB_FILE,
                 __LINE__, TempFolder().c_str());
        // This return lies before the loop and its clean-up, so the structure is freed here.
        releaseBuild();
        return 0;
    }
    unsigned long result = 0;
    char* text = nullptr;
    // Runs once. Each break leads to the common clean-up below with result still 0.
    do {
        // Working space of 64 KB for the writer, kept on the heap rather than the stack.
        std::vector<char> scratch(0x10000);
        Output out = {fd, false};
        long written = rfc822_output(scratch.data(), envelope, body, WritePiece, &out, 0);
        // The parts' encoded data is no longer needed: free it before the
        // text is read back, so a large message is held once, not twice.
        releaseBuild();
        if (!written || out.failed) {
            DebugLog(1, "[%s:%d] IMAPMessage::commit: rfc822_output failed!\n", QB_FILE, __LINE__);
            break;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            DebugLog(1, "[%s:%d] IMAPMessage::commit: read failed, errno = %d\n", QB_FILE, __LINE__,
                     errno);
            break;
        }
        // The file's size tells how much to read back, and a shorter read counts as failure, so a
        // cut message is not appended.
        size_t total = static_cast<size_t>(st.st_size);
        // The extra zero byte ends the text as a C string and keeps the allocation non-empty for
        // an empty file.
        text = static_cast<char*>(calloc(total + 1, 1));
        if (!text) {
            DebugLog(1, "[%s:%d] IMAPMessage::commit: malloc failed!!\n", QB_FILE, __LINE__);
            break;
        }
        size_t got = 0;
        while (got < total) {
            // After writing, the file position is at the end; pread takes its own offset, so no
            // seek is needed. A call may return less than asked, hence the loop, and an
            // interrupted one is repeated.
            ssize_t n = pread(fd, text + got, total - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                DebugLog(1, "[%s:%d] IMAPMessage::commit: read failed, errno = %d\n", QB_FILE,
                         __LINE__, errno);
                break;
            }
            // The file ended early. The comparison after the loop reports it.
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got != total) {
            DebugLog(1, "[%s:%d] IMAPMessage::commit: failed to read %d bytes, got %d bytes\n",
                     QB_FILE, __LINE__, static_cast<int>(total), static_cast<int>(got));
            break;
        }
        std::string flagText = formatFlags(flags);
        // The server is turned to once the whole text is in memory, so a local failure ends the
        // commit before anything is sent.
        if (!SessionEnsureOpen(session, path))
            break;
        result = SessionAppend(session, path, flagText.c_str(), dateText, text);
        if (!result)
            DebugLog(1, "[%s:%d] IMAPMessage::commit: IMAP::appendMessage return UID of 0!!\n",
                     QB_FILE, __LINE__);
    } while (false);
    // text is still null if an earlier step failed, which free accepts. The file is removed on
    // success and failure alike.
    free(text);
    close(fd);
    unlink(tempPath.c_str());
    return result;
}
