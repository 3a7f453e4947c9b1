// Header-line filters: whether a cached header serves a request, and the
// in-place filter that keeps only the lines asked for.
#include <cstring>

#include "mail/access/mail_fetch.h"

namespace {

bool same_name(const unsigned char* a, unsigned long alen, const SIZEDTEXT* b) {
    if (alen != b->size)
        return false;
    for (unsigned long i = 0; i < alen; ++i) {
        unsigned char x = a[i], y = b->data[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

bool listed(const unsigned char* name, unsigned long len, STRINGLIST* lines) {
    for (; lines; lines = lines->next)
        if (same_name(name, len, &lines->text))
            return true;
    return false;
}

}  // namespace

// A whole cached header (no msglines) serves every request; a filtered one
// serves only a request for some of the very fields it kept.
long mail_match_lines(STRINGLIST* lines, STRINGLIST* msglines, long flags) {
    if (!msglines)
        return 1;
    if ((flags & FT_NOT) || !lines)
        return 0;
    for (; lines; lines = lines->next)
        if (!listed(lines->text.data, lines->text.size, msglines))
            return 0;
    return 1;
}

unsigned long mail_filter(char* text, unsigned long len, STRINGLIST* lines, long flags) {
    const unsigned long MAXNAME = MAILTMPLEN - 1;  // bytes of a field name looked at
    unsigned char* src = reinterpret_cast<unsigned char*>(text);
    unsigned char* end = src + len;
    unsigned char* dst = src;
    bool want = !(flags & FT_NOT);
    while (src < end) {
        // The field: this line and the lines that continue it.
        unsigned char* line = src;
        unsigned char* next = src;
        do {
            while (next < end && *next != '\n')
                ++next;
            if (next < end)
                ++next;
        } while (next < end && (*next == ' ' || *next == '\t'));
        // The field name runs to the first blank, tab, CR, LF or colon; a NUL
        // in it becomes a blank, and so ends it too.
        unsigned char name[MAILTMPLEN];
        unsigned long n = 0;
        for (unsigned char* p = line; p < next && n < MAXNAME; ++p, ++n) {
            if (!*p)
                *p = ' ';
            unsigned char c = *p;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':')
                break;
            name[n] = c;
        }
        // A line without a name (the blank line that ends the header among
        // them) is always kept.
        if (!n || listed(name, n, lines) == want) {
            unsigned long k = static_cast<unsigned long>(next - line);
            memmove(dst, line, k);
            dst += k;
        }
        src = next;
    }
    unsigned long newlen = static_cast<unsigned long>(dst - reinterpret_cast<unsigned char*>(text));
    if (newlen < len)
        text[newlen] = '\0';
    return newlen;
}
