// The in-memory STRING driver and the text returns every fetch goes through.
#include <cstring>

#include "mail/access/mail_layer_private.h"

namespace {

char emptytext[1] = "";

void mail_string_init(STRING* s, void* data, unsigned long size) {
    s->chunk = s->curpos = static_cast<char*>(s->data = data);
    s->chunksize = s->cursize = s->size = size;
    s->data1 = s->offset = 0;
}

// The whole text is one chunk, so there is nothing to refill: a read past
// the end yields NUL and stays at the end.
char mail_string_next(STRING* s) {
    if (s->curpos < s->chunk + s->chunksize) {
        if (s->cursize)
            --s->cursize;
        return *s->curpos++;
    }
    return '\0';
}

void mail_string_setpos(STRING* s, unsigned long i) {
    if (i > s->chunksize)
        i = s->chunksize;
    s->curpos = s->chunk + i;
    s->cursize = s->chunksize - i;
}

}  // namespace

STRINGDRIVER mail_string = {mail_string_init, mail_string_next, mail_string_setpos};

char* mail_empty_text() {
    emptytext[0] = '\0';
    return emptytext;
}

long mail_read(void* stream, unsigned long size, char* buffer) {
    STRING* s = static_cast<STRING*>(stream);
    while (size) {
        if (!s->cursize) {  // the driver refills the chunk and hands its first byte
            *buffer++ = string_next(s);
            --size;
            continue;
        }
        unsigned long n = s->cursize < size ? s->cursize : size;
        memcpy(buffer, s->curpos, n);
        buffer += n;
        size -= n;
        s->curpos += n;
        s->cursize -= n;
    }
    return 1;
}

char* mail_fetch_text_return(GETS_DATA* md, SIZEDTEXT* t, unsigned long* len) {
    if (len)
        *len = t->size;
    if (!t->size || !t->data)
        return mail_empty_text();
    if (mailgets_t mg = mail_gets_fn()) {
        STRING bs;
        string_init(&bs, &mail_string, t->data, t->size);
        return mg(mail_read, &bs, t->size, md);
    }
    return reinterpret_cast<char*>(t->data);
}

char* mail_fetch_string_return(GETS_DATA* md, STRING* bs, unsigned long size, unsigned long* len) {
    // Never hand out more than the string still holds.
    unsigned long left = string_size(bs);
    if (size > left)
        size = left;
    if (len)
        *len = size;
    if (mailgets_t mg = mail_gets_fn())
        return mg(mail_read, bs, size, md);
    if (bs->dtb == &mail_string)
        return bs->curpos;
    SIZEDTEXT* t = &md->stream->text;
    if (!textcpyoffstring(t, bs, string_getpos(bs), size)) {
        if (len)
            *len = 0;
        return mail_empty_text();
    }
    return reinterpret_cast<char*>(t->data);
}
