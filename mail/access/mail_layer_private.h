// What the mail layer's own files share (the message cache, fetch, flag and
// stream files, mail_*.cpp); nothing outside the mail layer includes it.
#pragma once

#include "mail/access/mail_fetch.h"

// The cache manager and the text reader currently registered.
inline mailcache_t mail_cache_fn() {
    return reinterpret_cast<mailcache_t>(mail_parameters(nullptr, GET_CACHE, nullptr));
}
inline mailgets_t mail_gets_fn() {
    return reinterpret_cast<mailgets_t>(mail_parameters(nullptr, GET_GETS, nullptr));
}

// The empty text a failed fetch returns (never written to).
char* mail_empty_text();

// What a text reader is told about the text it receives.
inline void mail_init_gets(GETS_DATA* md, MAILSTREAM* stream, unsigned long msgno, const char* what,
                           unsigned long first, unsigned long last) {
    md->stream = stream;
    md->msgno = msgno;
    md->what = const_cast<char*>(what);
    md->stl = nullptr;
    md->first = first;
    md->last = last;
    md->flags = 0;
}

// A sized text handed out: to the text reader when one is registered, else
// as it stands ("" when empty). *len (when given) receives its size.
char* mail_fetch_text_return(GETS_DATA* md, SIZEDTEXT* t, unsigned long* len);
// size bytes of bs from its position: to the text reader when registered,
// else in place for an in-memory string, else copied into the stream's
// scratch text.
char* mail_fetch_string_return(GETS_DATA* md, STRING* bs, unsigned long size, unsigned long* len);

// Without FT_PEEK, marks the message seen (through the driver's flag hook or
// flag operation) unless it already is, and tells mm_flags.
void mail_markseen(MAILSTREAM* stream, MESSAGECACHE* elt, long flags);

// Turns a UID into its message number when FT_UID is set (clearing it);
// false when no message has that UID.
bool mail_fetch_msgno(MAILSTREAM* stream, unsigned long* msgno, long* flags);

// A name of the form "#driver.<name><delimiter><rest>" ("#driver." in any
// case; delimiter "/", "\" or ":"): 1 with the driver's name in driver
// (MAILTMPLEN bytes) and *rest after the delimiter; -1 when the delimiter is
// missing; 0 for any other name.
int mail_driver_prefix(const char* name, char* driver, const char** rest);
