// Case folding, copies of strings and sized texts, comparisons and small
// number helpers shared by every toolkit module.
#include <cstring>

#include "mail/access/mail.h"

namespace {
inline unsigned char upper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
}  // namespace

// Folds the ASCII lower-case letters of string to upper case in place.
char* ucase(char* string) {
    for (char* s = string; s && *s; ++s)
        if (*s >= 'a' && *s <= 'z')
            *s = static_cast<char>(*s - 'a' + 'A');
    return string;
}

// Folds the ASCII upper-case letters of string to lower case in place.
char* lcase(char* string) {
    for (char* s = string; s && *s; ++s)
        if (*s >= 'A' && *s <= 'Z')
            *s = static_cast<char>(*s - 'A' + 'a');
    return string;
}

// Returns a new copy of string (freed with fs_give), or null for null.
char* cpystr(const char* string) {
    if (!string)
        return nullptr;
    size_t n = strlen(string) + 1;
    char* copy = static_cast<char*>(fs_get(n));
    if (copy)
        memcpy(copy, string, n);
    return copy;
}

// Replaces dst's data (freed) by a copy of size bytes of text with a NUL
// after them. Returns the new data, or null (dst empty) when memory ran out.
unsigned char* cpytxt(SIZEDTEXT* dst, const char* text, unsigned long size) {
    fs_give(&dst->data);
    dst->size = 0;
    dst->data = static_cast<unsigned char*>(fs_get(static_cast<size_t>(size) + 1));
    if (!dst->data)
        return nullptr;
    if (size)
        memcpy(dst->data, text, size);
    dst->data[size] = '\0';
    dst->size = size;
    return dst->data;
}

unsigned char* textcpy(SIZEDTEXT* dst, const SIZEDTEXT* src) {
    return cpytxt(dst, reinterpret_cast<const char*>(src->data), src->size);
}

// Copies size bytes of bs from offset into text (data freed first); a range
// past the end of bs is cut at the end.
unsigned char* textcpyoffstring(SIZEDTEXT* text, STRING* bs, unsigned long offset,
                                unsigned long size) {
    fs_give(&text->data);
    text->size = 0;
    if (offset > bs->size)
        offset = bs->size;
    if (size > bs->size - offset)
        size = bs->size - offset;
    text->data = static_cast<unsigned char*>(fs_get(static_cast<size_t>(size) + 1));
    if (!text->data)
        return nullptr;
    string_setpos(bs, offset);
    for (unsigned long i = 0; i < size; ++i)
        text->data[i] = static_cast<unsigned char>(string_next(bs));
    text->data[size] = '\0';
    text->size = size;
    return text->data;
}

// Copies the whole of bs into text.
unsigned char* textcpystring(SIZEDTEXT* text, STRING* bs) {
    return textcpyoffstring(text, bs, 0, bs->size);
}

// Copies srcl bytes of a text already in CR LF form into *dst, reusing *dst
// when its recorded length *dstl is large enough and otherwise replacing it
// with a block of srcl + 1 bytes (recorded in *dstl); adds a NUL. Returns srcl
// (0, *dst null, when memory ran out).
unsigned long strcrlfcpy(unsigned char** dst, unsigned long* dstl, const unsigned char* src,
                         unsigned long srcl) {
    if (!*dst || *dstl < srcl) {
        fs_give(dst);
        *dstl = 0;
        if (!(*dst = static_cast<unsigned char*>(fs_get(static_cast<size_t>(srcl) + 1))))
            return 0;
        *dstl = srcl;
    }
    if (srcl)
        memcpy(*dst, src, srcl);
    (*dst)[srcl] = '\0';
    return srcl;
}

// The bytes left to read in s, which is its length in CR LF form.
unsigned long strcrlflen(STRING* s) {
    return string_size(s);
}

// As strcrlfcpy, turning every LF not preceded by CR into CR LF. Returns the
// resulting length.
unsigned long strlfcrlfcpy(unsigned char** dst, unsigned long* dstl, const unsigned char* src,
                           unsigned long srcl) {
    unsigned long len = srcl;
    for (unsigned long i = 0; i < srcl; ++i)
        if (src[i] == '\n' && (!i || src[i - 1] != '\r'))
            ++len;
    if (!*dst || *dstl < len) {
        fs_give(dst);
        *dstl = 0;
        if (!(*dst = static_cast<unsigned char*>(fs_get(static_cast<size_t>(len) + 1))))
            return 0;
        *dstl = len;
    }
    unsigned char* d = *dst;
    for (unsigned long i = 0; i < srcl; ++i) {
        if (src[i] == '\n' && (!i || src[i - 1] != '\r'))
            *d++ = '\r';
        *d++ = src[i];
    }
    *d = '\0';
    return len;
}

// The length the rest of s would have with every bare LF made CR LF; the
// position of s is kept.
unsigned long strlfcrlflen(STRING* s) {
    unsigned long pos = string_getpos(s);
    unsigned long left = string_size(s);
    unsigned long len = left;
    char prev = '\0';
    for (unsigned long i = 0; i < left; ++i) {
        char c = string_next(s);
        if (c == '\n' && prev != '\r')
            ++len;
        prev = c;
    }
    string_setpos(s, pos);
    return len;
}

// -1, 0 or 1.
int compare_ulong(unsigned long l1, unsigned long l2) {
    return l1 < l2 ? -1 : l1 > l2 ? 1 : 0;
}

// Compares without regard to ASCII case: a null string sorts first (two
// nulls are equal), a prefix before the longer string. -1, 0 or 1.
int compare_cstring(const unsigned char* s1, const unsigned char* s2) {
    if (!s1)
        return s2 ? -1 : 0;
    if (!s2)
        return 1;
    for (; *s1 && *s2; ++s1, ++s2) {
        unsigned char a = upper(*s1), b = upper(*s2);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return *s1 ? 1 : *s2 ? -1 : 0;
}

// As compare_cstring, between a string and a sized text.
int compare_csizedtext(const unsigned char* s1, const SIZEDTEXT* s2) {
    const unsigned char* s = s2 ? s2->data : nullptr;
    if (!s1)
        return s ? -1 : 0;
    if (!s)
        return 1;
    unsigned long j = s2->size;
    for (; *s1 && j; ++s1, ++s, --j) {
        unsigned char a = upper(*s1), b = upper(*s);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return *s1 ? 1 : j ? -1 : 0;
}

// The index of the lowest set bit of the 32-bit mask, cleared; -1 for none.
long find_rightmost_bit(unsigned long* valptr) {
    unsigned long value = *valptr & 0xffffffffUL;
    if (!value)
        return -1;
    long bit = 0;
    while (!(value & (1UL << bit)))
        ++bit;
    *valptr &= ~(1UL << bit);
    return bit;
}

namespace mailtk {

long min(long i, long j) {
    return i < j ? i : j;
}
long max(long i, long j) {
    return i > j ? i : j;
}

// True when pat occurs in base, ASCII letters compared without regard to case
// and every other byte exactly. False for a missing or empty text or a
// missing or longer pattern; true for an empty pattern.
long search(const unsigned char* base, long basec, const unsigned char* pat, long patc) {
    if (!base || basec <= 0 || !pat || patc < 0 || patc > basec)
        return 0;
    if (!patc)
        return 1;
    for (long i = 0; i + patc <= basec; ++i) {
        long j = 0;
        while (j < patc && upper(base[i + j]) == upper(pat[j]))
            ++j;
        if (j == patc)
            return 1;
    }
    return 0;
}

}  // namespace mailtk
