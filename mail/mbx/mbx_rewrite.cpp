// Reclaiming space: compaction while this stream holds the file alone,
// marking in place while others have it open.
#include <unistd.h>

#include <cstring>

#include "mail/access/mail_stream.h"
#include "mail/env/env.h"
#include "mail/mbx/mbx_private.h"

namespace {

// Moves size bytes from offset from to offset to (to < from), piece by piece.
bool move_down(MAILSTREAM* stream, unsigned long from, unsigned long to, unsigned long size) {
    // Pieces go from low to high. As to is below from, a write ends before the next unread byte,
    // so overlapping ranges copy correctly. The text buffer serves as scratch space, which spoils
    // the message text held in it.
    MBXLOCAL* local = mbx_local(stream);
    while (size) {
        unsigned long n = size < local->buflen ? size : local->buflen;
        if (!mbx_pread(local->fd, local->buf, n, static_cast<off_t>(from)))
            return false;
        while (pwrite(local->fd, local->buf, n, static_cast<off_t>(to)) !=
               static_cast<ssize_t>(n)) {
            mm_notify(stream, strerror(errno), MM_WARN);
            if (mm_diskerror(stream, errno, 1))
                return false;
        }
        from += n;
        to += n;
        size -= n;
    }
    return true;
}

}  // namespace

unsigned long mbx_rewrite(MAILSTREAM* stream, unsigned long* reclaimed, long expunge) {
    *reclaimed = 0;
    char lock[MAILTMPLEN];
    int ld = lockname(lock, stream->mailbox, LOCK_EX);
    if (ld < 0) {
        mm_log(stream, "Unable to lock expunge mailbox", MM_ERROR);
        return 0;
    }
    // Messages added since the last parse must be in the cache first, or the compaction would take
    // them for free space and cut them off.
    if (!mbx_parse(stream)) {  // the stream is closed
        unlockfd(ld);
        return 0;
    }
    MBXLOCAL* local = mbx_local(stream);
    unsigned long n = 0, recent = 0;
    // Each open stream holds a shared lock on the file, so this exclusive try fails without
    // waiting while another one exists.
    if (mailtk::flock(local->fd, LOCK_EX | LOCK_NB)) {
        // Others have it open: mark in place, reclaim nothing.
        mailtk::flock(local->fd, LOCK_SH);
        if (expunge) {
            for (unsigned long i = 1; i <= stream->nmsgs;) {
                MESSAGECACHE* elt = mbx_elt(stream, i, 1);
                if (!elt) {
                    ++n;  // another process expunged it
                } else if (elt->deleted) {
                    // The bit goes into the file before the message leaves the cache, since its
                    // position is known only from the element.
                    mbx_update_status(stream, i, MUS_EXPUNGE);
                    mail_expunged(stream, i);
                    ++n;
                } else {
                    ++i;
                    if (elt->recent)
                        ++recent;
                }
            }
        }
        fsync(local->fd);
        local->expunged = local->expunged || n;
        unlockfd(ld);
    } else {
        mm_critical(stream);
        // ppos is the end of the last message in the old layout, pos in the new one, and delta the
        // distance to move down. Take messages at 2048 (100 bytes), 2198 (60, deleted) and 2258
        // (80) in a file of 2400. The gap of 50 and the deleted 60 make delta 110, so the third
        // moves to 2148 and pos ends at 2228. *reclaimed is 50 + 62 = 112, without the deleted
        // message's own bytes.
        unsigned long pos = MBXHDRSIZE, ppos = MBXHDRSIZE, delta = 0;
        bool ok = true;
        for (unsigned long i = 1; ok && i <= stream->nmsgs;) {
            MESSAGECACHE* elt = mbx_elt(stream, i, 0);
            if (!elt)
                break;
            // A gap before this message is the space of expunged ones.
            if (unsigned long m = elt->private_.special.offset - ppos) {
                ppos = elt->private_.special.offset;
                *reclaimed += m;
                delta += m;
            }
            // Taken while the element is still in the cache; mail_expunged below removes it.
            unsigned long k = elt->private_.special.text.size + elt->rfc822_size;
            ppos += k;
            if (expunge && elt->deleted) {
                delta += k;
                mail_expunged(stream, i);
                ++n;
                continue;
            }
            ++i;
            if (elt->recent)
                ++recent;
            if (delta) {
                ok = move_down(stream, elt->private_.special.offset,
                               elt->private_.special.offset - delta, k);
                if (ok)
                    elt->private_.special.offset -= delta;
            }
            pos = elt->private_.special.offset + k;
        }
        if (ok) {
            // What follows the last kept message is expunged space too.
            if (static_cast<unsigned long>(local->filesize) > ppos)
                *reclaimed += static_cast<unsigned long>(local->filesize) - ppos;
            local->filesize = static_cast<off_t>(pos);
            if (ftruncate(local->fd, local->filesize))
                mm_notify(stream, strerror(errno), MM_WARN);
            local->expunged = 0;
        } else {
            mm_log(stream, "Unable to compact mailbox, its text stays where it was", MM_ERROR);
        }
        // move_down used the text buffer, so mbx_text must read its message again.
        local->textuid = 0;
        mbx_update_header(stream);
        fsync(local->fd);
        mm_nocritical(stream);
        // Back to a shared lock before the lock file is released, so that streams waiting in
        // mbx_open can then take theirs.
        mailtk::flock(local->fd, LOCK_SH);
        unlockfd(ld);
    }
    local->filetime = mbx_mtime(local->fd);
    mbx_touch(local->fd, 0);
    mail_exists(stream, stream->nmsgs);
    mail_recent(stream, recent);
    return n;
}
