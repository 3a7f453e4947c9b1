// Untagged replies and the response codes of OK, NO, BAD, BYE and PREAUTH
// texts.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mail/imap/imap_private.h"

namespace {

// Turns one untagged server reply into changes on the stream. Control enters at
// imap_parse_unsolicited, which dispatches on the reply's key: a key starting with a digit goes on
// to the message handling, and others go to a parser for that kind of data. Status replies (OK,
// NO, BAD, BYE, PREAUTH) end in imap_parse_response, which takes in a leading bracketed code and
// then decides whether the application hears the text. The text is cut in place with NULs while it
// is read, so the order of the steps matters.
bool is_number(const char* s) {
    if (!*s)
        return false;
    for (; *s; ++s)
        if (!isdigit(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

// Drops the cached texts of a message about to be expunged.
void free_texts(MAILSTREAM* stream, unsigned long msgno) {
    mailcache_t mc = reinterpret_cast<mailcache_t>(mail_parameters(nullptr, GET_CACHE, nullptr));
    MESSAGECACHE* elt = static_cast<MESSAGECACHE*>((*mc)(stream, msgno, CH_ELT));
    if (elt)
        imap_gc_message_texts(&elt->private_.msg);
}

// Handles replies of the form "number name data". The dispatcher has looked only at the first
// character, so a key such as "12x" gets this far and is turned away by the full digit check.
void message_data(MAILSTREAM* stream, IMAPPARSEDREPLY* reply) {
    char tmp[MAILTMPLEN];
    if (!is_number(reply->key)) {
        snprintf(tmp, sizeof tmp, "Unexpected untagged message: %.80s", reply->key);
        imap_parse_warn(stream, tmp);
        return;
    }
    unsigned long msgno = strtoul(reply->key, nullptr, 10);
    char* s = reply->text;
    while (*s == ' ')
        ++s;
    if (!*s) {
        imap_parse_warn(stream, "Missing message data");
        return;
    }
    char* name = s;
    while (*s && *s != ' ')
        ++s;
    // Ends the name in place and leaves s on the data behind it. With no blank, s stays on the
    // closing NUL, so the FETCH parser gets an empty string and not null.
    if (*s)
        *s++ = '\0';
    ucase(name);
    // Only names that refer to an existing message need this. EXISTS and RECENT carry a count, for
    // which 0 is valid and a value above nmsgs is how new mail shows up. An EXPUNGE or FETCH out
    // of range falls through to the warning at the end.
    bool inRange = msgno >= 1 && msgno <= stream->nmsgs;
    if (!strcmp(name, "EXISTS")) {
        mail_exists(stream, msgno);
    } else if (!strcmp(name, "RECENT")) {
        mail_recent(stream, msgno);
    } else if (!strcmp(name, "EXPUNGE") && inRange) {
        free_texts(stream, msgno);
        mail_expunged(stream, msgno);
    } else if ((!strcmp(name, "FETCH") || !strcmp(name, "STORE")) && inRange) {
        imap_parse_fetch(stream, msgno, s, reply);
    } else if (!strcmp(name, "COPY")) {
        // nothing to learn from it
    } else {
        snprintf(tmp, sizeof tmp, "Unknown message data: %lu %.80s", msgno, name);
        imap_parse_warn(stream, tmp);
    }
}

// Replaces the stream's whole keyword table from a FLAGS list. Words starting with a backslash are
// system flags and take no slot, so "(\Seen Work Home)" gives slot 0 to Work and slot 1 to Home.
void keyword_names(MAILSTREAM* stream, char* s) {
    for (int i = 0; i < NUSERFLAGS; ++i)
        fs_give(&stream->user_flags[i]);
    while (*s == ' ')
        ++s;
    if (*s == '(')
        ++s;
    int slot = 0;
    for (;;) {
        while (*s == ' ')
            ++s;
        if (!*s || *s == ')')
            break;
        char* w = s;
        while (*s && *s != ' ' && *s != ')')
            ++s;
        // The separator is kept and put back after the copy, because the loop tests it next: a ')'
        // left as NUL would no longer be seen as itself by a later reader of the text.
        char save = *s;
        *s = '\0';
        // Words beyond the stream's keyword slots are dropped.
        if (*w != '\\' && slot < NUSERFLAGS)
            stream->user_flags[slot++] = cpystr(w);
        *s = save;
    }
}

}  // namespace

namespace {

// The keys are compared with strcmp, so they must arrive in upper case. Some branches also require
// text; without it, a bare CAPABILITY, for example, ends in the warning for unexpected replies.
void parse_unsolicited(MAILSTREAM* stream, IMAPPARSEDREPLY* reply) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    char* key = reply->key;
    char* text = reply->text;
    char tmp[MAILTMPLEN];
    if (isdigit(static_cast<unsigned char>(*key))) {
        message_data(stream, reply);
    } else if (!strcmp(key, "FLAGS")) {
        keyword_names(stream, text);
    } else if (!strcmp(key, "SEARCH")) {
        imap_parse_search(stream, text);
    } else if (!strcmp(key, "SORT")) {
        imap_parse_sort(stream, text);
    } else if (!strcmp(key, "THREAD")) {
        // The previous tree is freed before the new one is stored. The stream state keeps owning
        // the new tree after the callback has seen it, so a callback must not free it.
        mail_free_threadnode(&local->threaddata);
        char* s = text;
        local->threaddata = imap_parse_thread(stream, &s);
        if (threadresults_t tr = reinterpret_cast<threadresults_t>(
                mail_parameters(nullptr, GET_THREADRESULTS, nullptr)))
            (*tr)(stream, local->threaddata);
        while (*s == ' ')
            ++s;
        if (*s) {
            snprintf(tmp, sizeof tmp, "Junk at end of thread: %.80s", s);
            imap_parse_warn(stream, tmp);
        }
    } else if (!strcmp(key, "STATUS")) {
        imap_parse_status(stream, text, reply);
    } else if (!strcmp(key, "LIST") || !strcmp(key, "LSUB")) {
        imap_parse_list(stream, key, text, reply);
    } else if (!strcmp(key, "NAMESPACE")) {
        imap_parse_namespace_data(stream, text, reply);
    } else if (!strcmp(key, "ACL") || !strcmp(key, "LISTRIGHTS") || !strcmp(key, "MYRIGHTS") ||
               !strcmp(key, "QUOTA") || !strcmp(key, "QUOTAROOT")) {
        imap_parse_rights(stream, key, text, reply);
    } else if (!strcmp(key, "OK") || !strcmp(key, "PREAUTH")) {
        imap_parse_response(stream, text, MM_INFO, 1);
    } else if (!strcmp(key, "NO")) {
        imap_parse_response(stream, text, MM_WARN, 1);
    } else if (!strcmp(key, "BAD")) {
        imap_parse_response(stream, text, MM_ERROR, 1);
    } else if (!strcmp(key, "BYE")) {
        // Set before the text is passed on, so the flag is already in place when the notification
        // reaches the application.
        local->flags |= IMAPF_BYE;
        imap_parse_response(stream, text, MM_BYE, 1);
    } else if (!strcmp(key, "CAPABILITY") && *text) {
        imap_parse_capabilities(stream, text);
    } else if ((!strcmp(key, "ANNOTATION") || !strcmp(key, "METADATA")) && *text) {
        char* s = text;
        imap_parse_annotation(stream, &s, reply);
    } else if (!strcmp(key, "ID") && *text) {
        char* s = text;
        imap_parse_id(stream, &s, reply);
    } else if (!strcmp(key, "MAILBOX") && *text) {
        imap_list_name(stream, false, 0, text, 0);
    } else {
        snprintf(tmp, sizeof tmp, "Unexpected untagged message: %.80s", key);
        imap_parse_warn(stream, tmp);
    }
}

}  // namespace

void imap_parse_unsolicited(MAILSTREAM* stream, IMAPPARSEDREPLY* reply) {
    // A parse that gave up (it reports every such place) has left the rest of
    // the reply unread; its literals are read too, or their bytes would be
    // taken for reply lines.
    unsigned int wasUnhealthy = stream->unhealthy;
    // Cleared so that the test after the parse reflects this reply alone; the earlier state is
    // merged back at the end, and an old problem is not forgotten.
    stream->unhealthy = 0;
    parse_unsolicited(stream, reply);
    if (stream->unhealthy)
        imap_parse_skip_rest(stream, reply);
    stream->unhealthy |= wasUnhealthy;
}

// Acts on a leading "[CODE argument]" and then notifies with the full text, code included. The
// errflg value is the severity handed on, and ntfy is the caller's wish, which the code found may
// override either way. A silent stream is never notified. Null text counts as empty.
void imap_parse_response(MAILSTREAM* stream, char* text, long errflg, long ntfy) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    if (!text)
        text = const_cast<char*>("");
    char* close;
    if (*text == '[' && (close = strchr(text, ']')) && close - text < IMAPTMPLEN) {
        // The code is worked on in a copy, so the text goes out whole.
        size_t n = static_cast<size_t>(close - text - 1);
        // For "[UIDNEXT 45] ok" the bracket closes at offset 11, so n is 10, the copy holds
        // "UIDNEXT 45", and splitting at the blank leaves arg at "45".
        char* code = static_cast<char*>(fs_get(n + 1));
        if (!code)
            return;
        memcpy(code, text + 1, n);
        code[n] = '\0';
        char* arg = strchr(code, ' ');
        if (arg)
            *arg++ = '\0';
        // Codes the driver itself takes in are not notified.
        bool taken = true;
        if (arg) {
            if (!compare_cstring(code, "UIDVALIDITY")) {
                stream->uid_validity = strtoul(arg, nullptr, 10);
            } else if (!compare_cstring(code, "UIDNEXT")) {
                // The server announces the next UID to be assigned, while the stream stores the
                // last one: 45 becomes 44.
                stream->uid_last = strtoul(arg, nullptr, 10) - 1;
            } else if (!compare_cstring(code, "PERMANENTFLAGS") && *arg == '(' &&
                       arg[strlen(arg) - 1] == ')') {
                imap_parse_permanent_flags(stream, arg);
            } else if (!compare_cstring(code, "CAPABILITY")) {
                imap_parse_capabilities(stream, arg);
            } else if (!compare_cstring(code, "GETANNOTATION") ||
                       !compare_cstring(code, "GETMETADATA")) {
                char* s = arg;
                // There is no reply to hand over here, since the argument lies in the private copy
                // and not in the reply's text.
                imap_parse_annotation(stream, &s, nullptr);
            } else if (!compare_cstring(code, "ID")) {
                char* s = arg;
                imap_parse_id(stream, &s, nullptr);
            } else {
                if (!compare_cstring(code, "REFERRAL")) {
                    fs_give(&local->referral);
                    // Copied because arg points into the buffer freed below. The latest referral
                    // replaces an earlier one.
                    local->referral = cpystr(arg);
                }
                taken = false;
                // A code with an argument that the driver does not consume is reported even when
                // the caller asked for no notification, since the application may be the only one
                // to act on it.
                ntfy = 1;
            }
        } else {
            // Codes without an argument start as not taken and leave ntfy as the caller set it.
            // READ-ONLY and READ-WRITE change the stream and are still passed on; UIDNOTSTICKY is
            // kept quiet.
            taken = false;
            if (!compare_cstring(code, "UIDNOTSTICKY")) {
                stream->uid_nosticky = 1;
                taken = true;
            } else if (!compare_cstring(code, "READ-ONLY")) {
                stream->rdonly = 1;
            } else if (!compare_cstring(code, "READ-WRITE")) {
                stream->rdonly = 0;
            } else if (!compare_cstring(code, "PARSE") && errflg == MM_INFO) {
                errflg = MM_PARSE;
            }
        }
        fs_give(&code);
        if (taken)
            ntfy = 0;
    }
    if (ntfy && !stream->silent)
        mm_notify(stream, text, errflg);
}
