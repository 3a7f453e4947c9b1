// Reading and splitting server replies, made-up replies, and the two ways a
// command line reaches the network.
#include <cctype>
#include <cstring>

#include "mail/imap/imap_private.h"

namespace {

// Keeps the reply's pointers off freed memory.
void clear_reply(IMAPLOCAL* local) {
    fs_give(&local->reply.line);
    mail_free_stringlist(&local->spent);
    local->reply.tag = local->reply.key = local->reply.text = nullptr;
}

void drop_connection(IMAPLOCAL* local) {
    if (local->netstream)
        net_close(local->netstream);
    local->netstream = nullptr;
}

char* skip_blanks(char* s) {
    while (*s == ' ')
        ++s;
    return s;
}

// The word at s up to a blank (NUL-ended in place); *rest is what follows the
// blank, or the end of the line.
char* take_word(char* s, char** rest) {
    s = skip_blanks(s);
    if (!*s) {
        *rest = s;
        return nullptr;
    }
    char* e = s;
    while (*e && *e != ' ')
        ++e;
    if (*e)
        *e++ = '\0';
    *rest = e;
    return s;
}

// The text up to a line feed, or an empty text.
char* rest_of_line(char* s) {
    if (char* lf = strchr(s, '\n'))
        *lf = '\0';
    return s;
}

}  // namespace

IMAPPARSEDREPLY* imap_parse_reply(MAILSTREAM* stream, char* text) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    clear_reply(local);
    if (!text) {
        // The transport failed or timed out: the connection is gone.
        drop_connection(local);
        return nullptr;
    }
    if (stream->debug)
        mm_dlog(text);
    local->reply.line = text;
    local->linelen = strlen(text);
    char* rest;
    local->reply.tag = take_word(text, &rest);
    if (!local->reply.tag) {
        imap_parse_warn(stream, "IMAP server sent a blank line");
        return nullptr;
    }
    if (!strcmp(local->reply.tag, "+")) {
        local->reply.key = const_cast<char*>("BAD");
        local->reply.text = rest_of_line(rest);
        return &local->reply;
    }
    local->reply.key = take_word(rest, &rest);
    if (!local->reply.key) {
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "Missing IMAP reply key: %.80s", local->reply.tag);
        imap_parse_warn(stream, tmp);
        return nullptr;
    }
    ucase(local->reply.key);
    local->reply.text = rest_of_line(rest);
    return &local->reply;
}

IMAPPARSEDREPLY* imap_reply(MAILSTREAM* stream, const char* tag) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    while (local->netstream) {
        IMAPPARSEDREPLY* reply = imap_parse_reply(stream, net_getline(local->netstream));
        if (!reply)
            continue;
        if (!strcmp(reply->tag, "+"))
            return reply;
        if (!strcmp(reply->tag, "*")) {
            imap_parse_unsolicited(stream, reply);
            if (!tag)
                return reply;
            continue;
        }
        if (tag && !compare_cstring(tag, reply->tag))
            return reply;
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "Unexpected tagged response: %.80s %.80s %.80s", reply->tag,
                 reply->key, reply->text);
        mm_notify(stream, tmp, MM_WARN);
        stream->unhealthy = 1;
    }
    return imap_fake(stream, tag, "[CLOSED] IMAP connection broken (server response)");
}

namespace {

// A made-up reply: one block holds the tag and a copy of the text (which may
// point into the old reply, so it is copied before that goes). key is a
// constant.
IMAPPARSEDREPLY* make_reply(IMAPLOCAL* local, const char* tag, const char* key, const char* text) {
    if (!tag)
        tag = "*";
    size_t tl = strlen(tag), xl = strlen(text);
    char* line = static_cast<char*>(fs_get(tl + xl + 2));
    if (line) {
        memcpy(line, tag, tl + 1);
        memcpy(line + tl + 1, text, xl + 1);
    }
    clear_reply(local);
    if (!line)
        return nullptr;
    local->reply.line = line;
    local->reply.tag = line;
    local->reply.key = const_cast<char*>(key);
    local->reply.text = line + tl + 1;
    return &local->reply;
}

}  // namespace

IMAPPARSEDREPLY* imap_fake(MAILSTREAM* stream, const char* tag, const char* text) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    mm_notify(stream, text, MM_BYE);
    drop_connection(local);
    return make_reply(local, tag, "NO", text);
}

IMAPPARSEDREPLY* imap_refuse(MAILSTREAM* stream, const char* tag, const char* key,
                             const char* text) {
    return make_reply(IMAPLOCALOF(stream), tag, key, text);
}

long imap_OK(MAILSTREAM* stream, IMAPPARSEDREPLY* reply) {
    if (!strcmp(reply->key, "OK")) {
        imap_parse_response(stream, reply->text, MM_INFO, 0);
        return 1;
    }
    if (!strcmp(reply->key, "NO")) {
        imap_parse_response(stream, reply->text, MM_WARN, 0);
        return 0;
    }
    char tmp[MAILTMPLEN];
    if (!strcmp(reply->key, "BAD")) {
        imap_parse_response(stream, reply->text, MM_ERROR, 0);
        snprintf(tmp, sizeof tmp, "IMAP protocol error: %.80s", reply->text);
    } else {
        snprintf(tmp, sizeof tmp, "Unexpected IMAP response: %.80s %.80s", reply->key, reply->text);
    }
    mm_log(stream, tmp, MM_ERROR);
    return 0;
}

void imap_trace_sent(MAILSTREAM* stream, const char* line) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    if (!stream->debug)
        return;
    if (!local->tracemask && !(local->flags & IMAPF_SENSITIVE)) {
        mail_dlog(line, 0);
        return;
    }
    // A password never reaches a trace, whatever the debug-sensitive switch
    // says: keep the tag and the command name of a first piece, nothing else.
    char tmp[MAILTMPLEN];
    const char* p = line;
    int words = 0;
    while (*p && words < 2) {
        while (*p == ' ')
            ++p;
        while (*p && *p != ' ')
            ++p;
        ++words;
    }
    bool first = local->tracemask == 1;
    if (first && words == 2 && p - line < 200)
        snprintf(tmp, sizeof tmp, "%.*s <suppressed>", static_cast<int>(p - line), line);
    else
        strcpy(tmp, "<suppressed>");
    if (local->tracemask)
        local->tracemask = 2;  // later pieces of the same command carry no command name
    mail_dlog(tmp, 1);
}

IMAPPARSEDREPLY* imap_sout(MAILSTREAM* stream, const char* tag, char* base, char** s) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    **s = '\0';
    imap_trace_sent(stream, base);
    *(*s)++ = '\015';
    *(*s)++ = '\012';
    **s = '\0';
    IMAPPARSEDREPLY* reply;
    if (!net_sout(local->netstream, base, static_cast<unsigned long>(*s - base)))
        reply = imap_fake(stream, tag, "[CLOSED] IMAP connection broken (command)");
    else
        reply = imap_reply(stream, tag);
    *s = base;
    return reply;
}

long imap_soutr(MAILSTREAM* stream, const char* string) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    if (stream->debug) {
        // A SASL answer is a secret: its line never reaches a trace.
        if (local->flags & IMAPF_SENSITIVE)
            mail_dlog("<suppressed>", 1);
        else
            mm_dlog(string);
    }
    size_t n = strlen(string);
    char* line = static_cast<char*>(fs_get(n + 3));
    if (!line)
        return 0;
    memcpy(line, string, n);
    memcpy(line + n, "\015\012", 3);
    long ret = local->netstream ? net_sout(local->netstream, line, n + 2) : 0;
    fs_give(&line);
    return ret;
}

void imap_free_local(MAILSTREAM* stream) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    if (!local)
        return;
    drop_connection(local);
    fs_give(&local->sortdata);
    if (local->namespaces) {
        for (int i = 0; i < 3; ++i)
            mail_free_namespace(&local->namespaces[i]);
        fs_give(&local->namespaces);
    }
    mail_free_threadnode(&local->threaddata);
    for (THREADER* t = local->cap.threader; t;) {
        THREADER* next = t->next;
        fs_give(&t->name);
        fs_give(&t);
        t = next;
    }
    local->cap.threader = nullptr;
    fs_give(&local->referral);
    fs_give(&local->user);
    clear_reply(local);
    fs_give(&local->reform);
    mail_free_searchset(&local->lookahead);  // handed in but never fetched
    fs_give(&stream->local);
}
