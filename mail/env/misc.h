// The toolkit's small utilities (misc_strings.cpp, misc_hash.cpp,
// misc_match.cpp) and system services (sys_*.cpp). Included by mail/mail.h.
#pragma once

#include "mail/access/mail.h"

// String utilities (misc_strings.cpp, misc_hash.cpp, misc_match.cpp)

char* ucase(char* string);
char* lcase(char* string);
char* cpystr(const char* string);  // a new copy, or null for null
unsigned char* cpytxt(SIZEDTEXT* dst, const char* text, unsigned long size);
unsigned char* textcpy(SIZEDTEXT* dst, const SIZEDTEXT* src);
unsigned char* textcpystring(SIZEDTEXT* text, STRING* bs);
unsigned char* textcpyoffstring(SIZEDTEXT* text, STRING* bs, unsigned long offset,
                                unsigned long size);
// Copies srcl bytes into *dst (reused when *dstl holds at least srcl, else
// reallocated to srcl + 1 with *dstl updated), adds a NUL; returns srcl.
unsigned long strcrlfcpy(unsigned char** dst, unsigned long* dstl, const unsigned char* src,
                         unsigned long srcl);
unsigned long strcrlflen(STRING* s);
// The same two with every bare LF turned into CR LF.
unsigned long strlfcrlfcpy(unsigned char** dst, unsigned long* dstl, const unsigned char* src,
                           unsigned long srcl);
unsigned long strlfcrlflen(STRING* s);

int compare_ulong(unsigned long l1, unsigned long l2);
int compare_cstring(const unsigned char* s1, const unsigned char* s2);
int compare_csizedtext(const unsigned char* s1, const SIZEDTEXT* s2);
inline int compare_cstring(const char* s1, const char* s2) {
    return compare_cstring(reinterpret_cast<const unsigned char*>(s1),
                           reinterpret_cast<const unsigned char*>(s2));
}
// Index (0-31) of the lowest set bit, which is cleared; -1 for an empty mask.
long find_rightmost_bit(unsigned long* valptr);

// Matching of mailbox names against LIST wildcards ("*", "%").
long pmatch_full(const unsigned char* s, const unsigned char* pat, unsigned char delim);
long dmatch(const unsigned char* s, const unsigned char* pat, unsigned char delim);
inline long pmatch_full(const char* s, const char* pat, char delim) {
    return pmatch_full(reinterpret_cast<const unsigned char*>(s),
                       reinterpret_cast<const unsigned char*>(pat),
                       static_cast<unsigned char>(delim));
}
inline long dmatch(const char* s, const char* pat, char delim) {
    return dmatch(reinterpret_cast<const unsigned char*>(s),
                  reinterpret_cast<const unsigned char*>(pat), static_cast<unsigned char>(delim));
}

// String-keyed hash table: `size` buckets; an entry keeps the key pointer it
// was given, not a copy, followed by its data words.
struct HASHENT {
    HASHENT* next;
    const char* name;
    void* data[];  // the caller's value, then the extra words (zeroed)
};
struct HASHTAB {
    size_t size;
    HASHENT* table[];  // `size` bucket heads
};
HASHTAB* hash_create(size_t size);
void hash_destroy(HASHTAB** hashtab);
void hash_reset(HASHTAB* hashtab);
unsigned long hash_index(HASHTAB* hashtab, const char* key);
void** hash_lookup(HASHTAB* hashtab, const char* key);
HASHENT* hash_add(HASHTAB* hashtab, const char* key, void* data, long extra);
void** hash_lookup_and_add(HASHTAB* hashtab, const char* key, void* data, long extra);

// ---------------------------------------------------------------------------
// System services (sys_*.cpp)

// Temporary file in %TEMP% with the prefix "msg", created exclusively and
// opened "w+b"; close_file deletes it again. Null on failure.
FILE* create_tempfile();
// Closes the file; a file made by create_tempfile is deleted and its name freed.
int close_file(FILE* stream);
// Writes all nbytes, repeating interrupted pieces; nbytes, or the negative
// result of a failed write.
long safe_write(int fd, const char* buf, long nbytes);
// Prompts on standard error and reads a password without echo (at most 127
// characters) into a static buffer.
char* read_password(const char* prompt);

// Toolkit functions whose names the C library also uses live in this
// namespace, so they neither interpose on the C library nor get interposed by
// a host program. The environment's `random` and `alarm` belong here too
// (mail/env*.h).
namespace mailtk {

// Whole-file advisory lock over a one-byte lock at offset 0: LOCK_SH or
// LOCK_EX, plus LOCK_NB; LOCK_UN unlocks. 0, or -1 with errno set.
int flock(int fd, int operation);
// Reports to the application event log under the identity given to openlog
// (opened as "tamsor" on first use).
void syslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void openlog(const char* ident, int logopt, int facility);
long min(long i, long j);
long max(long i, long j);
// True when pattern occurs in base, ASCII letters compared without regard to
// case.
long search(const unsigned char* base, long basec, const unsigned char* pat, long patc);

}  // namespace mailtk
