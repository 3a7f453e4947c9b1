// Base subjects, as sorting and threading compare them: the subject without
// its reply and forward leaders, "(fwd)" trailers, list tags and forward
// wrapper.
#include <cctype>
#include <cstring>
#include <string>

#include "mail/access/mail_search.h"
#include "mail/utf8/utf8.h"

namespace {

// True when s holds word (ASCII case ignored) at p, inside [.., e).
bool word_at(const std::string& s, size_t p, size_t e, const char* word) {
    size_t n = strlen(word);
    if (p + n > e)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(s[p + i])) != word[i])
            return false;
    return true;
}

// Length of the blob at p ("[", no "[" or "]" inside, "]", then blanks), or 0.
size_t blob_at(const std::string& s, size_t p, size_t e) {
    if (p >= e || s[p] != '[')
        return 0;
    size_t q = p + 1;
    while (q < e && s[q] != ']' && s[q] != '[')
        ++q;
    if (q >= e || s[q] != ']')
        return 0;
    ++q;
    while (q < e && s[q] == ' ')
        ++q;
    return q - p;
}

// Length of a reply or forward leader at p: "re", "fw" or "fwd", blanks, an
// optional blob, ":"; 0 when there is none.
size_t leader_at(const std::string& s, size_t p, size_t e) {
    size_t q = p;
    if (word_at(s, q, e, "re") || (word_at(s, q, e, "fw") && !word_at(s, q, e, "fwd")))
        q += 2;
    else if (word_at(s, q, e, "fwd"))
        q += 3;
    else
        return 0;
    while (q < e && s[q] == ' ')
        ++q;
    q += blob_at(s, q, e);
    return (q < e && s[q] == ':') ? q + 1 - p : 0;
}

}  // namespace

long mail_strip_subject(const char* t, char** ret) {
    std::string s;
    if (t && *t) {
        SIZEDTEXT src = {reinterpret_cast<unsigned char*>(const_cast<char*>(t)), strlen(t)};
        SIZEDTEXT u = src;
        utf8_mime2text(&src, &u, nullptr);
        // Tabs and the line breaks of continuations become blanks; runs of
        // blanks collapse to one.
        for (unsigned long i = 0; i < u.size; ++i) {
            char c = static_cast<char>(u.data[i]);
            if (c == '\t' || c == '\r' || c == '\n')
                c = ' ';
            if (c == ' ' && !s.empty() && s.back() == ' ')
                continue;
            s += c;
        }
        if (u.data != src.data)
            fs_give(&u.data);
    }
    long mark = 0;
    size_t b = 0, e = s.size();  // what is left is s[b, e)
    for (;;) {
        for (;;) {  // trailing blanks and "(fwd)"
            while (e > b && s[e - 1] == ' ')
                --e;
            if (e - b < 5 || !word_at(s, e - 5, e, "(fwd)"))
                break;
            e -= 5;
            mark = 1;
        }
        for (bool again = true; again && b < e;) {  // leading blanks, leaders and blobs
            again = false;
            size_t n;
            if (s[b] == ' ') {
                ++b;
                again = true;
            } else if ((n = leader_at(s, b, e))) {
                b += n;
                mark = 1;
                again = true;
            } else if ((n = blob_at(s, b, e)) && b + n < e) {
                b += n;
                again = true;
            }
        }
        // A "[fwd: ...]" wrapper goes, and the steps repeat inside it.
        if (e - b >= 6 && s[b] == '[' && word_at(s, b + 1, e, "fwd:") && s[e - 1] == ']') {
            b += 5;
            --e;
            mark = 1;
            continue;
        }
        break;
    }
    *ret = cpystr(s.substr(b, e - b).c_str());
    return mark;
}
