// Local threading: finding the threader by name, the ORDEREDSUBJECT
// threader, and sorting thread trees by date.
#include <algorithm>
#include <vector>

#include "mail/access/mail_search_private.h"

namespace {

// Orders threads by date, then by message number, so equal dates still give a fixed order:
// messages 4 and 7 with the same date come out as 4, 7. A thread without any dated message counts
// as date 0 and sorts first.
bool earlier(const THREADNODE* a, const THREADNODE* b) {
    const SORTCACHE* s1 = mailsearch::thread_dater(a);
    const SORTCACHE* s2 = mailsearch::thread_dater(b);
    unsigned long d1 = s1 ? s1->date : 0, d2 = s2 ? s2->date : 0;
    if (d1 != d2)
        return d1 < d2;
    return (s1 ? s1->num : 0) < (s2 ? s2->num : 0);
}

}  // namespace

namespace mailsearch {

// A null sc gives a node that stands for no message, and its num is left as mail_newthreadnode set
// it.
THREADNODE* thread_node(MAILSTREAM* stream, SORTCACHE* sc, long flags) {
    THREADNODE* node = mail_newthreadnode(sc);
    if (node && sc)
        node->num = (flags & SE_UID) ? mail_uid(stream, sc->num) : sc->num;
    return node;
}

// A node without a message borrows the date of the first message found down its next chain.
// Siblings on branch are not looked at, so children must be sorted beforehand for the earliest one
// to count.
const SORTCACHE* thread_dater(const THREADNODE* node) {
    while (node && !node->sc)
        node = node->next;
    return node ? node->sc : nullptr;
}

// Sorts one row of siblings linked through branch and returns its new head. The nodes' own
// children are not touched.
THREADNODE* sort_threads(THREADNODE* list) {
    std::vector<THREADNODE*> nodes;
    for (THREADNODE* t = list; t; t = t->branch)
        nodes.push_back(t);
    if (nodes.size() < 2)
        return list;
    std::stable_sort(nodes.begin(), nodes.end(), earlier);
    for (size_t i = 0; i + 1 < nodes.size(); ++i)
        nodes[i]->branch = nodes[i + 1];
    // The node now last may have had a sibling before the sort; keeping that link could turn the
    // list into a loop.
    nodes.back()->branch = nullptr;
    return nodes.front();
}

THREADNODE* sort_thread_tree(THREADNODE* top) {
    // Every node in pre-order; walked backwards, a node's children are
    // sorted after all of their own descendants. No recursion: a reply
    // chain can be as deep as the mailbox is long.
    std::vector<THREADNODE*> order;
    // An explicit stack takes the place of recursion. For A with reply B and its reply C, order
    // becomes A, B, C, and the backward walk handles C first.
    std::vector<THREADNODE*> pending;
    for (THREADNODE* t = top; t; t = t->branch)
        pending.push_back(t);
    while (!pending.empty()) {
        THREADNODE* n = pending.back();
        pending.pop_back();
        order.push_back(n);
        for (THREADNODE* c = n->next; c; c = c->branch)
            pending.push_back(c);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        (*it)->next = sort_threads((*it)->next);
    // The top row comes last, because a top node without a message takes its date from its already
    // sorted children.
    return sort_threads(top);
}

}  // namespace mailsearch

THREADNODE* mail_thread(MAILSTREAM* stream, const char* type, const char* charset, SEARCHPGM* spg,
                        long flags) {
    THREADNODE* ret = nullptr;
    if (stream && stream->dtb) {
        // The program is freed here only, whoever threads.
        long pass = flags & ~SE_FREE;
        ret = stream->dtb->thread
                  ? stream->dtb->thread(stream, type, charset, spg, pass)
                  : mail_thread_msgs(stream, type, charset, spg, pass, mail_sort_msgs);
    }
    // Runs even when there was no stream or driver, so a caller passing SE_FREE has given up the
    // program in every case.
    if (flags & SE_FREE)
        mail_free_searchpgm(&spg);
    return ret;
}

THREADNODE* mail_thread_msgs(MAILSTREAM* stream, const char* type, const char* charset,
                             SEARCHPGM* spg, long flags, sorter_t sorter) {
    auto* t = static_cast<THREADER*>(mail_parameters(nullptr, GET_THREADERS, nullptr));
    for (; stream && type && t; t = t->next) {
        // An entry without a dispatch routine is passed over, and the search goes on to later
        // entries of the same name.
        if (compare_cstring(t->name, type) || !t->dispatch)
            continue;
        THREADNODE* tree =
            t->dispatch(stream, charset, spg, flags, sorter ? sorter : mail_sort_msgs);
        // The callback also gets a null tree when the threader failed.
        if (auto tr = reinterpret_cast<threadresults_t>(
                mail_parameters(nullptr, GET_THREADRESULTS, nullptr)))
            tr(stream, tree);
        return tree;
    }
    // Also reached when stream or type is null, since the loop then never starts.
    mm_log(stream, "No such thread type", MM_ERROR);
    return nullptr;
}

// Sorting by subject and then date puts equal subjects side by side, so one pass can group them.
// Sorted messages 3 "a", 5 "a", 1 "b" become thread 3 with child 5, and thread 1. Trees are at
// most two levels deep.
THREADNODE* mail_thread_orderedsubject(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg,
                                       long flags, sorter_t sorter) {
    SORTPGM* pgm = mail_newsortpgm();
    if (!pgm || !(pgm->next = mail_newsortpgm())) {
        mail_free_sortpgm(&pgm);
        return nullptr;
    }
    pgm->function = SORTSUBJECT;
    pgm->next->function = SORTDATE;
    // Message numbers, whatever the caller wants: they find the sort cache.
    unsigned long* lst =
        sorter(stream, charset, spg, pgm, flags & ~(SE_FREE | SE_UID | SO_FREESORTPGM));
    // The sort program belongs to this function, which is why SO_FREESORTPGM was masked out of the
    // sorter's flags above.
    mail_free_sortpgm(&pgm);
    if (!lst)
        return nullptr;
    THREADNODE* top = nullptr;
    THREADNODE* tail = nullptr;       // the last thread started
    THREADNODE* lastchild = nullptr;  // the last message added to it
    unsigned long threads = 0;
    bool ok = true;
    // The list ends with a zero. A number beyond nmsgs or a node that cannot be made stops the
    // pass, and the partial tree is freed below.
    for (unsigned long* p = lst; *p && ok; ++p) {
        SORTCACHE* sc = *p <= stream->nmsgs ? mailsearch::sort_entry(stream, *p) : nullptr;
        THREADNODE* node = sc ? mailsearch::thread_node(stream, sc, flags) : nullptr;
        if (!node) {
            // Each subject is compared with that of the thread's first message. Later messages
            // hang side by side under it, the first through next and the others through branch.
            ok = false;
        } else if (tail && !compare_cstring(tail->sc->subject, sc->subject)) {
            if (lastchild)
                lastchild->branch = node;
            else
                tail->next = node;
            lastchild = node;
        } else {
            if (tail)
                tail->branch = node;
            else
                top = node;
            tail = node;
            lastchild = nullptr;
            ++threads;
        }
    }
    fs_give(&lst);
    // Recounting the top row checks that linking the nodes neither lost nor repeated a thread.
    unsigned long counted = 0;
    for (THREADNODE* t = top; t; t = t->branch)
        ++counted;
    if (ok && counted != threads) {
        fatal("Threadnode cache confusion");
        ok = false;
    }
    if (!ok) {
        mail_free_threadnode(&top);
        return nullptr;
    }
    // Only the top row needs sorting by date; the children already follow the sorter's date order.
    return mailsearch::sort_threads(top);
}
