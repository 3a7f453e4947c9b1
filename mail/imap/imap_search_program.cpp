// A search program written as IMAP search keys (the search-program argument
// type of imap_send).
#include <cstdio>
#include <cstring>

#include "mail/imap/imap_private.h"

namespace {

// Indexed by month less one. Fixed English names keep the command independent of the locale.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Turns a failed append into a reply. Throughout these functions null means success, and a
// non-null reply stops the writing and is handed straight up.
IMAPPARSEDREPLY* too_long(MAILSTREAM* stream, const char* tag) {
    return imap_refuse_argument(stream, tag, "IMAP argument does not fit the command buffer");
}

// Set items: one number or two joined by ":", 0xFFFFFFFF written "*".
void set_item(char* buf, size_t size, const SEARCHSET* set) {
    // Room for the 20 digits of a 64-bit number and the NUL.
    char a[24], b[24];
    if (set->first == 0xffffffffUL)
        strcpy(a, "*");
    else
        snprintf(a, sizeof a, "%lu", set->first);
    // A last of 0 marks a single number: first 5 gives "5", while 5 with last 0xFFFFFFFF gives
    // "5:*".
    if (!set->last) {
        snprintf(buf, size, "%s", a);
        return;
    }
    if (set->last == 0xffffffffUL)
        strcpy(b, "*");
    else
        snprintf(b, sizeof b, "%lu", set->last);
    snprintf(buf, size, "%s:%s", a, b);
}

// prefix then the set; a set that would run past the line limit becomes
// "OR <what fits> ((OR BCC FOO NOT BCC FOO) <rest>)", whose literal forces
// the line out and matches the same messages.
IMAPPARSEDREPLY* put_set(MAILSTREAM* stream, const char* tag, char* base, char** s,
                         const char* prefix, SEARCHSET* set, char* limit) {
    // Where the prefix begins, needed later if "OR" has to be slipped in ahead of it.
    char* start = *s;
    if (!imap_puts(stream, s, prefix))
        return too_long(stream, tag);
    for (bool first = true; set; set = set->next, first = false) {
        char item[40];
        set_item(item, sizeof item, set);
        // Counts the comma that goes before every item but the first.
        size_t n = strlen(item) + (first ? 0 : 1);
        // The first item is never held back by the limit. Each level of the recursion thus writes
        // at least one item, and the splitting comes to an end.
        if (!first && *s + n > limit) {
            // The three blanks only make room, through the checked append. The text then moves up
            // by three and " OR" fills the gap, so " UID 1,3" becomes " OR UID 1,3"; the prefix's
            // own leading blank separates the two.
            if (!imap_put(stream, s, "   ", 3))
                return too_long(stream, tag);
            memmove(start + 3, start, static_cast<size_t>(*s - 3 - start));
            memcpy(start, " OR", 3);
            if (!imap_puts(stream, s, " ((OR BCC FOO NOT BCC "))
                return too_long(stream, tag);
            STRING st;
            // A string over a static array, set up by hand as one chunk of three bytes.
            memset(&st, 0, sizeof st);
            static char foo[] = "FOO";
            st.data = foo;
            st.size = st.chunksize = st.cursize = 3;
            st.chunk = st.curpos = foo;
            if (IMAPPARSEDREPLY* reply = imap_send_literal(stream, tag, s, &st))
                return reply;
            if (!imap_puts(stream, s, ")"))
                return too_long(stream, tag);
            // set still points at the item that did not fit, so nothing is lost or doubled. The
            // prefix is written again because the rest is a key of its own, and a long rest may
            // split once more.
            if (IMAPPARSEDREPLY* reply = put_set(stream, tag, base, s, prefix, set, limit))
                return reply;
            // Closes the outer parenthesis; with nested splits each level adds its own as the
            // calls return.
            return imap_puts(stream, s, ")") ? nullptr : too_long(stream, tag);
        }
        if ((!first && !imap_puts(stream, s, ",")) || !imap_puts(stream, s, item))
            return too_long(stream, tag);
    }
    return nullptr;
}

// Writes the key before each string, so two FROM entries become two FROM keys and both must match.
// The key brings its own blanks, and an empty list writes nothing.
IMAPPARSEDREPLY* put_strings(MAILSTREAM* stream, const char* tag, char** s, const char* key,
                             STRINGLIST* l, char* limit) {
    for (; l; l = l->next) {
        if (!imap_puts(stream, s, key))
            return too_long(stream, tag);
        if (IMAPPARSEDREPLY* reply = imap_send_astring(stream, tag, s, &l->text, 0, limit))
            return reply;
    }
    return nullptr;
}

// Writes one date key with a leading blank; a date of 0 means the key is not set and counts as
// success.
bool put_date(MAILSTREAM* stream, char** s, const char* key, unsigned short d) {
    if (!d)
        return true;
    // The day is in the low 5 bits, the month in the next 4, and the years since 1970 above them.
    // 15983 is 31 * 512 + 3 * 32 + 15, written as 15-Mar-2001.
    unsigned month = (d >> 5) & 0xf;
    char buf[64];
    // Four bits can hold 0 and 13 to 15, which would index outside kMonths.
    snprintf(buf, sizeof buf, " %s %d-%s-%d", key, d & 0x1f,
             month >= 1 && month <= 12 ? kMonths[month - 1] : "???", (d >> 9) + 1970);
    return imap_puts(stream, s, buf);
}

}  // namespace

// Appends the program at *s and moves *s past it, returning null when all went well. Keys stand
// side by side, so a message must match every one. OR and NOT hold whole programs and call this
// function again, which may send part of the line before it returns.
IMAPPARSEDREPLY* imap_send_spgm(MAILSTREAM* stream, const char* tag, char* base, char** s,
                                SEARCHPGM* pgm, char* limit) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    char* all = *s;
    // Compared at the end to learn whether a literal sent the line while the keys were being
    // written.
    long sentBefore = local->linesent;
    // Gives an empty program something to say, and lets each key below start with a blank without
    // caring whether it is the first.
    if (!imap_puts(stream, s, "ALL"))
        return too_long(stream, tag);
    IMAPPARSEDREPLY* reply = nullptr;
    SEARCHSET* set = pgm->msgno;
    // A single range over the whole mailbox adds nothing to "ALL". The form must be exact: in a
    // mailbox of one message, 1 with last 0 is still written out.
    if (set && !(set->first == 1 && set->last == stream->nmsgs && !set->next))
        if ((reply = put_set(stream, tag, base, s, " ", set, limit)))
            return reply;
    if (pgm->uid && (reply = put_set(stream, tag, base, s, " UID ", pgm->uid, limit)))
        return reply;
    char num[40];
    // 0 means not set, here and for smaller.
    if (pgm->larger) {
        snprintf(num, sizeof num, " LARGER %lu", pgm->larger);
        if (!imap_puts(stream, s, num))
            return too_long(stream, tag);
    }
    if (pgm->smaller) {
        snprintf(num, sizeof num, " SMALLER %lu", pgm->smaller);
        if (!imap_puts(stream, s, num))
            return too_long(stream, tag);
    }
    // The order of the table is the order on the line; opposite flags such as SEEN and UNSEEN are
    // both written if both are set.
    struct {
        unsigned int on;
        const char* key;
    } const bits[] = {{pgm->answered, " ANSWERED"}, {pgm->unanswered, " UNANSWERED"},
                      {pgm->deleted, " DELETED"},   {pgm->undeleted, " UNDELETED"},
                      {pgm->draft, " DRAFT"},       {pgm->undraft, " UNDRAFT"},
                      {pgm->flagged, " FLAGGED"},   {pgm->unflagged, " UNFLAGGED"},
                      {pgm->recent, " RECENT"},     {pgm->old, " OLD"},
                      {pgm->seen, " SEEN"},         {pgm->unseen, " UNSEEN"}};
    for (const auto& b : bits)
        if (b.on && !imap_puts(stream, s, b.key))
            return too_long(stream, tag);
    if ((reply = put_strings(stream, tag, s, " KEYWORD ", pgm->keyword, limit)) ||
        (reply = put_strings(stream, tag, s, " UNKEYWORD ", pgm->unkeyword, limit)))
        return reply;
    if (!put_date(stream, s, "SENTBEFORE", pgm->sentbefore) ||
        !put_date(stream, s, "SENTON", pgm->senton) ||
        !put_date(stream, s, "SENTSINCE", pgm->sentsince) ||
        !put_date(stream, s, "BEFORE", pgm->before) || !put_date(stream, s, "ON", pgm->on) ||
        !put_date(stream, s, "SINCE", pgm->since))
        return too_long(stream, tag);
    struct {
        const char* key;
        STRINGLIST* list;
    } const strings[] = {{" BCC ", pgm->bcc},
                         {" CC ", pgm->cc},
                         {" FROM ", pgm->from},
                         {" TO ", pgm->to},
                         {" SUBJECT ", pgm->subject},
                         {" BODY ", pgm->body},
                         {" TEXT ", pgm->text},
                         {" HEADER Return-Path ", pgm->return_path},
                         {" HEADER Sender ", pgm->sender},
                         {" HEADER Reply-To ", pgm->reply_to},
                         {" HEADER In-Reply-To ", pgm->in_reply_to},
                         {" HEADER Message-ID ", pgm->message_id},
                         {" HEADER Newsgroups ", pgm->newsgroups},
                         {" HEADER Followup-To ", pgm->followup_to},
                         {" HEADER References ", pgm->references}};
    for (const auto& e : strings)
        if ((reply = put_strings(stream, tag, s, e.key, e.list, limit)))
            return reply;
    for (SEARCHHEADER* h = pgm->header; h; h = h->next) {
        if (!imap_puts(stream, s, " HEADER "))
            return too_long(stream, tag);
        // The header name goes out as a string argument just like the value, since it comes from
        // the program and not from a fixed table.
        if ((reply = imap_send_astring(stream, tag, s, &h->line, 0, limit)))
            return reply;
        if (!imap_puts(stream, s, " "))
            return too_long(stream, tag);
        if ((reply = imap_send_astring(stream, tag, s, &h->text, 0, limit)))
            return reply;
    }
    // Each pair becomes "OR (first) (second)". The parentheses keep a side with several keys
    // together as one operand, and several pairs in the list must all hold.
    for (SEARCHOR* o = pgm->or_; o; o = o->next) {
        if (!imap_puts(stream, s, " OR ("))
            return too_long(stream, tag);
        if ((reply = imap_send_spgm(stream, tag, base, s, o->first, limit)))
            return reply;
        if (!imap_puts(stream, s, ") ("))
            return too_long(stream, tag);
        if ((reply = imap_send_spgm(stream, tag, base, s, o->second, limit)))
            return reply;
        if (!imap_puts(stream, s, ")"))
            return too_long(stream, tag);
    }
    // The parentheses make NOT apply to the whole inner program rather than to its first key.
    for (SEARCHPGMLIST* n = pgm->not_; n; n = n->next) {
        if (!imap_puts(stream, s, " NOT ("))
            return too_long(stream, tag);
        if ((reply = imap_send_spgm(stream, tag, base, s, n->pgm, limit)))
            return reply;
        if (!imap_puts(stream, s, ")"))
            return too_long(stream, tag);
    }
    // "ALL" goes when something follows it, unless a literal has sent it.
    if (local->linesent == sentBefore && *s > all + 3) {
        memmove(all, all + 4, static_cast<size_t>(*s - all - 4));
        *s -= 4;
    }
    return nullptr;
}
