// Message texts: the header (up to and including the first empty line) and
// the text after it, read from the file into the stream's buffers.
#include <unistd.h>

#include <cstring>

#include "mail/access/mail_stream.h"
#include "mail/mbx/mbx_private.h"

// Finds where a message's header starts and how long it is; mbx_header and mbx_text both base
// their reads on it. The start is the message's offset plus the length of its internal line. The
// length is sought in the file once and then kept in the cache element, where mbx_parse leaves 0
// for not yet known.
unsigned long mbx_hdrpos(MAILSTREAM* stream, unsigned long msgno, unsigned long* size) {
    MBXLOCAL* local = mbx_local(stream);
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    unsigned long ret = elt->private_.special.offset + elt->private_.special.text.size;
    if ((*size = elt->private_.msg.header.text.size))
        return ret;
    // Seek CR LF CR LF piece by piece, three bytes of the last piece kept
    // so that a line end split between pieces is seen.
    char piece[MBXHDRPIECE + 3];
    unsigned long done = 0, kept = 0;
    // Without an empty line the whole message counts as header, and mbx_text then gets a size of
    // 0.
    unsigned long found = elt->rfc822_size;
    while (done < elt->rfc822_size) {
        unsigned long n = elt->rfc822_size - done;
        if (n > MBXHDRPIECE)
            n = MBXHDRPIECE;
        if (!mbx_pread(local->fd, piece + kept, n, static_cast<off_t>(ret + done)))
            break;
        unsigned long avail = kept + n;
        bool hit = false;
        for (unsigned long i = 0; i + 4 <= avail; ++i)
            if (!memcmp(piece + i, "\r\n\r\n", 4)) {
                // piece[0] lies at message offset done - kept. With done 4096, kept 3 and a match
                // at i = 1, the header is 4096 - 3 + 1 + 4 = 4098 bytes, the empty line included.
                found = done - kept + i + 4;
                hit = true;
                break;
            }
        if (hit)
            break;
        done += n;
        kept = avail < 3 ? avail : 3;
        memmove(piece, piece + avail - kept, kept);
    }
    elt->private_.msg.header.text.size = *size = found;
    return ret;
}

char* mbx_header(MAILSTREAM* stream, unsigned long msgno, unsigned long* length, long flags) {
    MBXLOCAL* local = mbx_local(stream);
    *length = 0;
    if ((flags & FT_UID) || !local)
        return const_cast<char*>("");
    unsigned long size;
    unsigned long at = mbx_hdrpos(stream, msgno, &size);
    if (!mbx_grow(&local->hdr, &local->hdrlen, size) ||
        !mbx_pread(local->fd, local->hdr, size, static_cast<off_t>(at)))
        return const_cast<char*>("");
    local->hdr[size] = '\0';
    *length = size;
    return local->hdr;
}

long mbx_text(MAILSTREAM* stream, unsigned long msgno, STRING* bs, long flags) {
    MBXLOCAL* local = mbx_local(stream);
    if ((flags & FT_UID) || !local)
        return 0;
    MESSAGECACHE* elt = mbx_elt(stream, msgno, 0);
    if (!elt)
        return 0;
    // Only a non-peek read of an unseen message on a writable stream sets the flag, and only once
    // the lock file is had; mbx_flag then flushes the file and releases the lock.
    if (!(flags & FT_PEEK) && !elt->seen && !stream->rdonly && mbx_flaglock(stream)) {
        elt->seen = 1;
        mbx_update_status(stream, msgno, 0);
        mm_flags(stream, msgno);
        mbx_flag(stream, nullptr, nullptr, 0);
    }
    if (!(local = mbx_local(stream)))
        return 0;
    unsigned long hsize;
    unsigned long at = mbx_hdrpos(stream, msgno, &hsize);
    unsigned long size = elt->rfc822_size - hsize;
    if (local->textuid != elt->private_.uid || !elt->private_.uid) {
        // Cleared before the buffer is touched, so a failed read cannot leave the old UID standing
        // for changed contents.
        local->textuid = 0;
        if (!mbx_grow(&local->buf, &local->buflen, size) ||
            !mbx_pread(local->fd, local->buf, size, static_cast<off_t>(at + hsize)))
            return 0;
        local->buf[size] = '\0';
        local->textuid = elt->private_.uid;
    }
    string_init(bs, &mail_string, local->buf, size);
    return 1;
}
