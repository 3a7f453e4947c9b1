// Strings in server data: quoted strings, literals (read from the connection)
// and NIL; atoms and astrings.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mail/imap/imap_private.h"

namespace {

// A read function over bytes in memory, for handing a quoted string to the
// string reader.
struct MemoryReader {
    const char* next;
    unsigned long left;
};

long read_memory(void* stream, unsigned long size, char* buffer) {
    MemoryReader* m = static_cast<MemoryReader*>(stream);
    if (size > m->left)
        return 0;
    memcpy(buffer, m->next, size);
    buffer[size] = '\0';
    m->next += size;
    m->left -= size;
    return 1;
}

long read_network(void* stream, unsigned long size, char* buffer) {
    return net_getbuffer(static_cast<NETSTREAM*>(stream), size, buffer);
}

void blank_controls(char* s, unsigned long n) {
    for (unsigned long i = 0; i < n; ++i)
        if (s[i] == '\r' || s[i] == '\n' || s[i] == '\t')
            s[i] = ' ';
}

// The rest of the reply after a literal: the next line replaces the reply's
// line (an empty one when the read fails); the old line lives on with the
// reply, since its tag, key and text still point into it.
void next_line(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    char* line = local->netstream ? net_getline(local->netstream) : nullptr;
    if (!line)
        line = cpystr("");
    else if (stream->debug)
        mm_dlog(line);
    if (reply->line) {
        STRINGLIST* spent = mail_newstringlist();
        spent->text.data = reinterpret_cast<unsigned char*>(reply->line);
        spent->text.size = strlen(reply->line);
        spent->next = local->spent;
        local->spent = spent;
    }
    reply->line = line;
    local->linelen = strlen(line);
    *txtptr = line;
}

// Reads a literal of n bytes into a buffer that grows with what arrives, so
// that a length the server merely claims costs nothing. Null when the
// connection fails before the end: a cut literal is not presented as whole.
char* read_literal(MAILSTREAM* stream, unsigned long n, GETS_DATA* md) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    readprogress_t rp =
        reinterpret_cast<readprogress_t>(mail_parameters(nullptr, GET_READPROGRESS, nullptr));
    const unsigned long block = rp ? MAILTMPLEN : 65536;
    unsigned long have = 0, room = n < block ? n : block;
    char* s = static_cast<char*>(fs_get(room + 1));
    if (!s)
        return nullptr;
    while (have < n) {
        unsigned long k = n - have < block ? n - have : block;
        if (have + k > room) {
            room = room * 2 < n ? room * 2 : n;
            if (room < have + k)
                room = have + k;
            if (!fs_resize(&s, room + 1)) {
                fs_give(&s);
                return nullptr;
            }
        }
        if (!local->netstream || !net_getbuffer(local->netstream, k, s + have)) {
            fs_give(&s);
            return nullptr;
        }
        have += k;
        if (rp && md)
            (*rp)(md, have);
    }
    s[n] = '\0';
    return s;
}

// The count of the literal that ends line, when it ends with one that can
// be read ("{n}", n at most 0x7FFFFFFF).
bool literal_at_end(const char* line, size_t len, unsigned long* n) {
    if (len < 3 || line[len - 1] != '}')
        return false;
    const char* close = line + len - 1;
    const char* digits = close;
    while (digits > line && digits[-1] >= '0' && digits[-1] <= '9')
        --digits;
    if (digits == close || digits == line || digits[-1] != '{' || close - digits > 10)
        return false;
    unsigned long long v = 0;
    for (const char* p = digits; p < close; ++p)
        v = v * 10 + static_cast<unsigned long long>(*p - '0');
    if (v > 0x7fffffffULL)
        return false;
    *n = static_cast<unsigned long>(v);
    return true;
}

}  // namespace

void imap_parse_skip_rest(MAILSTREAM* stream, IMAPPARSEDREPLY* reply) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    unsigned long n;
    while (local && local->netstream && reply->line && reply->line == local->reply.line &&
           literal_at_end(reply->line, local->linelen, &n)) {
        char buf[MAILTMPLEN + 1];
        while (n) {
            unsigned long k = n < MAILTMPLEN ? n : MAILTMPLEN;
            if (!net_getbuffer(local->netstream, k, buf))
                return;  // the connection has failed; the next read reports it
            n -= k;
        }
        char* rest;
        next_line(stream, &rest, reply);
    }
}

char* imap_parse_string(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply, GETS_DATA* md,
                        unsigned long* len, long flags) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    // The descriptor always reaches the read-progress handler; the string
    // reader only without IMAP_STRING_NOREADER.
    mailgets_t mg = (flags & IMAP_STRING_NOREADER)
                        ? nullptr
                        : reinterpret_cast<mailgets_t>(mail_parameters(nullptr, GET_GETS, nullptr));
    flags &= IMAP_STRING_BLANKS;
    char tmp[MAILTMPLEN];
    char* string = nullptr;
    unsigned long n = 0;
    if (len)
        *len = 0;
    while (**txtptr == ' ')
        ++*txtptr;
    char c = **txtptr;
    switch (c) {
        case '"': {
            char* start = ++*txtptr;
            bool bogon = false;
            for (;; ++*txtptr, ++n) {
                c = **txtptr;
                if (c == '"')
                    break;
                if (c == '\\') {
                    c = *++*txtptr;
                }
                if (!c) {
                    imap_parse_warn(stream, "Unterminated quoted string");
                    return nullptr;
                }
                if (!bogon && (static_cast<unsigned char>(c) & 0x80)) {
                    bogon = true;
                    snprintf(tmp, sizeof tmp, "Invalid CHAR in quoted string: %x",
                             static_cast<unsigned char>(c));
                    imap_parse_warn(stream, tmp);
                }
            }
            ++*txtptr;  // past the closing quote
            string = static_cast<char*>(fs_get(n + 1));
            if (!string)
                return nullptr;
            for (unsigned long i = 0; i < n; ++i) {
                if (*start == '\\')
                    ++start;
                string[i] = *start++;
            }
            string[n] = '\0';
            if (flags)
                blank_controls(string, n);
            if (md && mg) {
                MemoryReader m = {string, n};
                char* kept = (*mg)(read_memory, &m, n, md);
                fs_give(&string);
                string = kept;
            }
            break;
        }
        case 'N':
        case 'n':
            if (((*txtptr)[1] == 'I' || (*txtptr)[1] == 'i') &&
                ((*txtptr)[2] == 'L' || (*txtptr)[2] == 'l')) {
                *txtptr += 3;
                return nullptr;
            }
            snprintf(tmp, sizeof tmp, "Not a string: %c%.80s", c, *txtptr + 1);
            imap_parse_warn(stream, tmp);
            ++*txtptr;
            return nullptr;
        case '{': {
            // A count is decimal digits closed by "}": no sign, no blank.
            char* digits = *txtptr + 1;
            char* end = digits;
            unsigned long long claimed = 0;
            bool absurd = false;
            for (; *end >= '0' && *end <= '9'; ++end) {
                claimed = claimed * 10 + static_cast<unsigned long long>(*end - '0');
                if (claimed > 0x7fffffffULL)
                    absurd = true;  // and stays so; only the digits are shown
                if (absurd)
                    claimed = 0x80000000ULL;
            }
            if (end == digits || *end != '}' || !reply) {
                // No count, or a piece of text with no reply to read on from.
                snprintf(tmp, sizeof tmp, "Not a string: %c%.80s", c, *txtptr + 1);
                imap_parse_warn(stream, tmp);
                ++*txtptr;
                return nullptr;
            }
            if (absurd) {
                int shown = end - digits < 80 ? static_cast<int>(end - digits) : 80;
                snprintf(tmp, sizeof tmp, "Absurd server literal length %.*s", shown, digits);
                imap_parse_warn(stream, tmp);
                *txtptr = end + 1;
                return nullptr;
            }
            n = static_cast<unsigned long>(claimed);
            if (md && mg) {
                string = local->netstream ? (*mg)(read_network, local->netstream, n, md) : nullptr;
            } else {
                string = read_literal(stream, n, md);
            }
            if (!string)
                n = 0;
            else if (flags && !(md && mg))
                blank_controls(string, n);
            next_line(stream, txtptr, reply);
            break;
        }
        default:
            // At the end of the text the character is the NUL that ends the report.
            if (c)
                snprintf(tmp, sizeof tmp, "Not a string: %c%.80s", c, *txtptr + 1);
            else
                snprintf(tmp, sizeof tmp, "Not a string: ");
            imap_parse_warn(stream, tmp);
            if (c)
                ++*txtptr;
            return nullptr;
    }
    if (len)
        *len = n;
    return string;
}

char* imap_parse_astring(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply,
                         unsigned long* len) {
    while (**txtptr == ' ')
        ++*txtptr;
    if (**txtptr == '"' || **txtptr == '{')
        return imap_parse_string(stream, txtptr, reply, nullptr, len, 0);
    char* start = *txtptr;
    for (;; ++*txtptr) {
        unsigned char c = static_cast<unsigned char>(**txtptr);
        if (c <= ' ' || c == 0x7f || c >= 0x80 || strchr("\"%()*\\{", c))
            break;
    }
    unsigned long n = static_cast<unsigned long>(*txtptr - start);
    if (len)
        *len = n;
    if (!n) {
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "Not an atom: %.80s", *txtptr);
        imap_parse_warn(stream, tmp);
        return nullptr;
    }
    char* s = static_cast<char*>(fs_get(n + 1));
    if (!s)
        return nullptr;
    memcpy(s, start, n);
    s[n] = '\0';
    return s;
}

void imap_parse_warn(MAILSTREAM* stream, const char* text) {
    mm_notify(stream, text, MM_WARN);
    stream->unhealthy = 1;
}
