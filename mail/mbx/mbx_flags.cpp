// Message status in place: reading and writing the status part of each
// internal header line, the file header, and the flag operations.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mail/access/mail_stream.h"
#include "mail/mbx/mbx_private.h"

namespace {

// The 14 status bytes (";" keywords flags "-") of elt into buf; false after
// a report through fatal.
bool read_status(MAILSTREAM* stream, MESSAGECACHE* elt, char* buf, const char* shrank,
                 const char* unreadable) {
    MBXLOCAL* local = mbx_local(stream);
    char tmp[MAILTMPLEN];
    struct stat sb;
    fstat(local->fd, &sb);
    // The offsets in the cache hold only while the file is at least as long as the part already
    // parsed.
    if (sb.st_size < local->filesize) {
        snprintf(tmp, sizeof tmp, shrank, static_cast<unsigned long>(local->filesize),
                 static_cast<unsigned long>(sb.st_size));
        fatal(tmp);
        return false;
    }
    // The line ends with ";", 8 keyword digits, 4 flag digits, "-", 8 UID digits and CR LF: 1 + 8
    // + 4 + 1 + 8 + 2 = 24 bytes. Counting from the end finds the ";" whatever length the date and
    // size take.
    off_t at =
        static_cast<off_t>(elt->private_.special.offset + elt->private_.special.text.size) - 24;
    if (!mbx_pread(local->fd, buf, 14, at)) {
        snprintf(tmp, sizeof tmp, unreadable, strerror(errno ? errno : EIO));
        fatal(tmp);
        return false;
    }
    buf[14] = '\0';
    // These two fixed marks show that the offset still points at a status part; without the check
    // mbx_update_status could write over message text.
    if (buf[0] != ';' || buf[13] != '-') {
        snprintf(tmp, sizeof tmp, "Invalid flags for message %lu (%lu %lu): %s", elt->msgno,
                 elt->private_.special.offset, elt->private_.special.text.size, buf);
        fatal(tmp);
        return false;
    }
    return true;
}

}  // namespace

// A failed read leaves elt as it was and returns 0, the same answer as for a message that is not
// expunged. An expunged bit is also noted in the stream's state, where mbx_ping looks for space to
// reclaim.
unsigned long mbx_read_flags(MAILSTREAM* stream, MESSAGECACHE* elt) {
    char buf[15];
    if (!read_status(stream, elt, buf, "Mailbox shrank from %lu to %lu in flag read!",
                     "Unable to read new status: %s"))
        return 0;
    unsigned long keywords = strtoul(std::string(buf + 1, 8).c_str(), nullptr, 16);
    unsigned long flags = strtoul(std::string(buf + 9, 4).c_str(), nullptr, 16);
    elt->seen = (flags & fSEEN) ? 1 : 0;
    elt->deleted = (flags & fDELETED) ? 1 : 0;
    elt->flagged = (flags & fFLAGGED) ? 1 : 0;
    elt->answered = (flags & fANSWERED) ? 1 : 0;
    elt->draft = (flags & fDRAFT) ? 1 : 0;
    elt->user_flags = keywords;
    elt->valid = 1;
    if (flags & fEXPUNGED)
        mbx_local(stream)->expunged = 1;
    return flags & fEXPUNGED;
}

// mail_expunged takes the message out of the cache and the next one moves to its number, so a
// caller passing expok must not advance msgno after a null.
MESSAGECACHE* mbx_elt(MAILSTREAM* stream, unsigned long msgno, long expok) {
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    if (!elt)
        return nullptr;
    // mbx_read_flags overwrites elt, so the old values are kept to call mm_flags only on a real
    // change.
    MESSAGECACHE old = *elt;
    if (mbx_read_flags(stream, elt) && expok) {
        mail_expunged(stream, elt->msgno);
        return nullptr;
    }
    if (old.seen != elt->seen || old.deleted != elt->deleted || old.flagged != elt->flagged ||
        old.answered != elt->answered || old.draft != elt->draft ||
        old.user_flags != elt->user_flags)
        mm_flags(stream, msgno);
    return elt;
}

void mbx_update_header(MAILSTREAM* stream) {
    MBXLOCAL* local = mbx_local(stream);
    char hdr[MBXHDRSIZE];
    mbx_make_header(hdr, stream->uid_validity, stream->uid_last, stream->user_flags);
    // Names count up to the first empty slot. mbx_flag later looks at the slot after this count to
    // see whether a keyword was added.
    int n = 0;
    while (n < NUSERFLAGS && stream->user_flags[n])
        ++n;
    local->ffuserflag = n;
    stream->kwd_create = (!stream->rdonly && n < NUSERFLAGS) ? 1 : 0;
    // "*mbx*" CR LF never changes: the rest is written over it.
    while (pwrite(local->fd, hdr + 7, MBXHDRSIZE - 7, 7) != MBXHDRSIZE - 7) {
        mm_notify(stream, strerror(errno), MM_WARN);
        if (mm_diskerror(stream, errno, 1))
            return;  // the caller gives up rather than retrying forever
    }
}

void mbx_update_status(MAILSTREAM* stream, unsigned long msgno, long options) {
    MBXLOCAL* local = mbx_local(stream);
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    if (!local || !elt)
        return;
    // An element without its valid bit may hold stale flags, so the file's status is read in
    // instead of being overwritten.
    if (stream->rdonly || !elt->valid) {
        mbx_read_flags(stream, elt);
        return;
    }
    char buf[MAILTMPLEN];
    if (!read_status(stream, elt, buf, "Mailbox shrank from %lu to %lu in flag update!",
                     "Unable to read old status: %s"))
        return;
    // Only the expunged bit is taken from the file, since another process may have set it; the
    // other flags come from the cache.
    unsigned long flags = strtoul(std::string(buf + 9, 4).c_str(), nullptr, 16) & fEXPUNGED;
    if ((options & MUS_EXPUNGE) && elt->deleted)
        flags |= fEXPUNGED;
    flags |= (elt->seen ? fSEEN : 0) | (elt->deleted ? fDELETED : 0) |
             (elt->flagged ? fFLAGGED : 0) | (elt->answered ? fANSWERED : 0) |
             (elt->draft ? fDRAFT : 0);
    // Keywords 5, no flag but expunged, and UID 26 give 000000058000-0000001a, which is 8 + 4 + 1
    // + 8 = 21 characters, written just after the ";". The UID goes along, which is how mbx_parse
    // stores a newly given one.
    snprintf(buf, sizeof buf, "%08lx%04x-%08lx", elt->user_flags & 0xffffffffUL,
             static_cast<unsigned>(flags), elt->private_.uid);
    off_t at =
        static_cast<off_t>(elt->private_.special.offset + elt->private_.special.text.size) - 23;
    while (pwrite(local->fd, buf, 21, at) != 21) {
        mm_notify(stream, strerror(errno), MM_WARN);
        if (mm_diskerror(stream, errno, 1))
            return;
    }
    if (options & MUS_SYNC) {
        fsync(local->fd);
        local->filetime = mbx_mtime(local->fd);
        mbx_touch(local->fd, 0);
    }
}

void mbx_flags(MAILSTREAM* stream, const char* sequence, long flags) {
    if (!mbx_ping(stream) ||
        !((flags & FT_UID) ? mail_uid_sequence(stream, sequence) : mail_sequence(stream, sequence)))
        return;
    for (unsigned long i = 1; i <= stream->nmsgs && mbx_local(stream); ++i) {
        MESSAGECACHE* elt = mail_elt(stream, i);
        if (elt && elt->sequence && !elt->valid)
            mbx_elt(stream, i, 0);
    }
}

// After the mail layer changed the flags of every message of the sequence
// (each through mbx_flagmsg, which took the lock file).
void mbx_flag(MAILSTREAM* stream, const char*, const char*, long) {
    MBXLOCAL* local = mbx_local(stream);
    if (!local)
        return;
    if (!stream->rdonly) {
        fsync(local->fd);
        if (local->ffuserflag < NUSERFLAGS && stream->user_flags[local->ffuserflag])
            mbx_update_header(stream);  // a keyword was created
        // Taken after this stream's own writes, so that the next ping does not mistake them for
        // another process's change.
        local->filetime = mbx_mtime(local->fd);
        mbx_touch(local->fd, 0);
    }
    mbx_flagunlock(stream);
}

void mbx_flagmsg(MAILSTREAM* stream, MESSAGECACHE* elt) {
    MBXLOCAL* local = mbx_local(stream);
    if (!local || !mbx_flaglock(stream))
        return;
    if (!local->flagcheck) {
        if (local->filetime && local->filetime < mbx_mtime(local->fd)) {
            local->flagcheck = 1;  // someone else changed the file
            for (unsigned long i = 1; i <= stream->nmsgs; ++i)
                if (MESSAGECACHE* e = mail_elt(stream, i))
                    e->valid = 0;
        }
        // Zeroed so that the next message of the same sequence does not take the write below for
        // someone else's; mbx_flag sets the time again.
        local->filetime = 0;
    }
    mbx_update_status(stream, elt->msgno, 0);
}
