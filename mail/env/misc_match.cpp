// Matching of mailbox names against LIST patterns: "*" matches any run of
// characters, "%" any run without the hierarchy delimiter. Letters compare
// without regard to ASCII case.
#include "mail/access/mail.h"

namespace {
inline unsigned char upper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
}  // namespace

// True when name s matches pat; a "%" that ends the pattern fails when the
// rest of the name holds the delimiter.
long pmatch_full(const unsigned char* s, const unsigned char* pat, unsigned char delim) {
    for (;; ++s, ++pat) {
        switch (*pat) {
            case '%':
                if (!pat[1]) {
                    if (delim)
                        for (; *s; ++s)
                            if (*s == delim)
                                return 0;
                    return 1;
                }
                for (;; ++s) {
                    if (pmatch_full(s, pat + 1, delim))
                        return 1;
                    if (!*s || *s == delim)
                        return 0;
                }
            case '*':
                if (!pat[1])
                    return 1;
                for (;; ++s) {
                    if (pmatch_full(s, pat + 1, delim))
                        return 1;
                    if (!*s)
                        return 0;
                }
            case '\0':
                return *s ? 0 : 1;
            default:
                if (!*s || upper(*pat) != upper(*s))
                    return 0;
        }
    }
}

// True when name s could be a level on the way to a match of pat, so that a
// lister should descend into it.
long dmatch(const unsigned char* s, const unsigned char* pat, unsigned char delim) {
    for (;; ++s, ++pat) {
        switch (*pat) {
            case '%':
                if (!*s)
                    return 1;
                if (!pat[1])
                    return 0;
                for (;; ++s) {
                    if (dmatch(s, pat + 1, delim))
                        return 1;
                    if (!*s || *s == delim)
                        break;
                }
                // stopped at a delimiter that ends the name
                return (*s && !s[1]) ? 1 : 0;
            case '*':
                return 1;
            case '\0':
                return 0;
            default:
                if (!*s)
                    return (*pat == delim) ? 1 : 0;
                if (upper(*pat) != upper(*s))
                    return 0;
        }
    }
}
