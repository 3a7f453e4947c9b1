// The REFERENCES threader: messages linked through their Message-ID and
// References (or In-Reply-To) headers, placeholders for messages that are
// referred to but absent, then threads of the same base subject gathered.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mail/access/mail_search_private.h"
#include "mail/net/tcp.h"

namespace {

const size_t THREADHASHSIZE = 1009;

// A container is the data words of a hash entry: the message's sort-cache
// entry (null for a placeholder), its parent, its next sibling and its
// first child.
typedef void** Container;
const long CONTAINERWORDS = 3;  // beyond the first

SORTCACHE* message_of(Container c) {
    return static_cast<SORTCACHE*>(c[0]);
}
Container parent_of(Container c) {
    return static_cast<Container>(c[1]);
}
Container sibling_of(Container c) {
    return static_cast<Container>(c[2]);
}
Container child_of(Container c) {
    return static_cast<Container>(c[3]);
}

// The links this thread's threading has walked (mail_thread_links_walked).
thread_local unsigned long t_walked = 0;

// True when x is c or lies below it.
bool within(Container x, Container c) {
    for (; x; x = parent_of(x), ++t_walked)
        if (x == c)
            return true;
    return false;
}

void unlink_child(Container c) {
    Container p = parent_of(c);
    if (!p)
        return;
    for (void** link = &p[3]; *link; link = &static_cast<Container>(*link)[2], ++t_walked)
        if (*link == c) {
            *link = c[2];
            break;
        }
    c[1] = c[2] = nullptr;
}

void add_first_child(Container p, Container c) {
    c[2] = p[3];
    p[3] = c;
    c[1] = p;
}

// The last child each container was given, so that many replies to one
// message do not walk its children again and again. Checked before use: a
// child of p without a next sibling is p's last, whatever unlinking did.
typedef std::unordered_map<Container, Container> LastChildren;

void add_last_child(Container p, Container c, LastChildren* last) {
    Container& l = (*last)[p];
    void** link;
    if (l && parent_of(l) == p && !sibling_of(l)) {
        link = &l[2];
    } else {
        link = &p[3];
        for (; *link; ++t_walked)
            link = &static_cast<Container>(*link)[2];
    }
    *link = c;
    c[1] = p;
    c[2] = nullptr;
    l = c;
}

// The message identifiers of a header text: each "<...>" holding an "@"
// with text on both sides, white space dropped. A text without any "<" is
// taken whole when it is such an identifier itself.
std::vector<std::string> message_ids(const char* text) {
    std::vector<std::string> ids;
    if (!text)
        return ids;
    auto valid = [](const std::string& id) {
        size_t at = id.rfind('@');
        return at != std::string::npos && at > 0 && at + 1 < id.size() &&
               id.find_first_of("<>") == std::string::npos;
    };
    auto squeezed = [](const char* b, const char* e) {
        std::string s;
        for (; b < e; ++b)
            if (!isspace(static_cast<unsigned char>(*b)))
                s += *b;
        return s;
    };
    const char* p = strchr(text, '<');
    if (!p) {
        std::string whole = squeezed(text, text + strlen(text));
        if (valid(whole))
            ids.push_back(whole);
        return ids;
    }
    while (p) {
        const char* q = p + 1;
        while (*q && *q != '>' && *q != '<')
            ++q;
        if (*q != '>') {  // unterminated, or another "<" starts over
            p = *q ? q : nullptr;
            continue;
        }
        std::string id = squeezed(p + 1, q);
        if (valid(id))
            ids.push_back(id);
        p = strchr(q + 1, '<');
    }
    return ids;
}

STRINGLIST* id_list(const std::vector<std::string>& ids, size_t limit) {
    STRINGLIST* head = nullptr;
    STRINGLIST** tail = &head;
    for (size_t i = 0; i < ids.size() && i < limit; ++i) {
        if (!(*tail = mail_newstringlist()))
            break;
        cpytxt(&(*tail)->text, ids[i].data(), ids[i].size());
        tail = &(*tail)->next;
    }
    return head;
}

// Fills what threading needs of an entry and is still missing.
void load_thread_data(MAILSTREAM* stream, SORTCACHE* sc, const char* date, const char* subject,
                      const char* message_id, const char* references, const char* in_reply_to) {
    mailsearch::load_date(stream, sc, date, true);
    mailsearch::load_subject(stream, sc, subject, true);
    if (!sc->message_id) {
        std::vector<std::string> ids = message_ids(message_id);
        if (!ids.empty())
            sc->message_id = cpystr(ids.front().c_str());
    }
    if (!sc->references) {
        std::vector<std::string> ids = message_ids(references);
        sc->references =
            ids.empty() ? id_list(message_ids(in_reply_to), 1) : id_list(ids, ids.size());
    }
}

bool lacks_thread_data(const SORTCACHE* sc) {
    return !sc->date || !sc->subject || !sc->message_id;
}

void take_overview(MAILSTREAM* stream, unsigned long, OVERVIEW* ov, unsigned long msgno) {
    SORTCACHE* sc = mailsearch::sort_entry(stream, msgno);
    if (sc && ov)
        load_thread_data(stream, sc, ov->date, ov->subject, ov->message_id, ov->references,
                         ov->envelope ? ov->envelope->in_reply_to : nullptr);
}

// The entries of the selected messages in number order, loaded through the
// driver's overview where it has one, else from the envelopes.
bool load_selected(MAILSTREAM* stream, std::vector<SORTCACHE*>* selected) {
    std::vector<unsigned long> msgnos;
    for (unsigned long i = 1; i <= stream->nmsgs; ++i)
        if (MESSAGECACHE* elt = mail_elt(stream, i))
            if (elt->searched)
                msgnos.push_back(i);
    for (unsigned long i : msgnos) {
        SORTCACHE* sc = mailsearch::sort_entry(stream, i);
        if (!sc)
            return false;
        selected->push_back(sc);
    }
    if (stream->dtb && stream->dtb->overview) {
        for (size_t k = 0; k < selected->size(); ++k) {
            if (!lacks_thread_data((*selected)[k]))
                continue;
            size_t last = k;  // the run of following messages lacking data
            while (last + 1 < selected->size() && msgnos[last + 1] == msgnos[last] + 1 &&
                   lacks_thread_data((*selected)[last + 1]))
                ++last;
            char seq[MAILTMPLEN];
            unsigned long first = mail_uid(stream, msgnos[k]);
            if (last > k)
                snprintf(seq, sizeof seq, "%lu:%lu", first, mail_uid(stream, msgnos[last]));
            else
                snprintf(seq, sizeof seq, "%lu", first);
            mail_fetch_overview(stream, seq, take_overview);
            k = last;
        }
    }
    for (size_t k = 0; k < selected->size(); ++k) {
        SORTCACHE* sc = (*selected)[k];
        if (!lacks_thread_data(sc) && sc->references)
            continue;
        ENVELOPE* env = mail_fetch_structure(stream, msgnos[k], nullptr, 0);
        const char* references = env ? env->references : nullptr;
        // A network driver's envelope need not carry References (an IMAP
        // ENVELOPE has none): its header line is asked for, with the
        // following messages' where the driver can.
        std::string fetched;
        if (!references && !sc->references && stream->dtb && !(stream->dtb->flags & DR_LOCAL) &&
            mailsearch::fetched_field(stream, msgnos[k], "REFERENCES", &fetched,
                                      FT_SEARCHLOOKAHEAD))
            references = fetched.c_str();
        if (env)
            load_thread_data(stream, sc, env->date, env->subject, env->message_id, references,
                             env->in_reply_to);
        else
            load_thread_data(stream, sc, nullptr, nullptr, nullptr, references, nullptr);
    }
    return true;
}

// Gives every entry its unique identifier and its container; a message
// without a Message-ID, or with one an earlier message has, gets a made-up
// identifier.
std::vector<Container> enter_messages(MAILSTREAM* stream, HASHTAB* ht,
                                      const std::vector<SORTCACHE*>& selected) {
    std::vector<Container> containers;
    for (SORTCACHE* sc : selected) {
        if (sc->unique != sc->message_id)
            fs_give(&sc->unique);
        sc->unique = nullptr;
        if (sc->message_id && !hash_lookup(ht, sc->message_id)) {
            sc->unique = sc->message_id;
        } else {
            char tmp[MAILTMPLEN];
            snprintf(tmp, sizeof tmp, "%s.%lx.%lx@%s", stream->mailbox ? stream->mailbox : "",
                     stream->uid_validity, mail_uid(stream, sc->num), mylocalhost());
            sc->unique = cpystr(tmp);
        }
        HASHENT* e = sc->unique ? hash_add(ht, sc->unique, sc, CONTAINERWORDS) : nullptr;
        if (!e)
            return {};
        containers.push_back(e->data);
    }
    return containers;
}

// Links each message below its last reference, and each reference below
// the one before it, wherever that makes no loop; false when memory runs out.
bool link_references(HASHTAB* ht, const std::vector<SORTCACHE*>& selected,
                     const std::vector<Container>& containers) {
    LastChildren last;
    for (size_t k = 0; k < selected.size(); ++k) {
        Container prev = nullptr;
        for (STRINGLIST* r = selected[k]->references; r; r = r->next) {
            Container c = hash_lookup_and_add(ht, reinterpret_cast<char*>(r->text.data), nullptr,
                                              CONTAINERWORDS);
            if (!c)
                return false;
            if (prev && !parent_of(c) && !within(prev, c))
                add_first_child(prev, c);
            prev = c;
        }
        Container m = containers[k];
        if (parent_of(m) && parent_of(m) != prev)
            unlink_child(m);
        if (prev && parent_of(m) != prev && !within(prev, m))
            add_last_child(prev, m, &last);
    }
    return true;
}

// The containers as a tree of thread nodes, roots in bucket order; null with
// *ok false when memory runs out.
THREADNODE* build_nodes(MAILSTREAM* stream, HASHTAB* ht, long flags, bool* ok) {
    THREADNODE* top = nullptr;
    THREADNODE** tail = &top;
    std::vector<std::pair<Container, THREADNODE*>> pending;
    for (size_t b = 0; b < ht->size && *ok; ++b)
        for (HASHENT* e = ht->table[b]; e && *ok; e = e->next) {
            if (parent_of(e->data))
                continue;
            if (!(*tail = mailsearch::thread_node(stream, message_of(e->data), flags))) {
                *ok = false;
            } else {
                pending.push_back({e->data, *tail});
                tail = &(*tail)->branch;
            }
        }
    while (!pending.empty() && *ok) {
        auto [c, node] = pending.back();
        pending.pop_back();
        THREADNODE** ctail = &node->next;
        for (Container k = child_of(c); k && *ok; k = sibling_of(k)) {
            if (!(*ctail = mailsearch::thread_node(stream, message_of(k), flags))) {
                *ok = false;
            } else {
                pending.push_back({k, *ctail});
                ctail = &(*ctail)->branch;
            }
        }
    }
    return top;
}

void free_alone(THREADNODE* node) {
    node->next = node->branch = nullptr;
    mail_free_threadnode(&node);
}

// Placeholders go: one without children disappears, one with children is
// replaced by them, except a root with more than one child.
THREADNODE* prune(THREADNODE* top) {
    std::vector<THREADNODE*> order;  // pre-order: descendants after ancestors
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
    // A list with its placeholders replaced by their (already pruned)
    // children; at the top a placeholder with several children stays.
    auto pruned = [](THREADNODE* list, bool roots) {
        THREADNODE* head = nullptr;
        THREADNODE** tail = &head;
        while (list) {
            THREADNODE* n = list;
            list = n->branch;
            n->branch = nullptr;
            if (n->sc || (roots && n->next && n->next->branch)) {
                *tail = n;
                tail = &n->branch;
                continue;
            }
            THREADNODE* kids = n->next;
            free_alone(n);
            *tail = kids;
            while (*tail)
                tail = &(*tail)->branch;
        }
        return head;
    };
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        (*it)->next = pruned((*it)->next, false);
    return pruned(top, true);
}

const char* subject_of(const THREADNODE* root) {
    const SORTCACHE* sc = root->sc ? root->sc : (root->next ? root->next->sc : nullptr);
    return (sc && sc->subject) ? sc->subject : "";
}

// Where the next child of each head goes: a subject shared by many roots
// would otherwise walk the head's children once for every one of them.
typedef std::unordered_map<THREADNODE*, THREADNODE**> ChildTails;

void append_children(THREADNODE* parent, THREADNODE* kids, ChildTails* tails) {
    THREADNODE**& tail = (*tails)[parent];
    if (!tail)
        tail = &parent->next;
    for (; *tail; ++t_walked)
        tail = &(*tail)->branch;
    *tail = kids;
}

// Gathers the roots that share a base subject (ASCII case ignored).
THREADNODE* gather_subjects(HASHTAB* ht, THREADNODE* top, bool* ok) {
    std::vector<THREADNODE*> roots;
    for (THREADNODE* t = top; t; t = t->branch)
        roots.push_back(t);
    std::vector<std::string> keys(roots.size());  // the table keeps pointers to these
    hash_reset(ht);
    for (size_t k = 0; k < roots.size(); ++k) {
        keys[k] = subject_of(roots[k]);
        if (keys[k].empty())
            continue;
        ucase(&keys[k][0]);
        void** d = hash_lookup(ht, keys[k].c_str());
        if (!d) {
            HASHENT* e = hash_add(ht, keys[k].c_str(), roots[k], 1);
            if (!e) {
                *ok = false;
                return top;
            }
            e->data[1] = reinterpret_cast<void*>(k);
            continue;
        }
        THREADNODE* present = static_cast<THREADNODE*>(d[0]);
        THREADNODE* current = roots[k];
        if (present->sc && (!current->sc || (present->sc->refwd && !current->sc->refwd))) {
            d[0] = current;
            d[1] = reinterpret_cast<void*>(k);
        }
    }
    ChildTails tails;
    for (size_t k = 0; k < roots.size(); ++k) {
        THREADNODE* r = roots[k];
        if (keys[k].empty())
            continue;
        void** d = hash_lookup(ht, keys[k].c_str());
        THREADNODE* head = d ? static_cast<THREADNODE*>(d[0]) : nullptr;
        if (!head || head == r)
            continue;
        size_t at = reinterpret_cast<size_t>(d[1]);
        roots[k] = nullptr;
        r->branch = nullptr;
        if (!head->sc) {
            if (r->sc) {
                append_children(head, r, &tails);
            } else {
                append_children(head, r->next, &tails);
                free_alone(r);
            }
        } else if (r->sc && (!r->sc->refwd || head->sc->refwd)) {
            THREADNODE* holder = mail_newthreadnode(nullptr);
            if (!holder) {
                roots[k] = r;
                *ok = false;
                break;
            }
            head->branch = r;
            holder->next = head;
            roots[at] = holder;
            d[0] = holder;
        } else {
            append_children(head, r, &tails);
        }
    }
    THREADNODE* out = nullptr;
    THREADNODE** tail = &out;
    for (THREADNODE* r : roots)
        if (r) {
            *tail = r;
            tail = &r->branch;
        }
    *tail = nullptr;
    return out;
}

}  // namespace

THREADNODE* mail_thread_references(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg,
                                   long flags, sorter_t) {
    if (!stream)
        return nullptr;
    long n = mailsearch::select_messages(stream, charset, spg);
    if (n <= 0)
        return nullptr;
    std::vector<SORTCACHE*> selected;
    {
        mailsearch::ReaderScope in_hand(nullptr);
        if (!load_selected(stream, &selected))
            return nullptr;
    }
    HASHTAB* ht = hash_create(THREADHASHSIZE);
    if (!ht)
        return nullptr;
    std::vector<Container> containers = enter_messages(stream, ht, selected);
    bool ok = containers.size() == selected.size();
    THREADNODE* top = nullptr;
    if (ok && (ok = link_references(ht, selected, containers)))
        top = build_nodes(stream, ht, flags, &ok);
    if (ok)
        top = gather_subjects(ht, mailsearch::sort_threads(prune(top)), &ok);
    hash_destroy(&ht);
    if (!ok) {
        mail_free_threadnode(&top);
        return nullptr;
    }
    return mailsearch::sort_thread_tree(top);
}

unsigned long mail_thread_links_walked() {
    return t_walked;
}
