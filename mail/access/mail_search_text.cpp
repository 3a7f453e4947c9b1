// Matching search strings against texts: header texts with their encoded
// words, address lists, header field values, and the header and body parts
// of a message, the latter either in hand or through the streaming reader of
// a low-memory driver.
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/access/mail_search_private.h"
#include "mail/rfc822/rfc822.h"
#include "mail/rfc822/rfc822_output.h"
#include "mail/utf8/utf8.h"

namespace {

// An address written longer than this is left out of an address search.
const size_t MAXADDRESSTEXT = 2038;

bool is_rfc822(const BODY* b) {
    return b && b->type == TYPEMESSAGE && b->subtype && !compare_cstring(b->subtype, "RFC822") &&
           b->nested.msg;
}

bool occurs(const unsigned char* text, unsigned long size, const SIZEDTEXT& pattern) {
    if (!pattern.size)
        return true;
    return text && size &&
           mailtk::search(text, static_cast<long>(size), pattern.data,
                          static_cast<long>(pattern.size));
}

// Drops from *pending every string that occurs in text. The strings' data
// are borrowed from the caller's list and are not freed. True when none is
// left.
bool drop_found(const unsigned char* text, unsigned long size, STRINGLIST** pending) {
    STRINGLIST** p = pending;
    while (*p) {
        STRINGLIST* s = *p;
        if (occurs(text, size, s->text)) {
            *p = s->next;
            s->next = nullptr;
            s->text.data = nullptr;
            mail_free_stringlist(&s);
        } else {
            p = &s->next;
        }
    }
    return !*pending;
}

void drop_pending(STRINGLIST** pending) {
    for (STRINGLIST* s = *pending; s; s = s->next)
        s->text.data = nullptr;
    mail_free_stringlist(pending);
}

// Header text: encoded words decoded, then searched.
void search_header_text(const char* h, unsigned long len, STRINGLIST** pending) {
    SIZEDTEXT src = {reinterpret_cast<unsigned char*>(const_cast<char*>(h)), h ? len : 0};
    SIZEDTEXT u = src;
    if (src.size)
        utf8_mime2text(&src, &u, nullptr);
    drop_found(u.data, u.size, pending);
    if (u.data != src.data)
        fs_give(&u.data);
}

const char* charset_of(const BODY* b) {
    for (PARAMETER* p = b->parameter; p; p = p->next)
        if (p->attribute && !compare_cstring(p->attribute, "CHARSET"))
            return p->value;
    return nullptr;
}

// A part's contents: decoded from its transfer encoding (left as they are
// when they do not decode), converted to UTF-8 from its charset (or by
// detection when the charset is unknown), then searched.
void search_contents(const BODY* b, const char* t, unsigned long len, STRINGLIST** pending) {
    SIZEDTEXT src = {reinterpret_cast<unsigned char*>(const_cast<char*>(t)), len};
    unsigned char* decoded = nullptr;
    unsigned long dlen = 0;
    if (b->encoding == ENCBASE64)
        decoded = rfc822_base64(src.data, src.size, &dlen);
    else if (b->encoding == ENCQUOTEDPRINTABLE)
        decoded = rfc822_qprint(src.data, src.size, &dlen);
    if (decoded) {
        src.data = decoded;
        src.size = dlen;
    }
    SIZEDTEXT u = src;
    if (!utf8_text(&src, charset_of(b), &u, 0))
        utf8_text(&src, nullptr, &u, 0);
    drop_found(u.data, u.size, pending);
    if (u.data && u.data != src.data)
        fs_give(&u.data);
    if (decoded)
        fs_give(&decoded);
}

struct BodySearch {
    MAILSTREAM* stream;
    unsigned long msgno;
    bool with_header;
    bool lowmem;  // the streaming reader searches what is fetched

    bool done() const { return !stream->private_search.string; }

    // A message's body: a multipart's parts are numbered below prefix, any
    // other body is part 1 of it.
    bool message_body(BODY* body, const std::string& prefix) {
        if (body->type == TYPEMULTIPART)
            return part(body, prefix);
        return part(body, prefix.empty() ? "1" : prefix + ".1");
    }

    bool part(BODY* b, const std::string& section) {
        if (b->type == TYPEMULTIPART) {
            unsigned long i = 1;
            for (PART* p = b->nested.part; p; p = p->next, ++i) {
                char tmp[MAILTMPLEN];
                snprintf(tmp, sizeof tmp, "%s%s%lu", section.c_str(), section.empty() ? "" : ".",
                         i);
                if (part(&p->body, tmp))
                    return true;
            }
            return false;
        }
        if (is_rfc822(b)) {
            if (with_header) {
                mailsearch::ReaderScope in_hand(nullptr);
                unsigned long len = 0;
                const char* h = mail_fetch_header(stream, msgno, section.c_str(), nullptr, &len,
                                                  FT_PEEK | FT_INTERNAL);
                search_header_text(h, len, &stream->private_search.string);
                if (done())
                    return true;
            }
            BODY* nested = b->nested.msg->body;
            return nested && message_body(nested, section);
        }
        unsigned long len = 0;
        const char* t = mail_fetch_body(stream, msgno, section.c_str(), &len, FT_PEEK);
        if (!lowmem && t && len)
            search_contents(b, t, len, &stream->private_search.string);
        return done();
    }
};

// The driver's text of the message when it comes as one piece in memory, so
// that every part is read from it rather than fetched again.
char* text_in_one_piece(MAILSTREAM* stream, unsigned long msgno) {
    DRIVER* d = stream->dtb;
    if (!d || d->msgdata || !d->text)
        return nullptr;
    STRING bs;
    if (!d->text(stream, msgno, &bs, FT_PEEK))
        return nullptr;
    return (bs.offset == 0 && bs.chunksize == bs.size && bs.curpos == bs.chunk) ? bs.chunk
                                                                                : nullptr;
}

// Reads and drops what is left of a text.
void discard(readfn_t f, void* stream, unsigned long size) {
    char tmp[SEARCHBLOCK];
    while (size) {
        unsigned long n = size < sizeof tmp ? size : sizeof tmp;
        f(stream, n, tmp);
        size -= n;
    }
}

}  // namespace

namespace mailsearch {

std::string header_values(const char* header, unsigned long len, const char* field,
                          unsigned long fieldlen, bool first_only) {
    std::string out;
    unsigned long i = 0;
    auto line_end = [&](unsigned long from) {
        const void* nl = memchr(header + from, '\n', len - from);
        return nl ? static_cast<unsigned long>(static_cast<const char*>(nl) - header) : len;
    };
    auto line_text = [&](unsigned long from, unsigned long eol) {
        unsigned long end = eol;
        if (end > from && header[end - 1] == '\r')
            --end;
        return std::string(header + from, end - from);
    };
    while (i < len) {
        unsigned long eol = line_end(i);
        std::string line = line_text(i, eol);
        i = eol < len ? eol + 1 : len;
        if (line.empty())
            break;  // the end of the header
        size_t n = 0;
        while (n < line.size() && line[n] != ':' && line[n] != ' ' && line[n] != '\t')
            ++n;
        size_t colon = n;
        while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t'))
            ++colon;
        std::string name = line.substr(0, n);
        SIZEDTEXT wanted = {reinterpret_cast<unsigned char*>(const_cast<char*>(field)), fieldlen};
        bool match =
            n && colon < line.size() && line[colon] == ':' &&
            !compare_csizedtext(reinterpret_cast<const unsigned char*>(name.c_str()), &wanted);
        if (!match)
            continue;
        size_t v = colon + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t'))
            ++v;
        std::string value = line.substr(v);
        while (i < len && (header[i] == ' ' || header[i] == '\t')) {
            eol = line_end(i);
            value += line_text(i, eol);
            i = eol < len ? eol + 1 : len;
        }
        out += value;
        out += '\n';
        if (first_only)
            break;
    }
    return out;
}

}  // namespace mailsearch

long mail_search_string(const SIZEDTEXT* s, STRINGLIST* st) {
    SIZEDTEXT src = {s ? s->data : nullptr, (s && s->data) ? s->size : 0};
    SIZEDTEXT u = src;
    if (src.size)
        utf8_mime2text(&src, &u, nullptr);
    unsigned long n = u.size;
    while (n && (u.data[n - 1] == '\r' || u.data[n - 1] == '\n'))
        --n;
    long ok = 1;
    for (; st && ok; st = st->next)
        ok = occurs(u.data, n, st->text);
    if (u.data != src.data)
        fs_give(&u.data);
    return ok;
}

long mail_search_addr(ADDRESS* adr, STRINGLIST* st) {
    std::string text;
    for (ADDRESS* a = adr; a; a = a->next) {
        ADDRESS one = *a;  // written alone: the list is not followed
        one.next = nullptr;
        std::string written;
        rfc822_write_address(written, &one);
        if (written.empty() || written.size() >= MAXADDRESSTEXT)
            continue;
        if (!text.empty())
            text += ',';
        text += written;
    }
    SIZEDTEXT t = {reinterpret_cast<unsigned char*>(&text[0]), text.size()};
    return mail_search_string(&t, st);
}

long mail_search_text(MAILSTREAM* stream, unsigned long msgno, const char* section, STRINGLIST* st,
                      long flags) {
    if (!stream)
        return 0;
    // The strings still to be found, borrowing the caller's texts.
    STRINGLIST* pending = nullptr;
    STRINGLIST** tail = &pending;
    for (; st; st = st->next) {
        if (!(*tail = mail_newstringlist())) {
            drop_pending(&pending);
            return 0;
        }
        (*tail)->text = st->text;
        tail = &(*tail)->next;
    }
    stream->private_search.string = pending;
    stream->private_search.result = 0;
    stream->private_search.text = nullptr;
    bool lowmem = stream->dtb && (stream->dtb->flags & DR_LOWMEM);
    if (flags) {
        mailsearch::ReaderScope in_hand(nullptr);
        unsigned long len = 0;
        const char* h =
            mail_fetch_header(stream, msgno, section, nullptr, &len, FT_PEEK | FT_INTERNAL);
        search_header_text(h, len, &stream->private_search.string);
    }
    if (stream->private_search.string) {
        BODY* body = nullptr;
        if (!section) {
            mail_fetch_structure(stream, msgno, &body, 0);
        } else {
            BODY* b = mail_body(stream, msgno, section);
            if (is_rfc822(b))
                body = b->nested.msg->body;
        }
        if (body) {
            mailsearch::ReaderScope reader(lowmem ? mail_search_gets : nullptr);
            if (!lowmem)
                stream->private_search.text = text_in_one_piece(stream, msgno);
            BodySearch walk = {stream, msgno, flags != 0, lowmem};
            walk.message_body(body, section ? section : "");
        }
    }
    long ret = stream->private_search.string ? 0 : 1;
    drop_pending(&stream->private_search.string);
    stream->private_search.text = nullptr;
    return ret;
}

char* mail_search_gets(readfn_t f, void* stream, unsigned long size, GETS_DATA* md) {
    MAILSTREAM* s = md ? md->stream : nullptr;
    if (!s || !s->private_search.string) {
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "Search botch, mbx = %.80s, %s = %lu[%.80s]",
                 (s && s->mailbox) ? s->mailbox : "", (md && (md->flags & FT_UID)) ? "UID" : "msg",
                 md ? md->msgno : 0UL, (md && md->what) ? md->what : "");
        fatal(tmp);
        discard(f, stream, size);  // the text is read all the same
        return nullptr;
    }
    unsigned char buf[SEARCHSLOP + SEARCHBLOCK];
    unsigned long keep = 0;  // bytes of the block before, at the start of buf
    while (size && s->private_search.string) {
        unsigned long n = size < SEARCHBLOCK ? size : SEARCHBLOCK;
        f(stream, n, reinterpret_cast<char*>(buf) + keep);
        size -= n;
        unsigned long total = keep + n;
        if (drop_found(buf, total, &s->private_search.string)) {
            s->private_search.result = 1;
            break;
        }
        keep = total < SEARCHSLOP ? total : SEARCHSLOP;
        memmove(buf, buf + total - keep, keep);
    }
    discard(f, stream, size);
    return nullptr;
}
