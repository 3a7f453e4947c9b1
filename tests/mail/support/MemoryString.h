// A STRING over a text in memory for the toolkit's parser tests, handed out
// in chunks of a chosen size so that readers meet chunk boundaries.
#pragma once

#include <string>

#include "mail/access/mail.h"

namespace mailtest {

inline void MemorySetPos(STRING* s, unsigned long i) {
    unsigned long chunk = s->data1 ? s->data1 : (s->size ? s->size : 1);
    if (i > s->size)
        i = s->size;
    s->offset = i / chunk * chunk;
    s->chunk = static_cast<char*>(s->data) + s->offset;
    s->chunksize = s->size - s->offset < chunk ? s->size - s->offset : chunk;
    s->curpos = s->chunk + (i - s->offset);
    s->cursize = s->chunksize - (i - s->offset);
}

inline void MemoryInit(STRING* s, void* data, unsigned long size) {
    s->data = data;
    s->size = size;
    MemorySetPos(s, 0);
}

inline char MemoryNext(STRING* s) {
    unsigned long pos = string_getpos(s);
    if (pos >= s->size)
        return '\0';
    MemorySetPos(s, pos);
    --s->cursize;
    return *s->curpos++;
}

inline STRINGDRIVER* MemoryDriver() {
    static STRINGDRIVER driver = {MemoryInit, MemoryNext, MemorySetPos};
    return &driver;
}

// The text stays owned by the caller and must outlive the STRING.
inline void MemoryString(STRING* s, const std::string& text, unsigned long chunk = 0,
                         unsigned long pos = 0) {
    *s = STRING();
    s->data1 = chunk;
    string_init(s, MemoryDriver(), const_cast<char*>(text.data()), text.size());
    if (pos)
        string_setpos(s, pos);
}

}  // namespace mailtest
