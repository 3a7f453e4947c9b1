// SEARCH, SORT and THREAD on the server, and the mail layer's own search,
// sort and threading where the server cannot (or answers BAD).
#include <cstring>
#include <string>

#include "mail/imap/imap_driver_private.h"
#include "mail/access/mail_search.h"

namespace {

// True when the program asks for more than a message-number set.
bool beyond_numbers(const SEARCHPGM* p) {
    // msgno is left out of the test on purpose: a program holding nothing but a set such as 1:5,
    // or nothing at all, gives false, and imap_search can then settle it without the server.
    return p->uid || p->or_ || p->not_ || p->header || p->from || p->to || p->cc || p->bcc ||
           p->subject || p->body || p->text || p->larger || p->smaller || p->sentbefore ||
           p->senton || p->sentsince || p->before || p->on || p->since || p->answered ||
           p->unanswered || p->deleted || p->undeleted || p->draft || p->undraft || p->flagged ||
           p->unflagged || p->recent || p->old || p->seen || p->unseen || p->keyword ||
           p->unkeyword || p->return_path || p->sender || p->reply_to || p->in_reply_to ||
           p->message_id || p->newsgroups || p->followup_to || p->references;
}

// True when the program uses what servers before IMAP4 cannot search for.
bool beyond_imap2(const SEARCHPGM* p, const char* charset, long flags) {
    // Here msgno does count, unlike in beyond_numbers. Keys not named, such as from, subject,
    // body, since or the seen and deleted flags, still go to an older server.
    return charset || (flags & SE_UID) || p->msgno || p->uid || p->or_ || p->not_ || p->header ||
           p->larger || p->smaller || p->sentbefore || p->senton || p->sentsince || p->draft ||
           p->undraft || p->return_path || p->sender || p->reply_to || p->message_id ||
           p->in_reply_to || p->newsgroups || p->followup_to || p->references;
}

// Marks the messages of set as the candidates of a filtered search.
void mark_candidates(MAILSTREAM* stream, SEARCHSET* set) {
    // Marks left by an earlier search must go first, or messages outside the set would pass as
    // candidates.
    for (unsigned long i = 1; i <= stream->nmsgs; ++i)
        mail_elt(stream, i)->sequence = 0;
    for (; set; set = set->next) {
        // A last of 0 means a single number. Ends may come in either order, so 9:4 marks the same
        // messages as 4:9.
        unsigned long i = set->first, j = set->last ? set->last : set->first;
        if (i > j)
            std::swap(i, j);
        // The bound on nmsgs keeps an open end harmless: 5:0xFFFFFFFF in a mailbox of 8 marks 5 to
        // 8. An item whose lower end is 0 marks nothing.
        for (; i && i <= j && i <= stream->nmsgs; ++i)
            mail_elt(stream, i)->sequence = 1;
    }
}

// A program of the searched messages' numbers; null when none is searched.
SEARCHPGM* searched_program(MAILSTREAM* stream) {
    SEARCHPGM* pgm = nullptr;
    SEARCHSET* ss = nullptr;
    for (unsigned long i = 1; i <= stream->nmsgs; ++i) {
        if (!mail_elt(stream, i)->searched)
            continue;
        // Runs are folded into ranges to keep the command short. With 2, 3, 4 and 7 searched, 2
        // opens an item, 3 and 4 extend its last, and 7 opens a second one, giving 2:4 and 7.
        if (ss && (ss->last ? ss->last : ss->first) + 1 == i) {
            ss->last = i;
            continue;
        }
        SEARCHSET* n = mail_newsearchset();
        if (!n)
            break;
        n->first = i;
        // The program is created along with the first item, so pgm stays null when no message is
        // marked.
        if (ss)
            ss->next = n;
        else if ((pgm = mail_newsearchpgm()))
            pgm->msgno = n;
        else {
            // No program exists to own the item, so it is freed here.
            mail_free_searchset(&n);
            break;
        }
        ss = n;
    }
    return pgm;
}

// SORT or THREAD with a program; without one, with the searched messages'
// numbers, and when that is answered BAD, once more over all messages with
// the results filtered by the searched marks.
IMAPPARSEDREPLY* send_with_program(MAILSTREAM* stream, const char* cmd, IMAPARG* first,
                                   const char* charset, SEARCHPGM* spg, long flags, bool* none) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    IMAPARG achs = {IMAPARG_ASTRING, const_cast<char*>(charset ? charset : "US-ASCII")};
    SEARCHPGM* tsp = nullptr;
    IMAPARG aspg = {IMAPARG_SEARCHPROGRAM, spg};
    if (!spg) {
        // none tells the caller that no message was selected and nothing was sent, as opposed to a
        // send that gave no reply.
        if (!(tsp = searched_program(stream))) {
            *none = true;
            return nullptr;
        }
        aspg.text = tsp;
    }
    // args holds the address of aspg, so changing aspg.text below is enough to send the same
    // command with another program.
    IMAPARG* args[] = {first, &achs, &aspg, nullptr};
    IMAPPARSEDREPLY* reply = imap_send(stream, cmd, args);
    if (tsp) {
        // Only the program built here is freed; spg stays the caller's. aspg.text dangles from
        // this point until it is set again for the second send.
        mail_free_searchpgm(&tsp);
        if (reply && !(flags & SE_UID) && !strcmp(reply->key, "BAD")) {
            // A zeroed program has no keys, and imap_send_spgm writes it as a bare "ALL".
            SEARCHPGM all;
            memset(&all, 0, sizeof all);
            aspg.text = &all;
            // The flag covers this one command and is cleared straight after, so that later
            // replies are not filtered.
            local->flags |= IMAPF_FILTERING;
            reply = imap_send(stream, cmd, args);
            local->flags &= ~IMAPF_FILTERING;
        }
    }
    return reply;
}

}  // namespace

// Returns 1 when the search was carried out, by the server or locally, and 0 when it failed; hits
// are read from the searched marks of the messages. Three routes lead there: the mail layer alone,
// a local shortcut for plain number sets, or a server command with the mail layer as fallback on
// BAD. pgm is read without a null check on the server route.
long imap_search(MAILSTREAM* stream, const char* charset, SEARCHPGM* pgm, long flags) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    if ((flags & SE_NOSERVER) || (local->flags & IMAPF_LOSER) ||
        (!imap_level_imap4(stream) && beyond_imap2(pgm, charset, flags)))
        return mail_search_default(stream, charset, pgm, flags);
    if (!(flags & (SE_NOLOCAL | SE_NOLOCALSHORTCUT)) && !beyond_numbers(pgm)) {
        // Nothing for the server to look at: the numbers are known here.
        if (!mail_search_default(stream, nullptr, pgm, flags)) {
            fatal("impossible mail_search_default() failure");
            return 0;
        }
    } else {
        const char* cmd = (flags & SE_UID) ? "UID SEARCH" : "SEARCH";
        IMAPARG aatm = {IMAPARG_ATOM, const_cast<char*>("CHARSET")};
        IMAPARG achs = {IMAPARG_ASTRING, const_cast<char*>(charset)};
        IMAPARG apgm = {IMAPARG_SEARCHPROGRAM, pgm};
        // The list ends at the first null, so without a charset the program is the sole argument;
        // with one, the word CHARSET and its value go ahead of it.
        IMAPARG* args[4] = {&apgm, nullptr, nullptr, nullptr};
        if (charset) {
            args[0] = &aatm;
            args[1] = &achs;
            args[2] = &apgm;
        }
        // Set for both the first send and the retry; no return lies between here and the line that
        // clears it.
        if (flags & SE_UID)
            local->flags |= IMAPF_UIDSEARCH;
        IMAPPARSEDREPLY* reply = imap_send(stream, cmd, args);
        if (reply && !(flags & SE_UID) && pgm->msgno && !strcmp(reply->key, "BAD")) {
            // Some servers refuse message sets: ask without, and count only
            // the messages of the set.
            SEARCHSET* ss = pgm->msgno;
            // The marks must be in place before the second command goes out, as its results are
            // filtered while they arrive.
            mark_candidates(stream, ss);
            // The set is taken out only for the resend. It has to be put back because the caller
            // still owns the program and the local fallback below needs the full condition.
            pgm->msgno = nullptr;
            local->flags |= IMAPF_FILTERING;
            reply = imap_send(stream, cmd, args);
            local->flags &= ~IMAPF_FILTERING;
            pgm->msgno = ss;
        }
        local->flags &= ~IMAPF_UIDSEARCH;
        if (!reply)
            return 0;
        if (!strcmp(reply->key, "BAD")) {
            // BAD is taken as the server not handling the command, so the mail layer tries unless
            // SE_NOLOCAL forbids it. A NO answer gets no such second chance and ends in 0.
            if ((flags & SE_NOLOCAL) ||
                !mail_search_default(stream, charset, pgm, flags | SE_NOSERVER))
                return 0;
        } else if (!imap_OK(stream, reply)) {
            mm_log(stream, reply->text, MM_ERROR);
            return 0;
        }
    }
    // The envelopes of the first hits, which the caller will want next.
    unsigned long k = static_cast<unsigned long>(imap_settings.prefetch);
    // A prefetch setting of 0 turns this off.
    if (k && !(flags & (SE_NOPREFETCH | SE_UID)) && !stream->scache) {
        std::string seq = imap_ranges(stream, 1, k, IMAPTMPLEN - 50, [&](unsigned long i) {
            MESSAGECACHE* elt = mail_elt(stream, i);
            // Hits that already have an envelope are passed over, so nothing is fetched twice.
            return elt->searched && !elt->private_.msg.env;
        });
        if (!seq.empty()) {
            IMAPPARSEDREPLY* reply = imap_fetch(stream, seq.c_str(),
                                                FT_NEEDENV | ((flags & SE_NOHDRS) ? FT_NOHDRS : 0) |
                                                    ((flags & SE_NEEDBODY) ? FT_NEEDBODY : 0));
            // A failed prefetch is logged but does not change the result, since the search itself
            // has succeeded.
            if (reply && !imap_OK(stream, reply))
                mm_log(stream, reply->text, MM_ERROR);
        }
    }
    return 1;
}

// Returns an array that passes to the caller, with its length in pgm->nmsgs, or null when nothing
// was selected or the server route failed. Without spg, the messages now marked searched are
// sorted.
unsigned long* imap_sort(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg, SORTPGM* pgm,
                         long flags) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    pgm->nmsgs = 0;
    // These two bits are kept from mail_sort_msgs. The retry after BAD can pass flags whole,
    // because the second call masks them again.
    long local_flags = flags & ~(SO_FREE | SO_FREESORTPGM);
    if (imap_has(stream, IMAPCAP_SORT) && !(flags & SE_NOSERVER)) {
        IMAPARG apgm = {IMAPARG_SORTPROGRAM, pgm};
        bool none = false;
        IMAPPARSEDREPLY* reply = send_with_program(stream, (flags & SE_UID) ? "UID SORT" : "SORT",
                                                   &apgm, charset, spg, flags, &none);
        if (none || !reply)
            return nullptr;
        // The second call carries SE_NOSERVER, skips this branch and so cannot recurse further.
        if (!strcmp(reply->key, "BAD"))
            return (flags & SE_NOLOCAL) ? nullptr
                                        : imap_sort(stream, charset, spg, pgm, flags | SE_NOSERVER);
        if (!imap_OK(stream, reply)) {
            mm_log(stream, reply->text, MM_ERROR);
            return nullptr;
        }
        pgm->nmsgs = local->sortsize;
        unsigned long* ret = local->sortdata;
        // imap_free_local frees sortdata, so leaving the pointer here would free the caller's
        // array a second time.
        local->sortdata = nullptr;  // the caller's now
        local->sortsize = 0;
        return ret;
    }
    if (stream->scache)
        return mail_sort_msgs(stream, charset, spg, pgm, local_flags);
    // Search first, then fetch in one go what the keys need of the messages
    // to sort (envelopes, else dates and sizes), then sort here.
    bool envelopes = false;
    // One envelope key anywhere in the chain is enough: sorting by size and then by subject
    // fetches envelopes.
    for (SORTPGM* sp = pgm; sp; sp = sp->next)
        if (sp->function == SORTDATE || sp->function == SORTFROM || sp->function == SORTSUBJECT ||
            sp->function == SORTTO || sp->function == SORTCC)
            envelopes = true;
    if (spg) {
        // The search is an inner step, so the stream is silenced meanwhile and the caller's own
        // setting is put back afterwards.
        unsigned int silent = stream->silent;
        stream->silent = 1;
        mail_search_full(stream, nullptr, spg, 0);
        stream->silent = silent;
    }
    unsigned long all = stream->nmsgs;
    std::string seq = imap_ranges(stream, 1, all, static_cast<size_t>(-1), [&](unsigned long i) {
        MESSAGECACHE* elt = mail_elt(stream, i);
        // Messages that already hold what is needed are left out; a day of 0 stands for a date not
        // yet loaded.
        return elt->searched && (envelopes ? !elt->private_.msg.env : !elt->day);
    });
    if (!seq.empty())
        imap_fetch(stream, seq.c_str(), envelopes ? FT_NEEDENV : 0);
    // The program is passed as null because the searched marks already carry its result.
    return mail_sort_msgs(stream, charset, nullptr, pgm, local_flags);
}

// Returns a thread tree that passes to the caller, or null on failure or when nothing was
// selected. The server is used only if it listed this threading type; otherwise the mail layer
// threads, with imap_sort as its sorter.
THREADNODE* imap_thread(MAILSTREAM* stream, const char* type, const char* charset, SEARCHPGM* spg,
                        long flags) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    THREADER* thr = nullptr;
    // The loop stops at the matching name or at the end of the list. With SE_NOSERVER it is
    // skipped and thr stays null, which selects the local route.
    if (!(flags & SE_NOSERVER))
        for (thr = local->cap.threader; thr && compare_cstring(thr->name, type); thr = thr->next)
            ;
    if (!thr)
        return mail_thread_msgs(stream, type, charset, spg, flags | SE_NOSERVER, imap_sort);
    IMAPARG atype = {IMAPARG_ATOM, const_cast<char*>(type)};
    bool none = false;
    IMAPPARSEDREPLY* reply = send_with_program(stream, (flags & SE_UID) ? "UID THREAD" : "THREAD",
                                               &atype, charset, spg, flags, &none);
    if (none || !reply)
        return nullptr;
    // As in imap_sort, BAD leads to local work unless SE_NOLOCAL is set, while NO is reported as
    // an error.
    if (!strcmp(reply->key, "BAD"))
        return (flags & SE_NOLOCAL)
                   ? nullptr
                   : mail_thread_msgs(stream, type, charset, spg, flags | SE_NOSERVER, imap_sort);
    if (!imap_OK(stream, reply)) {
        mm_log(stream, reply->text, MM_ERROR);
        return nullptr;
    }
    THREADNODE* ret = local->threaddata;
    // Cleared because imap_free_local would otherwise free the tree under the caller.
    local->threaddata = nullptr;  // the caller's now
    return ret;
}
