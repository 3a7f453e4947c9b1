// Message headers into envelopes: unfolding, the envelope's own headers, and
// the unrecognised lines the application reads back from other_headers.
#include <cstring>
#include <string>
#include <vector>

#include "mail/rfc822/rfc822_private.h"

using rfc822::Region;

namespace {

// A copy of text with every blank removed (newsgroup lists).
char* without_blanks(const char* text) {
    std::string s;
    for (; *text; ++text)
        if (*text != ' ')
            s += *text;
    return cpystr(s.c_str());
}

// Takes value for a field that only its first header sets; false when the
// field was set already and the line belongs with the unrecognised ones.
bool first_only(char** field, const char* value) {
    if (*field)
        return false;
    *field = cpystr(value);
    return true;
}

// The version text cut after its first phrase, white space and comments
// stripped.
bool known_mime_version(const char* value) {
    rfc822::new_text();
    const char* s = value;
    rfc822_skipws(&s);
    const char* end = rfc822_parse_phrase(s);
    std::string version = end ? std::string(s, end) : std::string();
    return version == "1.0" || version == "RFC-XXXX";
}

struct HeaderParse {
    ENVELOPE* env;
    BODY* body;  // null when no body is parsed
    const char* host;
    const char* header;
    size_t hdrlen;
    size_t pos;                    // just past the current line
    int mime = -1;                 // unknown until the first Content-* line
    bool version = false;          // a MIME-Version line was seen
    STRINGLIST** other = nullptr;  // where the next unrecognised line goes
    bool hooked = false;           // a parse-line hook may change the lists
    // The last entry of each address list (from, sender, reply_to, to, cc,
    // bcc), so that a header of many address lines is not walked again for
    // every line.
    ADDRESS* tail[6] = {};

    void keep(const std::string& line) {
        STRINGLIST* sl = mail_newstringlist();
        if (!sl)
            return;
        cpytxt(&sl->text, line.c_str(), strlen(line.c_str()));
        *other = sl;
        other = &sl->next;
    }

    bool is_mime() {
        if (mime < 0) {
            static const char marker[] = "\nMIME-Version";
            // From the line end just taken, so that a MIME-Version line right
            // after this one counts too.
            size_t from = pos ? pos - 1 : 0;
            mime = version || mailtk::search(reinterpret_cast<const unsigned char*>(header + from),
                                             static_cast<long>(hdrlen - from),
                                             reinterpret_cast<const unsigned char*>(marker),
                                             static_cast<long>(sizeof marker - 1));
        }
        return mime > 0;
    }

    // Takes one logical line; returns false when it belongs to other_headers.
    bool take(std::string& name, const char* value) {
        const char* n = name.c_str();
        ADDRESS* ENVELOPE::*const lists[] = {&ENVELOPE::from,     &ENVELOPE::sender,
                                             &ENVELOPE::reply_to, &ENVELOPE::to,
                                             &ENVELOPE::cc,       &ENVELOPE::bcc};
        int which = -1;
        if (!strcmp(n, ">FROM") || !strcmp(n, "FROM"))
            which = 0;
        else if (!strcmp(n, "SENDER"))
            which = 1;
        else if (!strcmp(n, "REPLY-TO"))
            which = 2;
        else if (!strcmp(n, "TO"))
            which = 3;
        else if (!strcmp(n, "CC"))
            which = 4;
        else if (!strcmp(n, "BCC"))
            which = 5;
        if (which >= 0) {
            ADDRESS** list = &(env->*lists[which]);
            ADDRESS*& last = tail[which];
            if (!last || hooked)
                last = *list;
            while (last && last->next)
                last = last->next;
            last = rfc822::append_adrlist(list, last, value, host);
            return true;
        }
        if (!strcmp(n, "DATE"))
            return first_only(&env->date, value);
        if (!strcmp(n, "SUBJECT"))
            return first_only(&env->subject, value);
        if (!strcmp(n, "IN-REPLY-TO"))
            return first_only(&env->in_reply_to, value);
        if (!strcmp(n, "MESSAGE-ID"))
            return first_only(&env->message_id, value);
        if (!strcmp(n, "REFERENCES"))
            return first_only(&env->references, value);
        if (!strcmp(n, "NEWSGROUPS")) {
            if (env->newsgroups)
                return false;
            env->newsgroups = without_blanks(value);
            return true;
        }
        if (!strcmp(n, "FOLLOWUP-TO")) {
            fs_give(&env->followup_to);
            env->followup_to = without_blanks(value);
            return true;
        }
        if (!strcmp(n, "MIME-VERSION")) {
            if (!known_mime_version(value))
                rfc822::report("Warning: message has unknown MIME version");
            version = true;
            return true;
        }
        if (body && !strncmp(n, "CONTENT-", 8)) {
            if (is_mime())
                rfc822_parse_content_header(body, n + 8, value);
            return true;
        }
        return false;
    }
};

}  // namespace

namespace rfc822 {

bool next_header_line(const char* text, size_t len, size_t& pos, std::string& line, bool collapse) {
    line.clear();
    if (pos >= len)
        return false;
    if (text[pos] == '\n' || (text[pos] == '\r' && pos + 1 < len && text[pos + 1] == '\n'))
        return false;
    while (pos < len) {
        char c = text[pos++];
        if (c == '\r' && pos < len && text[pos] == '\n')
            continue;
        if (c == '\r' || c == '\n') {
            if (pos < len && (text[pos] == ' ' || text[pos] == '\t'))
                continue;
            break;
        }
        if (c == '\t')
            c = ' ';
        if (collapse && c == ' ' && !line.empty() && line.back() == ' ')
            continue;
        line += c;
    }
    return true;
}

void parse_message(ENVELOPE** en, BODY** bdy, const char* header, size_t hdrlen,
                   const Region* content, const char* host, unsigned long depth,
                   unsigned long flags) {
    if (bdy)
        *bdy = nullptr;
    if (!(*en = mail_newenvelope()))
        return;
    if (bdy && !(*bdy = mail_newbody()))
        return;
    HeaderParse hp{
        *en,    bdy ? *bdy : nullptr, host ? host : MISSINGHOST, header, hdrlen, 0, -1, false,
        nullptr};
    hp.other = &hp.env->other_headers;
    auto parseline =
        reinterpret_cast<parseline_t>(mail_parameters(nullptr, GET_PARSELINE, nullptr));
    hp.hooked = parseline != nullptr;
    std::string line;
    while (next_header_line(header, hdrlen, hp.pos, line, false)) {
        line.resize(strlen(line.c_str()));  // a NUL ends the line's text
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        ucase(&name[0]);
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ')
            ++v;
        std::string value = line.substr(v);
        if (parseline)
            parseline(hp.env, &name[0], &value[0], const_cast<char*>(hp.host));
        if (!hp.take(name, value.c_str()))
            hp.keep(line);
    }
    ENVELOPE* env = hp.env;
    if (!env->sender)
        env->sender = rfc822_cpy_adr(env->from);
    if (!env->reply_to)
        env->reply_to = rfc822_cpy_adr(env->from);
    if (bdy) {
        Region empty{"", 0, 0};
        parse_content(*bdy, content ? *content : empty, hp.host, depth, flags);
    }
}

}  // namespace rfc822

void rfc822_parse_msg_full(ENVELOPE** en, BODY** bdy, const char* header, unsigned long hdrlen,
                           STRING* bs, const char* host, unsigned long depth, unsigned long flags) {
    std::vector<char> data;
    Region content{"", 0, 0};
    if (bdy && bs) {
        content.offset = string_getpos(bs);
        data.resize(string_size(bs));
        for (char& c : data)
            c = string_next(bs);
        content.data = data.empty() ? "" : data.data();
        content.size = data.size();
    }
    rfc822::parse_message(en, bdy, header ? header : "", header ? hdrlen : 0,
                          bdy && bs ? &content : nullptr, host, depth, flags);
}
