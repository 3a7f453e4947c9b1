// Opening, parsing, pinging, expunging and closing an MBX mailbox.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "mail/access/mail_stream.h"
#include "mail/env/env.h"
#include "mail/mbx/mbx_private.h"

namespace {

// strtoul would also take blanks, a sign or 0x, so digits are checked here before hex converts
// them. A string that ends early fails at its NUL.
bool hex_digits(const char* s, int n) {
    for (int i = 0; i < n; ++i)
        if (!isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// n must stay below 16, the size of tmp; the callers pass 4 or 8.
unsigned long hex(const char* s, int n) {
    char tmp[16];
    memcpy(tmp, s, static_cast<size_t>(n));
    tmp[n] = '\0';
    return strtoul(tmp, nullptr, 16);
}

}  // namespace

// A line holds a date, a comma, the decimal size, then ";", 8 keyword digits, 4 flag digits, "-"
// and 8 UID digits. With a 26-character date and size 1234 the ";" is at index 31, the CR at 53,
// and hdrlen is 55.
bool mbx_internal_line(int fd, off_t curpos, off_t filesize, MbxLine* f, char* tmp) {
    char line[65];
    // Near the end of the file fewer than 64 bytes may come, which is no fault as long as the CR
    // LF is among them.
    ssize_t n = pread(fd, line, 64, curpos);
    if (n <= 0) {
        snprintf(tmp, MAILTMPLEN, "Unable to read internal header at %lu, size = %lu: %s",
                 static_cast<unsigned long>(curpos), static_cast<unsigned long>(filesize),
                 n ? strerror(errno) : "no data read");
        return false;
    }
    line[n] = '\0';
    char* cr = static_cast<char*>(memchr(line, '\r', static_cast<size_t>(n)));
    // A NUL before the CR is refused because the string searches below would stop at it.
    if (!cr || cr + 1 >= line + n || cr[1] != '\n' ||
        memchr(line, '\0', static_cast<size_t>(cr - line))) {
        snprintf(tmp, MAILTMPLEN, "Unable to find CRLF at %lu in %ld bytes, text: %.80s",
                 static_cast<unsigned long>(curpos), static_cast<long>(n), line);
        return false;
    }
    *cr = '\0';
    unsigned long hdrlen = static_cast<unsigned long>(cr + 2 - line);
    char* comma = strchr(line, ',');
    char* semi = comma ? strchr(comma + 1, ';') : nullptr;
    if (!semi) {
        snprintf(tmp, MAILTMPLEN, "Unable to parse internal header at %lu: %.80s",
                 static_cast<unsigned long>(curpos), line);
        return false;
    }
    if (!hex_digits(semi + 1, 12)) {
        snprintf(tmp, MAILTMPLEN, "Unable to parse message flags at %lu: %.80s",
                 static_cast<unsigned long>(curpos), line);
        return false;
    }
    if (semi[13] != '-' || !hex_digits(semi + 14, 8) || semi[22]) {
        snprintf(tmp, MAILTMPLEN, "Unable to parse message UID at %lu: %.80s",
                 static_cast<unsigned long>(curpos), line);
        return false;
    }
    *comma = '\0';
    *semi = '\0';
    char* end = nullptr;
    errno = 0;
    unsigned long size = strtoul(comma + 1, &end, 10);
    // The digit test refuses an empty size, a blank or a sign, *end refuses anything after the
    // number, and errno catches a number too large for strtoul.
    if (!isdigit(static_cast<unsigned char>(comma[1])) || *end || errno) {
        snprintf(tmp, MAILTMPLEN, "Unable to parse message size at %lu: %.80s,%.80s;%.80s",
                 static_cast<unsigned long>(curpos), line, comma + 1, semi + 1);
        return false;
    }
    if (curpos + static_cast<off_t>(hdrlen) + static_cast<off_t>(size) > filesize) {
        snprintf(tmp, MAILTMPLEN, "Last message (at %lu) runs past end of file (%lu > %lu)",
                 static_cast<unsigned long>(curpos),
                 static_cast<unsigned long>(curpos + static_cast<off_t>(hdrlen + size)),
                 static_cast<unsigned long>(filesize));
        return false;
    }
    memset(static_cast<void*>(f), 0, sizeof *f);
    f->offset = curpos;
    f->hdrlen = hdrlen;
    f->size = size;
    f->keywords = hex(semi + 1, 8);
    f->flags = hex(semi + 9, 4);
    f->uid = hex(semi + 14, 8);
    // The date of an expunged message is not needed, as mbx_parse skips such messages, so a bad
    // one there does not refuse the file.
    if (!(f->flags & fEXPUNGED) && !mail_parse_date(&f->date, line)) {
        snprintf(tmp, MAILTMPLEN, "Unable to parse message date at %lu: %.80s",
                 static_cast<unsigned long>(curpos), line);
        return false;
    }
    return true;
}

bool mbx_sound(int fd, char* tmp) {
    struct stat sb;
    if (fstat(fd, &sb)) {
        snprintf(tmp, MAILTMPLEN, "Unable to read mailbox: %s", strerror(errno));
        return false;
    }
    MbxLine f;
    for (off_t at = MBXHDRSIZE; at < sb.st_size; at += static_cast<off_t>(f.hdrlen + f.size))
        if (!mbx_internal_line(fd, at, sb.st_size, &f, tmp))
            return false;
    return true;
}

// Once this has run, mbx_local gives null, which is why callers look the state up again after a
// step that may end here. Closing the file also gives up its shared lock. The lock file goes
// first, while the state that names it still exists.
void mbx_abort(MAILSTREAM* stream) {
    MBXLOCAL* local = mbx_local(stream);
    if (!local)
        return;
    mbx_flagunlock(stream);
    if (local->fd >= 0)
        close(local->fd);
    fs_give(&local->buf);
    fs_give(&local->hdr);
    fs_give(&stream->local);
}

MAILSTREAM* mbx_open(MAILSTREAM* stream) {
    if (!stream)
        return &mbxproto;
    if (stream->local) {
        fatal("mbx recycle stream");
        return nullptr;
    }
    char file[MAILTMPLEN], tmp[MAILTMPLEN];
    if (!mbx_file(file, stream->mailbox)) {
        snprintf(tmp, sizeof tmp, "Can't open - invalid name: %.80s", stream->mailbox);
        mm_log(stream, tmp, MM_ERROR);
        return nullptr;
    }
    std::string host = mbx_host(file);
    // A stream asked for as read-only goes straight to the second open; a refused read-write open
    // falls back to it and turns the stream read-only with a warning.
    int fd = stream->rdonly ? -1 : open(host.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if ((fd = open(host.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
            snprintf(tmp, sizeof tmp, "Can't open mailbox: %s", strerror(errno));
            mm_log(stream, tmp, MM_ERROR);
            return nullptr;
        }
        if (!stream->rdonly) {
            mm_log(stream, "Can't get write access to mailbox, access is readonly", MM_WARN);
            stream->rdonly = 1;
        }
    }
    auto* local = static_cast<MBXLOCAL*>(fs_get(sizeof(MBXLOCAL)));
    if (!local) {
        close(fd);
        return nullptr;
    }
    memset(static_cast<void*>(local), 0, sizeof *local);
    local->fd = fd;
    // 0 would be a valid descriptor, so the zeroed state needs -1 to say that no lock file is
    // held.
    local->ld = -1;
    local->buf = static_cast<char*>(fs_get(MBXBUFLEN + 1));
    local->buflen = MBXBUFLEN;
    local->hdr = static_cast<char*>(fs_get(MBXBUFLEN + 1));
    local->hdrlen = MBXBUFLEN;
    // From here on the stream owns the descriptor and buffers, and failures clean up through
    // mbx_abort instead of closing fd by hand.
    stream->local = local;
    if (!local->buf || !local->hdr) {
        mbx_abort(stream);
        return nullptr;
    }
    // Must come before the name is replaced by the file path, after which INBOX could no longer be
    // recognized.
    stream->inbox = !compare_cstring(stream->mailbox, "INBOX");
    fs_give(&stream->mailbox);
    stream->mailbox = cpystr(file);
    char lock[MAILTMPLEN];
    // mbx_rewrite holds this same lock file while it moves text, so the shared lock is not taken
    // in the middle of a compaction. The shared lock then stays until the file is closed, and
    // makes the exclusive try in another stream's mbx_rewrite fail.
    int ld = lockname(lock, stream->mailbox, LOCK_EX);
    if (ld < 0) {
        mm_log(stream, "Unable to lock open mailbox", MM_ERROR);
        mbx_abort(stream);
        return nullptr;
    }
    mailtk::flock(local->fd, LOCK_SH);
    unlockfd(ld);
    // Parsing starts just after the file header. With no messages cached yet, mbx_ping calls
    // mbx_parse even if the file holds nothing more.
    local->filesize = MBXHDRSIZE;
    ++stream->sequence;
    unsigned int silent = stream->silent;
    stream->silent = 1;
    long ok = mbx_ping(stream);
    if (ok && !stream->nmsgs)
        mm_log(stream, "Mailbox is empty", MM_INFO);
    stream->silent = silent;
    if (!ok || !stream->local)
        return nullptr;
    mail_exists(stream, stream->nmsgs);
    mail_recent(stream, stream->recent);
    if (!stream->rdonly) {
        stream->perm_seen = stream->perm_deleted = stream->perm_flagged = stream->perm_answered =
            stream->perm_draft = 1;
        stream->perm_user_flags = 0xffffffffUL;
    }
    stream->kwd_create = (!stream->rdonly && !stream->user_flags[NUSERFLAGS - 1]) ? 1 : 0;
    return stream;
}

void mbx_close(MAILSTREAM* stream, long options) {
    MBXLOCAL* local = mbx_local(stream);
    if (!local)
        return;
    unsigned int silent = stream->silent;
    stream->silent = 1;  // the stream is going: no more reports of its changes
    if (options & CL_EXPUNGE) {
        mbx_expunge(stream);
    } else {
        // A plain close does not expunge deleted messages, but expok lets the ping drop those
        // already expunged and try to reclaim their space.
        local->expok = 1;
        mbx_ping(stream);
    }
    stream->silent = silent;
    mbx_abort(stream);
}

// The caller must hold the lock file, because UIDs and the file header may be written. Work starts
// at local->filesize, so messages already in the cache are not read again. The first pass only
// collects lines; the second changes the stream and the file.
long mbx_parse(MAILSTREAM* stream) {
    MBXLOCAL* local = mbx_local(stream);
    char tmp[MAILTMPLEN];
    struct stat sb;
    auto fail = [&](const char* text) {
        mm_log(stream, text, MM_ERROR);
        mbx_abort(stream);
        return 0L;
    };
    if (fstat(local->fd, &sb)) {
        snprintf(tmp, sizeof tmp, "Unable to read mailbox: %s", strerror(errno));
        return fail(tmp);
    }
    off_t curpos = local->filesize;
    if (sb.st_size < curpos) {
        snprintf(tmp, sizeof tmp, "Mailbox shrank from %lu to %lu!",
                 static_cast<unsigned long>(curpos), static_cast<unsigned long>(sb.st_size));
        return fail(tmp);
    }
    char hdr[MBXHDRSIZE + 1];
    if (!mbx_pread(local->fd, hdr, MBXHDRSIZE, 0) || memcmp(hdr, "*mbx*\r\n", 7) ||
        !hex_digits(hdr + 7, 16)) {
        snprintf(tmp, sizeof tmp, "Unable to read mailbox header of %.80s", stream->mailbox);
        return fail(tmp);
    }
    hdr[MBXHDRSIZE] = '\0';
    // After the 7 bytes of "*mbx*" CR LF come 8 digits of validity and 8 of last UID; CR LF fills
    // bytes 23 and 24, so keyword names start at 25.
    unsigned long validity = hex(hdr + 7, 8);
    unsigned long lastuid = hex(hdr + 15, 8);
    // A read-only stream gives UIDs in memory without writing them, so its own last UID can be
    // ahead of the file's and must not go back.
    if (stream->rdonly && lastuid < stream->uid_last)
        lastuid = stream->uid_last;
    int nkeywords = 0;
    char* s = hdr + 25;
    char* t;
    std::vector<std::string> keywords;
    // One name per line; an empty line ends the list.
    for (; nkeywords < NUSERFLAGS && (t = strstr(s, "\r\n")) && t > s; ++nkeywords, s = t + 2)
        keywords.emplace_back(s, t);

    // First read the whole new stretch; a damaged one is refused untouched.
    std::vector<MbxLine> found;
    unsigned long prevuid = 0;
    for (unsigned long i = 1; i <= stream->nmsgs; ++i)
        if (MESSAGECACHE* elt = mail_elt(stream, i))
            prevuid = elt->private_.uid;
    bool rebuild = false;
    unsigned long uidlast = lastuid;
    while (curpos < sb.st_size) {
        MbxLine f;
        if (!mbx_internal_line(local->fd, curpos, sb.st_size, &f, tmp))
            return fail(tmp);
        // UIDs must rise and stay within the last UID of the header; 0 means none given yet and is
        // accepted. With prevuid 8 and uidlast 9, a UID of 8 or 12 starts a rebuild: uidlast
        // becomes 8, this and later messages get 0 here, and the second pass numbers them from 9.
        if (f.uid && (f.uid <= prevuid || f.uid > uidlast) && !rebuild) {
            snprintf(tmp, sizeof tmp, "Invalid UID %08lx in message %lu, rebuilding UIDs", f.uid,
                     static_cast<unsigned long>(stream->nmsgs + found.size() + 1));
            mm_log(stream, tmp, MM_WARN);
            // UIDs from here on are given anew, under a new validity.
            rebuild = true;
            validity = static_cast<unsigned long>(time(nullptr));
            uidlast = prevuid;
        }
        if (rebuild)
            f.uid = 0;
        if (f.uid)
            prevuid = f.uid;
        found.push_back(f);
        curpos += static_cast<off_t>(f.hdrlen + f.size);
    }

    // The stretch is sound: take it in.
    for (int i = 0; i < nkeywords; ++i)
        if (!stream->user_flags[i] && keywords[i].size() <= MAXUSERFLAG)
            stream->user_flags[i] = cpystr(keywords[i].c_str());
    local->ffuserflag = nkeywords;
    bool dirty = rebuild;
    // The text buffer is known by UID alone, and a UID given anew could match the one it was read
    // under.
    if (rebuild)
        local->textuid = 0;
    stream->uid_validity = validity;
    stream->uid_last = uidlast;
    unsigned int silent = stream->silent;
    // Elements are still being filled while mail_exists runs for each message; the totals are
    // reported once after the loop.
    stream->silent = 1;
    unsigned long nmsgs = stream->nmsgs, recent = stream->recent;
    bool added = false;
    for (const MbxLine& f : found) {
        if (f.flags & fEXPUNGED) {
            local->expunged = 1;
            continue;
        }
        mail_exists(stream, ++nmsgs);
        MESSAGECACHE* elt = mail_elt(stream, nmsgs);
        if (!elt)
            break;
        added = true;
        // Must be set before mbx_update_status below, which reads the status instead of writing it
        // when this bit is off.
        elt->valid = 1;
        elt->day = f.date.day;
        elt->month = f.date.month;
        elt->year = f.date.year;
        elt->hours = f.date.hours;
        elt->minutes = f.date.minutes;
        elt->seconds = f.date.seconds;
        elt->zoccident = f.date.zoccident;
        elt->zhours = f.date.zhours;
        elt->zminutes = f.date.zminutes;
        elt->private_.special.offset = static_cast<unsigned long>(f.offset);
        elt->private_.special.text.size = f.hdrlen;
        // 0 tells mbx_hdrpos that the header's length has still to be sought.
        elt->private_.msg.header.text.size = 0;
        elt->rfc822_size = f.size;
        elt->seen = (f.flags & fSEEN) ? 1 : 0;
        elt->deleted = (f.flags & fDELETED) ? 1 : 0;
        elt->flagged = (f.flags & fFLAGGED) ? 1 : 0;
        elt->answered = (f.flags & fANSWERED) ? 1 : 0;
        elt->draft = (f.flags & fDRAFT) ? 1 : 0;
        elt->user_flags = f.keywords;
        // No UID yet means that the message is new: it counts as recent and gets the next UID,
        // which goes into its internal line here and into the file header after the loop.
        if (!(elt->private_.uid = f.uid)) {
            elt->recent = 1;
            ++recent;
            elt->private_.uid = ++stream->uid_last;
            dirty = true;
            mbx_update_status(stream, elt->msgno, 0);
        }
    }
    if (dirty && !stream->rdonly) {
        mbx_update_header(stream);
        fsync(local->fd);
    }
    local->filesize = sb.st_size;
    local->filetime = mbx_mtime(local->fd);
    if (added && !stream->rdonly)
        mbx_touch(local->fd, 0);
    stream->silent = silent;
    mail_exists(stream, nmsgs);
    mail_recent(stream, recent);
    return 1;
}

// Three steps in order: re-read statuses if another process wrote or expunged space is due, parse
// if the size differs, then reclaim. The parse can free the stream's state, so it is looked up
// again before it is used.
long mbx_ping(MAILSTREAM* stream) {
    MBXLOCAL* local = mbx_local(stream);
    if (!local)
        return 0;
    long ret = 1;
    struct stat sb;
    fstat(local->fd, &sb);
    if (!local->expok && local->expunged && mail_parameters(nullptr, GET_EXPUNGEATPING, nullptr))
        local->expok = 1;
    else if (local->filetime && local->filetime < mbx_mtime(local->fd))
        local->flagcheck = 1;
    if (local->expok || local->flagcheck) {
        // A null means that the message left the cache and the next one has its number, so i
        // stays.
        for (unsigned long i = 1; i <= stream->nmsgs;)
            if (mbx_elt(stream, i, local->expok))
                ++i;
        local->flagcheck = 0;
    }
    // An empty mailbox is parsed at each ping even when its size is unchanged. If the lock file
    // cannot be had, the parse waits for a later ping and the result is still 1.
    if (sb.st_size != local->filesize || !stream->nmsgs) {
        char lock[MAILTMPLEN];
        // A parse may write UIDs: it is a writer like any other.
        int ld = lockname(lock, stream->mailbox, LOCK_EX);
        if (ld >= 0) {
            ret = mbx_parse(stream);
            unlockfd(ld);
        }
    }
    if (!(local = mbx_local(stream)))
        return 0;
    if (ret && local->expok) {
        // Cleared before mbx_rewrite, which sets expunged again if it meets expunged messages. The
        // lock file was released above because mbx_rewrite takes it itself. Without its expunge
        // argument it counts no message, so a non-zero result is fatal.
        local->expok = local->expunged = 0;
        if (!stream->rdonly) {
            unsigned long reclaimed = 0;
            if (mbx_rewrite(stream, &reclaimed, 0))
                fatal("expunge on check");
            if (reclaimed) {
                char tmp[MAILTMPLEN];
                snprintf(tmp, sizeof tmp, "Reclaimed %lu bytes of expunged space", reclaimed);
                mm_log(stream, tmp, MM_INFO);
            }
        }
    }
    if ((local = mbx_local(stream)))
        local->expok = 0;
    return local ? ret : 0;
}

void mbx_check(MAILSTREAM* stream) {
    MBXLOCAL* local = mbx_local(stream);
    if (!local)
        return;
    // Both bits together make the ping re-read every status, drop expunged messages and try to
    // compact the file.
    local->flagcheck = local->expok = 1;
    if (mbx_ping(stream))
        mm_log(stream, "Check completed", MM_INFO);
}

long mbx_expunge(MAILSTREAM* stream) {
    if (!mbx_ping(stream))
        return 1;
    MBXLOCAL* local = mbx_local(stream);
    if (stream->rdonly) {
        mm_log(stream, "Expunge ignored on readonly mailbox", MM_WARN);
        return 1;
    }
    // The file may have changed again since the ping. Deleted flags are re-read before the
    // rewrite, so that it goes by the file's status and not by an older copy.
    if (local->filetime && !local->flagcheck && local->filetime < mbx_mtime(local->fd))
        local->flagcheck = 1;
    if (local->flagcheck) {
        for (unsigned long i = 1; i <= stream->nmsgs; ++i)
            mbx_elt(stream, i, 0);
        local->flagcheck = 0;
    }
    unsigned long reclaimed = 0;
    unsigned long n = mbx_rewrite(stream, &reclaimed, 1);
    char tmp[MAILTMPLEN];
    if (n)
        snprintf(tmp, sizeof tmp, "Expunged %lu messages", n);
    else if (reclaimed)
        snprintf(tmp, sizeof tmp, "Reclaimed %lu bytes of expunged space", reclaimed);
    else
        snprintf(tmp, sizeof tmp, "No messages deleted, so no update needed");
    mm_log(stream, tmp, MM_INFO);
    return 1;
}
