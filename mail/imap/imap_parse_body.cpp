// BODY and BODYSTRUCTURE data: parts, parameters, dispositions, languages,
// string lists and extension data.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mail/imap/imap_private.h"
#include "mail/rfc822/rfc822.h"

namespace {

// Reads the nested, parenthesised description of a message's MIME parts into a BODY tree. All the
// parsers share one cursor, passed as a pointer to a pointer: each starts where the previous one
// stopped and leaves it behind what it consumed, so the calls must follow the order of the fields
// in the text. body_structure recurses for multiparts and enclosed messages, and uses the
// parameter, disposition, language and string list parsers for the fields. Malformed input is
// reported as a warning, and parsing mostly goes on with what was read.
void skip_blanks(char** s) {
    while (**s == ' ')
        ++*s;
}

// The tests run left to right and stop at the first mismatch, so a text shorter than three
// characters is not read past its NUL.
bool at_nil(const char* s) {
    return (s[0] == 'N' || s[0] == 'n') && (s[1] == 'I' || s[1] == 'i') &&
           (s[2] == 'L' || s[2] == 'l');
}

// For fields that need neither a length nor any special treatment. The caller owns the result, and
// callers take null to mean that there is no value.
char* string_of(MAILSTREAM* stream, char** s, IMAPPARSEDREPLY* reply) {
    return imap_parse_string(stream, s, reply, nullptr, nullptr, 0);
}

void skip_extension(MAILSTREAM* stream, char** s, IMAPPARSEDREPLY* reply, int depth);

// One extension value: a string, a number, NIL or a nested list.
void skip_one(MAILSTREAM* stream, char** s, IMAPPARSEDREPLY* reply, int depth) {
    char tmp[MAILTMPLEN];
    skip_blanks(s);
    char c = **s;
    if (c == '"' || c == '{') {
        char* t = string_of(stream, s, reply);
        fs_give(&t);
    } else if (c == '(') {
        if (depth >= IMAPMAXDEPTH) {
            imap_parse_warn(stream, "Extension data nested too deeply");
            *s += strlen(*s);
            return;
        }
        ++*s;
        // Returns with the cursor on the matching ')' or at the end of the text; the parenthesis
        // is consumed here, by the level that opened it.
        skip_extension(stream, s, reply, depth + 1);
        skip_blanks(s);
        if (**s == ')')
            ++*s;
    } else if (at_nil(*s)) {
        *s += 3;
    } else if (c >= '0' && c <= '9') {
        strtoul(*s, s, 10);
    } else {
        snprintf(tmp, sizeof tmp, "Unknown extension token: %.80s", *s);
        imap_parse_warn(stream, tmp);
        // skip to the next blank or parenthesis
        while (**s && **s != ' ' && **s != '(' && **s != ')')
            ++*s;
    }
}

// Skips values up to the ')' that closes the surrounding list, or to the end of the text. The
// parenthesis is left for the caller, which checks for it.
void skip_extension(MAILSTREAM* stream, char** s, IMAPPARSEDREPLY* reply, int depth) {
    for (;;) {
        skip_blanks(s);
        if (!**s || **s == ')')
            return;
        char* before = *s;
        skip_one(stream, s, reply, depth);
        // A string parse that fails without moving would repeat forever. One character is stepped
        // over instead, and it cannot be the NUL, which was ruled out above.
        if (*s == before)
            ++*s;
    }
}

// The extension data of a part: disposition, language, location, then
// anything further is skipped.
void extension_data(MAILSTREAM* stream, BODY* body, char** s, IMAPPARSEDREPLY* reply, int depth) {
    skip_blanks(s);
    // Each field is optional but its position is fixed, so a server may stop after any of them.
    // The same test therefore follows each field, and the ')' stays for body_structure.
    if (!**s || **s == ')')
        return;
    imap_parse_disposition(stream, body, s, reply);
    skip_blanks(s);
    if (!**s || **s == ')')
        return;
    body->language = imap_parse_language(stream, s, reply);
    skip_blanks(s);
    if (!**s || **s == ')')
        return;
    fs_give(&body->location);
    body->location = string_of(stream, s, reply);
    skip_extension(stream, s, reply, depth);
}

// Fills one BODY from a parenthesised part and consumes its closing ')'. The depth grows by one
// per nested part or enclosed message, which bounds the recursion. NIL leaves the body as it was
// handed in.
void body_structure(MAILSTREAM* stream, BODY* body, char** s, IMAPPARSEDREPLY* reply, int depth) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    char tmp[MAILTMPLEN];
    skip_blanks(s);
    if (at_nil(*s)) {
        *s += 3;
        return;
    }
    if (**s != '(') {
        snprintf(tmp, sizeof tmp, "Bogus body structure: %.80s", *s);
        imap_parse_warn(stream, tmp);
        return;
    }
    ++*s;
    if (depth >= IMAPMAXDEPTH) {
        // Deeper nesting than any real message: the rest is not followed.
        imap_parse_warn(stream, "Body structure nested too deeply");
        *s += strlen(*s);
        return;
    }
    skip_blanks(s);
    // A second '(' straight after the first means a multipart, because a single part starts with
    // its type string: (("TEXT" ...)("IMAGE" ...) "MIXED") has two children, and then its subtype.
    if (**s == '(') {
        body->type = TYPEMULTIPART;
        PART* last = nullptr;
        while (**s == '(') {
            PART* part = mail_newbody_part();
            if (!part)
                return;
            // The part is linked before it is parsed, so whatever has been read stays reachable
            // from the parent, and is freed with it, even if the parse below stops early.
            if (last)
                last->next = part;
            else
                body->nested.part = part;
            last = part;
            body_structure(stream, &part->body, s, reply, depth + 1);
            skip_blanks(s);
        }
        body->subtype = string_of(stream, s, reply);
        if (body->subtype) {
            ucase(body->subtype);
        } else {
            imap_parse_warn(stream, "Missing multipart subtype");
            body->subtype = cpystr(rfc822_default_subtype(body->type));
        }
        // Without extension data the ')' follows the subtype directly. Looking for the blank
        // avoids a warning about a missing parameter list in that case.
        if (**s == ' ')
            body->parameter = imap_parse_body_parameter(stream, s, reply);
        extension_data(stream, body, s, reply, depth);
        skip_blanks(s);
        if (**s == ')') {
            ++*s;
        } else {
            snprintf(tmp, sizeof tmp, "Junk at end of multipart body: %.80s", *s);
            imap_parse_warn(stream, tmp);
        }
        return;
    }
    // These values stay in place when the type or the encoding below turns out to be null.
    body->type = TYPEOTHER;
    body->encoding = ENCOTHER;
    if (char* type = string_of(stream, s, reply)) {
        ucase(type);
        body->type = rfc822_type_code(type);
        fs_give(&type);
    }
    body->subtype = string_of(stream, s, reply);
    if (body->subtype) {
        ucase(body->subtype);
    } else {
        // The default depends on the type, which is why the type has been settled first. It also
        // spares later readers a null subtype where one was expected.
        imap_parse_warn(stream, "Missing body subtype");
        body->subtype = cpystr(rfc822_default_subtype(body->type));
    }
    // From here the fields come in fixed order: parameters, id, description, encoding, size in
    // bytes. Each call relies on the one before having consumed its own field.
    body->parameter = imap_parse_body_parameter(stream, s, reply);
    body->id = string_of(stream, s, reply);
    body->description = string_of(stream, s, reply);
    if (char* enc = string_of(stream, s, reply)) {
        ucase(enc);
        body->encoding = rfc822_encoding_code(enc);
        fs_give(&enc);
    }
    skip_blanks(s);
    // strtoul moves the cursor behind the digits. Without digits it yields 0 and leaves the cursor
    // alone, so the rest is still seen by the checks below.
    body->size.bytes = strtoul(*s, s, 10);
    // The subtype has been put in upper case above, so an exact comparison is enough. An enclosed
    // message has three more fields here: its envelope, its own body structure and its line count.
    if (body->type == TYPEMESSAGE && body->subtype && !strcmp(body->subtype, "RFC822")) {
        body->nested.msg = mail_newmsg();
        if (!body->nested.msg)
            return;
        imap_parse_envelope(stream, &body->nested.msg->env, s, reply);
        body->nested.msg->body = mail_newbody();
        if (!body->nested.msg->body)
            return;
        body_structure(stream, body->nested.msg->body, s, reply, depth + 1);
        skip_blanks(s);
        body->size.lines = strtoul(*s, s, 10);
    } else if (body->type == TYPETEXT) {
        // Text parts have a line count after the byte count: from "340 12" the size becomes 340
        // bytes and the line count 12.
        skip_blanks(s);
        body->size.lines = strtoul(*s, s, 10);
    }
    if (**s == ' ') {
        skip_blanks(s);
        if (**s && **s != ')') {
            body->md5 = string_of(stream, s, reply);
            // Seeing this field shows that the server sends extension data for single parts. The
            // level is only raised, so a higher one already recorded survives.
            if (local->cap.extlevel < 1)
                local->cap.extlevel = 1;
        }
    }
    extension_data(stream, body, s, reply, depth);
    skip_blanks(s);
    // When something else stands here, the cursor stays on it, and the caller decides how to go on
    // from there.
    if (**s == ')') {
        ++*s;
    } else {
        snprintf(tmp, sizeof tmp, "Junk at end of body part: %.80s", *s);
        imap_parse_warn(stream, tmp);
    }
}

}  // namespace

void imap_parse_body_structure(MAILSTREAM* stream, BODY* body, char** txtptr,
                               IMAPPARSEDREPLY* reply) {
    body_structure(stream, body, txtptr, reply, 0);
}

// Reads a list such as ("CHARSET" "UTF-8" "NAME" "a.txt") into two linked parameters, which the
// caller then owns. Null is returned for NIL, for an empty list and for text that is no list at
// all. If the text ends early, the pairs read so far are returned.
PARAMETER* imap_parse_body_parameter(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply) {
    char tmp[MAILTMPLEN];
    skip_blanks(txtptr);
    if (at_nil(*txtptr)) {
        *txtptr += 3;
        return nullptr;
    }
    char c = **txtptr;
    if (c != '(') {
        // At the end of the text the character is the NUL that ends the report.
        if (c)
            snprintf(tmp, sizeof tmp, "Bogus body parameter: %c%.80s", c, *txtptr + 1);
        else
            snprintf(tmp, sizeof tmp, "Bogus body parameter: ");
        imap_parse_warn(stream, tmp);
        // One character is consumed so that the caller gets past the bad spot, but never the NUL,
        // which would put the cursor outside the text.
        if (c)
            ++*txtptr;
        return nullptr;
    }
    ++*txtptr;
    PARAMETER* head = nullptr;
    PARAMETER* tail = nullptr;
    for (;;) {
        skip_blanks(txtptr);
        if (**txtptr == ')') {
            ++*txtptr;
            break;
        }
        if (!**txtptr) {
            snprintf(tmp, sizeof tmp, "Junk at end of parameter: %.80s", *txtptr);
            imap_parse_warn(stream, tmp);
            break;
        }
        char* before = *txtptr;
        PARAMETER* par = mail_newbody_parameter();
        if (!par)
            break;
        if (tail)
            tail->next = par;
        else
            head = par;
        tail = par;
        // A missing name or value is replaced by a placeholder, so the entry keeps its place and
        // the names stay paired with their values.
        par->attribute = string_of(stream, txtptr, reply);
        if (!par->attribute) {
            imap_parse_warn(stream, "Missing parameter attribute");
            par->attribute = cpystr("UNKNOWN");
        }
        par->value = string_of(stream, txtptr, reply);
        if (!par->value) {
            snprintf(tmp, sizeof tmp, "Missing value for parameter %.80s", par->attribute);
            imap_parse_warn(stream, tmp);
            par->value = cpystr("UNKNOWN");
        }
        // Guarantees progress when neither string could be read; otherwise the loop would add
        // placeholder entries without end.
        if (*txtptr == before)
            ++*txtptr;
        skip_blanks(txtptr);
        char n = **txtptr;
        // After a pair, only the end of the list or the start of another string or NIL can follow.
        if (n != ')' && n != '"' && n != '{' && !at_nil(*txtptr)) {
            snprintf(tmp, sizeof tmp, "Junk at end of parameter: %.80s", *txtptr);
            imap_parse_warn(stream, tmp);
            // skip what cannot be followed, up to the end of the list
            while (**txtptr && **txtptr != ')')
                ++*txtptr;
        }
    }
    return head;
}

// Reads NIL or a list holding a type and its parameters. NIL leaves the body's disposition
// untouched, and an unknown token is skipped up to the next blank or ')', so the fields after it
// can still be read.
void imap_parse_disposition(MAILSTREAM* stream, BODY* body, char** txtptr, IMAPPARSEDREPLY* reply) {
    char tmp[MAILTMPLEN];
    skip_blanks(txtptr);
    if (at_nil(*txtptr)) {
        *txtptr += 3;
        return;
    }
    if (**txtptr != '(') {
        snprintf(tmp, sizeof tmp, "Unknown body disposition: %.80s", *txtptr);
        imap_parse_warn(stream, tmp);
        while (**txtptr && **txtptr != ' ' && **txtptr != ')')
            ++*txtptr;
        return;
    }
    ++*txtptr;
    // The old type and parameters are released before being overwritten, so a body may be parsed
    // into again without leaking them.
    fs_give(&body->disposition.type);
    body->disposition.type = string_of(stream, txtptr, reply);
    mail_free_body_parameter(&body->disposition.parameter);
    body->disposition.parameter = imap_parse_body_parameter(stream, txtptr, reply);
    skip_blanks(txtptr);
    if (**txtptr == ')') {
        ++*txtptr;
    } else {
        snprintf(tmp, sizeof tmp, "Junk at end of disposition: %.80s", *txtptr);
        imap_parse_warn(stream, tmp);
    }
}

// The text may hold one string or a list of them; a single string is wrapped in a list of one
// element, so callers deal with a single shape.
STRINGLIST* imap_parse_language(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply) {
    skip_blanks(txtptr);
    if (**txtptr == '(')
        return imap_parse_stringlist(stream, txtptr, reply);
    unsigned long len = 0;
    char* s = imap_parse_string(stream, txtptr, reply, nullptr, &len, 0);
    if (!s)
        return nullptr;
    STRINGLIST* l = mail_newstringlist();
    if (!l) {
        fs_give(&s);
        return nullptr;
    }
    // The list takes over the string, so it is freed with the list and not here.
    l->text.data = reinterpret_cast<unsigned char*>(s);
    l->text.size = len;
    return l;
}

// Unlike the parameter parser, this gives up the whole list at the first bad member and frees what
// it had collected. Null therefore stands for an empty list as well as for a failure; only the
// failures on a bad member are reported.
STRINGLIST* imap_parse_stringlist(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply) {
    char tmp[MAILTMPLEN];
    skip_blanks(txtptr);
    if (**txtptr != '(')
        return nullptr;
    ++*txtptr;
    STRINGLIST* head = nullptr;
    STRINGLIST* tail = nullptr;
    for (;;) {
        skip_blanks(txtptr);
        if (**txtptr == ')') {
            ++*txtptr;
            return head;
        }
        unsigned long len = 0;
        // Kept for the warning, since the failed parse may already have moved the cursor.
        char* before = *txtptr;
        // At the end of the text the string parser is not called; a list that is never closed thus
        // counts as a bad member.
        char* s = **txtptr ? imap_parse_astring(stream, txtptr, reply, &len) : nullptr;
        if (!s) {
            snprintf(tmp, sizeof tmp, "Bogus string list member: %.80s", before);
            imap_parse_warn(stream, tmp);
            mail_free_stringlist(&head);
            return nullptr;
        }
        STRINGLIST* l = mail_newstringlist();
        if (!l) {
            fs_give(&s);
            mail_free_stringlist(&head);
            return nullptr;
        }
        l->text.data = reinterpret_cast<unsigned char*>(s);
        l->text.size = len;
        if (tail)
            tail->next = l;
        else
            head = l;
        tail = l;
    }
}

// Lets other parsers skip values they do not know, starting at depth 0. It stops on a closing ')'
// without consuming it, so the caller must step over that itself.
void imap_parse_extension(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply) {
    skip_extension(stream, txtptr, reply, 0);
}
