// Copying and appending into an MBX file: each message goes at the end after
// its internal header line, under the mailbox's lock file; a write that
// fails cuts the file back to what it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "mail/access/mail_stream.h"
#include "mail/env/env.h"
#include "mail/mbx/mbx_private.h"

namespace {

// The destination's keyword names, borrowed by a scratch stream so that the
// mail layer's flag parser can map and create keywords in it.
struct Destination {
    MAILSTREAM scratch;
    char file[MAILTMPLEN];
    Destination() {
        memset(static_cast<void*>(&scratch), 0, sizeof scratch);
        file[0] = '\0';
    }
    // The names are allocated copies, stored by mbx_isvalid or added by the flag parser. Freeing
    // them here also covers the early returns of mbx_copy and mbx_append.
    ~Destination() {
        for (char*& k : scratch.user_flags)
            fs_give(&k);
    }
    // Counts up to the first null slot, so names must fill the slots without a gap: with slots 0
    // and 1 set it returns 2. mbx_append takes the count before it parses any flags, and
    // update_keywords compares it with the count afterwards.
    int keywords() const {
        int n = 0;
        while (n < NUSERFLAGS && scratch.user_flags[n])
            ++n;
        return n;
    }
};

// Checks the destination and reads its keywords; false after a report.
bool check_destination(MAILSTREAM* stream, const char* mailbox, Destination& dst, bool inbox_ok,
                       const char* what) {
    char tmp[MAILTMPLEN];
    switch (mbx_isvalid(dst.scratch.user_flags, mailbox, dst.file)) {
        case MbxCheck::valid:
            return true;
        case MbxCheck::missing:
            // Only append asks for this: a missing INBOX is made on the spot and checked again,
            // which also reads the keywords of the new header. In the other cases the caller gets
            // the TRYCREATE hint, through mm_notify rather than mm_log.
            if (inbox_ok && !compare_cstring(mailbox, "INBOX")) {
                if (!mbx_create(stream, "INBOX"))
                    return false;
                return mbx_isvalid(dst.scratch.user_flags, mailbox, dst.file) == MbxCheck::valid;
            }
            snprintf(tmp, sizeof tmp, "[TRYCREATE] Must create mailbox before %s", what);
            mm_notify(stream, tmp, MM_INFO);
            return false;
        case MbxCheck::badname:
            snprintf(tmp, sizeof tmp, "Invalid MBX-format mailbox name: %.80s", mailbox);
            mm_log(stream, tmp, MM_ERROR);
            return false;
        default:
            snprintf(tmp, sizeof tmp, "Not a MBX-format mailbox: %.80s", mailbox);
            mm_log(stream, tmp, MM_ERROR);
            return false;
    }
}

// Writes the keywords the scratch stream gained into the destination's header.
bool update_keywords(int fd, Destination& dst, int before) {
    if (dst.keywords() == before)
        return true;
    char hdr[MBXHDRSIZE];
    if (!mbx_pread(fd, hdr, MBXHDRSIZE, 0))
        return false;
    char fresh[MBXHDRSIZE];
    // The header is built with zeros as its UID fields, then the 16 hex digits at offset 7, behind
    // "*mbx*" and its CR LF, are copied back from the file. Without that copy the mailbox would
    // lose its UID state.
    mbx_make_header(fresh, 0, 0, dst.scratch.user_flags);
    memcpy(fresh + 7, hdr + 7, 16);  // UID validity and last UID as they stand
    return pwrite(fd, fresh, MBXHDRSIZE, 0) == MBXHDRSIZE;
}

// Goes on after short writes and moves *at along: if 40 of 100 bytes went out, the next round
// writes 60 at *at + 40. Calls that share *at therefore place their data back to back.
bool write_all(int fd, const char* data, size_t size, off_t* at) {
    while (size) {
        ssize_t n = pwrite(fd, data, size, *at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, yet the callers print strerror(errno).
            if (!n)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        *at += n;
    }
    return true;
}

bool write_string(int fd, STRING* message, off_t* at) {
    // A STRING shows its text in pieces, cursize bytes at curpos. When the piece is used up,
    // setting the position to where it already is asks for a refill. If nothing comes while bytes
    // are still owed, the loop could not advance, hence the EIO exit.
    unsigned long left = string_size(message);
    while (left) {
        if (!message->cursize)
            string_setpos(message, string_getpos(message));
        unsigned long n = message->cursize < left ? message->cursize : left;
        if (!n) {
            errno = EIO;
            return false;
        }
        if (!write_all(fd, message->curpos, n, at))
            return false;
        string_setpos(message, string_getpos(message) + n);
        left -= n;
    }
    return true;
}

// Opens and locks the destination; fd and ld are -1 after a report.
bool open_destination(MAILSTREAM* stream, Destination& dst, int* fd, int* ld, char* lock,
                      const char* openfail, const char* lockfail) {
    char tmp[MAILTMPLEN];
    *ld = -1;
    // Reading is needed as well, for the header that update_keywords fetches. O_APPEND must stay
    // out: on Linux pwrite then ignores its offset, which the header rewrite depends on.
    if ((*fd = open(mbx_host(dst.file).c_str(), O_RDWR | O_CLOEXEC)) < 0) {
        snprintf(tmp, sizeof tmp, openfail, strerror(errno));
        mm_log(stream, tmp, MM_ERROR);
        return false;
    }
    if ((*ld = lockname(lock, dst.file, LOCK_EX)) < 0) {
        mm_log(stream, lockfail, MM_ERROR);
        close(*fd);
        *fd = -1;
        return false;
    }
    // Mail added behind a damaged stretch could never be read back.
    if (!mbx_sound(*fd, tmp)) {
        mm_log(stream, tmp, MM_ERROR);
        close(*fd);
        unlockfd(*ld);
        *fd = *ld = -1;
        return false;
    }
    return true;
}

}  // namespace

long mbx_copy(MAILSTREAM* stream, const char* sequence, const char* mailbox, long options) {
    MBXLOCAL* local = mbx_local(stream);
    if (!local || !((options & CP_UID) ? mail_uid_sequence(stream, sequence)
                                       : mail_sequence(stream, sequence)))
        return 0;
    Destination dst;
    if (!check_destination(stream, mailbox, dst, false, "copy"))
        return 0;
    int fd, ld;
    char lock[MAILTMPLEN], tmp[MAILTMPLEN];
    if (!open_destination(stream, dst, &fd, &ld, lock, "Unable to open copy mailbox: %s",
                          "Unable to lock copy mailbox"))
        return 0;
    // No path returns between here and mm_nocritical; the loops leave by break, so that the lock,
    // the descriptor and the critical section are given back in one place.
    mm_critical(stream);
    struct stat sb;
    fstat(fd, &sb);
    off_t at = sb.st_size;
    long ret = 1;
    for (unsigned long i = 1; ret && i <= stream->nmsgs; ++i) {
        MESSAGECACHE* elt = mail_elt(stream, i);
        if (!elt || !elt->sequence)
            continue;
        if (!(elt = mbx_elt(stream, i, 0)))
            continue;
        // Keywords go by name to the destination's slots.
        unsigned long mask = 0;
        // The same keyword can have another bit in each mailbox: "Work" in slot 3 here and slot 0
        // there turns 0x8 into 0x1. Copy creates no keywords, so one that the destination lacks is
        // dropped from the copied message.
        for (int j = 0; j < NUSERFLAGS; ++j)
            if ((elt->user_flags & (1UL << j)) && stream->user_flags[j])
                for (int m = 0; m < NUSERFLAGS && dst.scratch.user_flags[m]; ++m)
                    if (!compare_cstring(stream->user_flags[j], dst.scratch.user_flags[m])) {
                        mask |= 1UL << m;
                        break;
                    }
        unsigned flags = (elt->seen ? fSEEN : 0) | (elt->deleted ? fDELETED : 0) |
                         (elt->flagged ? fFLAGGED : 0) | (elt->answered ? fANSWERED : 0) |
                         (elt->draft ? fDRAFT : 0);
        char date[MAILTMPLEN], line[128];
        mail_date(date, elt);
        // The size is stated before the text, so exactly rfc822_size bytes must follow this line.
        // The last field, the UID, is written as zero and not taken from the source.
        snprintf(line, sizeof line, "%.64s,%lu;%08lx%04x-00000000\r\n", date, elt->rfc822_size,
                 mask, flags);
        if (!write_all(fd, line, strlen(line), &at)) {
            ret = 0;
            break;
        }
        // Skips the source's own internal header line, since a new one was just written: a line at
        // offset 5000 of 45 bytes puts the text at 5045.
        unsigned long from = elt->private_.special.offset + elt->private_.special.text.size;
        for (unsigned long left = elt->rfc822_size; left;) {
            unsigned long n = left < local->buflen ? left : local->buflen;
            // mbx_pread also fails at the end of the file, where errno is not set, so EIO is put
            // there for the report below. The break leaves only the inner loop; ret ends the outer
            // one.
            if (!mbx_pread(local->fd, local->buf, n, static_cast<off_t>(from))) {
                errno = EIO;
                ret = 0;
                break;
            }
            if (!write_all(fd, local->buf, n, &at)) {
                ret = 0;
                break;
            }
            from += n;
            left -= n;
        }
        local->textuid = 0;  // the text buffer was used as scratch
    }
    if (ret && fsync(fd))
        ret = 0;
    if (!ret) {
        snprintf(tmp, sizeof tmp, "Unable to write message: %s", strerror(errno));
        mm_log(stream, tmp, MM_ERROR);
        if (ftruncate(fd, sb.st_size) == 0)
            fsync(fd);
    }
    // New mail shows as new: accessed before it was modified.
    mbx_touch(fd, ret ? 1 : 0);
    close(fd);
    unlockfd(ld);
    mm_nocritical(stream);
    // Originals are marked deleted only after the copies were synced. The destination's lock has
    // been given back by then, so this function doesn't hold it while asking for the source's.
    if (ret && (options & CP_MOVE) && mbx_flaglock(stream)) {
        for (unsigned long i = 1; i <= stream->nmsgs; ++i) {
            MESSAGECACHE* elt = mail_elt(stream, i);
            if (elt && elt->sequence && !elt->deleted) {
                elt->deleted = 1;
                mbx_update_status(stream, i, 0);
                mm_flags(stream, i);
            }
        }
        mbx_flag(stream, nullptr, nullptr, 0);
    }
    return ret;
}

long mbx_append(MAILSTREAM* stream, const char* mailbox, append_t af, void* data) {
    Destination dst;
    if (!check_destination(stream, mailbox, dst, true, "append"))
        return 0;
    int fd, ld;
    char lock[MAILTMPLEN], tmp[MAILTMPLEN];
    if (!open_destination(stream, dst, &fd, &ld, lock, "Can't open append mailbox: %s",
                          "Unable to lock append mailbox"))
        return 0;
    int keywords = dst.keywords();
    dst.scratch.kwd_create = keywords < NUSERFLAGS ? 1 : 0;
    char* flags = nullptr;
    char* date = nullptr;
    STRING* message = nullptr;
    struct stat sb;
    fstat(fd, &sb);
    off_t at = sb.st_size;
    long ret = 1;
    bool writefail = false;
    mm_critical(stream);
    // The callback supplies one message per call: a zero return fails the append, a null message
    // ends it normally. The next call waits until the current message is written, because it
    // reuses the same three variables.
    if (!af(stream, data, &flags, &date, &message))
        ret = 0;
    while (ret && message) {
        if (!string_size(message)) {
            mm_log(stream, "Append of zero-length message", MM_ERROR);
            ret = 0;
            break;
        }
        unsigned long uf;
        // Names are looked up in the scratch stream, so uf holds bits for the destination's slots,
        // not those of the caller's stream.
        long f = mail_parse_flags(&dst.scratch, flags, &uf);
        char when[MAILTMPLEN];
        if (date) {
            MESSAGECACHE elt;
            memset(static_cast<void*>(&elt), 0, sizeof elt);
            if (!mail_parse_date(&elt, date)) {
                snprintf(tmp, sizeof tmp, "Bad date in append: %.80s", date);
                mm_log(stream, tmp, MM_ERROR);
                ret = 0;
                break;
            }
            mail_date(when, &elt);
        } else {
            internal_date(when);
        }
        char line[128];
        snprintf(line, sizeof line, "%.64s,%lu;%08lx%04lx-00000000\r\n", when, string_size(message),
                 uf, static_cast<unsigned long>(f));
        if (!write_all(fd, line, strlen(line), &at) || !write_string(fd, message, &at)) {
            writefail = true;
            ret = 0;
            break;
        }
        if (!af(stream, data, &flags, &date, &message))
            ret = 0;
    }
    // The header is rewritten only once all messages are in, so an append that fails earlier
    // leaves the old keyword list in place.
    if (ret && (!update_keywords(fd, dst, keywords) || fsync(fd))) {
        writefail = true;
        ret = 0;
    }
    if (!ret) {
        // ftruncate and fsync may change errno, so the cause is saved first. If the third message
        // fails, the two written before it in this call are cut off as well.
        int e = errno;
        // Nothing of a failed append stays: the file is as it was.
        if (ftruncate(fd, sb.st_size) == 0)
            fsync(fd);
        if (writefail) {
            snprintf(tmp, sizeof tmp, "Message append failed: %s", strerror(e));
            mm_log(stream, tmp, MM_ERROR);
        }
    }
    mbx_touch(fd, ret ? 1 : 0);
    close(fd);
    unlockfd(ld);
    mm_nocritical(stream);
    return ret;
}
