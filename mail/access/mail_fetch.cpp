// Fetching what a message is made of: fast data and flags, the envelope and
// body structure, the whole message and its header. Drivers either fetch
// these themselves (msgdata, structure) or only supply the raw header and
// text, from which the mail layer builds the rest.
#include <cstdio>
#include <cstring>

#include "mail/access/mail_layer_private.h"
#include "mail/rfc822/rfc822.h"

namespace {

// A section longer than this cannot be named in a command.
const size_t MAXSECTION = MAILTMPLEN - 20;

// The tests run left to right, so a null body or a part without a subtype gives false before
// nested.msg is looked at.
bool is_rfc822(const BODY* b) {
    return b && b->type == TYPEMESSAGE && b->subtype && !compare_cstring(b->subtype, "RFC822") &&
           b->nested.msg;
}

// Copies the header text into the stream's scratch text and filters it
// there, so that no cached or driver-owned text is changed.
char* filtered(MAILSTREAM* stream, GETS_DATA* md, const char* text, unsigned long size,
               STRINGLIST* lines, long flags, unsigned long* len) {
    SIZEDTEXT* t = &stream->text;
    // A part's header may already be the scratch text.
    if (reinterpret_cast<const unsigned char*>(text) != t->data && !cpytxt(t, text, size))
        return mail_empty_text();
    // The filter works in place and returns the new length. When the copy was skipped, t->size is
    // already the length of the header lying in the scratch text, so both ways arrive here with
    // the same state.
    t->size = mail_filter(reinterpret_cast<char*>(t->data), t->size, lines, flags);
    return mail_fetch_text_return(md, t, len);
}

}  // namespace

// Turns a UID into a message number in place and clears FT_UID, so that a later call given the
// same pair does not convert twice. With UID 907 at message 3, *msgno becomes 3 and
// mail_fetch_header then takes 3 as a plain number. An unknown UID gives false and leaves *msgno
// at 0.
bool mail_fetch_msgno(MAILSTREAM* stream, unsigned long* msgno, long* flags) {
    if (*flags & FT_UID) {
        if (!(*msgno = mail_msgno(stream, *msgno)))
            return false;
        *flags &= ~FT_UID;
    }
    return true;
}

void mail_fetch_fast(MAILSTREAM* stream, const char* sequence, long flags) {
    if (stream->dtb && stream->dtb->fast)
        stream->dtb->fast(stream, sequence, flags);
}

void mail_fetch_flags(MAILSTREAM* stream, const char* sequence, long flags) {
    if (stream->dtb && stream->dtb->msgflags)
        stream->dtb->msgflags(stream, sequence, flags);
}

// A driver with its own structure operation answers alone, and gets msgno and flags unconverted.
// Otherwise the envelope and body are built here and kept in the stream or the cache element; the
// caller gets pointers into that storage, not copies.
ENVELOPE* mail_fetch_structure(MAILSTREAM* stream, unsigned long msgno, BODY** body, long flags) {
    DRIVER* d = stream->dtb;
    if (d && d->structure)
        return d->structure(stream, msgno, body, flags);
    if (body)
        *body = nullptr;
    if (!mail_fetch_msgno(stream, &msgno, &flags))
        return nullptr;
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    if (!elt)
        return nullptr;
    ENVELOPE** env;
    BODY** b;
    if (stream->scache) {  // only one message's structure is kept
        if (msgno != stream->msgno) {
            // The kept structure belongs to the previous message and has to go before msgno
            // changes, or the test below would take it for this one's.
            mail_gc(stream, GC_ENV | GC_TEXTS);
            stream->msgno = msgno;
        }
        env = &stream->env;
        b = &stream->body;
    } else {
        env = &elt->private_.msg.env;
        b = &elt->private_.msg.body;
    }
    // Envelope and body are dropped together and parsed afresh. A closed stream has no driver to
    // ask, so whatever is cached is returned as it is.
    if (d && ((body && !*b) || !*env || ((*env)->flags & ENV_INCOMPLETE))) {
        mail_free_envelope(env);
        mail_free_body(b);
        unsigned long hdrsize = 0;
        // The text is read only when a body is wanted or the size is still unknown; an envelope
        // alone needs just the header. FT_PEEK asks the driver to leave the message unseen, since
        // looking at its structure is not reading it.
        if (body || !elt->rfc822_size) {
            char* h =
                d->header ? d->header(stream, msgno, &hdrsize, flags & ~FT_INTERNAL) : nullptr;
            // The text operation may reuse the buffer the header came in.
            SIZEDTEXT header = {nullptr, 0};
            STRING bs;
            if (cpytxt(&header, h ? h : "", h ? hdrsize : 0) && d->text &&
                d->text(stream, msgno, &bs, (flags & ~FT_INTERNAL) | FT_PEEK)) {
                // Header and text together make the message size: 400 and 1600 bytes give 2000. A
                // size already known is left alone.
                if (!elt->rfc822_size)
                    elt->rfc822_size = header.size + string_size(&bs);
                rfc822_parse_msg_full(env, body ? b : nullptr, reinterpret_cast<char*>(header.data),
                                      header.size, body ? &bs : nullptr, MISSINGHOST, 0, d->flags);
            }
            fs_give(&header.data);
        } else {
            char* h = d->header ? d->header(stream, msgno, &hdrsize, flags | FT_INTERNAL) : nullptr;
            if (h && hdrsize)
                rfc822_parse_msg_full(env, nullptr, h, hdrsize, nullptr, MISSINGHOST, 0, d->flags);
            else
                *env = mail_newenvelope();
        }
    }
    // Without an internal date, the message's own date stands in for it.
    if (!elt->day && *env && (*env)->date)
        mail_parse_date(elt, (*env)->date);
    // A date that fails to parse leaves all date fields at zero, and as years count from 1970 this
    // makes it 1 January 1970. The nonzero day also keeps later calls from parsing the date again.
    if (!elt->day)
        elt->day = elt->month = 1;
    if (body)
        *body = *b;
    return *env;
}

// Tries the cached full text first, then the driver's msgdata, and last joins header and text in
// the stream's scratch text. A text built there lasts only until the scratch text is next used.
char* mail_fetch_message(MAILSTREAM* stream, unsigned long msgno, unsigned long* len, long flags) {
    if (len)
        *len = 0;
    if (!mail_fetch_msgno(stream, &msgno, &flags))
        return mail_empty_text();
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    if (!elt)
        return mail_empty_text();
    GETS_DATA md;
    mail_init_gets(&md, stream, msgno, "", 0, 0);
    SIZEDTEXT* t = &elt->private_.msg.full.text;
    if (t->data) {
        mail_markseen(stream, elt, flags);
        return mail_fetch_text_return(&md, t, len);
    }
    DRIVER* d = stream->dtb;
    if (!d)
        return mail_empty_text();
    if (d->msgdata)
        return (d->msgdata(stream, msgno, "", 0, 0, nullptr, flags) && t->data)
                   ? mail_fetch_text_return(&md, t, len)
                   : mail_empty_text();
    if (!d->text)
        return mail_empty_text();
    // The header as it stands: a registered text reader would hand back its
    // own answer instead.
    mailgets_t mg = mail_gets_fn();
    if (mg)
        mail_parameters(nullptr, SET_GETS, nullptr);
    unsigned long hdrsize = 0;
    char* h = mail_fetch_header(stream, msgno, nullptr, nullptr, &hdrsize, flags);
    // The reader goes back before any return below, so a failure cannot leave it switched off.
    if (mg)
        mail_parameters(nullptr, SET_GETS, reinterpret_cast<void*>(mg));
    // The header may lie in the scratch text, which is freed below, or in a driver buffer that the
    // text call may reuse, so it is copied first.
    SIZEDTEXT header = {nullptr, 0};
    if (!cpytxt(&header, h, hdrsize))
        return mail_empty_text();
    char* ret = mail_empty_text();
    STRING bs;
    if (d->text(stream, msgno, &bs, flags)) {
        unsigned long textsize = string_size(&bs);
        // With a header of 400 bytes and a text of 1600, the buffer takes 2001 bytes: the text
        // starts at offset 400 and the closing null stands at 2000.
        unsigned long size = header.size + textsize;
        t = &stream->text;
        fs_give(&t->data);
        t->size = 0;
        if ((t->data = static_cast<unsigned char*>(fs_get(static_cast<size_t>(size) + 1)))) {
            t->size = size;
            if (!elt->rfc822_size) {
                elt->rfc822_size = size;
            } else if (elt->rfc822_size != size) {
                char tmp[MAILTMPLEN];
                snprintf(tmp, sizeof tmp, "Calculated RFC822.SIZE (%lu) != reported size (%lu)",
                         size, elt->rfc822_size);
                mm_log(stream, tmp, MM_WARN);
            }
            memcpy(t->data, header.data, header.size);
            mail_read(&bs, textsize, reinterpret_cast<char*>(t->data) + header.size);
            t->data[size] = '\0';
            mail_markseen(stream, elt, flags);
            ret = mail_fetch_text_return(&md, t, len);
        }
    }
    fs_give(&header.data);
    return ret;
}

char* mail_fetch_header(MAILSTREAM* stream, unsigned long msgno, const char* section,
                        STRINGLIST* lines, unsigned long* len, long flags) {
    if (len)
        *len = 0;
    // The limit leaves 20 bytes of the command buffer free, enough for ".HEADER" and the closing
    // null.
    if (section && strlen(section) > MAXSECTION)
        return mail_empty_text();
    if (!mail_fetch_msgno(stream, &msgno, &flags))
        return mail_empty_text();
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    if (!elt)
        return mail_empty_text();
    BODY* b = nullptr;
    MESSAGE* m;
    if (section && *section) {  // the header of an encapsulated message
        b = mail_body(stream, msgno, section);
        if (!is_rfc822(b))
            return mail_empty_text();
        m = b->nested.msg;
    } else {
        m = &elt->private_.msg;
    }
    GETS_DATA md;
    mail_init_gets(&md, stream, msgno, section ? section : "", 0, 0);
    md.stl = lines;
    SIZEDTEXT* t = &m->header.text;
    // A cached header may hold only the lines of an earlier request, so it serves only when its
    // line list suits this one.
    if (t->data && mail_match_lines(lines, m->lines, flags)) {
        mail_markseen(stream, elt, flags);
        if (lines)
            return filtered(stream, &md, reinterpret_cast<char*>(t->data), t->size, lines, flags,
                            len);
        return mail_fetch_text_return(&md, t, len);
    }
    DRIVER* d = stream->dtb;
    if (!d)
        return mail_empty_text();
    if (d->msgdata) {
        char tmp[MAILTMPLEN];
        if (section && *section)
            snprintf(tmp, sizeof tmp, "%s.HEADER", section);
        else
            strcpy(tmp, "HEADER");
        if (!d->msgdata(stream, msgno, tmp, 0, 0, lines, flags) || !t->data)
            return mail_empty_text();
        // A header the server filtered already is not filtered again.
        if (lines && !m->lines)
            return filtered(stream, &md, reinterpret_cast<char*>(t->data), t->size, lines, flags,
                            len);
        return mail_fetch_text_return(&md, t, len);
    }
    SIZEDTEXT rt = {nullptr, 0};
    if (section && *section) {  // the part's bytes inside the message text
        // The offset counts from the start of the message text, after the message's own header:
        // offset 1200 and size 300 mean bytes 1200 to 1499. A text held for a search is pointed
        // into without copying; otherwise the part is copied to the scratch text, which filtered
        // recognizes.
        unsigned long offset = m->header.offset, size = m->header.text.size;
        if (stream->private_search.text) {
            rt.data = reinterpret_cast<unsigned char*>(stream->private_search.text) + offset;
            rt.size = size;
        } else {
            STRING bs;
            if (!d->text || !d->text(stream, msgno, &bs, (flags & ~FT_INTERNAL) | FT_PEEK) ||
                offset > bs.size || !textcpyoffstring(&stream->text, &bs, offset, size))
                return mail_empty_text();
            rt = stream->text;
        }
    } else {
        if (!d->header)
            return mail_empty_text();
        char* h = d->header(stream, msgno, &rt.size, flags);
        if (!h)
            return mail_empty_text();
        rt.data = reinterpret_cast<unsigned char*>(h);
    }
    mail_markseen(stream, elt, flags);
    if (lines)
        return filtered(stream, &md, reinterpret_cast<char*>(rt.data), rt.size, lines, flags, len);
    return mail_fetch_text_return(&md, &rt, len);
}

// Fills a column of exactly length characters, so s needs length + 1 bytes. With length 20,
// "Support" is followed by 13 blanks; a longer name is cut, and no sender leaves the column blank.
void mail_fetchfrom(char* s, MAILSTREAM* stream, unsigned long msgno, long length) {
    if (length < 0)
        length = 0;
    memset(s, ' ', static_cast<size_t>(length));
    s[length] = '\0';
    ENVELOPE* env = mail_fetch_structure(stream, msgno, nullptr, 0);
    ADDRESS* adr = env ? env->from : nullptr;
    while (adr && !adr->host)  // group markers name no sender
        adr = adr->next;
    if (!adr)
        return;
    char tmp[MAILTMPLEN];
    const char* t = adr->personal;
    if (!t) {
        snprintf(tmp, sizeof tmp, "%.256s@%.256s", adr->mailbox ? adr->mailbox : "", adr->host);
        t = tmp;
    }
    size_t n = strlen(t);
    // The name's null is not copied, so the blanks behind it and the null at s[length] stand.
    memcpy(s, t, n < static_cast<size_t>(length) ? n : static_cast<size_t>(length));
}

// Unlike the sender column, the rest of s is filled with nulls, and the extra byte keeps a cut
// subject terminated. A missing subject gives one blank, an empty one an empty string; with length
// 0 only the null is written.
void mail_fetchsubject(char* s, MAILSTREAM* stream, unsigned long msgno, long length) {
    if (length < 0)
        length = 0;
    memset(s, '\0', static_cast<size_t>(length) + 1);
    ENVELOPE* env = mail_fetch_structure(stream, msgno, nullptr, 0);
    if (env && env->subject)
        strncpy(s, env->subject, static_cast<size_t>(length));
    else if (length)
        *s = ' ';
}
