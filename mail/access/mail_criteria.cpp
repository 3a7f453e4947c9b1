// The short criteria language: words separated by blanks, compared in upper
// case, some followed by a string (atom, quoted text or literal) or a date.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "mail/access/mail_search.h"

namespace {

// A literal larger than this cannot be meant.
const unsigned long MAXLITERAL = 100000000UL;

void report(const std::string& word) {
    char tmp[MAILTMPLEN];
    snprintf(tmp, sizeof tmp, "Unknown search criterion: %.30s", word.c_str());
    mm_log(nullptr, tmp, MM_ERROR);
}

// The string argument at *s, which must be followed by a blank or the end:
// an atom, a text in double quotes (no escapes), or a literal "{n}" CR LF and
// n bytes. *s moves past it; false when there is none or it is malformed.
bool take_string(const char** s, std::string* out) {
    const char* p = *s;
    while (*p == ' ')
        ++p;
    if (!*p)
        return false;
    if (*p == '"') {
        const char* e = strchr(p + 1, '"');
        if (!e)
            return false;
        out->assign(p + 1, e);
        p = e + 1;
    } else if (*p == '{') {
        const char* q = p + 1;
        if (!isdigit(static_cast<unsigned char>(*q)))
            return false;
        unsigned long n = 0;
        while (isdigit(static_cast<unsigned char>(*q))) {
            n = n * 10 + static_cast<unsigned long>(*q++ - '0');
            if (n > MAXLITERAL)
                return false;
        }
        if (q[0] != '}' || q[1] != '\r' || q[2] != '\n')
            return false;
        q += 3;
        if (strnlen(q, n) < n)
            return false;  // the text ends inside the literal
        out->assign(q, n);
        p = q + n;
    } else {
        const char* e = p;
        while (*e && *e != ' ')
            ++e;
        out->assign(p, e);
        p = e;
    }
    if (*p && *p != ' ')
        return false;
    *s = p;
    return true;
}

// Where the next string of each list goes: walking a list for every word
// would make a long criteria text take quadratic time.
typedef std::map<STRINGLIST**, STRINGLIST**> Tails;

bool add_string(STRINGLIST** list, const char** s, Tails* tails) {
    std::string text;
    if (!take_string(s, &text))
        return false;
    STRINGLIST**& tail = (*tails)[list];
    if (!tail)
        tail = list;
    while (*tail)
        tail = &(*tail)->next;
    if (!(*tail = mail_newstringlist()))
        return false;
    return cpytxt(&(*tail)->text, text.data(), text.size()) != nullptr;
}

// A date argument as a day number.
bool take_date(const char** s, unsigned short* day) {
    std::string text;
    MESSAGECACHE elt = {};
    if (!take_string(s, &text) || !mail_parse_date(&elt, text.c_str()))
        return false;
    *day = mail_day_number(&elt);
    return *day != 0;
}

// Applies one criterion word (in upper case); false for an unknown word or a
// bad argument.
bool criterion(SEARCHPGM* pgm, const std::string& w, const char** s, Tails* tails) {
    if (w == "ALL")
        return true;
    if (w == "ANSWERED") {
        pgm->answered = 1;
        return true;
    }
    if (w == "DELETED") {
        pgm->deleted = 1;
        return true;
    }
    if (w == "FLAGGED") {
        pgm->flagged = 1;
        return true;
    }
    if (w == "RECENT") {
        pgm->recent = 1;
        return true;
    }
    if (w == "SEEN") {
        pgm->seen = 1;
        return true;
    }
    if (w == "OLD") {
        pgm->old = 1;
        return true;
    }
    if (w == "NEW") {
        pgm->recent = pgm->unseen = 1;
        return true;
    }
    if (w == "UNANSWERED") {
        pgm->unanswered = 1;
        return true;
    }
    if (w == "UNDELETED") {
        pgm->undeleted = 1;
        return true;
    }
    if (w == "UNFLAGGED") {
        pgm->unflagged = 1;
        return true;
    }
    if (w == "UNSEEN") {
        pgm->unseen = 1;
        return true;
    }
    const struct {
        const char* name;
        STRINGLIST** list;
    } strings[] = {
        {"BCC", &pgm->bcc},   {"BODY", &pgm->body},       {"CC", &pgm->cc},
        {"FROM", &pgm->from}, {"KEYWORD", &pgm->keyword}, {"SUBJECT", &pgm->subject},
        {"TEXT", &pgm->text}, {"TO", &pgm->to},           {"UNKEYWORD", &pgm->unkeyword}};
    for (const auto& c : strings)
        if (w == c.name)
            return add_string(c.list, s, tails);
    if (w == "BEFORE")
        return take_date(s, &pgm->before);
    if (w == "ON")
        return take_date(s, &pgm->on);
    if (w == "SINCE")
        return take_date(s, &pgm->since);
    return false;
}

}  // namespace

SEARCHPGM* mail_criteria(const char* criteria) {
    if (!criteria)
        return nullptr;
    SEARCHPGM* pgm = mail_newsearchpgm();
    if (!pgm)
        return nullptr;
    const char* s = criteria;
    Tails tails;
    for (;;) {
        while (*s == ' ')
            ++s;
        if (!*s)
            break;
        const char* e = s;
        while (*e && *e != ' ')
            ++e;
        std::string word(s, e);
        s = e;
        std::string upper = word;
        ucase(&upper[0]);
        if (!criterion(pgm, upper, &s, &tails)) {
            report(word);
            mail_free_searchpgm(&pgm);
            return nullptr;
        }
    }
    return pgm;
}
