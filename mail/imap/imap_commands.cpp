// Building and sending tagged commands: the argument types and their wire
// forms, synchronizing literals, the append packages and the split of
// over-long sequences.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mail/imap/imap_private.h"
#include "mail/access/mm.h"

namespace {

// The tag "%08lx" and a literal's "{%lu}", written without the formatter:
// both are made for every command and every message appended.
void format_tag(char* out, unsigned long n) {
    // Fills from the right, taking the lowest four bits each time: 0x1a gives "0000001a". out
    // needs nine bytes, and bits above the low 32 are lost.
    static const char hex[] = "0123456789abcdef";
    for (int i = 7; i >= 0; --i, n >>= 4)
        out[i] = hex[n & 0xf];
    out[8] = '\0';
}

// Digits come out lowest first and are then copied back in reverse: 305 is stored as 5, 0, 3 and
// written as "{305}". The do loop runs at least once, so 0 gives "{0}".
void format_count(char* out, unsigned long n) {
    char digits[24];
    int k = 0;
    do
        digits[k++] = static_cast<char>('0' + n % 10);
    while (n /= 10);
    *out++ = '{';
    while (k)
        *out++ = digits[--k];
    *out++ = '}';
    *out = '\0';
}

// Room kept at the end of the command buffer for CR LF and a NUL.
char* buffer_end(IMAPLOCAL* local) {
    return local->tmp + IMAPTMPLEN - 3;
}

// True when none of the n bytes would end or split the command line.
bool no_line_break(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0')
            return false;
    return true;
}

const char* kNotSendable = "IMAP argument holds CR, LF or NUL and was not sent";

// A text copied unchanged into the line (atoms, sequences, flags, sections).
IMAPPARSEDREPLY* put_raw(MAILSTREAM* stream, const char* tag, char** s, const char* text) {
    // Nothing is quoted here: blanks and parentheses in the text reach the server as syntax, so
    // the caller must pass a well-formed value.
    size_t n = strlen(text);
    if (!no_line_break(text, n))
        return imap_refuse_argument(stream, tag, kNotSendable);
    if (!imap_put(stream, s, text, n))
        return imap_refuse_argument(stream, tag, "IMAP argument does not fit the command buffer");
    return nullptr;
}

// A text in double quotes with the quoted-string escapes for a double quote
// and a backslash, so that no value can end the string early.
IMAPPARSEDREPLY* put_quoted_raw(MAILSTREAM* stream, const char* tag, char** s, const char* lead,
                                const char* text, size_t n) {
    // The whole text is checked before the opening quote is written, so a refused value leaves
    // nothing in the line. lead is written without escapes and must not need them.
    if (!no_line_break(text, n))
        return imap_refuse_argument(stream, tag, kNotSendable);
    if (!imap_puts(stream, s, "\"") || !imap_puts(stream, s, lead))
        return imap_refuse_argument(stream, tag, "IMAP argument does not fit the command buffer");
    for (size_t i = 0; i < n; ++i) {
        // The five characters say"x go out as "say\"x" with the quotes around them.
        bool esc = text[i] == '"' || text[i] == '\\';
        if ((esc && !imap_put(stream, s, "\\", 1)) || !imap_put(stream, s, text + i, 1))
            return imap_refuse_argument(stream, tag,
                                        "IMAP argument does not fit the command buffer");
    }
    if (!imap_puts(stream, s, "\""))
        return imap_refuse_argument(stream, tag, "IMAP argument does not fit the command buffer");
    return nullptr;
}

// Whether this costs the connection depends on how much of the command has gone out;
// imap_refuse_argument decides that.
IMAPPARSEDREPLY* put_too_long(MAILSTREAM* stream, const char* tag) {
    return imap_refuse_argument(stream, tag, "IMAP argument does not fit the command buffer");
}

IMAPPARSEDREPLY* put_flags(MAILSTREAM* stream, const char* tag, char** s, const char* flags) {
    // A list that already starts with a parenthesis goes unchanged; a bare \Seen becomes (\Seen),
    // and an empty text becomes ().
    bool wrap = *flags != '(';
    if (wrap && !imap_puts(stream, s, "("))
        return put_too_long(stream, tag);
    if (IMAPPARSEDREPLY* reply = put_raw(stream, tag, s, flags))
        return reply;
    if (wrap && !imap_puts(stream, s, ")"))
        return put_too_long(stream, tag);
    return nullptr;
}

// A STRING over no bytes, for the empty literal that ends an append.
void empty_string(STRING* st) {
    // Static, because st keeps pointers to it after the return. The zeroed sizes make
    // imap_send_literal announce {0} and send no data.
    static char none[1] = "";
    memset(st, 0, sizeof *st);
    st->chunk = st->curpos = none;
}

IMAPPARSEDREPLY* put_sort_program(MAILSTREAM* stream, const char* tag, char** s, SORTPGM* pgm,
                                  bool* internal) {
    // Indexed by pgm->function, so the order must match the sort constants from SORTDATE to
    // SORTSIZE.
    static const char* const names[] = {"DATE", "ARRIVAL", "FROM", "SUBJECT", "TO", "CC", "SIZE"};
    if (!imap_puts(stream, s, "("))
        return put_too_long(stream, tag);
    // c is 0 for the first key and a blank after it, which puts blanks only between keys, as in
    // (REVERSE DATE SUBJECT). The list functions below use the same device.
    for (char c = 0; pgm; pgm = pgm->next, c = ' ') {
        if (pgm->function < SORTDATE || pgm->function > SORTSIZE) {
            // Null also means success here, so *internal is what tells imap_send to give up.
            fatal("Unknown sort program function in imap_send()!");
            *internal = true;
            return nullptr;
        }
        if ((c && !imap_put(stream, s, &c, 1)) ||
            (pgm->reverse && !imap_puts(stream, s, "REVERSE ")) ||
            !imap_puts(stream, s, names[pgm->function]))
            return put_too_long(stream, tag);
    }
    if (!imap_puts(stream, s, ")"))
        return put_too_long(stream, tag);
    return nullptr;
}

IMAPPARSEDREPLY* put_astring_list(MAILSTREAM* stream, const char* tag, char** s, STRINGLIST* l) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    if (!imap_puts(stream, s, "("))
        return put_too_long(stream, tag);
    for (char c = 0; l; l = l->next, c = ' ') {
        if (c && !imap_put(stream, s, &c, 1))
            return put_too_long(stream, tag);
        // An element that has to go as a literal sends the line built so far and moves *s back to
        // the start of the buffer. The rest of the list then continues there, so no pointer into
        // the line may be kept across this call.
        if (IMAPPARSEDREPLY* reply =
                imap_send_astring(stream, tag, s, &l->text, 0, local->tmp + IMAPLINELIMIT))
            return reply;
    }
    if (!imap_puts(stream, s, ")"))
        return put_too_long(stream, tag);
    return nullptr;
}

IMAPPARSEDREPLY* put_name_numbers(MAILSTREAM* stream, const char* tag, char** s, STRINGLIST* l) {
    if (!imap_puts(stream, s, "("))
        return put_too_long(stream, tag);
    for (char c = 0; l; l = l->next, c = ' ') {
        // In this list text.size is not the length of the data but the number to send after it, so
        // the data must end in a NUL. A name X with size 100 gives (X 100).
        const char* text = reinterpret_cast<const char*>(l->text.data);
        if (!no_line_break(text, strlen(text)))
            return imap_refuse_argument(stream, tag, kNotSendable);
        char num[32];
        snprintf(num, sizeof num, " %lu", l->text.size);
        if ((c && !imap_put(stream, s, &c, 1)) || !imap_puts(stream, s, text) ||
            !imap_puts(stream, s, num))
            return put_too_long(stream, tag);
    }
    if (!imap_puts(stream, s, ")"))
        return put_too_long(stream, tag);
    return nullptr;
}

IMAPPARSEDREPLY* put_quoted_list(MAILSTREAM* stream, const char* tag, char** s, STRINGLIST* l) {
    if (!imap_puts(stream, s, "("))
        return put_too_long(stream, tag);
    for (char c = 0; l; l = l->next, c = ' ') {
        if (c && !imap_put(stream, s, &c, 1))
            return put_too_long(stream, tag);
        // Unlike in put_name_numbers, text.size is the length here and the data needs no NUL at
        // its end.
        if (IMAPPARSEDREPLY* reply = put_quoted_raw(
                stream, tag, s, "", reinterpret_cast<const char*>(l->text.data), l->text.size))
            return reply;
    }
    if (!imap_puts(stream, s, ")"))
        return put_too_long(stream, tag);
    return nullptr;
}

// Ends a multiple append that is already on the wire without closing the
// connection: a zero-length literal cancels it, and the server's completion
// is read and set aside.
IMAPPARSEDREPLY* cancel_append(MAILSTREAM* stream, const char* tag, char** s, const char* text) {
    // Called with the stream locked and at least one literal already sent. The caller gets a BAD
    // reply with its own text, whatever the server answered to the cancelled command.
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    STRING st;
    empty_string(&st);
    IMAPPARSEDREPLY* reply = imap_send_literal(stream, tag, s, &st);
    if (!reply) {
        // The server took the empty literal, so the command line still has to be ended before its
        // completion can arrive.
        reply = imap_sout(stream, tag, local->tmp, s);
        if (!local->netstream)
            return reply;  // the connection went while the cancel was sent
    } else if (!stream->lock) {
        mail_lock(stream);  // the refused literal unlocked it; the command ends below
    }
    return imap_refuse(stream, tag, "BAD", text);
}

// The messages of a (multi-)append. redo: the package already holds the
// first message.
IMAPPARSEDREPLY* put_append(MAILSTREAM* stream, const char* tag, char** s, APPENDPACKAGE* map,
                            bool redo) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    STRING empty;
    empty_string(&empty);
    // With no first message there is nothing to append, but the command still needs an end: an
    // empty literal is offered. If the server accepts even that, a reply is made up so that the
    // caller does not take null for success.
    if (!redo &&
        (!(*map->af)(stream, map->data, &map->flags, &map->date, &map->message) || !map->message)) {
        IMAPPARSEDREPLY* reply = imap_send_literal(stream, tag, s, &empty);
        return reply ? reply : imap_fake(stream, tag, "Server zero-length literal error");
    }
    // Each round writes flags, date and literal, and only then asks the supplier for the next
    // message. A refused literal therefore leaves the package at the message it was for, which is
    // where a redo on another server starts.
    for (;;) {
        MESSAGECACHE elt;
        memset(&elt, 0, sizeof elt);
        // A refused date must not cost a healthy connection: it is checked
        // before any byte of its message goes.
        if (map->date && !mail_parse_date(&elt, map->date)) {
            // With no line sent, the half-built command can simply be dropped. Once a literal has
            // gone out, the server is in the middle of the command and it must be cancelled.
            if (!local->linesent)
                return imap_refuse(stream, tag, "BAD", "Bad date in append");
            return cancel_append(stream, tag, s, "Bad date in append");
        }
        if (map->flags) {
            if (IMAPPARSEDREPLY* reply = put_flags(stream, tag, s, map->flags))
                return reply;
            if (!imap_puts(stream, s, " "))
                return put_too_long(stream, tag);
        }
        if (map->date) {
            char date[MAILTMPLEN];
            // The date goes out as rewritten from the parsed fields, not in the supplier's own
            // spelling.
            mail_date(date, &elt);
            SIZEDTEXT st;
            st.data = reinterpret_cast<unsigned char*>(date);
            st.size = strlen(date);
            if (IMAPPARSEDREPLY* reply =
                    imap_send_astring(stream, tag, s, &st, 0, local->tmp + IMAPLINELIMIT))
                return reply;
            if (!imap_puts(stream, s, " "))
                return put_too_long(stream, tag);
        }
        if (IMAPPARSEDREPLY* reply = imap_send_literal(stream, tag, s, map->message))
            return reply;
        // A supplier failure after some messages cancels the whole command with an empty literal.
        // A null message with a success return is the normal end, and imap_send then finishes the
        // line.
        if (!(*map->af)(stream, map->data, &map->flags, &map->date, &map->message)) {
            IMAPPARSEDREPLY* reply = imap_send_literal(stream, tag, s, &empty);
            return reply ? reply : imap_fake(stream, tag, "Server zero-length literal error");
        }
        if (!map->message)
            return nullptr;
        if (!imap_puts(stream, s, " "))
            return put_too_long(stream, tag);
    }
}

// One argument at *s. *internal is set for an unknown type or sort key.
IMAPPARSEDREPLY* put_argument(MAILSTREAM* stream, const char* tag, char** s, IMAPARG* arg,
                              bool* internal) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    char* linelimit = local->tmp + IMAPLINELIMIT;
    switch (arg->type) {
        case IMAPARG_ATOM:
        case IMAPARG_SEQUENCE:
            return put_raw(stream, tag, s, static_cast<const char*>(arg->text));
        case IMAPARG_NUMBER: {
            char num[32];
            // The number is carried in the pointer value itself; arg->text points to nothing and
            // must not be read through.
            snprintf(num, sizeof num, "%lu",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg->text)));
            return imap_puts(stream, s, num) ? nullptr : put_too_long(stream, tag);
        }
        case IMAPARG_FLAGS:
            return put_flags(stream, tag, s, static_cast<const char*>(arg->text));
        case IMAPARG_ASTRING:
        case IMAPARG_LISTMAILBOX: {
            SIZEDTEXT st;
            st.data = static_cast<unsigned char*>(arg->text);
            st.size = strlen(static_cast<const char*>(arg->text));
            // Only a LISTMAILBOX may hold * and % unquoted, where they act as wildcards.
            return imap_send_astring(stream, tag, s, &st, arg->type == IMAPARG_LISTMAILBOX,
                                     linelimit);
        }
        case IMAPARG_LITERAL:
            return imap_send_literal(stream, tag, s, static_cast<STRING*>(arg->text));
        case IMAPARG_LIST:
            return put_astring_list(stream, tag, s, static_cast<STRINGLIST*>(arg->text));
        case IMAPARG_SEARCHPROGRAM:
            return imap_send_spgm(stream, tag, local->tmp, s, static_cast<SEARCHPGM*>(arg->text),
                                  linelimit);
        case IMAPARG_SORTPROGRAM:
            return put_sort_program(stream, tag, s, static_cast<SORTPGM*>(arg->text), internal);
        case IMAPARG_BODYTEXT:
        case IMAPARG_BODYPEEK:
            // The bracket stays open: further arguments may follow, and a BODYCLOSE argument
            // closes it.
            if (!imap_puts(stream, s, arg->type == IMAPARG_BODYTEXT ? "BODY[" : "BODY.PEEK["))
                return put_too_long(stream, tag);
            return put_raw(stream, tag, s, static_cast<const char*>(arg->text));
        // imap_send has just written a blank before this argument. A line ending in "BODY[1 " with
        // the text <0.10> becomes "BODY[1]<0.10>"; an empty text only closes the bracket.
        case IMAPARG_BODYCLOSE:
            (*s)[-1] = ']';  // takes the place of the blank before it
            return put_raw(stream, tag, s, static_cast<const char*>(arg->text));
        case IMAPARG_MULTIAPPEND:
        case IMAPARG_MULTIAPPENDREDO:
            return put_append(stream, tag, s, static_cast<APPENDPACKAGE*>(arg->text),
                              arg->type == IMAPARG_MULTIAPPENDREDO);
        case IMAPARG_NAMENUMBERLIST:
            return put_name_numbers(stream, tag, s, static_cast<STRINGLIST*>(arg->text));
        case IMAPARG_ANNOTATIONENTRY: {
            const char* text = static_cast<const char*>(arg->text);
            // The slash is put inside the quotes: the entry comment goes out as "/comment" with
            // its quotes.
            return put_quoted_raw(stream, tag, s, "/", text, strlen(text));
        }
        case IMAPARG_QUOTEDLIST:
            return put_quoted_list(stream, tag, s, static_cast<STRINGLIST*>(arg->text));
        default:
            fatal("Unknown argument type in imap_send()!");
            *internal = true;
            return nullptr;
    }
}

// Sends the command once per piece of an over-long sequence argument, each
// piece cut at a comma, while the server accepts the pieces.
IMAPPARSEDREPLY* send_split(MAILSTREAM* stream, const char* cmd, IMAPARG* args[], IMAPARG* arg) {
    // A copy, because the pieces are cut by writing NULs over commas and the caller's text must
    // stay whole.
    char* whole = cpystr(static_cast<const char*>(arg->text));
    if (!whole)
        return nullptr;
    IMAPPARSEDREPLY* reply = nullptr;
    // An atom is written just like a sequence but is not measured for splitting, so the imap_send
    // calls below send each piece as one command.
    arg->type = IMAPARG_ATOM;
    for (char* piece = whole;;) {
        size_t rest = strlen(piece);
        // The last piece; its reply stands for the whole command.
        if (rest <= IMAPLINELIMIT) {
            arg->text = piece;
            reply = imap_send(stream, cmd, args);
            break;
        }
        // Takes the first comma at offset 970 or later, which keeps pieces long and commands few.
        // With commas at 968 and 975, the piece is 975 characters long and the next one starts at
        // 976.
        char* comma = strchr(piece + 970, ',');
        if (!comma || comma - piece > IMAPLINELIMIT) {
            fatal("impossible over-long sequence");
            reply = nullptr;
            break;
        }
        *comma = '\0';
        arg->text = piece;
        reply = imap_send(stream, cmd, args);
        // The first refusal ends the run and is returned; pieces accepted before it have already
        // taken effect on the server.
        if (!reply || !imap_OK(stream, reply))
            break;
        piece = comma + 1;
    }
    // Only the type is put back here. The text is cleared because the copy is about to be freed,
    // and imap_send restores the caller's pointer.
    arg->type = IMAPARG_SEQUENCE;
    arg->text = nullptr;
    fs_give(&whole);
    return reply;
}

}  // namespace

// Writes all n bytes or none: on false, *s has not moved. No NUL is added. Since *s never passes
// buffer_end, imap_send_literal can add its CR LF without a check.
bool imap_put(MAILSTREAM* stream, char** s, const char* text, size_t n) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    // The first test guards the second: a position past the end would give a negative difference,
    // which turns into a huge size_t.
    if (*s > buffer_end(local) || n > static_cast<size_t>(buffer_end(local) - *s))
        return false;
    memcpy(*s, text, n);
    *s += n;
    return true;
}

// linesent decides the outcome. At zero the server has seen nothing of the command, so a BAD reply
// is enough. Otherwise it is waiting for the rest of a command that cannot be finished, and the
// reply is marked [CLOSED].
IMAPPARSEDREPLY* imap_refuse_argument(MAILSTREAM* stream, const char* tag, const char* text) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    char tmp[MAILTMPLEN];
    if (!local->linesent)
        return imap_refuse(stream, tag, "BAD", text);
    snprintf(tmp, sizeof tmp, "[CLOSED] %s", text);
    return imap_fake(stream, tag, tmp);
}

// Builds the command in local->tmp, sends it and returns its reply; args ends with a null pointer
// or may itself be null. Null comes back only when no reply could be made: an unknown argument
// type or sort key, or a split that failed. The stream is locked from before the hook until the
// reply is in, so each way out after that point must leave it unlocked.
IMAPPARSEDREPLY* imap_send(MAILSTREAM* stream, const char* cmd, IMAPARG* args[]) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    stream->unhealthy = 0;
    char tag[16];
    // The counter moves on even when nothing is sent. The mask keeps eight hex digits, so ffffffff
    // is followed by 00000000.
    format_tag(tag, 0xffffffffUL & stream->gensym++);
    // Comes before the lock, so this return has nothing to unlock.
    if (!local->netstream)
        return imap_fake(stream, tag, "[CLOSED] IMAP connection lost");
    mail_lock(stream);
    if (sendcommand_t sc =
            reinterpret_cast<sendcommand_t>(mail_parameters(nullptr, GET_SENDCOMMAND, nullptr))) {
        long f = !compare_cstring(cmd, "FETCH") || !compare_cstring(cmd, "STORE") ||
                 !compare_cstring(cmd, "SEARCH");
        (*sc)(stream, const_cast<char*>(cmd), f);
    }
    // A referral left by an earlier command must not be taken for an answer to this one.
    fs_give(&local->referral);
    // An over-long sequence makes one command per piece, each with a tag of
    // its own: the tag taken above is never sent. Split before any argument
    // is written, so that no half-built line reaches the server.
    for (IMAPARG** a = args; a && *a; ++a) {
        IMAPARG* arg = *a;
        if (arg->type == IMAPARG_SEQUENCE &&
            strlen(static_cast<const char*>(arg->text)) > IMAPLINELIMIT) {
            // send_split calls imap_send again for each piece, and each of those calls takes the
            // lock itself.
            mail_unlock(stream);
            const char* saved = static_cast<const char*>(arg->text);
            IMAPPARSEDREPLY* reply = send_split(stream, cmd, args, arg);
            arg->text = const_cast<char*>(saved);
            return reply;
        }
    }
    // Counts the lines that literals have pushed out during this command; imap_refuse_argument and
    // put_append rely on it starting at zero.
    local->linesent = 0;
    // Set for the two commands that carry credentials, and cleared on both ways out below so that
    // it does not reach the next command.
    local->tracemask = !compare_cstring(cmd, "LOGIN") || !compare_cstring(cmd, "AUTHENTICATE");

    char* s = local->tmp;
    IMAPPARSEDREPLY* reply = nullptr;
    bool internal = false;
    if (!imap_puts(stream, &s, tag) || !imap_puts(stream, &s, " ") || !imap_puts(stream, &s, cmd))
        reply = put_too_long(stream, tag);
    // A blank goes before each argument, which BODYCLOSE relies on. The loop stops at the first
    // reply, since that means the command has already failed or ended.
    for (IMAPARG** a = args; !reply && !internal && a && *a; ++a) {
        if (!imap_puts(stream, &s, " "))
            reply = put_too_long(stream, tag);
        else
            reply = put_argument(stream, tag, &s, *a, &internal);
    }
    if (internal) {
        local->tracemask = 0;
        mail_unlock(stream);
        return nullptr;
    }
    // No reply so far means that all arguments were written; what is left in the buffer is the
    // last line of the command.
    if (!reply)
        reply = imap_sout(stream, tag, local->tmp, &s);
    local->tracemask = 0;
    // A refused or failed literal has unlocked the stream already and gets
    // no hook.
    if (reply && stream->lock) {
        mm_imap_reply(stream, reply->key, reply->text);
        mail_unlock(stream);
    }
    return reply;
}

// Picks the plainest form that can carry the value: INBOX goes bare, My Box in quotes, and a value
// with a double quote, backslash, line break, NUL or 8-bit byte as a literal. Null means it was
// written, and *s may then be back at the start of the buffer.
IMAPPARSEDREPLY* imap_send_astring(MAILSTREAM* stream, const char* tag, char** s, SIZEDTEXT* as,
                                   long wildok, char* limit) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    // An empty value written bare would vanish from the line and shift the arguments after it.
    if (!as->size)
        return imap_puts(stream, s, "\"\"") ? nullptr : put_too_long(stream, tag);
    // A value too long for the line also becomes a literal: with 30 bytes left before limit, 40
    // bytes go that way. *s is compared first so that the subtraction cannot go negative.
    bool literal = *s > limit || as->size > static_cast<unsigned long>(limit - *s);
    // On a stream with this flag, even a value that could go bare is quoted.
    bool quote = (local->flags & IMAPF_LOSER) != 0;
    for (unsigned long i = 0; i < as->size && !literal; ++i) {
        unsigned char c = as->data[i];
        if (!c || c == '\n' || c == '\r' || c == '"' || c == '\\' || c >= 0x80)
            literal = true;
        else if (c <= ' ' || c == 0x7f || c == '(' || c == ')' || c == '{')
            quote = true;
        else if ((c == '*' || c == '%') && !wildok)
            quote = true;
    }
    if (literal) {
        STRING st;
        memset(&st, 0, sizeof st);
        // An in-memory STRING of one chunk: all imap_send_literal reads.
        st.data = as->data;
        // All three sizes are equal, so the data goes out in one pass and imap_send_literal never
        // asks for another chunk.
        st.size = st.chunksize = st.cursize = as->size;
        st.chunk = st.curpos = reinterpret_cast<char*>(as->data);
        return imap_send_literal(stream, tag, s, &st);
    }
    const char* text = reinterpret_cast<const char*>(as->data);
    if ((quote && !imap_puts(stream, s, "\"")) || !imap_put(stream, s, text, as->size) ||
        (quote && !imap_puts(stream, s, "\"")))
        return put_too_long(stream, tag);
    return nullptr;
}

// Sends the line so far ending in {n}, waits for the server's go-ahead and then sends n bytes.
// Null means success: the buffer is empty again and the command goes on from its start. Any reply
// returned after the count was written comes with the stream unlocked, and imap_send tests the
// lock for that reason.
IMAPPARSEDREPLY* imap_send_literal(MAILSTREAM* stream, const char* tag, char** s, STRING* st) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    unsigned long n = string_size(st);
    char count[32];
    format_count(count, n);
    if (!imap_puts(stream, s, count))
        return put_too_long(stream, tag);
    **s = '\0';
    // The trace needs a NUL-terminated line, so it runs before CR overwrites the NUL.
    imap_trace_sent(stream, local->tmp);
    *(*s)++ = '\015';
    *(*s)++ = '\012';
    // Counted before the write, so that a line that went out only in part also counts as sent.
    ++local->linesent;
    IMAPPARSEDREPLY* reply;
    if (!net_sout(local->netstream, local->tmp, static_cast<unsigned long>(*s - local->tmp)))
        reply = imap_fake(stream, tag, "[CLOSED] IMAP connection broken (command)");
    else
        reply = imap_reply(stream, tag);
    *s = local->tmp;
    // Only a + reply invites the data. Anything else has ended the command, and no byte of the
    // text may follow, since the server would read it as new commands.
    if (strcmp(reply->tag, "+")) {
        mail_unlock(stream);
        return reply;
    }
    while (n) {
        if (!st->cursize) {
            string_setpos(st, string_getpos(st));  // brings in the next chunk
            if (!st->cursize)
                break;
        }
        // For 10000 bytes in chunks of 4096, the rounds send 4096, 4096 and 1808. The limit n also
        // keeps a chunk with more data than announced from overrunning the count.
        unsigned long k = st->cursize < n ? st->cursize : n;
        if (!net_sout(local->netstream, st->curpos, k)) {
            mail_unlock(stream);
            return imap_fake(stream, tag, "[CLOSED] IMAP connection broken (data)");
        }
        // Position and remainder move together, because the refill above asks string_getpos where
        // to go on.
        st->curpos += k;
        st->cursize -= k;
        n -= k;
    }
    if (n) {
        // The text gave fewer bytes than it promised; the server waits for them.
        mail_unlock(stream);
        return imap_fake(stream, tag, "[CLOSED] IMAP connection broken (data)");
    }
    *s = local->tmp;
    return nullptr;
}
