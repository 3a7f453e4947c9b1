// The lexical layer of the RFC 822 parser: words, phrases, comments, white
// space and quoting, and the small helpers the other parser files share.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mail/rfc822/rfc822_private.h"

namespace {

const char ESC = '\033';

// The unterminated comment reported last: the parsers try several readings of
// the same text, and one report of it is enough.
thread_local const char* reported_comment = nullptr;

// A control character or DEL ends every word; so does a character of the set.
bool is_delimiter(char c, const char* delimiters) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || strchr(delimiters, c);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Length of the ISO-2022-JP escape sequence at s that address words carry
// (ESC "$@", ESC "$B" and their ends ESC "(B", ESC "(H", ESC "(J"), or 0.
size_t jis_escape(const char* s) {
    if (s[0] != ESC)
        return 0;
    if (s[1] == '$' && (s[2] == '@' || s[2] == 'B'))
        return 3;
    if (s[1] == '(' && (s[2] == 'B' || s[2] == 'H' || s[2] == 'J'))
        return 3;
    return 0;
}

}  // namespace

namespace rfc822 {

void report(const char* format, ...) {
    char tmp[MAILTMPLEN];
    va_list ap;
    va_start(ap, format);
    vsnprintf(tmp, sizeof tmp, format, ap);
    va_end(ap);
    mm_log(nullptr, tmp, MM_PARSE);
}

char* span_copy(const char* begin, const char* end) {
    size_t n = static_cast<size_t>(end - begin);
    char* copy = static_cast<char*>(fs_get(n + 1));
    if (!copy)
        return nullptr;
    memcpy(copy, begin, n);
    copy[n] = '\0';
    return copy;
}

ADDRESS* error_address(const char* mailbox) {
    ADDRESS* adr = mail_newaddr();
    if (!adr)
        return nullptr;
    adr->mailbox = cpystr(mailbox);
    adr->host = cpystr(ERRHOST);
    return adr;
}

void new_text() {
    reported_comment = nullptr;
}

bool skip_comment_at(const char*& s, const char** text, size_t* len) {
    const char* start = s;
    unsigned long depth = 0;
    for (const char* t = s; *t; ++t) {
        if (*t == '\\') {
            if (!t[1])
                break;
            ++t;
        } else if (*t == '(') {
            ++depth;
        } else if (*t == ')' && !--depth) {
            if (text)
                *text = start + 1;
            if (len)
                *len = static_cast<size_t>(t - start - 1);
            s = t + 1;
            return true;
        }
    }
    if (start != reported_comment)
        report("Unterminated comment: %.80s", start);
    reported_comment = start;
    s = start + strlen(start);
    return false;
}

}  // namespace rfc822

const char* rfc822_parse_word(const char* s, const char* delimiters) {
    if (!s || !*s)
        return nullptr;
    const char* start = s;
    const char* delims = delimiters ? delimiters : wspecials;
    while (*s) {
        if (!delimiters) {
            // Japanese text in an address word: its two-byte run may hold any
            // byte, so it is part of the word up to the escape that ends it.
            if (size_t n = jis_escape(s)) {
                bool opens = s[1] == '$';
                s += n;
                if (opens) {
                    while (*s && !(jis_escape(s) && s[1] == '('))
                        ++s;
                    if (*s)
                        s += 3;
                }
                continue;
            }
        }
        if (*s == '"') {
            for (++s; *s != '"'; ++s) {
                if (!*s)
                    return nullptr;  // unterminated quoted string
                if (*s == '\\' && !*++s)
                    return nullptr;
            }
            ++s;
        } else if (*s == '\\') {
            s += s[1] ? 2 : 1;
        } else if (is_delimiter(*s, delims)) {
            return s == start ? nullptr : s;
        } else {
            ++s;
        }
    }
    return s;
}

const char* rfc822_parse_phrase(const char* s) {
    const char* end = rfc822_parse_word(s, nullptr);
    if (!end)
        return nullptr;
    for (;;) {
        const char* next = end;
        rfc822_skipws(&next);
        const char* after = rfc822_parse_word(next, nullptr);
        if (!after)
            return end;
        end = after;
    }
}

long rfc822_phraseonly(const char* end) {
    while (*end == ' ')
        ++end;
    return *end == '\0' || *end == ',' || *end == ';';
}

char* rfc822_quote(char* src) {
    if (!src)
        return nullptr;
    char* d = src;
    for (const char* s = src; *s; ++s) {
        if (*s == '"')
            continue;
        if (*s == '\\') {
            if (!s[1])
                break;
            ++s;
        }
        *d++ = *s;
    }
    *d = '\0';
    return src;
}

char* rfc822_cpy(const char* src) {
    char* copy = cpystr(src);
    return copy ? rfc822_quote(copy) : nullptr;
}

ADDRESS* rfc822_cpy_adr(const ADDRESS* adr) {
    ADDRESS* ret = nullptr;
    ADDRESS** tail = &ret;
    for (; adr; adr = adr->next) {
        ADDRESS* copy = mail_newaddr();
        if (!copy)
            break;
        copy->personal = cpystr(adr->personal);
        copy->adl = cpystr(adr->adl);
        copy->mailbox = cpystr(adr->mailbox);
        copy->host = cpystr(adr->host);
        *tail = copy;
        tail = &copy->next;
    }
    return ret;
}

void rfc822_skipws(const char** s) {
    for (;;) {
        switch (**s) {
            case ' ':
            case '\t':
            case '\r':
            case '\n':
                ++*s;
                break;
            case '(':
                if (!rfc822::skip_comment_at(*s))
                    return;
                break;
            default:
                return;
        }
    }
}

char* rfc822_skip_comment(const char** s, long trim) {
    const char* text = nullptr;
    size_t len = 0;
    if (**s != '(')
        return nullptr;
    if (!rfc822::skip_comment_at(*s, &text, &len))
        return nullptr;
    const char* end = text + len;
    if (trim) {
        while (text < end && is_blank(*text))
            ++text;
        while (end > text && is_blank(end[-1]))
            --end;
    }
    return rfc822::span_copy(text, end);
}
