// RFC 822 address lists: groups, mailboxes, route addresses, addr-specs and
// domains. Broken syntax is reported and marked with placeholder addresses
// at ERRHOST; parsing itself never fails.
#include <cstring>
#include <string>

#include "mail/rfc822/rfc822_private.h"

using rfc822::report;

namespace {

// Compares ASCII ranges directly, so the result does not depend on the locale. It just picks the
// wording of a report in append_adrlist.
bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Appends the chain adr after last (or as the list's head); returns the new
// last entry.
ADDRESS* append(ADDRESS** lst, ADDRESS* last, ADDRESS* adr) {
    // A null entry leaves the list and its tail as they were, so callers can pass an allocation
    // result straight in.
    if (!adr)
        return last;
    if (last)
        last->next = adr;
    else
        *lst = adr;
    // One mailbox can arrive as two entries: "<a@b" yields the address and a placeholder chained
    // to it. The tail must be the second one, or the next append would cut it off.
    while (adr->next)
        adr = adr->next;
    return adr;
}

// The text of a word with its quoting removed.
std::string unquoted(const char* begin, const char* end) {
    std::string word(begin, end);
    // Removing quotes shortens the text in place, so the result is rebuilt up to the new NUL
    // instead of keeping the old length.
    return std::string(rfc822_quote(&word[0]));
}

const char* end_of(const char* s) {
    return s + strlen(s);
}

}  // namespace

void rfc822_parse_adrlist(ADDRESS** lst, const char* string, const char* host) {
    ADDRESS* last = *lst;
    while (last && last->next)
        last = last->next;
    rfc822::append_adrlist(lst, last, string, host);
}

namespace rfc822 {

// The caller passes last as the true tail of *lst (null for an empty list) and gets the new tail
// back, so repeated appends need no walk. Parsing stops at the first break in the syntax: entries
// already read stay, and one placeholder stands for the rest.
ADDRESS* append_adrlist(ADDRESS** lst, ADDRESS* last, const char* string, const char* host) {
    if (!string)
        return last;
    rfc822::new_text();
    const char* s = string;
    rfc822_skipws(&s);
    // Text holding nothing but blanks and comments adds no entry and is not reported.
    if (!*s)
        return last;
    for (;;) {
        ADDRESS* adr = rfc822_parse_address(lst, last, &s, host, 0);
        if (!adr) {
            // The first pass starts on a character, so reaching the NUL here means a comma came
            // just before, as in "a@b,".
            if (*s)
                report("Invalid mailbox list: %.80s", s);
            else
                report("Missing address after comma");
            return append(lst, last, rfc822::error_address("INVALID_ADDRESS"));
        }
        last = adr;
        rfc822_skipws(&s);
        if (*s == ',') {
            ++s;
            continue;
        }
        if (!*s)
            return last;
        // In "a@b c@d" the cursor stands at "c" after the first address, which suggests a
        // forgotten comma; other characters get the general wording.
        if (is_alnum(*s))
            report("Must use comma to separate addresses: %.80s", s);
        else
            report("Unexpected characters at end of address: %.80s", s);
        return append(lst, last, rfc822::error_address("UNEXPECTED_DATA_AFTER_ADDRESS"));
    }
}

}  // namespace rfc822

ADDRESS* rfc822_parse_address(ADDRESS** lst, ADDRESS* last, const char** string,
                              const char* defaulthost, unsigned long depth) {
    rfc822_skipws(string);
    if (!**string)
        return nullptr;
    // The group must be tried first: for "team: a@b;" the mailbox parser would accept "team" as a
    // local part with the default host. A group links its own entries, whereas a mailbox comes
    // back unlinked and still needs append.
    if (ADDRESS* adr = rfc822_parse_group(lst, last, string, defaulthost, depth))
        return adr;
    if (ADDRESS* adr = rfc822_parse_mailbox(string, defaulthost))
        return append(lst, last, adr);
    return nullptr;
}

ADDRESS* rfc822_parse_group(ADDRESS** lst, ADDRESS* last, const char** string,
                            const char* defaulthost, unsigned long depth) {
    const char* p = *string;
    const char* end = rfc822_parse_phrase(p);
    // Until the ":" is seen *string stays untouched, so the caller can read the same text again as
    // a mailbox.
    if (!end)
        return nullptr;
    const char* s = end;
    rfc822_skipws(&s);
    if (*s != ':')
        return nullptr;
    // Depths 0 to 50 pass. Beyond that, the null return makes rfc822_parse_address try the group's
    // name as a mailbox.
    if (depth > MAXGROUPDEPTH) {
        report("Ignoring excessively deep group recursion");
        return nullptr;
    }
    ADDRESS* start = mail_newaddr();
    if (!start)
        return nullptr;
    // The opening entry carries the group name as its mailbox and gets no host here; the closing
    // entry gets neither. "team:;" therefore gives just these two entries.
    start->mailbox = rfc822_quote(rfc822::span_copy(p, end));
    last = append(lst, last, start);
    ++s;
    rfc822_skipws(&s);
    while (*s && *s != ';') {
        if (ADDRESS* adr = rfc822_parse_address(lst, last, &s, defaulthost, depth + 1)) {
            last = adr;
            rfc822_skipws(&s);
            // A comma right before ";" is accepted without a placeholder, unlike a trailing comma
            // in the outer list.
            if (*s == ',') {
                ++s;
            } else if (*s && *s != ';') {
                report("Unexpected characters after address in group: %.80s", s);
                last = append(lst, last,
                              rfc822::error_address("UNEXPECTED_DATA_AFTER_ADDRESS_IN_GROUP"));
                // Jumping to the NUL ends this loop and the loops of enclosing groups, so one
                // break is not reported again at each level.
                s = end_of(s);
            }
        } else {
            report("Invalid group mailbox list: %.80s", s);
            last = append(lst, last, rfc822::error_address("INVALID_ADDRESS_IN_GROUP"));
            s = end_of(s);
        }
        rfc822_skipws(&s);
    }
    if (*s == ';')
        ++s;
    // A group is always closed, so writers never see an open one.
    last = append(lst, last, mail_newaddr());
    *string = s;
    return last;
}

// Tries the forms from most to least specific, and moves *string only when one succeeds.
ADDRESS* rfc822_parse_mailbox(const char** string, const char* defaulthost) {
    const char* s = *string;
    rfc822_skipws(&s);
    if (!*s)
        return nullptr;
    const char* end = nullptr;
    ADDRESS* adr;
    if (*s == '<' && (adr = rfc822_parse_routeaddr(s, &end, defaulthost))) {
        *string = end;
        return adr;
    }
    if (const char* pend = rfc822_parse_phrase(s)) {
        if ((adr = rfc822_parse_routeaddr(pend, &end, defaulthost))) {
            // The address may already have a name from a comment inside the brackets, as in "Ann
            // <ann@x (home)>"; the phrase in front replaces it.
            fs_give(&adr->personal);
            adr->personal = rfc822_quote(rfc822::span_copy(s, pend));
            *string = end;
            return adr;
        }
        auto pp =
            reinterpret_cast<parsephrase_t>(mail_parameters(nullptr, GET_PARSEPHRASE, nullptr));
        // The application's hook is asked about a bare phrase such as "Ann Lee" with no address
        // after it. If it returns null, the text is still tried as an addr-spec.
        if (pp && rfc822_phraseonly(pend)) {
            char* host = const_cast<char*>(defaulthost ? defaulthost : MISSINGHOST);
            adr =
                reinterpret_cast<ADDRESS*>(pp(const_cast<char*>(s), const_cast<char*>(pend), host));
            if (adr) {
                *string = pend;
                return adr;
            }
        }
    }
    if ((adr = rfc822_parse_addrspec(s, &end, defaulthost))) {
        *string = end;
        return adr;
    }
    return nullptr;
}

// Returns null, with *ret unchanged, when there is no "<" or no addr-spec after it.
ADDRESS* rfc822_parse_routeaddr(const char* string, const char** ret, const char* defaulthost) {
    if (!string)
        return nullptr;
    const char* s = string;
    rfc822_skipws(&s);
    if (*s != '<')
        return nullptr;
    const char* start = ++s;  // where the addr-spec begins unless a route ends with ":"
    const char* t = s;
    rfc822_skipws(&t);
    std::string adl;
    // Collects the route: "<@a,@b:joe@c>" gives adl "@a,@b" and leaves t at the ":", so the
    // addr-spec starts at "joe".
    while (*t == '@') {
        const char* dend = t + 1;
        char* domain = rfc822_parse_domain(t + 1, &dend);
        if (!domain)
            break;
        if (!adl.empty())
            adl += ',';
        adl += '@';
        adl += domain;
        fs_give(&domain);
        t = dend;
        rfc822_skipws(&t);
        if (*t != ',')
            break;
        ++t;
        rfc822_skipws(&t);
    }
    if (!adl.empty()) {
        if (*t == ':')
            start = t + 1;
        else
            report("Unterminated at-domain-list: %.80s%.80s", adl.c_str(), t);
    }
    const char* end = start;
    ADDRESS* adr = rfc822_parse_addrspec(start, &end, defaulthost);
    if (!adr)
        return nullptr;
    if (!adl.empty())
        adr->adl = cpystr(adl.c_str());
    if (*end == '>') {
        ++end;
        rfc822_skipws(&end);
        *ret = end;
        return adr;
    }
    const char* host = adr->host ? adr->host : "";
    report("Unterminated mailbox: %.80s@%.80s", adr->mailbox ? adr->mailbox : "",
           *host == '@' ? "<null>" : host);
    // The address read so far is kept and the placeholder follows it in the chain, which is why
    // append walks to the end.
    adr->next = rfc822::error_address("MISSING_MAILBOX_TERMINATOR");
    *ret = end;
    return adr;
}

ADDRESS* rfc822_parse_addrspec(const char* string, const char** ret, const char* defaulthost) {
    if (!string)
        return nullptr;
    const char* s = string;
    rfc822_skipws(&s);
    if (!*s)
        return nullptr;
    const char* end = rfc822_parse_word(s, nullptr);
    if (!end)
        return nullptr;
    std::string mailbox = unquoted(s, end);
    const char* t = end;
    rfc822_skipws(&t);
    // Joins the dotted words without the blanks and comments around the dots: "john . doe" becomes
    // "john.doe". end moves only past accepted words, so a dot with no word after it is left for
    // the caller.
    while (*t == '.') {
        const char* w = t + 1;
        rfc822_skipws(&w);
        const char* wend = rfc822_parse_word(w, nullptr);
        if (!wend) {
            report("Invalid mailbox part after .");
            break;
        }
        mailbox += '.';
        mailbox += unquoted(w, wend);
        end = wend;
        t = wend;
        rfc822_skipws(&t);
    }
    ADDRESS* adr = mail_newaddr();
    if (!adr)
        return nullptr;
    adr->mailbox = cpystr(mailbox.c_str());
    // Some mailers still write the word "at" for "@".
    bool at_word = (t[0] == 'a' || t[0] == 'A') && (t[1] == 't' || t[1] == 'T') &&
                   (t[2] == ' ' || t[2] == '\t' || t[2] == '\r' || t[2] == '\n' || t[2] == '(');
    // The word "at" counts only with a blank or "(" behind it, so "attic" is not taken for "at"
    // and a host "tic".
    if (*t == '@' || at_word) {
        const char* dend = t;
        adr->host = rfc822_parse_domain(t + (at_word ? 2 : 1), &dend);
        // A failed domain still yields an address, marked by its host, and parsing resumes where
        // the domain parser stopped.
        if (!adr->host)
            adr->host = cpystr(ERRHOST);
        end = dend;
    } else {
        adr->host = cpystr(defaulthost ? defaulthost : MISSINGHOST);
    }
    // A comment after the address names its owner when nothing else does.
    t = end;
    // Blanks are skipped by hand because rfc822_skipws would also swallow the comment that may
    // hold the name, as in "joe@x (Joe Doe)".
    while (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n')
        ++t;
    if (*t == '(' && !adr->personal) {
        char* comment = rfc822_skip_comment(&t, 1);
        if (comment && *comment)
            adr->personal = comment;
        else
            fs_give(&comment);
    }
    rfc822_skipws(&t);
    *ret = t;
    return adr;
}

// Sets *end on every path, including the null returns, since rfc822_parse_addrspec continues from
// there.
char* rfc822_parse_domain(const char* string, const char** end) {
    const char* s = string;
    rfc822_skipws(&s);
    if (*s == '[') {
        const char* t = s + 1;
        // A backslash takes the next character with it, so "\]" does not close the literal; the
        // test of t[1] keeps the step from passing the NUL.
        while (*t && *t != ']')
            t += (*t == '\\' && t[1]) ? 2 : 1;
        if (!*t) {
            report("Unterminated domain literal");
            *end = t;
            return nullptr;
        }
        *end = t + 1;
        if (t == s + 1) {
            report("Empty domain literal");
            return nullptr;
        }
        return rfc822::span_copy(s, t + 1);
    }
    const char* wend = rfc822_parse_word(s, nullptr);
    if (!wend) {
        report("Missing or invalid host name after @");
        *end = s;
        return nullptr;
    }
    std::string host = unquoted(s, wend);
    *end = wend;
    const char* t = wend;
    rfc822_skipws(&t);
    // *end advances after each accepted part: "x.org." gives "x.org" and leaves *end at the last
    // dot.
    while (*t == '.') {
        const char* w = t + 1;
        rfc822_skipws(&w);
        const char* e = rfc822_parse_word(w, nullptr);
        if (!e) {
            report("Invalid domain part after .");
            break;
        }
        host += '.';
        host += unquoted(w, e);
        *end = e;
        t = e;
        rfc822_skipws(&t);
    }
    return cpystr(host.c_str());
}
