// Fetching the parts of a message: body texts, MIME headers, part contents,
// partial fetches through the text reader, and finding a part by section.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "mail/access/mail_layer_private.h"

namespace {

// Leaves 20 bytes of a MAILTMPLEN buffer free, enough for ".TEXT" or ".MIME" and the NUL, so the
// names built below are not cut short.
const size_t MAXSECTION = MAILTMPLEN - 20;

// True also guarantees a non-null nested.msg, which the callers dereference without a further
// test. That message's body may still be null, so mail_body tests it separately.
bool is_rfc822(const BODY* b) {
    return b && b->type == TYPEMESSAGE && b->subtype && !compare_cstring(b->subtype, "RFC822") &&
           b->nested.msg;
}

bool section_too_long(const char* section) {
    return section && strlen(section) > MAXSECTION;
}

// The driver's text positioned at a part (offset, size); the size is cut to
// what the text holds. False when the part lies outside the text.
bool driver_text_at(MAILSTREAM* stream, unsigned long msgno, STRING* bs, long flags,
                    unsigned long offset, unsigned long* size) {
    DRIVER* d = stream->dtb;
    // An offset equal to the text's size passes and yields a size of 0; only one beyond it fails.
    // With 500 bytes of text, offset 480 and size 50, the size becomes 20.
    if (!d || !d->text || !d->text(stream, msgno, bs, flags) || offset > bs->size)
        return false;
    string_setpos(bs, offset);
    unsigned long left = bs->size - offset;
    if (*size > left)
        *size = left;
    return true;
}

// Hands size bytes of bs from its position to the text reader, from byte
// first of them, at most last bytes when last is not 0.
void partial(GETS_DATA* md, STRING* bs, unsigned long size, unsigned long first,
             unsigned long last) {
    // last is a count, not an end position: for size 100, first 30 and last 50 the position moves
    // on by 30, 70 bytes remain and 50 are handed over. With first at or beyond size, the
    // subtraction would wrap; the reader is then still called, with 0 bytes.
    if (size <= first) {
        size = 0;
    } else {
        string_setpos(bs, string_getpos(bs) + first);
        size -= first;
        if (last && size > last)
            size = last;
    }
    mail_gets_fn()(mail_read, bs, size, md);
}

}  // namespace

char* mail_fetch_text(MAILSTREAM* stream, unsigned long msgno, const char* section,
                      unsigned long* len, long flags) {
    if (len)
        *len = 0;
    // From here on msgno is a message number and FT_UID is cleared, which mail_body relies on.
    if (section_too_long(section) || !mail_fetch_msgno(stream, &msgno, &flags))
        return mail_empty_text();
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    if (!elt)
        return mail_empty_text();
    PARTTEXT* p;
    char tmp[MAILTMPLEN];
    bool part = section && *section;
    if (part) {
        BODY* b = mail_body(stream, msgno, section);
        if (!is_rfc822(b))
            return mail_empty_text();
        // p is the cache slot looked at for text already held, and again after msgdata has run.
        // tmp names the same text for the driver: section "2" becomes "2.TEXT".
        p = &b->nested.msg->text;
        snprintf(tmp, sizeof tmp, "%s.TEXT", section);
    } else {
        p = &elt->private_.msg.text;
        strcpy(tmp, "TEXT");
    }
    GETS_DATA md;
    mail_init_gets(&md, stream, msgno, section ? section : "", 0, 0);
    if (p->text.data) {
        mail_markseen(stream, elt, flags);
        return mail_fetch_text_return(&md, &p->text, len);
    }
    DRIVER* d = stream->dtb;
    if (!d)
        return mail_empty_text();
    // A msgdata driver is expected to leave the text in the cache slot, so its success counts only
    // if p now holds data. No \Seen marking is done on this path; the driver gets the flags.
    if (d->msgdata)
        return (d->msgdata(stream, msgno, tmp, 0, 0, nullptr, flags) && p->text.data)
                   ? mail_fetch_text_return(&md, &p->text, len)
                   : mail_empty_text();
    STRING bs;
    unsigned long size = p->text.size;
    // A nested message's text is a slice of the driver's text, found by the offset and size in the
    // body structure. The message's own text is whatever the driver's string holds.
    if (part) {
        if (!driver_text_at(stream, msgno, &bs, flags, p->offset, &size))
            return mail_empty_text();
    } else {
        if (!d->text || !d->text(stream, msgno, &bs, flags))
            return mail_empty_text();
        size = string_size(&bs);
    }
    mail_markseen(stream, elt, flags);
    return mail_fetch_string_return(&md, &bs, size, len);
}

char* mail_fetch_mime(MAILSTREAM* stream, unsigned long msgno, const char* section,
                      unsigned long* len, long flags) {
    if (len)
        *len = 0;
    // An empty section is refused, as only body parts have a MIME header here; the message's own
    // header comes from mail_fetch_header.
    if (!(section && *section) || section_too_long(section) ||
        !mail_fetch_msgno(stream, &msgno, &flags))
        return mail_empty_text();
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    BODY* b = elt ? mail_body(stream, msgno, section) : nullptr;
    if (!b)
        return mail_empty_text();
    GETS_DATA md;
    mail_init_gets(&md, stream, msgno, section, 0, 0);
    if (b->mime.text.data) {
        mail_markseen(stream, elt, flags);
        return mail_fetch_text_return(&md, &b->mime.text, len);
    }
    DRIVER* d = stream->dtb;
    if (!d)
        return mail_empty_text();
    if (d->msgdata) {
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "%s.MIME", section);
        return (d->msgdata(stream, msgno, tmp, 0, 0, nullptr, flags) && b->mime.text.data)
                   ? mail_fetch_text_return(&md, &b->mime.text, len)
                   : mail_empty_text();
    }
    STRING bs;
    unsigned long size = b->mime.text.size;
    if (!driver_text_at(stream, msgno, &bs, flags, b->mime.offset, &size))
        return mail_empty_text();
    // Marked only once the text is within reach, so a fetch that fails above leaves \Seen alone.
    mail_markseen(stream, elt, flags);
    return mail_fetch_string_return(&md, &bs, size, len);
}

char* mail_fetch_body(MAILSTREAM* stream, unsigned long msgno, const char* section,
                      unsigned long* len, long flags) {
    if (len)
        *len = 0;
    if (!(section && *section))
        return mail_fetch_message(stream, msgno, len, flags);
    if (section_too_long(section))
        return mail_empty_text();
    // "0" is the message header, "n.0" the header of part n's message.
    size_t n = strlen(section);
    // "2.0" keeps one byte and asks for the header of "2"; "0" keeps none and asks for the message
    // header. A bare ".0" fits neither test and is refused later by mail_body. msgno and flags are
    // passed on untranslated, so a UID stays a UID.
    if (!strcmp(section, "0") || (n > 2 && !strcmp(section + n - 2, ".0"))) {
        char tmp[MAILTMPLEN];
        size_t keep = n > 2 ? n - 2 : 0;
        memcpy(tmp, section, keep);
        tmp[keep] = '\0';
        return mail_fetch_header(stream, msgno, tmp, nullptr, len, flags);
    }
    if (!mail_fetch_msgno(stream, &msgno, &flags))
        return mail_empty_text();
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    BODY* b = elt ? mail_body(stream, msgno, section) : nullptr;
    if (!b)
        return mail_empty_text();
    GETS_DATA md;
    mail_init_gets(&md, stream, msgno, section, 0, 0);
    PARTTEXT* p = &b->contents;
    if (p->text.data) {
        mail_markseen(stream, elt, flags);
        return mail_fetch_text_return(&md, &p->text, len);
    }
    DRIVER* d = stream->dtb;
    if (!d)
        return mail_empty_text();
    if (d->msgdata)
        return (d->msgdata(stream, msgno, section, 0, 0, nullptr, flags) && p->text.data)
                   ? mail_fetch_text_return(&md, &p->text, len)
                   : mail_empty_text();
    unsigned long size = p->text.size;
    // An empty part is a success, unlike the failures that return the same empty text: the message
    // is marked seen, and the driver is not asked for its text.
    if (!size) {
        mail_markseen(stream, elt, flags);
        return mail_empty_text();
    }
    if (stream->private_search.text) {  // the search layer holds the whole text
        // The result points into the search text, past both the text reader and the \Seen marking.
        // Nothing here ends the part with a NUL, so the caller must go by *len.
        if (len)
            *len = size;
        return stream->private_search.text + p->offset;
    }
    STRING bs;
    if (!driver_text_at(stream, msgno, &bs, flags, p->offset, &size))
        return mail_empty_text();
    mail_markseen(stream, elt, flags);
    return mail_fetch_string_return(&md, &bs, size, len);
}

long mail_partial_text(MAILSTREAM* stream, unsigned long msgno, const char* section,
                       unsigned long first, unsigned long last, long flags) {
    if (!mail_gets_fn()) {
        fatal("mail_partial_text() called without a mailgets!");
        return 0;
    }
    if (section_too_long(section) || !mail_fetch_msgno(stream, &msgno, &flags))
        return 0;
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    if (!elt)
        return 0;
    flags &= ~FT_INTERNAL;
    PARTTEXT* p;
    char tmp[MAILTMPLEN];
    bool part = section && *section;
    if (part) {
        BODY* b = mail_body(stream, msgno, section);
        if (!is_rfc822(b))
            return 0;
        p = &b->nested.msg->text;
        snprintf(tmp, sizeof tmp, "%s.TEXT", section);
    } else {
        p = &elt->private_.msg.text;
        strcpy(tmp, "TEXT");
    }
    GETS_DATA md;
    mail_init_gets(&md, stream, msgno, tmp, first, last);
    STRING bs;
    unsigned long size;
    if (p->text.data) {
        // Cached text is wrapped as an in-memory STRING, so that partial can slice it just as it
        // slices a driver's text.
        string_init(&bs, &mail_string, p->text.data, size = p->text.size);
        mail_markseen(stream, elt, flags);
    } else {
        DRIVER* d = stream->dtb;
        if (!d)
            return 0;
        // The driver gets first and last and does the slicing itself; its result is returned as it
        // is, and partial is not run.
        if (d->msgdata)
            return d->msgdata(stream, msgno, tmp, first, last, nullptr, flags);
        size = p->text.size;
        if (part) {
            if (!driver_text_at(stream, msgno, &bs, flags, p->offset, &size))
                return 0;
        } else {
            if (!d->text || !d->text(stream, msgno, &bs, flags))
                return 0;
            size = string_size(&bs);
        }
    }
    partial(&md, &bs, size, first, last);
    return 1;
}

long mail_partial_body(MAILSTREAM* stream, unsigned long msgno, const char* section,
                       unsigned long first, unsigned long last, long flags) {
    if (!mail_gets_fn()) {
        fatal("mail_partial_body() called without a mailgets!");
        return 0;
    }
    // The empty section means the message's text here, whereas mail_fetch_body takes it as the
    // whole message. A UID is translated in mail_partial_text, not before.
    if (!(section && *section))
        return mail_partial_text(stream, msgno, nullptr, first, last, flags);
    // The driver is required even when the contents are cached, which is why dtb is used below
    // without another test.
    if (section_too_long(section) || !stream->dtb || !mail_fetch_msgno(stream, &msgno, &flags))
        return 0;
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    BODY* b = elt ? mail_body(stream, msgno, section) : nullptr;
    if (!b)
        return 0;
    flags &= ~FT_INTERNAL;
    GETS_DATA md;
    mail_init_gets(&md, stream, msgno, section, first, last);
    PARTTEXT* p = &b->contents;
    STRING bs;
    unsigned long size;
    if (p->text.data) {
        string_init(&bs, &mail_string, p->text.data, size = p->text.size);
        mail_markseen(stream, elt, flags);
    } else {
        if (stream->dtb->msgdata)
            return stream->dtb->msgdata(stream, msgno, section, first, last, nullptr, flags);
        size = p->text.size;
        if (!driver_text_at(stream, msgno, &bs, flags, p->offset, &size))
            return 0;
    }
    partial(&md, &bs, size, first, last);
    return 1;
}

// Walks down the body tree one number at a time. In "2.1", 2 picks the second part of a multipart;
// if that is a message/rfc822, the walk enters its message's body, and 1 picks that body's first
// part, or the body itself when it is no multipart. msgno must already be a message number, since
// the structure is fetched with flags of 0.
BODY* mail_body(MAILSTREAM* stream, unsigned long msgno, const char* section) {
    BODY* b = nullptr;
    if (!(section && *section) || !mail_fetch_structure(stream, msgno, &b, 0) || !b)
        return nullptr;
    const char* s = section;
    while (*s) {
        if (!isdigit(static_cast<unsigned char>(*s)))
            return nullptr;
        unsigned long i = 0;
        while (isdigit(static_cast<unsigned char>(*s))) {
            // Tested before each multiplication, so i never exceeds 1000000009 and fits even a
            // 32-bit long.
            if (i > 100000000UL)
                return nullptr;  // no body has that many parts
            i = i * 10 + static_cast<unsigned long>(*s++ - '0');
        }
        // Refuses part number 0 and anything after the number but the end or a dot with more
        // behind it, so "1." and "1x" fail. The increment also steps over the dot.
        if (!i || (*s && (*s++ != '.' || !*s)))
            return nullptr;
        if (b->type == TYPEMULTIPART) {
            PART* pt = b->nested.part;
            // Parts count from 1: for 3 the loop takes two steps, and a list that ends sooner
            // leaves pt null.
            while (pt && --i)
                pt = pt->next;
            if (!pt)
                return nullptr;
            b = &pt->body;
        } else if (i != 1) {
            return nullptr;
        }
        if (*s) {  // one level further down
            // The next number picks directly among a multipart's parts; any other type must be a
            // nested message with a body to go deeper.
            if (b->type == TYPEMULTIPART)
                continue;
            if (!is_rfc822(b) || !b->nested.msg->body)
                return nullptr;
            b = b->nested.msg->body;
        }
    }
    return b;
}
