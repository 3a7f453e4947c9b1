// FETCH data: flags, dates, UIDs, envelopes, body structures and fetched
// sections into the message cache; permanent flags and keyword bits.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mail/imap/imap_private.h"
#include "mail/rfc822/rfc822.h"

namespace {

// Walks the item list of a FETCH reply with one moving cursor and stores what it finds in the
// message cache. imap_parse_fetch picks a parser by item name; section data passes through
// parse_section to imap_parse_body, which chooses the text slot, and header text goes on to
// imap_parse_header, which creates or completes the envelope. The cursor is handed on by address
// because a literal replaces the reply's line and moves it into the new one. With the short cache,
// envelope and body structure live in the stream for one message at a time, otherwise in the
// message's own cache element. The freeing functions drop cached texts but keep the structures
// that held them.
void gc_body(BODY* body, int depth) {
    // The limit is tested on entry, so parts nested deeper than this keep their texts and the
    // recursion stays bounded.
    if (!body || depth > IMAPMAXDEPTH + 1)
        return;
    fs_give(&body->mime.text.data);
    body->mime.text.size = 0;
    fs_give(&body->contents.text.data);
    body->contents.text.size = 0;
    if (body->type == TYPEMULTIPART) {
        for (PART* p = body->nested.part; p; p = p->next)
            gc_body(&p->body, depth + 1);
    } else if (body->type == TYPEMESSAGE && body->subtype && !strcmp(body->subtype, "RFC822") &&
               body->nested.msg) {
        // A nested message holds its own three texts besides those of its body, so they are freed
        // before going down into that body.
        MESSAGE* m = body->nested.msg;
        fs_give(&m->full.text.data);
        fs_give(&m->header.text.data);
        fs_give(&m->text.text.data);
        m->full.text.size = m->header.text.size = m->text.text.size = 0;
        gc_body(m->body, depth + 1);
    }
}

// The next item name at *s, up to a blank, "[", "(" or ")"; upper-cased copy
// in buf.
void item_name(char** s, char* buf, size_t size) {
    size_t n = 0;
    while (**s && **s != ' ' && **s != '[' && **s != '(' && **s != ')') {
        // Characters beyond the buffer are dropped but still stepped over: with 64 bytes, a
        // 70-character name is kept as its first 63 characters and the cursor stops after all 70.
        if (n + 1 < size)
            buf[n++] = **s;
        ++*s;
    }
    buf[n] = '\0';
    ucase(buf);
}

// Skips one value of an item the driver does not know: a string, a
// parenthesised list, or an atom or number.
void skip_value(MAILSTREAM* stream, char** s, IMAPPARSEDREPLY* reply, int depth) {
    while (**s == ' ')
        ++*s;
    if (**s == '"' || **s == '{') {
        // The string is parsed and thrown away rather than scanned over, because a literal's bytes
        // must be read from the connection before the rest of the reply can be reached.
        char* t = imap_parse_string(stream, s, reply, nullptr, nullptr, 0);
        fs_give(&t);
    } else if (**s == '(' && depth < IMAPMAXDEPTH) {
        ++*s;
        for (;;) {
            while (**s == ' ')
                ++*s;
            // The text ended inside the list; returning here keeps the loop from running on at the
            // closing NUL.
            if (!**s)
                return;
            if (**s == ')') {
                ++*s;
                return;
            }
            // The position is remembered so that a value that consumed nothing still costs one
            // character and the loop ends.
            char* before = *s;
            skip_value(stream, s, reply, depth + 1);
            if (*s == before)
                ++*s;
        }
    } else {
        // A "(" met at the depth limit also lands here and is passed over like atom characters,
        // which is what stops the recursion.
        while (**s && **s != ' ' && **s != ')')
            ++*s;
    }
}

// Gives the address of the slot, not the envelope, so that a caller can fill an empty slot or see
// what a later item put there.
ENVELOPE** envelope_slot(MAILSTREAM* stream, MESSAGECACHE* elt) {
    return stream->scache ? &stream->env : &elt->private_.msg.env;
}

// The short cache holds one message: taking another drops the old one's.
void short_cache_for(MAILSTREAM* stream, unsigned long msgno) {
    // Nothing is dropped while the same message is still being filled, so an envelope and a body
    // structure arriving in one reply can both stay.
    if (stream->scache && stream->msgno != msgno) {
        mail_free_envelope(&stream->env);
        mail_free_body(&stream->body);
        stream->msgno = msgno;
    }
}

bool is_header_section(const char* sec) {
    const char* dot = strrchr(sec, '.');
    const char* last = dot ? dot + 1 : sec;
    // The last component alone does not decide this one: "1.HEADER.FIELDS.NOT" ends in "NOT" and
    // matches on its last 17 characters, while "1.NOT" is no header.
    if (!strcmp(last, "NOT")) {
        size_t n = strlen(sec);
        return n >= 17 && !strcmp(sec + n - 17, "HEADER.FIELDS.NOT");
    }
    size_t n = strlen(sec);
    return !strcmp(last, "HEADER") || !strcmp(last, "0") ||
           (n >= 13 && !strcmp(sec + n - 13, "HEADER.FIELDS"));
}

// Only these two forms carry a parenthesised list of field names between the section name and the
// "]".
bool ends_with_field_list(const char* sec) {
    size_t n = strlen(sec);
    return (n >= 13 && !strcmp(sec + n - 13, "HEADER.FIELDS")) ||
           (n >= 17 && !strcmp(sec + n - 17, "HEADER.FIELDS.NOT"));
}

// BODY[section]<origin> value. *env is set when the message's envelope was
// updated from its header. False when the data cannot be followed further.
bool parse_section(MAILSTREAM* stream, unsigned long msgno, char** s, IMAPPARSEDREPLY* reply,
                   ENVELOPE*** env) {
    char tmp[MAILTMPLEN];
    char* start = ++*s;  // past "["
    // Stopping at a blank as well as "]" splits off a field list: for "HEADER.FIELDS (SUBJECT)]"
    // the section is the first 13 characters and the cursor waits before the list.
    while (**s && **s != ']' && **s != ' ')
        ++*s;
    size_t n = static_cast<size_t>(*s - start);
    char section[MAILTMPLEN];
    // The name is copied into a buffer of fixed size, so an overlong one is refused before the
    // copy, with room kept for the NUL.
    if (n >= sizeof section - 1) {
        snprintf(tmp, sizeof tmp, "Unterminated section: %.80s", start);
        imap_parse_warn(stream, tmp);
        return false;
    }
    memcpy(section, start, n);
    section[n] = '\0';
    ucase(section);
    STRINGLIST* stl = nullptr;
    if (ends_with_field_list(section) && **s == ' ') {
        ++*s;
        // From here on the list is owned by this function, and each later exit must free it or
        // hand it to imap_parse_body.
        if (**s != '(' || !(stl = imap_parse_stringlist(stream, s, reply))) {
            snprintf(tmp, sizeof tmp, "Bogus header field list: %.80s", *s);
            imap_parse_warn(stream, tmp);
            return false;
        }
        if (**s != ']') {
            snprintf(tmp, sizeof tmp, "Unterminated header section: %.80s", *s);
            imap_parse_warn(stream, tmp);
            mail_free_stringlist(&stl);
            return false;
        }
    } else if (**s != ']') {
        snprintf(tmp, sizeof tmp, "Unterminated section: %.80s", start);
        imap_parse_warn(stream, tmp);
        return false;
    }
    ++*s;  // past "]"
    bool partial = false;
    unsigned long origin = 0;
    if (**s == '<') {
        // strtoul moves the cursor to the first character after the digits: "<1024>" gives origin
        // 1024 and leaves it at ">".
        origin = strtoul(*s + 1, s, 10);
        if (**s != '>') {
            snprintf(tmp, sizeof tmp, "Unterminated partial data: %.80s", *s);
            imap_parse_warn(stream, tmp);
            mail_free_stringlist(&stl);
            return false;
        }
        ++*s;
        partial = true;
    }
    if (**s != ' ') {
        snprintf(tmp, sizeof tmp, "Junk after section: %.80s", *s);
        imap_parse_warn(stream, tmp);
        mail_free_stringlist(&stl);
        return false;
    }
    ++*s;
    GETS_DATA md;
    memset(&md, 0, sizeof md);
    md.stream = stream;
    md.msgno = msgno;
    md.what = section;
    md.stl = stl;
    md.first = origin;
    // A whole header is kept away from the application's string reader, because its text is needed
    // here to build the envelope. Other sections, and partial data of either kind, may go to the
    // reader.
    bool header = is_header_section(section);
    bool reader = mail_parameters(nullptr, GET_GETS, nullptr) && (!header || partial);
    unsigned long len = 0;
    // The descriptor is passed even when the reader is kept out, since a literal's progress is
    // still reported through it.
    char* text = imap_parse_string(stream, s, reply, &md, &len, reader ? 0 : IMAP_STRING_NOREADER);
    if (partial) {
        // A partial fetch reaches the application only through the reader.
        fs_give(&text);
        mail_free_stringlist(&stl);
        return true;
    }
    // Null stands for NIL, a failed read or a reader that returned nothing. The cached text stays
    // as it was, and true lets the caller go on with the next item.
    if (!text) {
        mail_free_stringlist(&stl);
        return true;
    }
    SIZEDTEXT st;
    st.data = reinterpret_cast<unsigned char*>(text);
    st.size = len;
    // Both the text and the name list now belong to imap_parse_body, whether it stores them or
    // not, so neither is freed here.
    imap_parse_body(stream, msgno, section, stl, &st);
    // Only the message's own full header counts; "2.HEADER" fills the envelope of a nested message
    // and "HEADER.FIELDS" only part of one, so neither leads to the envelope callback.
    if (!strcmp(section, "HEADER") || !strcmp(section, "0"))
        *env = envelope_slot(stream, mail_elt(stream, msgno));
    return true;
}

}  // namespace

void imap_gc_message_texts(MESSAGE* msg) {
    fs_give(&msg->full.text.data);
    msg->full.text.size = 0;
    fs_give(&msg->header.text.data);
    msg->header.text.size = 0;
    // The name list says which fields the header text was limited to, so it goes when that text
    // goes.
    mail_free_stringlist(&msg->lines);
    fs_give(&msg->text.text.data);
    msg->text.text.size = 0;
    gc_body(msg->body, 0);
}

// The position in the stream's keyword table is the bit number: a match at index 3 gives 8. An
// unknown keyword gives 0, so callers can OR the result in without a test.
unsigned long imap_parse_user_flag(MAILSTREAM* stream, char* flag) {
    for (int i = 0; i < NUSERFLAGS; ++i)
        if (stream->user_flags[i] && !compare_cstring(flag, stream->user_flags[i]))
            return 1UL << i;
    return 0;
}

void imap_parse_flags(MAILSTREAM* stream, MESSAGECACHE* elt, char** txtptr) {
    // The old state is copied before the flags are cleared, for the comparison at the end that
    // decides whether to notify.
    unsigned int old[] = {elt->valid,   elt->seen,     elt->deleted,
                          elt->flagged, elt->answered, elt->draft};
    unsigned long oldUser = elt->user_flags;
    // The list states the whole set of flags, not a change to it, so a flag it leaves out must end
    // up off.
    elt->seen = elt->deleted = elt->flagged = elt->answered = elt->draft = elt->recent = 0;
    elt->user_flags = 0;
    char* s = *txtptr;
    while (*s == ' ')
        ++s;
    if (*s == '(')
        ++s;
    for (;;) {
        while (*s == ' ')
            ++s;
        if (!*s)
            break;
        if (*s == ')') {
            ++s;
            break;
        }
        char* w = s;
        while (*s && *s != ' ' && *s != ')')
            ++s;
        // The word is ended in place for the comparisons and its delimiter put back afterwards,
        // because the loop still has to see whether it was a blank or the closing ")".
        char save = *s;
        *s = '\0';
        if (*w == '\\') {
            if (!compare_cstring(w, "\\Seen"))
                elt->seen = 1;
            else if (!compare_cstring(w, "\\Deleted"))
                elt->deleted = 1;
            else if (!compare_cstring(w, "\\Flagged"))
                elt->flagged = 1;
            else if (!compare_cstring(w, "\\Answered"))
                elt->answered = 1;
            else if (!compare_cstring(w, "\\Recent"))
                elt->recent = 1;
            else if (!compare_cstring(w, "\\Draft"))
                elt->draft = 1;
        } else {
            // Keywords missing from the stream's table add no bit; unknown names that begin with a
            // backslash are ignored in the branch above.
            elt->user_flags |= imap_parse_user_flag(stream, w);
        }
        *s = save;
    }
    *txtptr = s;
    elt->valid = 1;
    // The application hears of the first flags received for a message and of real changes after
    // that. A change in \Recent alone is not reported, as it is not among the saved values.
    if (!old[0] || old[1] != elt->seen || old[2] != elt->deleted || old[3] != elt->flagged ||
        old[4] != elt->answered || old[5] != elt->draft || oldUser != elt->user_flags)
        mm_flags(stream, elt->msgno);
}

void imap_parse_permanent_flags(MAILSTREAM* stream, char* list) {
    stream->perm_seen = stream->perm_deleted = stream->perm_answered = stream->perm_draft = 0;
    stream->kwd_create = 0;
    stream->perm_user_flags = 0;
    // The caller must pass a pointer to the "(" itself, as the first character is skipped without
    // a look.
    char* s = list + 1;  // past "("
    for (;;) {
        while (*s == ' ')
            ++s;
        if (!*s || *s == ')')
            break;
        char* w = s;
        while (*s && *s != ' ' && *s != ')')
            ++s;
        char save = *s;
        *s = '\0';
        // "\*" says that new keywords may be created. A plain keyword sets a bit only if it is
        // already in the stream's keyword table, so that table has to be filled first.
        if (!compare_cstring(w, "\\Seen"))
            stream->perm_seen = 1;
        else if (!compare_cstring(w, "\\Deleted"))
            stream->perm_deleted = 1;
        else if (!compare_cstring(w, "\\Flagged"))
            stream->perm_flagged = 1;
        else if (!compare_cstring(w, "\\Answered"))
            stream->perm_answered = 1;
        else if (!compare_cstring(w, "\\Draft"))
            stream->perm_draft = 1;
        else if (!strcmp(w, "\\*"))
            stream->kwd_create = 1;
        else if (*w != '\\')
            stream->perm_user_flags |= imap_parse_user_flag(stream, w);
        *s = save;
    }
}

void imap_parse_fetch(MAILSTREAM* stream, unsigned long msgno, char* text, IMAPPARSEDREPLY* reply) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    if (!elt)
        return;
    char tmp[MAILTMPLEN];
    char name[64];
    // Points to the slot of an envelope this reply touched, and stays null when no item did.
    ENVELOPE** env = nullptr;
    char* s = text;
    while (*s == ' ')
        ++s;
    if (*s == '(')
        ++s;
    for (;;) {
        while (*s == ' ')
            ++s;
        if (!*s || *s == ')')
            break;
        char* before = s;
        item_name(&s, name, sizeof name);
        // "BODY[" has no blank here, so the cursor stays on the "[" that later tells a section
        // from a body structure.
        if (*s == ' ')
            ++s;
        if (!strcmp(name, "FLAGS")) {
            imap_parse_flags(stream, elt, &s);
        } else if (!strcmp(name, "INTERNALDATE")) {
            char* date = imap_parse_string(stream, &s, reply, nullptr, nullptr, 0);
            // NIL and an unreadable date are treated alike: a warning, then a fixed valid date so
            // that the element does not keep a half-parsed one.
            if (!date || !mail_parse_date(elt, date)) {
                snprintf(tmp, sizeof tmp, "Bogus date: %.80s", date ? date : "NIL");
                imap_parse_warn(stream, tmp);
                mail_parse_date(elt, "01-Jan-1970 00:00:00 +0000");
            }
            fs_give(&date);
        } else if (!strcmp(name, "UID")) {
            unsigned long uid = strtoul(s, &s, 10);
            elt->private_.uid = uid;
            // The pair is also remembered as the latest UID received, apart from the message's
            // cache element.
            local->lastuid.uid = uid;
            local->lastuid.msgno = msgno;
        } else if (!strcmp(name, "ENVELOPE")) {
            // This must come before the slot is filled, or the envelope would be parsed into the
            // one left from another message.
            short_cache_for(stream, msgno);
            env = envelope_slot(stream, elt);
            imap_parse_envelope(stream, env, &s, reply);
        } else if (!strcmp(name, "BODYSTRUCTURE") || (!strcmp(name, "BODY") && *s != '[')) {
            // The structure is parsed into a fresh body and put in the slot only afterwards, so
            // the old one can be freed whole and replaced.
            BODY* body = mail_newbody();
            if (!body)
                break;
            imap_parse_body_structure(stream, body, &s, reply);
            short_cache_for(stream, msgno);
            BODY** slot = stream->scache ? &stream->body : &elt->private_.msg.body;
            mail_free_body(slot);
            *slot = body;
        } else if (!strcmp(name, "BODY") && *s == '[') {
            // After a section that cannot be followed, the cursor's place in the data is unknown,
            // so the remaining items are given up. An envelope already noted is still reported
            // below.
            if (!parse_section(stream, msgno, &s, reply, &env))
                break;
        } else if (!strncmp(name, "RFC822", 6)) {
            // Stays null for the size and for unknown properties, which carry no text to store.
            const char* section = nullptr;
            if (!strcmp(name, "RFC822.SIZE")) {
                elt->rfc822_size = strtoul(s, &s, 10);
            } else if (!strcmp(name, "RFC822")) {
                section = "";
            } else if (!strcmp(name, "RFC822.HEADER")) {
                section = "HEADER";
            } else if (!strcmp(name, "RFC822.TEXT")) {
                section = "TEXT";
            } else {
                snprintf(tmp, sizeof tmp, "Unknown RFC822 message property: %.80s", name);
                imap_parse_warn(stream, tmp);
                skip_value(stream, &s, reply, 0);
            }
            if (section) {
                unsigned long len = 0;
                // No descriptor is given, so these older items never reach the string reader and
                // their text is always a candidate for the cache.
                char* t = imap_parse_string(stream, &s, reply, nullptr, &len, 0);
                if (t) {
                    SIZEDTEXT st;
                    st.data = reinterpret_cast<unsigned char*>(t);
                    st.size = len;
                    char sec[8];
                    // imap_parse_body upper-cases and cuts its section in place, so it needs a
                    // writable copy and not the literal. Eight bytes hold the longest name,
                    // "HEADER", with its NUL.
                    strcpy(sec, section);
                    imap_parse_body(stream, msgno, sec, nullptr, &st);
                    if (!strcmp(section, "HEADER"))
                        env = envelope_slot(stream, elt);
                }
            }
        } else {
            snprintf(tmp, sizeof tmp,
                     !strncmp(name, "BODY", 4) ? "Unknown body message property: %.80s"
                                               : "Unknown message property: %.80s",
                     name);
            imap_parse_warn(stream, tmp);
            skip_value(stream, &s, reply, 0);
        }
        if (s == before)
            ++s;  // nothing understood: make progress
    }
    // The callback runs once, after all items, so it sees the envelope with both ENVELOPE and
    // header data merged in. The slot can still be empty if parsing failed.
    if (env && *env) {
        if (imapenvelope_t ie = reinterpret_cast<imapenvelope_t>(
                mail_parameters(nullptr, GET_IMAPENVELOPE, nullptr)))
            (*ie)(stream, msgno, *env);
    }
}

long imap_parse_body(MAILSTREAM* stream, unsigned long msgno, char* section, STRINGLIST* stl,
                     SIZEDTEXT* text) {
    char tmp[MAILTMPLEN];
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    MESSAGE* msg = elt ? &elt->private_.msg : nullptr;
    ENVELOPE** env = elt ? envelope_slot(stream, elt) : nullptr;
    SIZEDTEXT* slot = nullptr;
    ucase(section);
    char* suffix = section;
    // A section that begins with a digit addresses a body part; any other is about the message
    // itself and is used whole as the suffix.
    if (msg && isdigit(static_cast<unsigned char>(*section))) {
        // A part number, then perhaps a suffix after the last number.
        char* p = section;
        while (isdigit(static_cast<unsigned char>(*p))) {
            while (isdigit(static_cast<unsigned char>(*p)))
                ++p;
            if (*p == '.' && isdigit(static_cast<unsigned char>(p[1])))
                ++p;
            else
                break;
        }
        // The section is cut after the number for the lookup and then restored: "1.2.HEADER" is
        // looked up as "1.2" and leaves the suffix "HEADER".
        char save = *p;
        *p = '\0';
        BODY* body = mail_body(stream, msgno, section);
        if (!body) {
            snprintf(tmp, sizeof tmp, "Unknown section number: %.80s", section);
            imap_parse_warn(stream, tmp);
            *p = save;
            // Text and name list were taken over, so a refused section must free both before it
            // returns.
            fs_give(&text->data);
            mail_free_stringlist(&stl);
            return 0;
        }
        *p = save;
        suffix = *p == '.' ? p + 1 : p;
        // A header or text below a part number makes sense only when the part is itself a message.
        // "MIME" and a bare part number work for parts of other types too.
        bool rfc822 = body->type == TYPEMESSAGE && body->subtype &&
                      !strcmp(body->subtype, "RFC822") && body->nested.msg;
        if (!*suffix) {
            slot = &body->contents.text;
        } else if (!strcmp(suffix, "MIME")) {
            slot = &body->mime.text;
        } else if (rfc822) {
            // From here the shared code below works on the nested message, with its envelope in
            // place of the outer one's.
            msg = body->nested.msg;
            env = &msg->env;
        } else {
            msg = nullptr;
        }
        if (!slot && !msg) {
            *p = '\0';
            snprintf(tmp, sizeof tmp, "Unknown section specifier: %.80s.%.80s", section, suffix);
            *p = save;
            imap_parse_warn(stream, tmp);
            fs_give(&text->data);
            mail_free_stringlist(&stl);
            return 0;
        }
    }
    if (!slot && msg) {
        // An empty section is the whole message. The second test keeps out a part number without
        // suffix, whose suffix is empty as well but does not start at the section.
        if (!*suffix && suffix == section) {
            slot = &msg->full.text;
        } else if (!strcmp(suffix, "HEADER") || !strcmp(suffix, "0") ||
                   !strcmp(suffix, "HEADER.FIELDS") || !strcmp(suffix, "HEADER.FIELDS.NOT")) {
            // For an excluding list the names' lengths are set to zero. The list itself stays, so
            // a new envelope is still marked incomplete.
            if (!strcmp(suffix, "HEADER.FIELDS.NOT"))
                for (STRINGLIST* l = stl; l; l = l->next)
                    l->text.size = 0;
            mail_free_stringlist(&msg->lines);
            msg->lines = stl;
            stl = nullptr;
            // The header has to be parsed before its text moves into the slot, because that move
            // clears the caller's pointer.
            imap_parse_header(stream, env, text, msg->lines);
            slot = &msg->header.text;
        } else if (!strcmp(suffix, "TEXT")) {
            slot = &msg->text.text;
        }
    }
    // Null by now if the message kept the list; for the other sections this is where it is freed.
    mail_free_stringlist(&stl);
    if (!slot) {
        // The precision leaves out the dot before the suffix: for "1.2.FOO" the suffix starts at
        // 4, so 3 characters, "1.2", are shown.
        if (suffix != section)
            snprintf(tmp, sizeof tmp, "Unknown section specifier: %.*s.%.80s",
                     static_cast<int>(suffix - section - 1 > 80 ? 80 : suffix - section - 1),
                     section, suffix);
        else
            snprintf(tmp, sizeof tmp, "Unknown section number: %.80s", section);
        imap_parse_warn(stream, tmp);
        fs_give(&text->data);
        return 0;
    }
    // The earlier text is freed first, then the slot takes over the new buffer, and the caller's
    // pointer is cleared so that the buffer has one owner.
    fs_give(&slot->data);
    *slot = *text;
    text->data = nullptr;
    return 1;
}

void imap_parse_header(MAILSTREAM* stream, ENVELOPE** env, SIZEDTEXT* hdr, STRINGLIST* stl) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    if (!env)
        return;
    ENVELOPE* nenv = nullptr;
    const char* host = local->netstream ? net_host(local->netstream) : nullptr;
    rfc822_parse_msg_full(&nenv, nullptr, reinterpret_cast<const char*>(hdr->data), hdr->size,
                          nullptr, host, 0, stream->dtb ? stream->dtb->flags : 0);
    if (!nenv)
        return;
    // With no envelope yet, the parsed one is taken whole. A name list means that only chosen
    // fields were fetched, which the flag records.
    if (!*env) {
        *env = nenv;
        if (stl)
            nenv->flags |= ENV_INCOMPLETE;
        return;
    }
    // An existing envelope keeps what it has, and only its empty fields are filled. Each moved
    // pointer is cleared in the source, or freeing the parsed envelope at the end would free it
    // too.
    ENVELOPE* e = *env;
    if (!e->newsgroups) {
        e->newsgroups = nenv->newsgroups;
        nenv->newsgroups = nullptr;
    }
    if (!e->followup_to) {
        e->followup_to = nenv->followup_to;
        nenv->followup_to = nullptr;
    }
    if (!e->references) {
        e->references = nenv->references;
        nenv->references = nullptr;
    }
    if (!e->sparep) {
        e->sparep = nenv->sparep;
        nenv->sparep = nullptr;
    }
    if (!e->other_headers) {
        e->other_headers = nenv->other_headers;
        nenv->other_headers = nullptr;
    }
    // Header data has now been merged in, so the envelope no longer counts as built from IMAP data
    // alone.
    e->flags &= ~static_cast<unsigned long>(ENV_IMAPONLY);
    mail_free_envelope(&nenv);
}
