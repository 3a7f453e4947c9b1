// RFC 2047 encoded words in header text, decoded to UTF-8.
#include <cstring>
#include <string>

#include "mail/rfc822/rfc822.h"
#include "mail/utf8/utf8_private.h"

namespace {

// Printable characters other than blanks and the specials.
bool token_char(unsigned char c) {
    return c > 0x20 && c < 0x7F && !strchr("\"(),./:;<=>?@[\\]", c);
}

struct Word {
    unsigned long charset, charset_len;  // offsets into the source
    unsigned char encoding;
    unsigned long text, text_len;
    unsigned long end;  // just past "?="
};

// Whether an encoded word starts at s[i]: "=?", charset, "?", a one-character
// encoding, "?", printable text (blanks too) and "?=". A "?" not followed by
// "=" inside the text means no encoded word.
bool parse_word(const unsigned char* s, unsigned long n, unsigned long i, Word* w) {
    if (n - i <= 9 || s[i] != '=' || s[i + 1] != '?')
        return false;
    unsigned long p = i + 2;
    w->charset = p;
    while (p < n && token_char(s[p]))
        ++p;
    w->charset_len = p - w->charset;
    if (!w->charset_len || p >= n || s[p] != '?')
        return false;
    ++p;
    if (p + 1 >= n || !token_char(s[p]) || s[p + 1] != '?')
        return false;
    w->encoding = s[p];
    p += 2;
    w->text = p;
    for (; p < n; ++p) {
        unsigned char c = s[p];
        if (c == '?') {
            if (p + 1 < n && s[p + 1] == '=') {
                w->text_len = p - w->text;
                w->end = p + 2;
                return true;
            }
            return false;
        }
        if (c < 0x20 || c >= 0x7F)
            return false;
    }
    return false;
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The Q encoding: "_" is a blank, "=" and two hexadecimal digits a byte; any
// other "=" fails.
bool decode_q(const unsigned char* s, unsigned long n, std::string* out) {
    for (unsigned long i = 0; i < n; ++i) {
        if (s[i] == '_') {
            *out += ' ';
        } else if (s[i] == '=') {
            int hi = i + 2 < n ? hex_value(s[i + 1]) : -1;
            int lo = hi >= 0 ? hex_value(s[i + 2]) : -1;
            if (lo < 0)
                return false;
            *out += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else {
            *out += static_cast<char>(s[i]);
        }
    }
    return true;
}

// The decoded bytes of a word, converted from its charset (by detection when
// the charset is unknown) and appended to out.
bool decode_word(const unsigned char* s, const Word& w, std::string* out, std::string* charset) {
    std::string bytes;
    switch (w.encoding) {
        case 'B':
        case 'b': {
            unsigned long len;
            unsigned char* d = rfc822_base64(s + w.text, w.text_len, &len);
            if (!d)
                return false;
            bytes.assign(reinterpret_cast<char*>(d), len);
            fs_give(&d);
            break;
        }
        case 'Q':
        case 'q':
            if (!decode_q(s + w.text, w.text_len, &bytes))
                return false;
            break;
        default:
            return false;
    }
    charset->assign(reinterpret_cast<const char*>(s + w.charset), w.charset_len);
    size_t star = charset->find('*');  // a language suffix (RFC 2231)
    if (star != std::string::npos)
        charset->erase(star);
    SIZEDTEXT src = {reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size()};
    SIZEDTEXT txt;
    const CHARSET* cs = utf8_charset(charset->c_str());
    if (!(cs ? utf8_text_cs(&src, cs, &txt) : utf8_text(&src, nullptr, &txt, 0)))
        return false;
    out->append(reinterpret_cast<char*>(txt.data), txt.size);
    if (txt.data != src.data)
        fs_give(&txt.data);
    return true;
}

// The end of the blanks and tabs at s[i], also across folded line breaks (CR
// LF or LF followed by a blank or tab).
unsigned long skip_space(const unsigned char* s, unsigned long n, unsigned long i) {
    for (;;) {
        if (i < n && (s[i] == ' ' || s[i] == '\t')) {
            ++i;
        } else if (i + 1 < n && s[i] == '\n' && (s[i + 1] == ' ' || s[i + 1] == '\t')) {
            i += 2;
        } else if (i + 2 < n && s[i] == '\r' && s[i + 1] == '\n' &&
                   (s[i + 2] == ' ' || s[i + 2] == '\t')) {
            i += 3;
        } else {
            return i;
        }
    }
}

}  // namespace

// The result is built in a growing text: a word in a set that widens each
// byte to three (katakana in ISO 2022, say) outgrows any fixed estimate.
long utf8_mime2text(const SIZEDTEXT* src, SIZEDTEXT* dst, SIZEDTEXT* charset) {
    const unsigned char* s = src->data;
    unsigned long n = s ? src->size : 0;
    std::string out, last;
    bool any = false;
    Word w;
    unsigned long i = 0;
    while (i < n) {
        if (!parse_word(s, n, i, &w)) {
            if (any)
                out += static_cast<char>(s[i]);
            ++i;
            continue;
        }
        if (!any) {
            out.reserve(n / 4 * 9 + 9);
            out.assign(reinterpret_cast<const char*>(s), i);
            any = true;
        }
        if (!decode_word(s, w, &out, &last)) {
            *dst = *src;
            return 0;
        }
        i = w.end;
        unsigned long j = skip_space(s, n, i);
        Word next;
        if (j > i && parse_word(s, n, j, &next))
            i = j;  // white space between adjacent encoded words goes
    }
    if (!any) {
        *dst = *src;
        return 1;
    }
    unsigned char* d = static_cast<unsigned char*>(fs_get(out.size() + 1));
    if (!d) {
        *dst = *src;
        return 0;
    }
    memcpy(d, out.data(), out.size());
    d[out.size()] = '\0';
    dst->data = d;
    dst->size = out.size();
    if (charset) {
        charset->data = reinterpret_cast<unsigned char*>(cpystr(last.c_str()));
        charset->size = charset->data ? last.size() + 1 : 0;
    }
    return 1;
}
