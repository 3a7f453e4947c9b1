// Evaluating a search program against the messages of a stream: number
// sets, sizes, flags, keywords, internal and sent dates, envelope addresses
// and texts, header fields, message texts, and the OR and NOT branches.
#include <cstdio>
#include <cstring>
#include <utility>

#include "mail/access/mail_search_private.h"
#include "mail/utf8/utf8.h"

namespace {

// A last of 0 means a single number: first 5, last 0 matches 5 alone. A range of 7 to 3 is swapped
// and matches 3 through 7. An empty set matches nothing, so callers test for a null set first,
// where it means no restriction.
bool in_set(const SEARCHSET* set, unsigned long n) {
    for (; set; set = set->next) {
        unsigned long lo = set->first, hi = set->last ? set->last : set->first;
        if (lo > hi)  // ranges may be written high to low
            std::swap(lo, hi);
        if (n >= lo && n <= hi)
            return true;
    }
    return false;
}

// A zero limit means the criterion was not given. These tests_ helpers tell mail_search_msg which
// data it has to fetch.
bool tests_size(const SEARCHPGM* p) {
    return p->larger || p->smaller;
}

bool tests_internal_date(const SEARCHPGM* p) {
    return p->before || p->on || p->since;
}

// Keywords count as flags because they are bits in the same cache element, filled in by the same
// fetch.
bool tests_flags(const SEARCHPGM* p) {
    return p->answered || p->unanswered || p->deleted || p->undeleted || p->draft || p->undraft ||
           p->flagged || p->unflagged || p->recent || p->old || p->seen || p->unseen ||
           p->keyword || p->unkeyword;
}

bool tests_sent_date(const SEARCHPGM* p) {
    return p->sentbefore || p->senton || p->sentsince;
}

// Criteria answered from the envelope.
bool tests_envelope(const SEARCHPGM* p) {
    return tests_sent_date(p) || p->bcc || p->cc || p->from || p->to || p->return_path ||
           p->sender || p->reply_to || p->subject || p->in_reply_to || p->message_id ||
           p->newsgroups || p->followup_to || p->references;
}

// Fetches fast data for msgno and the run of following messages that lack
// what the program tests, in one call.
void look_ahead(MAILSTREAM* stream, unsigned long msgno, const SEARCHPGM* pgm) {
    bool size = tests_size(pgm), date = tests_internal_date(pgm), flags = tests_flags(pgm);
    // A size of 0, a day of 0 or a clear valid bit is taken as not fetched yet. Only data the
    // program tests counts as lacking.
    auto lacks = [&](const MESSAGECACHE* e) {
        return (size && !e->rfc822_size) || (date && !e->day) || (flags && !e->valid);
    };
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    // This is what keeps the fetches few: if messages 4 to 7 lack data, the call for 4 fetches
    // "4:7", and the calls for 5, 6 and 7 return here.
    if (!elt || !lacks(elt))
        return;
    unsigned long last = msgno;
    // The run ends at the first message that has its data, or at the end of the mailbox. It
    // ignores the program's own number sets, so it may take in messages the search will skip.
    while (last < stream->nmsgs) {
        MESSAGECACHE* next = mail_elt(stream, last + 1);
        if (!next || !lacks(next))
            break;
        ++last;
    }
    char seq[MAILTMPLEN];
    if (last > msgno)
        snprintf(seq, sizeof seq, "%lu:%lu", msgno, last);
    else
        snprintf(seq, sizeof seq, "%lu", msgno);
    mail_fetch_fast(stream, seq, 0);
}

// Each flag has a wanted and an unwanted form, and a criterion that is not set rules nothing out.
// Old is simply the opposite of recent. Asking for both forms of a flag matches no message.
bool flags_pass(const MESSAGECACHE* e, const SEARCHPGM* p) {
    return !((p->answered && !e->answered) || (p->unanswered && e->answered) ||
             (p->deleted && !e->deleted) || (p->undeleted && e->deleted) ||
             (p->draft && !e->draft) || (p->undraft && e->draft) || (p->flagged && !e->flagged) ||
             (p->unflagged && e->flagged) || (p->recent && !e->recent) || (p->old && e->recent) ||
             (p->seen && !e->seen) || (p->unseen && e->seen));
}

// The stream's keyword slot named by text (ASCII case ignored), or -1.
int keyword_slot(MAILSTREAM* stream, const SIZEDTEXT* text) {
    for (int i = 0; i < NUSERFLAGS; ++i)
        if (stream->user_flags[i] &&
            !compare_csizedtext(reinterpret_cast<const unsigned char*>(stream->user_flags[i]),
                                text))
            return i;
    return -1;
}

// Every keyword listed must be set and every unkeyword clear. Slot 3, for example, is tested as
// bit 8 of user_flags. A name without a slot in this stream cannot be set on a message, so it
// fails as a keyword and passes as an unkeyword.
bool keywords_pass(MAILSTREAM* stream, const MESSAGECACHE* e, const SEARCHPGM* p) {
    for (STRINGLIST* s = p->keyword; s; s = s->next) {
        int i = keyword_slot(stream, &s->text);
        if (i < 0 || !(e->user_flags & (1UL << i)))
            return false;
    }
    for (STRINGLIST* s = p->unkeyword; s; s = s->next) {
        int i = keyword_slot(stream, &s->text);
        if (i >= 0 && (e->user_flags & (1UL << i)))
            return false;
    }
    return true;
}

// All values are in the packed form of mail_day_number, and a limit of 0 is not applied. The
// before limit is exclusive and since is inclusive: a message dated on the limit day fails before
// but passes since.
bool dates_pass(unsigned short day, unsigned short before, unsigned short on,
                unsigned short since) {
    return !((before && day >= before) || (on && day != on) || (since && day < since));
}

bool string_passes(const char* text, STRINGLIST* st) {
    if (!st)
        return true;
    if (!text)
        return false;  // a missing string fails
    // Only wraps the caller's text for the search call; nothing is copied, so t must not be freed.
    SIZEDTEXT t = {reinterpret_cast<unsigned char*>(const_cast<char*>(text)), strlen(text)};
    return mail_search_string(&t, st);
}

bool envelope_passes(ENVELOPE* env, const SEARCHPGM* p) {
    if (tests_sent_date(p)) {
        // A scratch element receives the parsed date, so the message's own internal date is not
        // disturbed.
        MESSAGECACHE delt = {};
        unsigned short day =
            (env->date && mail_parse_date(&delt, env->date)) ? mail_day_number(&delt) : 0;
        // A missing or unparsable Date gives 0 and fails outright. Without this test, 0 would pass
        // every sentbefore limit, being lower than any real day.
        if (!day || !dates_pass(day, p->sentbefore, p->senton, p->sentsince))
            return false;
    }
    const std::pair<STRINGLIST*, ADDRESS*> addresses[] = {{p->bcc, env->bcc},
                                                          {p->cc, env->cc},
                                                          {p->from, env->from},
                                                          {p->to, env->to},
                                                          {p->return_path, env->return_path},
                                                          {p->sender, env->sender},
                                                          {p->reply_to, env->reply_to}};
    // A null first means the criterion was not given. The lists given must all match, and the
    // first that fails ends the test.
    for (const auto& a : addresses)
        if (a.first && !mail_search_addr(a.second, a.first))
            return false;
    const std::pair<STRINGLIST*, const char*> texts[] = {
        {p->subject, env->subject},         {p->in_reply_to, env->in_reply_to},
        {p->message_id, env->message_id},   {p->newsgroups, env->newsgroups},
        {p->followup_to, env->followup_to}, {p->references, env->references}};
    for (const auto& t : texts)
        if (!string_passes(t.second, t.first))
            return false;
    return true;
}

bool header_passes(MAILSTREAM* stream, unsigned long msgno, const char* section,
                   SEARCHHEADER* hdr) {
    STRINGLIST* lines = mail_newstringlist();
    // The field name is copied so that freeing lines does not free the name owned by the search
    // program. When memory runs out, the message counts as not matching.
    if (!lines || !cpytxt(&lines->text, reinterpret_cast<char*>(hdr->line.data), hdr->line.size)) {
        mail_free_stringlist(&lines);
        return false;
    }
    unsigned long len = 0;
    const char* h = mail_fetch_header(stream, msgno, section, lines, &len,
                                      FT_PEEK | FT_INTERNAL | (section ? 0 : FT_SEARCHLOOKAHEAD));
    bool ok = false;
    // A fetch filtered by name can return just the blank line that ends a header, so a nonzero
    // length does not prove that the field exists. A colon does.
    if (h && len && memchr(h, ':', len)) {
        if (!hdr->text.size) {
            ok = true;  // presence is all that is asked
        } else {
            std::string values = mailsearch::header_values(
                h, len, reinterpret_cast<char*>(lines->text.data), lines->text.size, false);
            SIZEDTEXT t = {reinterpret_cast<unsigned char*>(&values[0]), values.size()};
            // A one-entry list on the stack that borrows the wanted text. The null link keeps the
            // search to this one criterion, as the caller's loop handles the others.
            STRINGLIST wanted = {hdr->text, nullptr};
            ok = mail_search_string(&t, &wanted);
        }
    }
    mail_free_stringlist(&lines);
    return ok;
}

// The nested message is tested too, because mail_search_msg reads its envelope straight after this
// check.
bool is_rfc822(const BODY* b) {
    return b && b->type == TYPEMESSAGE && b->subtype && !compare_cstring(b->subtype, "RFC822") &&
           b->nested.msg;
}

}  // namespace

// Packs the date so that plain integer comparison follows the calendar: five bits of day, four of
// month, the year above. Year 30, month 2, day 5 gives 15360 + 64 + 5 = 15429, and month 3, day 1
// gives 15457. The result is for comparing only; the difference of two values is not a number of
// days.
unsigned short mail_day_number(const MESSAGECACHE* elt) {
    return static_cast<unsigned short>((elt->year << 9) + (elt->month << 5) + elt->day);
}

long mail_search_full(MAILSTREAM* stream, const char* charset, SEARCHPGM* pgm, long flags) {
    long ret = 0;
    if (stream) {
        // SE_RETAIN keeps the searched marks of earlier searches, so that new hits add to them.
        if (!(flags & SE_RETAIN))
            for (unsigned long i = 1; i <= stream->nmsgs; ++i)
                if (MESSAGECACHE* elt = mail_elt(stream, i))
                    elt->searched = 0;
        // The program is freed here only, whoever searches.
        if (pgm && stream->dtb)
            ret = stream->dtb->search ? stream->dtb->search(stream, charset, pgm, flags & ~SE_FREE)
                                      : mail_search_default(stream, charset, pgm, flags & ~SE_FREE);
    }
    // Reached on each path, even with no stream or no driver, so a caller passing SE_FREE has
    // given the program away in any case. Only the local pointer is nulled; the caller's copy must
    // not be used again.
    if (flags & SE_FREE)
        mail_free_searchpgm(&pgm);
    return ret;
}

// Returns 1 once the search has run, even if nothing matched; hits are reported through
// mm_searched and the searched bits. 0 means that it could not run.
long mail_search_default(MAILSTREAM* stream, const char* charset, SEARCHPGM* pgm, long flags) {
    if (!stream || !pgm)
        return 0;
    if (charset && *charset && compare_cstring(charset, "US-ASCII") &&
        compare_cstring(charset, "UTF-8")) {
        SIZEDTEXT none = {reinterpret_cast<unsigned char*>(const_cast<char*>("")), 0};
        // Tries the charset on a zero-length text first, so an unknown one ends the search before
        // the program is touched.
        if (!utf8_text(&none, charset, nullptr, 1))
            return 0;  // the charset layer has reported it
        // The converted texts are left in the program itself, so the caller's program is changed
        // by the search.
        utf8_searchpgm(pgm, charset);
    }
    for (unsigned long i = 1; i <= stream->nmsgs; ++i) {
        long hit;
        {
            // The scope closes before the hit is reported, so mm_searched and mail_uid run outside
            // it.
            mailsearch::ReaderScope texts_in_hand(nullptr);
            hit = mail_search_msg(stream, i, nullptr, pgm);
        }
        if (!hit)
            continue;
        // A search by UID only reports: it leaves the searched bits alone and calls back even on a
        // silent stream. A search by number sets the bit and calls back unless the stream is
        // silent.
        if (flags & SE_UID) {
            mm_searched(stream, mail_uid(stream, i));
        } else {
            if (MESSAGECACHE* elt = mail_elt(stream, i))
                elt->searched = 1;
            if (!stream->silent)
                mm_searched(stream, i);
        }
    }
    return 1;
}

// All criteria must hold, so the first failure returns 0 and an empty program matches every
// message. Tests that need only numbers or cached data come before those that fetch structure or
// text. With a section, envelope, header and text criteria apply to the message encapsulated
// there, while number, size, flags and internal date remain those of the outer message.
long mail_search_msg(MAILSTREAM* stream, unsigned long msgno, const char* section, SEARCHPGM* pgm) {
    if (!stream || !pgm)
        return 0;
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    if (!elt)
        return 0;
    if (pgm->msgno && !in_set(pgm->msgno, msgno))
        return 0;
    if (pgm->uid && !in_set(pgm->uid, mail_uid(stream, msgno)))
        return 0;
    // Must come before the tests below, which read size, flags and date from elt and would
    // otherwise see unfetched zeros.
    if (tests_size(pgm) || tests_internal_date(pgm) || tests_flags(pgm))
        look_ahead(stream, msgno, pgm);
    // Both limits are exclusive: a message of exactly 1000 bytes is neither larger than 1000 nor
    // smaller than 1000.
    if ((pgm->larger && elt->rfc822_size <= pgm->larger) ||
        (pgm->smaller && elt->rfc822_size >= pgm->smaller))
        return 0;
    if (!flags_pass(elt, pgm) || !keywords_pass(stream, elt, pgm))
        return 0;
    if (tests_internal_date(pgm) &&
        !dates_pass(mail_day_number(elt), pgm->before, pgm->on, pgm->since))
        return 0;
    if (tests_envelope(pgm) || pgm->header || pgm->text || pgm->body) {
        ENVELOPE* env;
        if (section) {
            BODY* b = mail_body(stream, msgno, section);
            if (!is_rfc822(b))
                return 0;
            env = b->nested.msg->env;
        } else {
            // The result is ignored: for a non-local driver without scache, this fetches whole
            // headers with look-ahead before the header criteria ask for single fields.
            if (pgm->header && !stream->scache && stream->dtb && !(stream->dtb->flags & DR_LOCAL))
                mail_fetch_header(stream, msgno, nullptr, nullptr, nullptr,
                                  FT_PEEK | FT_SEARCHLOOKAHEAD);
            env = mail_fetch_structure(stream, msgno, nullptr, 0);
        }
        // A missing envelope fails only a program that tests envelope fields; header and text
        // criteria can still be answered without it.
        if (tests_envelope(pgm) && !(env && envelope_passes(env, pgm)))
            return 0;
    }
    for (SEARCHHEADER* hdr = pgm->header; hdr; hdr = hdr->next)
        if (!header_passes(stream, msgno, section, hdr))
            return 0;
    if (pgm->text && !mail_search_text(stream, msgno, section, pgm->text, 1))
        return 0;
    if (pgm->body && !mail_search_text(stream, msgno, section, pgm->body, 0))
        return 0;
    // Each entry needs one side to match, and the second is tried only when the first fails.
    // Several entries are combined with AND. Both sides are searched in the same section.
    for (SEARCHOR* o = pgm->or_; o; o = o->next)
        if (!mail_search_msg(stream, msgno, section, o->first) &&
            !mail_search_msg(stream, msgno, section, o->second))
            return 0;
    // One matching program in the NOT list is enough to reject the message.
    for (SEARCHPGMLIST* n = pgm->not_; n; n = n->next)
        if (mail_search_msg(stream, msgno, section, n->pgm))
            return 0;
    return 1;
}
