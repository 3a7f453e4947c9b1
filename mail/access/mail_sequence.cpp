// Message sequences ("1,3:5,7:*") over message numbers and over UIDs.
#include <cctype>

#include "mail/access/mail_layer_private.h"

namespace {

// A decimal number at *s; 0 for no digits or a value too large to be any
// message's.
unsigned long number(const char** s) {
    // The value saturates instead of wrapping. Once n exceeds 429496729 another digit cannot fit
    // in 32 bits, so big is set and n stops growing: "42949672960" comes back as 0xffffffff, while
    // no digits at all gives 0.
    unsigned long n = 0;
    bool big = false;
    while (isdigit(static_cast<unsigned char>(**s))) {
        if (n > 0xffffffffUL / 10)
            big = true;
        else
            n = n * 10 + static_cast<unsigned long>(**s - '0');
        // Digits are consumed even after an overflow, so *s stops at the first non-digit and the
        // caller's separator check looks at the right character.
        ++*s;
    }
    return big || n > 0xffffffffUL ? 0xffffffffUL : n;
}

bool error(MAILSTREAM* stream, const char* text) {
    mm_log(stream, text, MM_ERROR);
    return false;
}

// Both parsers call this before reading anything, so marks left by an earlier sequence never mix
// with the new ones.
void clear(MAILSTREAM* stream) {
    for (unsigned long i = 1; i <= stream->nmsgs; ++i)
        if (MESSAGECACHE* elt = mail_elt(stream, i))
            elt->sequence = 0;
}

void mark(MAILSTREAM* stream, unsigned long msgno) {
    if (MESSAGECACHE* elt = mail_elt(stream, msgno))
        elt->sequence = 1;
}

// The message number at *s, which holds "*" or a digit: 1 .. nmsgs, or 0
// after an error (outofrange for a number past the mailbox).
unsigned long msgno_at(MAILSTREAM* stream, const char** s, const char* outofrange) {
    // In an empty mailbox nmsgs is itself 0, so returning it after the report also serves as the
    // failure value.
    if (**s == '*') {
        ++*s;
        if (!stream->nmsgs)
            error(stream, "No messages, so no maximum message number");
        return stream->nmsgs;
    }
    unsigned long n = number(s);
    // Zero is refused together with numbers past the end, which lets callers take 0 as failure and
    // use any other result as a message number.
    if (!n || n > stream->nmsgs) {
        error(stream, outofrange);
        return 0;
    }
    return n;
}

// The last message's UID, or the next-to-be-assigned bound of an empty mailbox.
unsigned long last_uid(MAILSTREAM* stream) {
    return stream->nmsgs ? mail_uid(stream, stream->nmsgs) : stream->uid_last;
}

}  // namespace

// The result is left in the elements' sequence bits, set item by item during the parse: "2,99" in
// a mailbox of 10 returns 0 but leaves message 2 marked. A null or empty sequence marks nothing
// and succeeds.
long mail_sequence(MAILSTREAM* stream, const char* sequence) {
    clear(stream);
    const char* s = sequence ? sequence : "";
    while (*s) {
        unsigned long i;
        if (*s == '*' || isdigit(static_cast<unsigned char>(*s))) {
            if (!(i = msgno_at(stream, &s, "Sequence out of range")))
                return 0;
        } else {
            return error(stream, "Syntax error in sequence");
        }
        switch (*s) {
            case ':': {
                ++s;
                unsigned long j;
                if (*s == '*' || isdigit(static_cast<unsigned char>(*s))) {
                    if (!(j = msgno_at(stream, &s, "Sequence range invalid")))
                        return 0;
                } else {
                    return error(stream, "Sequence range invalid");
                }
                // The terminating null is not stepped over, so the outer loop sees it and ends. A
                // trailing comma, as in "1:3,", is accepted.
                if (*s && *s++ != ',')
                    return error(stream, "Sequence range syntax error");
                // The ends may come in either order: "*:8" in a mailbox of 10 becomes 8 to 10.
                // msgno_at has already bounded both, so the loop below stays within 1 .. nmsgs.
                if (i > j) {
                    unsigned long x = i;
                    i = j;
                    j = x;
                }
                for (unsigned long k = i; k <= j; ++k)
                    mark(stream, k);
                break;
            }
            case ',':
                ++s;
                [[fallthrough]];
            case '\0':
                mark(stream, i);
                break;
            default:
                return error(stream, "Sequence syntax error");
        }
    }
    return 1;
}

// Same grammar as mail_sequence, but numbers are not checked against the mailbox: a UID that
// belongs to no message is passed over, and only zero is an error.
long mail_uid_sequence(MAILSTREAM* stream, const char* sequence) {
    clear(stream);
    const char* s = sequence ? sequence : "";
    while (*s) {
        unsigned long i;
        if (*s == '*') {
            i = last_uid(stream);
            ++s;
        } else if (!isdigit(static_cast<unsigned char>(*s))) {
            return error(stream, "Syntax error in sequence");
        } else if (!(i = number(&s))) {
            return error(stream, "UID may not be zero");
        }
        switch (*s) {
            case ':': {
                ++s;
                unsigned long j;
                if (*s == '*') {
                    j = last_uid(stream);
                    ++s;
                } else if (!isdigit(static_cast<unsigned char>(*s))) {
                    return error(stream, "UID sequence range invalid");
                } else if (!(j = number(&s))) {
                    return error(stream, "UID may not be zero");
                }
                if (*s && *s++ != ',')
                    return error(stream, "UID sequence range syntax error");
                // The swap also matters for "*": if the last UID is 50, "60:*" becomes 50 to 60
                // and the last message is marked although 60 lies beyond it.
                if (i > j) {
                    unsigned long x = i;
                    i = j;
                    j = x;
                }
                // The ends need not be UIDs of existing messages.
                for (unsigned long k = 1; k <= stream->nmsgs; ++k) {
                    // Walking the messages instead of the UIDs bounds the work by nmsgs:
                    // "1:4294967295" over 3 messages takes 3 steps.
                    unsigned long uid = mail_uid(stream, k);
                    if (uid >= i && uid <= j)
                        mark(stream, k);
                }
                break;
            }
            case ',':
                ++s;
                [[fallthrough]];
            case '\0':
                // A UID without a message yields 0 here and is skipped silently.
                if (unsigned long x = mail_msgno(stream, i))
                    mark(stream, x);
                break;
            default:
                return error(stream, "UID sequence syntax error");
        }
    }
    return 1;
}
