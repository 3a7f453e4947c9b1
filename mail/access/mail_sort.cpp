// Local sorting: the messages a search selects, their sort-cache entries
// filled key by key, and the comparison of the sort program's chain of keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail/access/mail_search_private.h"
#include "mail/rfc822/rfc822.h"

namespace {

// The fetch takes a sequence string, so the number is printed first; without FT_UID in the flags
// it is read as a message number.
void fetch_fast(MAILSTREAM* stream, unsigned long msgno) {
    char tmp[MAILTMPLEN];
    snprintf(tmp, sizeof tmp, "%lu", msgno);
    mail_fetch_fast(stream, tmp, 0);
}

// The mailbox part of the first address of a list, "" when none.
void load_address(MAILSTREAM* stream, SORTCACHE* sc, char** field, ADDRESS* ENVELOPE::*list,
                  const char* name) {
    // A non-null field means it was loaded before. A message without such an address stores "", so
    // it is not looked up again by the next sort.
    if (*field)
        return;
    const char* mailbox = nullptr;
    ADDRESS* parsed = nullptr;
    // A cached envelope settles the question even when its list is empty; the header line is
    // fetched only when no envelope is cached.
    if (ENVELOPE* env = mailsearch::cached_envelope(stream, sc->num)) {
        if (ADDRESS* a = env->*list)
            mailbox = a->mailbox;
    } else {
        std::string text;
        if (mailsearch::fetched_field(stream, sc->num, name, &text)) {
            rfc822_parse_adrlist(&parsed, text.c_str(), MISSINGHOST);
            if (parsed)
                mailbox = parsed->mailbox;
        }
    }
    *field = cpystr(mailbox ? mailbox : "");
    // mailbox may point into the parsed list, so the list can be freed only after the copy above.
    mail_free_address(&parsed);
}

// A size of 0 means not loaded yet, so an unknown size is stored as 1 to keep later sorts from
// fetching it again.
void load_size(MAILSTREAM* stream, SORTCACHE* sc) {
    if (sc->size)
        return;
    MESSAGECACHE* elt = mail_elt(stream, sc->num);
    if (elt && !elt->rfc822_size)
        fetch_fast(stream, sc->num);
    sc->size = (elt && elt->rfc822_size) ? elt->rfc822_size : 1;
}

// Fills the entry for every key of the chain; false (after a fatal report)
// for an unknown key.
bool load_keys(MAILSTREAM* stream, SORTCACHE* sc, SORTPGM* pgm) {
    // The whole chain is loaded up front, because mail_sort_compare only reads the entries and
    // cannot fetch a missing value.
    for (SORTPGM* p = pgm; p; p = p->next) {
        switch (p->function) {
            case SORTDATE:
                mailsearch::load_date(stream, sc, nullptr, false);
                break;
            case SORTARRIVAL:
                mailsearch::load_arrival(stream, sc);
                break;
            case SORTFROM:
                load_address(stream, sc, &sc->from, &ENVELOPE::from, "FROM");
                break;
            case SORTSUBJECT:
                mailsearch::load_subject(stream, sc, nullptr, false);
                break;
            case SORTTO:
                load_address(stream, sc, &sc->to, &ENVELOPE::to, "TO");
                break;
            case SORTCC:
                load_address(stream, sc, &sc->cc, &ENVELOPE::cc, "CC");
                break;
            case SORTSIZE:
                load_size(stream, sc);
                break;
            default:
                fatal("Unknown sort function");
                // Reached when fatal returns; load_cache then gives up the whole sort.
                return false;
        }
    }
    return true;
}

// The entries of the selected messages in number order, loaded for pgm; null
// when a key is unknown, memory runs out or the sort was aborted meanwhile.
SORTCACHE** load_cache(MAILSTREAM* stream, SORTPGM* pgm, unsigned long* count) {
    *count = 0;
    // The array is sized by pgm->nmsgs, which mail_sort_msgs has set from the count of searched
    // messages. The loop tests the same bound, so it cannot write past the end.
    SORTCACHE** sc = static_cast<SORTCACHE**>(fs_get(pgm->nmsgs * sizeof(SORTCACHE*)));
    if (!sc)
        return nullptr;
    for (unsigned long i = 1; i <= stream->nmsgs && *count < pgm->nmsgs; ++i) {
        MESSAGECACHE* elt = mail_elt(stream, i);
        if (!elt || !elt->searched)
            continue;
        SORTCACHE* s = mailsearch::sort_entry(stream, i);
        // The abort flag is looked at after every message, so a callback that sets it during a
        // fetch stops the loading there. Only the array is freed; the entries stay in the message
        // cache with whatever was loaded.
        if (!s || !load_keys(stream, s, pgm) || pgm->abort) {
            fs_give(&sc);
            return nullptr;
        }
        // qsort hands its comparison function no context, so each entry carries the program that
        // mail_sort_compare is to follow.
        s->pgm = pgm;
        // Entries outlive a sort, so the marks of the previous run must be cleared for the
        // progress count to start over for them.
        s->sorted = s->postsorted = 0;
        sc[(*count)++] = s;
        ++pgm->progress.cached;
    }
    return sc;
}

}  // namespace

namespace mailsearch {

// The fetch is limited to the one field by a string list, and header_values then picks its first
// line. Both lookups use the same name, so callers pass it without a colon.
bool fetched_field(MAILSTREAM* stream, unsigned long msgno, const char* field, std::string* value,
                   long flags) {
    STRINGLIST* lines = mail_newstringlist();
    if (!lines || !cpytxt(&lines->text, field, strlen(field))) {
        mail_free_stringlist(&lines);
        return false;
    }
    unsigned long len = 0;
    const char* h = mail_fetch_header(stream, msgno, nullptr, lines, &len, FT_PEEK | flags);
    *value = (h && len) ? header_values(h, len, field, strlen(field), true) : "";
    mail_free_stringlist(&lines);
    // header_values ends every value with "\n", so an empty result means no such line, while a
    // line with an empty value gives "\n" and still returns true with "".
    if (value->empty())
        return false;
    value->pop_back();  // the "\n" that ends the value
    return true;
}

// Without spg the searched bits are taken as they stand, so a caller can select messages by
// setting them beforehand. SE_FREE is not passed on, so spg stays the caller's.
long select_messages(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg) {
    if (spg) {
        // With silent set, mail_search_default only sets the searched bits and does not report
        // hits to the application. The old value is put back before the failure test, so both
        // exits restore it.
        unsigned int silent = stream->silent;
        stream->silent = 1;
        long ok = mail_search_full(stream, charset, spg, SE_NOPREFETCH);
        stream->silent = silent;
        if (!ok)
            return -1;
    }
    long n = 0;
    for (unsigned long i = 1; i <= stream->nmsgs; ++i)
        if (MESSAGECACHE* elt = mail_elt(stream, i))
            n += elt->searched;
    return n;
}

SORTCACHE* sort_entry(MAILSTREAM* stream, unsigned long msgno) {
    SORTCACHE* sc = static_cast<SORTCACHE*>(mail_cache_fn()(stream, msgno, CH_SORTCACHE));
    // The number is written on every lookup, not just when the entry is made, since the loaders
    // and the final tie-break rely on num being the current message number.
    if (sc)
        sc->num = msgno;
    return sc;
}

ENVELOPE* cached_envelope(MAILSTREAM* stream, unsigned long msgno) {
    // With scache the stream holds a single envelope, valid only for the message in stream->msgno;
    // otherwise each cache element has its own.
    if (stream->scache)
        return stream->msgno == msgno ? stream->env : nullptr;
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    return elt ? elt->private_.msg.env : nullptr;
}

// A day of 0 means the element has no internal date yet. It is fetched unless the driver is
// flagged DR_NOINTDATE, and a date that stays unknown is stored as 1, because 0 means not loaded.
void load_arrival(MAILSTREAM* stream, SORTCACHE* sc) {
    if (sc->arrival)
        return;
    MESSAGECACHE* elt = mail_elt(stream, sc->num);
    if (elt && !elt->day && stream->dtb && !(stream->dtb->flags & DR_NOINTDATE))
        fetch_fast(stream, sc->num);
    unsigned long t = (elt && elt->day) ? mail_longdate(elt) : 0;
    sc->arrival = t ? t : 1;
}

// With have_date set, a null date means the message is known to have none, so nothing is fetched
// and the arrival is used.
void load_date(MAILSTREAM* stream, SORTCACHE* sc, const char* date, bool have_date) {
    if (sc->date)
        return;
    // Declared out here because date may point into this string until it is parsed below.
    std::string fetched;
    if (!have_date) {
        if (ENVELOPE* env = cached_envelope(stream, sc->num))
            date = env->date;
        else if (mailsearch::fetched_field(stream, sc->num, "DATE", &fetched))
            date = fetched.c_str();
    }
    // A scratch element receives the parsed date, so the message's own internal date in the cache
    // is left alone.
    MESSAGECACHE elt = {};
    unsigned long t = (date && mail_parse_date(&elt, date)) ? mail_longdate(&elt) : 0;
    if (!t) {  // no usable Date header: the arrival stands in
        load_arrival(stream, sc);
        // load_arrival never leaves 0 behind, so the stored date is non-zero and the test at the
        // top holds next time.
        t = sc->arrival;
    }
    sc->date = t;
}

// The base subject marks the entry as loaded; the original text and the reply mark are filled with
// it. "Re: lunch" keeps that text as original_subject, with "lunch" as subject and refwd 1.
void load_subject(MAILSTREAM* stream, SORTCACHE* sc, const char* subject, bool have_subject) {
    if (sc->subject)
        return;
    std::string fetched;
    if (!have_subject) {
        if (ENVELOPE* env = cached_envelope(stream, sc->num))
            subject = env->subject;
        else if (mailsearch::fetched_field(stream, sc->num, "SUBJECT", &fetched))
            subject = fetched.c_str();
    }
    fs_give(&sc->original_subject);
    sc->original_subject = cpystr(subject ? subject : "");
    sc->refwd = mail_strip_subject(sc->original_subject, &sc->subject) ? 1 : 0;
}

}  // namespace mailsearch

int mail_sort_compare(const void* a1, const void* a2) {
    SORTCACHE* s1 = *static_cast<SORTCACHE* const*>(a1);
    SORTCACHE* s2 = *static_cast<SORTCACHE* const*>(a2);
    // Both entries were given the same program by load_cache, so either one's would do.
    SORTPGM* pgm = s1->pgm;
    for (SORTCACHE* s : {s1, s2})
        if (!s->sorted) {
            // An entry is compared many times but counted once, at its first comparison, so
            // progress.sorted counts messages and not comparisons.
            s->sorted = 1;
            ++pgm->progress.sorted;
        }
    for (SORTPGM* p = pgm; p; p = p->next) {
        int r = 0;
        switch (p->function) {
            case SORTDATE:
                r = compare_ulong(s1->date, s2->date);
                break;
            case SORTARRIVAL:
                r = compare_ulong(s1->arrival, s2->arrival);
                break;
            case SORTFROM:
                r = compare_cstring(s1->from, s2->from);
                break;
            case SORTSUBJECT:
                r = compare_cstring(s1->subject, s2->subject);
                break;
            case SORTTO:
                r = compare_cstring(s1->to, s2->to);
                break;
            case SORTCC:
                r = compare_cstring(s1->cc, s2->cc);
                break;
            case SORTSIZE:
                r = compare_ulong(s1->size, s2->size);
                break;
        }
        // Reversal applies to this key alone. For a reversed size key, 300 against 200 compares as
        // positive and is negated, so the larger message comes first.
        if (p->reverse)
            r = -r;
        if (r)
            return r;
    }
    // qsort does not keep equal elements in order, so ties are broken by message number; this also
    // holds ascending when keys are reversed.
    return compare_ulong(s1->num, s2->num);
}

unsigned long* mail_sort_msgs(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg, SORTPGM* pgm,
                              long flags) {
    if (!stream || !pgm)
        return nullptr;
    long n = mailsearch::select_messages(stream, charset, spg);
    if (n < 0)
        return nullptr;
    pgm->nmsgs = static_cast<unsigned long>(n);
    pgm->progress.cached = 0;
    unsigned long* ret = nullptr;
    unsigned long count = 0;
    if (!n) {
        if ((ret = static_cast<unsigned long*>(fs_get(sizeof(unsigned long)))))
            ret[0] = 0;
    } else {
        SORTCACHE** sc;
        {
            // Loading fetches headers and needs the text returned to it. The inner block ends the
            // scope early, so the application's reader is back before the sort, the postsort hook
            // and the results callback run.
            mailsearch::ReaderScope in_hand(nullptr);
            sc = load_cache(stream, pgm, &count);
        }
        if (sc && !pgm->abort) {
            qsort(sc, count, sizeof *sc, mail_sort_compare);
            // The hook gets the array already sorted, and the result is read from it afterwards,
            // so any order it leaves there is the order returned.
            if (pgm->postsort)
                pgm->postsort(reinterpret_cast<void**>(sc));
            if ((ret = static_cast<unsigned long*>(fs_get((count + 1) * sizeof(unsigned long))))) {
                for (unsigned long i = 0; i < count; ++i)
                    ret[i] = (flags & SE_UID) ? mail_uid(stream, sc[i]->num) : sc[i]->num;
                ret[count] = 0;
            }
        }
        // Only the array of pointers goes; the entries belong to the message cache and are reused
        // by later sorts and threads.
        fs_give(&sc);
    }
    // A failed or aborted sort is not reported to the callback. An empty selection is, with a
    // count of 0.
    if (ret)
        if (auto sr =
                reinterpret_cast<sortresults_t>(mail_parameters(nullptr, GET_SORTRESULTS, nullptr)))
            sr(stream, ret, count);
    return ret;
}

unsigned long* mail_sort(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg, SORTPGM* pgm,
                         long flags) {
    unsigned long* ret = nullptr;
    if (stream && stream->dtb) {
        // The programs are freed here only, whoever sorts.
        long pass = flags & ~(SO_FREE | SO_FREESORTPGM);
        // A driver without a sort of its own gets the local one, called with the same arguments.
        ret = stream->dtb->sort ? stream->dtb->sort(stream, charset, spg, pgm, pass)
                                : mail_sort_msgs(stream, charset, spg, pgm, pass);
    }
    // Outside the stream test on purpose of ownership: programs handed over with these flags are
    // released even when there was no stream or driver to sort with.
    if (flags & SO_FREE)
        mail_free_searchpgm(&spg);
    if (flags & SO_FREESORTPGM)
        mail_free_sortpgm(&pgm);
    return ret;
}
