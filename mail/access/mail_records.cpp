// Allocators and free functions of the toolkit's records. Allocators return a
// zeroed record, or null when memory ran out (fs_get has reported it). Free
// functions take the address of the owning pointer, accept a null owner, and
// leave the owner null.
#include <cstring>
#include <vector>

#include "mail/access/mail.h"

namespace {

// Zeroes the memory and runs no constructor, so T must be a plain record for which zero bytes mean
// empty: null pointers, zero counts, cleared bits. Such records go back through fs_give, which
// runs no destructor either.
template <typename T>
T* new_record() {
    T* record = static_cast<T*>(fs_get(sizeof(T)));
    if (record)
        memset(static_cast<void*>(record), 0, sizeof(T));
    return record;
}

// Releases the text but not the SIZEDTEXT, which sits inside a larger record. The size is cleared
// along with the data, so no length outlives its text, and a second call finds nothing left to
// free.
void free_text(SIZEDTEXT* text) {
    fs_give(&text->data);
    text->size = 0;
}

// The application's spare pointer, released through its registered callback
// (none registered: the application keeps it).
void free_sparep(long getcode, void** sparep) {
    if (!*sparep)
        return;
    auto fn = reinterpret_cast<freeenvelopesparep_t>(mail_parameters(nullptr, getcode, nullptr));
    if (fn)
        fn(sparep);
}

// Everything a cached or encapsulated message owns: envelope, body, the full
// text, the header text with the names it was filtered by, and the body text.
void free_message_contents(MESSAGE* msg) {
    // The MESSAGE record itself is left alone, because the two callers hold it differently: a
    // cache element embeds it, while an encapsulated message is a separate block that
    // mail_free_body_data gives back afterwards.
    mail_free_envelope(&msg->env);
    mail_free_body(&msg->body);
    free_text(&msg->full.text);
    mail_free_stringlist(&msg->lines);
    free_text(&msg->header.text);
    free_text(&msg->text.text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Allocators

ENVELOPE* mail_newenvelope() {
    return new_record<ENVELOPE>();
}

ADDRESS* mail_newaddr() {
    return new_record<ADDRESS>();
}

BODY* mail_newbody() {
    BODY* body = new_record<BODY>();
    // A zeroed record is not yet a usable body; mail_initbody sets the default type and encoding,
    // and returns the same pointer.
    return body ? mail_initbody(body) : nullptr;
}

// Clears body (owned fields are not freed) to type text, encoding 7bit.
BODY* mail_initbody(BODY* body) {
    memset(static_cast<void*>(body), 0, sizeof(BODY));
    body->type = TYPETEXT;
    body->encoding = ENC7BIT;
    return body;
}

PART* mail_newbody_part() {
    PART* part = new_record<PART>();
    // The body is embedded in the part rather than pointed to, so it gets its defaults in place.
    if (part)
        mail_initbody(&part->body);
    return part;
}

PARAMETER* mail_newbody_parameter() {
    return new_record<PARAMETER>();
}

MESSAGE* mail_newmsg() {
    return new_record<MESSAGE>();
}

STRINGLIST* mail_newstringlist() {
    return new_record<STRINGLIST>();
}

SEARCHPGM* mail_newsearchpgm() {
    return new_record<SEARCHPGM>();
}

// A criterion on one header: copies of the name and the wanted text (null
// when either copy cannot be made).
SEARCHHEADER* mail_newsearchheader(const char* line, const char* text) {
    SEARCHHEADER* hdr = new_record<SEARCHHEADER>();
    if (!hdr)
        return nullptr;
    // A null argument is stored as an empty text, not treated as an error. In header_passes an
    // empty wanted text asks only whether the field is present.
    if (!cpytxt(&hdr->line, line ? line : "", line ? strlen(line) : 0) ||
        !cpytxt(&hdr->text, text ? text : "", text ? strlen(text) : 0)) {
        // Frees whichever copy was made and sets hdr to null, so the return below hands back null
        // after a failure.
        mail_free_searchheader(&hdr);
    }
    return hdr;
}

SEARCHSET* mail_newsearchset() {
    return new_record<SEARCHSET>();
}

// Makes both alternatives at once, so a caller that gets a record can fill in first and second
// without testing them.
SEARCHOR* mail_newsearchor() {
    SEARCHOR* orl = new_record<SEARCHOR>();
    if (!orl)
        return nullptr;
    orl->first = mail_newsearchpgm();
    orl->second = mail_newsearchpgm();
    // With one side missing, the free function releases the other and nulls orl, so the caller
    // gets a complete record or null, never half of one.
    if (!orl->first || !orl->second)
        mail_free_searchor(&orl);
    return orl;
}

SEARCHPGMLIST* mail_newsearchpgmlist() {
    SEARCHPGMLIST* pgl = new_record<SEARCHPGMLIST>();
    if (!pgl)
        return nullptr;
    // The same all-or-nothing rule as mail_newsearchor: a list node without its program is freed,
    // and pgl becomes null.
    if (!(pgl->pgm = mail_newsearchpgm()))
        mail_free_searchpgmlist(&pgl);
    return pgl;
}

SORTPGM* mail_newsortpgm() {
    return new_record<SORTPGM>();
}

THREADNODE* mail_newthreadnode(SORTCACHE* sc) {
    THREADNODE* thr = new_record<THREADNODE>();
    // The node only borrows the sort cache entry; mail_free_threadnode does not release it.
    if (thr)
        thr->sc = sc;
    return thr;
}

ACLLIST* mail_newacllist() {
    return new_record<ACLLIST>();
}

QUOTALIST* mail_newquotalist() {
    return new_record<QUOTALIST>();
}

MESSAGECACHE* mail_new_cache_elt(unsigned long msgno) {
    MESSAGECACHE* elt = new_record<MESSAGECACHE>();
    if (elt) {
        elt->msgno = msgno;
        // This one count is the caller's own reference. Each mail_free_elt call takes one away, so
        // code that shares the element must raise the count first.
        elt->lockcount = 1;
    }
    return elt;
}

// ---------------------------------------------------------------------------
// Free functions

void mail_free_envelope(ENVELOPE** env) {
    // The envelope owns its strings, address lists and other_headers. An owned field added to
    // ENVELOPE has to be released here too, before the record goes.
    ENVELOPE* e = *env;
    if (!e)
        return;
    fs_give(&e->remail);
    mail_free_address(&e->return_path);
    fs_give(&e->date);
    mail_free_address(&e->from);
    mail_free_address(&e->sender);
    mail_free_address(&e->reply_to);
    fs_give(&e->subject);
    mail_free_address(&e->to);
    mail_free_address(&e->cc);
    mail_free_address(&e->bcc);
    fs_give(&e->in_reply_to);
    fs_give(&e->message_id);
    fs_give(&e->newsgroups);
    fs_give(&e->followup_to);
    fs_give(&e->references);
    fs_give(&e->x_priority);
    fs_give(&e->x_message_flag);
    fs_give(&e->x_message_followup_color);
    fs_give(&e->x_message_completed);
    fs_give(&e->organization);
    fs_give(&e->x_ms_tnef_correlator);
    fs_give(&e->disposition_notification_to);
    fs_give(&e->return_receipt_to);
    fs_give(&e->extra_headers);
    fs_give(&e->x_mailer);
    mail_free_stringlist(&e->other_headers);
    // Runs while the envelope still exists, since the callback is given the address of a field
    // inside it.
    free_sparep(GET_FREEENVELOPESPAREP, &e->sparep);
    fs_give(env);
}

void mail_free_address(ADDRESS** address) {
    ADDRESS* a = *address;
    while (a) {
        // The link is saved first because fs_give releases the record holding it and nulls a. The
        // other list functions here step in the same way, so a list of any length is freed without
        // recursion.
        ADDRESS* next = a->next;
        fs_give(&a->personal);
        fs_give(&a->adl);
        fs_give(&a->mailbox);
        fs_give(&a->host);
        fs_give(&a->error);
        fs_give(&a->orcpt.type);
        fs_give(&a->orcpt.addr);
        fs_give(&a);
        a = next;
    }
    *address = nullptr;
}

void mail_free_body(BODY** body) {
    if (!*body)
        return;
    // Contents go first, as they are reachable only through the record. mail_free_body_part uses
    // the same helper without the second step, because its bodies are embedded in parts.
    mail_free_body_data(*body);
    fs_give(body);
}

// Frees what a body owns, leaving the record itself. A message/RFC822 body
// owns its encapsulated message whole; any other message subtype only the
// nested record.
void mail_free_body_data(BODY* body) {
    // The type decides which member of nested is in use, so it must still be the type the body was
    // built with. This also has to come before the subtype is freed below, since the RFC822 test
    // reads it.
    switch (body->type) {
        case TYPEMULTIPART:
            // Nested multiparts recurse from here: mail_free_body_part calls back into this
            // function for each part, so the call depth follows the nesting of the message.
            mail_free_body_part(&body->nested.part);
            break;
        case TYPEMESSAGE:
            // The writer lower-cases subtypes in place, so the test ignores case.
            if (body->nested.msg && body->subtype && !compare_cstring(body->subtype, "RFC822"))
                free_message_contents(body->nested.msg);
            // Done for each message subtype. For RFC822 the contents are already gone, and only
            // the record remains.
            fs_give(&body->nested.msg);
            break;
        default:
            break;
    }
    fs_give(&body->subtype);
    mail_free_body_parameter(&body->parameter);
    fs_give(&body->id);
    fs_give(&body->description);
    fs_give(&body->disposition.type);
    mail_free_body_parameter(&body->disposition.parameter);
    mail_free_stringlist(&body->language);
    fs_give(&body->location);
    free_text(&body->mime.text);
    free_text(&body->contents.text);
    fs_give(&body->md5);
    free_sparep(GET_FREEBODYSPAREP, &body->sparep);
}

void mail_free_body_part(PART** part) {
    PART* p = *part;
    while (p) {
        PART* next = p->next;
        // The embedded body goes with the part's memory, so only what it owns is released
        // separately.
        mail_free_body_data(&p->body);
        fs_give(&p);
        p = next;
    }
    *part = nullptr;
}

void mail_free_body_parameter(PARAMETER** parameter) {
    PARAMETER* p = *parameter;
    while (p) {
        PARAMETER* next = p->next;
        fs_give(&p->attribute);
        fs_give(&p->value);
        fs_give(&p);
        p = next;
    }
    *parameter = nullptr;
}

void mail_free_stringlist(STRINGLIST** string) {
    STRINGLIST* s = *string;
    while (s) {
        STRINGLIST* next = s->next;
        free_text(&s->text);
        fs_give(&s);
        s = next;
    }
    *string = nullptr;
}

void mail_free_searchpgm(SEARCHPGM** pgm) {
    SEARCHPGM* p = *pgm;
    if (!p)
        return;
    mail_free_searchset(&p->msgno);
    mail_free_searchset(&p->uid);
    // OR branches and NOT lists hold whole programs, so these two calls come back here for each
    // nested one, and the depth follows the nesting of the program.
    mail_free_searchor(&p->or_);
    mail_free_searchpgmlist(&p->not_);
    mail_free_searchheader(&p->header);
    // Every string-list criterion has the same type and is freed by one loop. A new STRINGLIST
    // field in SEARCHPGM must be added to this list or its texts will leak.
    for (STRINGLIST** list :
         {&p->bcc, &p->body, &p->cc, &p->from, &p->keyword, &p->unkeyword, &p->subject, &p->text,
          &p->to, &p->return_path, &p->sender, &p->reply_to, &p->in_reply_to, &p->message_id,
          &p->newsgroups, &p->followup_to, &p->references})
        mail_free_stringlist(list);
    fs_give(pgm);
}

void mail_free_searchheader(SEARCHHEADER** hdr) {
    SEARCHHEADER* h = *hdr;
    while (h) {
        SEARCHHEADER* next = h->next;
        free_text(&h->line);
        free_text(&h->text);
        fs_give(&h);
        h = next;
    }
    *hdr = nullptr;
}

void mail_free_searchset(SEARCHSET** set) {
    SEARCHSET* s = *set;
    while (s) {
        SEARCHSET* next = s->next;
        fs_give(&s);
        s = next;
    }
    *set = nullptr;
}

void mail_free_searchor(SEARCHOR** orl) {
    SEARCHOR* o = *orl;
    while (o) {
        SEARCHOR* next = o->next;
        // Either side may be null, as when mail_newsearchor gives up halfway; mail_free_searchpgm
        // accepts that.
        mail_free_searchpgm(&o->first);
        mail_free_searchpgm(&o->second);
        fs_give(&o);
        o = next;
    }
    *orl = nullptr;
}

void mail_free_searchpgmlist(SEARCHPGMLIST** pgl) {
    SEARCHPGMLIST* l = *pgl;
    while (l) {
        SEARCHPGMLIST* next = l->next;
        mail_free_searchpgm(&l->pgm);
        fs_give(&l);
        l = next;
    }
    *pgl = nullptr;
}

void mail_free_sortpgm(SORTPGM** pgm) {
    SORTPGM* p = *pgm;
    while (p) {
        SORTPGM* next = p->next;
        // Only the records are released; nothing a sort program may point to is touched.
        fs_give(&p);
        p = next;
    }
    *pgm = nullptr;
}

// A thread tree can be as deep as a server makes it: walked with a stack of
// our own rather than by recursion.
void mail_free_threadnode(THREADNODE** thr) {
    std::vector<THREADNODE*> pending;
    if (*thr)
        pending.push_back(*thr);
    while (!pending.empty()) {
        // Both links are read before the node is freed. If node 1 has branch 2 and next 3, then 2
        // and 3 are pushed, 1 is freed, and 3 is popped before 2. Each node must be reachable by
        // one path only, or it would be freed twice.
        THREADNODE* node = pending.back();
        pending.pop_back();
        if (node->branch)
            pending.push_back(node->branch);
        if (node->next)
            pending.push_back(node->next);
        fs_give(&node);
    }
    *thr = nullptr;
}

void mail_free_namespace(NAMESPACE** n) {
    NAMESPACE* ns = *n;
    while (ns) {
        NAMESPACE* next = ns->next;
        fs_give(&ns->name);
        // The parameters are an ordinary PARAMETER list, so the body's free function serves here
        // as well.
        mail_free_body_parameter(&ns->param);
        fs_give(&ns);
        ns = next;
    }
    *n = nullptr;
}

void mail_free_acllist(ACLLIST** al) {
    ACLLIST* a = *al;
    while (a) {
        ACLLIST* next = a->next;
        // Both strings belong to the entry and go before it.
        fs_give(&a->identifier);
        fs_give(&a->rights);
        fs_give(&a);
        a = next;
    }
    *al = nullptr;
}

void mail_free_quotalist(QUOTALIST** ql) {
    QUOTALIST* q = *ql;
    while (q) {
        QUOTALIST* next = q->next;
        fs_give(&q->name);
        fs_give(&q);
        q = next;
    }
    *ql = nullptr;
}

void mail_free_elt(MESSAGECACHE** elt) {
    // The caller's pointer is cleared even when the element lives on, because the caller has given
    // up its reference either way.
    MESSAGECACHE* e = *elt;
    *elt = nullptr;
    // Only the last reference frees. With a lockcount of 2, the first call leaves 1 and returns;
    // the second reaches 0 and goes on to release the contents.
    if (!e || --e->lockcount)
        return;
    free_message_contents(&e->private_.msg);
    free_sparep(GET_FREEELTSPAREP, &e->sparep);
    fs_give(&e);
}

// Collects what the stream has cached (through its driver first), then has
// the cache manager drop the elements and both arrays.
void mail_free_cache(MAILSTREAM* stream) {
    if (stream->dtb && stream->dtb->gc)
        stream->dtb->gc(stream, GC_ENV | GC_TEXTS);
    // Message numbers start at 1, so 0 stands for no message, matching the envelope, body and text
    // released next.
    stream->msgno = 0;
    mail_free_envelope(&stream->env);
    mail_free_body(&stream->body);
    free_text(&stream->text);
    // The cache array may be absent or have empty slots. Contents are dropped without looking at
    // lockcount, so an element that someone else still holds stays allocated but loses its texts
    // and structures. The freed fields are left null, so a later mail_free_elt does not free them
    // again.
    for (unsigned long i = 0; stream->cache && i < stream->cachesize; ++i) {
        if (MESSAGECACHE* elt = stream->cache[i]) {
            mail_free_envelope(&elt->private_.msg.env);
            mail_free_body(&elt->private_.msg.body);
            free_text(&elt->private_.msg.full.text);
            mail_free_stringlist(&elt->private_.msg.lines);
            free_text(&elt->private_.msg.header.text);
            free_text(&elt->private_.msg.text.text);
        }
    }
    // This comes last because the loop above still needs the array and the elements that the
    // manager drops.
    auto cache = reinterpret_cast<mailcache_t>(mail_parameters(nullptr, GET_CACHE, nullptr));
    if (cache)
        cache(stream, 0, CH_INIT);
}
