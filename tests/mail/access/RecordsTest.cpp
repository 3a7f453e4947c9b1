// Memory, the records' allocators and free functions, and the default cache
// manager. Run under the address sanitizer, a leak of any record fails.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mail/access/mail.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/mail/support/TestDrivers.h"

// Huge requests must come back null rather than end the test program.
extern "C" const char* __asan_default_options() {
    // The sanitizer's runtime calls this function by name at start-up, so it needs C linkage and
    // must stay outside the unnamed namespace. In a build without the sanitizer it is an ordinary
    // function that nobody calls.
    return "allocator_may_return_null=1";
}

namespace {

// Record fields must hold heap strings, because the free functions release them. A literal stored
// directly would be handed to the allocator.
char* S(const char* text) {
    return cpystr(text);
}

void SetText(SIZEDTEXT* t, const char* text) {
    // Cleared first so that cpytxt finds no old pointer to reuse. Use this only on a text that
    // owns nothing yet, or the earlier block is lost. The size passed leaves out the closing null.
    t->data = nullptr;
    cpytxt(t, text, strlen(text));
}

STRINGLIST* List(std::initializer_list<const char*> texts) {
    STRINGLIST* head = nullptr;
    // tail is the address of the link to fill next, so the first node needs no special case, the
    // order is kept, and an empty list comes back as null.
    STRINGLIST** tail = &head;
    for (const char* t : texts) {
        *tail = mail_newstringlist();
        SetText(&(*tail)->text, t);
        tail = &(*tail)->next;
    }
    return head;
}

ADDRESS* Address(const char* mailbox, const char* host) {
    ADDRESS* a = mail_newaddr();
    a->personal = S("Jo Doe");
    a->adl = S("@relay");
    a->mailbox = S(mailbox);
    a->host = S(host);
    a->error = S("501 bad");
    a->orcpt.type = S("rfc822");
    a->orcpt.addr = S("jo@example.com");
    // The second address has nothing but a mailbox. Freeing the pair therefore has to follow next
    // and also cope with null fields.
    a->next = mail_newaddr();
    a->next->mailbox = S("second");
    return a;
}

// An envelope with every owned field set.
ENVELOPE* FullEnvelope() {
    ENVELOPE* e = mail_newenvelope();
    e->flags = ENV_INCOMPLETE;
    e->remail = S("Resent");
    e->return_path = Address("rp", "example.com");
    e->date = S("Fri, 13 Feb 2009 23:31:30 -0800");
    e->from = Address("from", "example.com");
    e->sender = Address("sender", "example.com");
    e->reply_to = Address("reply", "example.com");
    e->subject = S("Subject");
    e->to = Address("to", "example.com");
    e->cc = Address("cc", "example.com");
    e->bcc = Address("bcc", "example.com");
    e->write_bcc = 1;
    // The loop goes over the addresses of the fields, and each gets its own copy. One string
    // shared between them would be freed repeatedly.
    for (char** f :
         {&e->in_reply_to, &e->message_id, &e->newsgroups, &e->followup_to, &e->references,
          &e->x_priority, &e->x_message_flag, &e->x_message_followup_color, &e->x_message_completed,
          &e->organization, &e->x_ms_tnef_correlator, &e->disposition_notification_to,
          &e->return_receipt_to, &e->extra_headers, &e->x_mailer})
        *f = S("value");
    e->other_headers = List({"X-Priority: 1", "X-Telvane-Folder-Class: IPF.Contact"});
    return e;
}

PARAMETER* Param(const char* attribute, const char* value) {
    PARAMETER* p = mail_newbody_parameter();
    p->attribute = S(attribute);
    p->value = S(value);
    return p;
}

// Fills what any body may own but leaves nested alone. The caller must set the member of nested
// that fits the type, a part for multipart or a message for message/rfc822, since freeing goes by
// the type.
void FillBody(BODY* b, unsigned short type, const char* subtype) {
    b->type = type;
    b->subtype = S(subtype);
    b->parameter = Param("CHARSET", "us-ascii");
    // Two parameters, so that a free function releasing just the head of the list would show up as
    // a leak.
    b->parameter->next = Param("NAME", "x");
    b->id = S("<id@x>");
    b->description = S("desc");
    b->disposition.type = S("ATTACHMENT");
    b->disposition.parameter = Param("FILENAME", "a.txt");
    b->language = List({"EN", "DE"});
    b->location = S("http://x/");
    SetText(&b->mime.text, "Content-Type: text/plain\r\n");
    SetText(&b->contents.text, "body\r\n");
    b->md5 = S("md5");
}

// multipart/mixed: a text part, and a message/rfc822 part whose message is
// itself multipart with a nested message.
BODY* NestedBody(const char* rfc822) {
    // The levels, from the outside in: multipart/mixed, message/rfc822, multipart/alternative,
    // message/rfc822, application/octet-stream. The outer message's subtype is spelled as the
    // caller asks, while the inner one is fixed in capitals.
    BODY* top = mail_newbody();
    FillBody(top, TYPEMULTIPART, "MIXED");
    top->nested.part = mail_newbody_part();
    // A part contains its body, so the address of the member is filled in. A message only points
    // to its body, which is why those come from mail_newbody.
    FillBody(&top->nested.part->body, TYPETEXT, "PLAIN");
    PART* msgpart = top->nested.part->next = mail_newbody_part();
    FillBody(&msgpart->body, TYPEMESSAGE, rfc822);
    MESSAGE* msg = msgpart->body.nested.msg = mail_newmsg();
    msg->env = FullEnvelope();
    msg->lines = List({"Subject", "From"});
    SetText(&msg->full.text, "full");
    SetText(&msg->header.text, "header");
    SetText(&msg->text.text, "text");
    msg->body = mail_newbody();
    FillBody(msg->body, TYPEMULTIPART, "ALTERNATIVE");
    msg->body->nested.part = mail_newbody_part();
    FillBody(&msg->body->nested.part->body, TYPEMESSAGE, "RFC822");
    MESSAGE* inner = msg->body->nested.part->body.nested.msg = mail_newmsg();
    inner->env = FullEnvelope();
    inner->body = mail_newbody();
    FillBody(inner->body, TYPEAPPLICATION, "OCTET-STREAM");
    return top;
}

TEST(RecordsTest, MemoryBlocks) {
    // A request for nothing still yields a block that can be written and freed, so null can mean
    // failure alone.
    char* one = static_cast<char*>(fs_get(0));
    ASSERT_NE(nullptr, one);
    one[0] = 'x';  // a valid one-byte block
    // A plain realloc to zero may free the block. Here the pointer must stay usable, and its
    // address is passed because the block may move.
    ASSERT_TRUE(fs_resize(&one, 0));
    ASSERT_NE(nullptr, one);
    one[0] = 'y';
    ASSERT_TRUE(fs_resize(&one, 100));
    memset(one, 'z', 100);
    fs_give(&one);
    EXPECT_EQ(nullptr, one);
    fs_give(&one);  // freeing null is fine
    EXPECT_TRUE(mailtest::Record().fatals.empty());
}

TEST(RecordsTest, ExhaustedMemoryIsReportedAndTheOldBlockKept) {
    // Half the address range is more than any heap can supply, so this fails for real. The
    // recorded report returns to the caller, which then sees null.
    EXPECT_EQ(nullptr, fs_get(SIZE_MAX / 2));
    EXPECT_TRUE(mailtest::FatalReported("Out of memory"));
    char* block = static_cast<char*>(fs_get(16));
    strcpy(block, "still here");
    // On failure the pointer is left as it was and the caller still owns the block, which is why
    // it is freed at the end.
    EXPECT_FALSE(fs_resize(&block, SIZE_MAX / 2));
    EXPECT_TRUE(mailtest::FatalReported("Can't resize memory"));
    ASSERT_NE(nullptr, block) << "the old block is not lost";
    EXPECT_STREQ("still here", block);
    fs_give(&block);
}

TEST(RecordsTest, NewRecordsAreZeroedOrInitialised) {
    BODY* body = mail_newbody();
    EXPECT_EQ(TYPETEXT, body->type);
    EXPECT_EQ(ENC7BIT, body->encoding);
    EXPECT_EQ(nullptr, body->subtype);
    body->type = TYPEIMAGE;
    // Resets a body in place, for bodies that sit inside other records. It is done while this one
    // owns nothing, so no pointer can be lost.
    mail_initbody(body);
    EXPECT_EQ(TYPETEXT, body->type);
    mail_free_body(&body);
    EXPECT_EQ(nullptr, body);

    SEARCHHEADER* h = mail_newsearchheader("X-Telvane-Folder-Class", "IPF.Contact");
    EXPECT_STREQ("X-Telvane-Folder-Class", reinterpret_cast<char*>(h->line.data));
    // Sizes count characters without the closing null: 22 for "X-Telvane-Folder-Class" and 11 for
    // "IPF.Contact". The null is there all the same, as the string comparison above relies on it.
    EXPECT_EQ(22UL, h->line.size);
    EXPECT_EQ(11UL, h->text.size);
    mail_free_searchheader(&h);

    SEARCHOR* o = mail_newsearchor();
    // Both sides of the OR come with the record, so callers fill them in without allocating.
    // Freeing the record releases them too.
    EXPECT_NE(nullptr, o->first);
    EXPECT_NE(nullptr, o->second);
    mail_free_searchor(&o);
    SEARCHPGMLIST* l = mail_newsearchpgmlist();
    EXPECT_NE(nullptr, l->pgm);
    mail_free_searchpgmlist(&l);

    SORTCACHE sc = {};
    THREADNODE* t = mail_newthreadnode(&sc);
    // The node only borrows the sort cache. This one is on the stack, so freeing the node must
    // leave it alone.
    EXPECT_EQ(&sc, t->sc);
    mail_free_threadnode(&t);

    MESSAGECACHE* elt = mail_new_cache_elt(7);
    EXPECT_EQ(7UL, elt->msgno);
    // A new element already counts its creator as a holder, so a single mail_free_elt is enough to
    // release it.
    EXPECT_EQ(1U, elt->lockcount);
    EXPECT_EQ(0U, elt->day);
    mail_free_elt(&elt);
    EXPECT_EQ(nullptr, elt);
}

TEST(RecordsTest, EnvelopesAndAddressesFreeWhole) {
    ENVELOPE* e = FullEnvelope();  // write_bcc set: a plain value, not freed
    mail_free_envelope(&e);
    EXPECT_EQ(nullptr, e);
    // The pointer is null by now, and freeing again must do nothing.
    mail_free_envelope(&e);
    ADDRESS* a = Address("x", "y");
    mail_free_address(&a);
    EXPECT_EQ(nullptr, a);
}

TEST(RecordsTest, NestedBodiesFreeEveryPartAndMessage) {
    BODY* b = NestedBody("RFC822");
    mail_free_body(&b);
    EXPECT_EQ(nullptr, b);
    // The writer leaves subtypes lower-cased; the message is still freed.
    b = NestedBody("rfc822");
    mail_free_body(&b);
    // Other message subtypes own only their nested record.
    b = mail_newbody();
    b->type = TYPEMESSAGE;
    b->subtype = S("PARTIAL");
    b->nested.msg = mail_newmsg();
    mail_free_body(&b);
}

std::vector<void*> freedSpare;
void FreeSpare(void** sparep) {
    // The callback gets the address of the spare field, so it can both note the pointer and clear
    // it. The note comes first because fs_give sets the field to null.
    freedSpare.push_back(*sparep);
    fs_give(sparep);
}

TEST(RecordsTest, SparePointersGoThroughTheirCallbacks) {
    ENVELOPE* e = mail_newenvelope();
    e->sparep = fs_get(8);
    // The three addresses are saved now because the records holding them are gone by the time of
    // the comparison.
    void* envspare = e->sparep;
    BODY* b = mail_newbody();
    b->sparep = fs_get(8);
    void* bodyspare = b->sparep;
    MESSAGECACHE* elt = mail_new_cache_elt(1);
    elt->sparep = fs_get(8);
    void* eltspare = elt->sparep;

    mail_parameters(nullptr, SET_FREEENVELOPESPAREP, reinterpret_cast<void*>(&FreeSpare));
    mail_parameters(nullptr, SET_FREEBODYSPAREP, reinterpret_cast<void*>(&FreeSpare));
    mail_parameters(nullptr, SET_FREEELTSPAREP, reinterpret_cast<void*>(&FreeSpare));
    mail_free_envelope(&e);
    mail_free_body(&b);
    mail_free_elt(&elt);
    // In the order of the free calls above. Equality also shows that each callback ran exactly
    // once.
    const std::vector<void*> expected = {envspare, bodyspare, eltspare};
    EXPECT_EQ(expected, freedSpare);

    // Without a callback the application keeps its pointer.
    mail_parameters(nullptr, SET_FREEENVELOPESPAREP, nullptr);
    // A stack variable as the spare pointer: handing it to fs_give would be an invalid free, so
    // this fails loudly if the pointer is not left alone.
    int mine = 0;
    e = mail_newenvelope();
    e->sparep = &mine;
    mail_free_envelope(&e);
    EXPECT_EQ(3u, freedSpare.size());
}

TEST(RecordsTest, SearchProgramsFreeEveryList) {
    SEARCHPGM* p = mail_newsearchpgm();
    p->msgno = mail_newsearchset();
    p->msgno->next = mail_newsearchset();
    p->uid = mail_newsearchset();
    p->or_ = mail_newsearchor();
    // The first program was made by mail_newsearchor, so its lists can be set straight away. This
    // nested list checks that freeing goes down into the OR.
    p->or_->first->subject = List({"a"});
    p->or_->next = mail_newsearchor();
    p->not_ = mail_newsearchpgmlist();
    p->not_->pgm->unkeyword = List({"$Junk"});
    p->header = mail_newsearchheader("X-Priority", "1");
    // An empty header text is still a record with texts of its own, and as the second in the chain
    // it is reached only through next.
    p->header->next = mail_newsearchheader("Subject", "");
    for (STRINGLIST** l :
         {&p->bcc, &p->body, &p->cc, &p->from, &p->keyword, &p->unkeyword, &p->subject, &p->text,
          &p->to, &p->return_path, &p->sender, &p->reply_to, &p->in_reply_to, &p->message_id,
          &p->newsgroups, &p->followup_to, &p->references})
        *l = List({"one", "two"});
    mail_free_searchpgm(&p);
    EXPECT_EQ(nullptr, p);

    SORTPGM* s = mail_newsortpgm();
    s->next = mail_newsortpgm();
    s->next->next = mail_newsortpgm();
    mail_free_sortpgm(&s);
    EXPECT_EQ(nullptr, s);
}

TEST(RecordsTest, DeepThreadTreesFreeWithoutRecursion) {
    // Each of the 200000 rounds adds one node below and one beside it, so with the root there are
    // 400001. A free function that called itself along next would need a stack frame per level and
    // overflow. The branches mean that walking next alone is not enough either.
    THREADNODE* root = mail_newthreadnode(nullptr);
    THREADNODE* node = root;
    for (int i = 0; i < 200000; ++i) {  // a chain as deep as a server may send
        node->next = mail_newthreadnode(nullptr);
        node->branch = mail_newthreadnode(nullptr);
        node = node->next;
    }
    mail_free_threadnode(&root);
    EXPECT_EQ(nullptr, root);
}

TEST(RecordsTest, ServerDataLists) {
    NAMESPACE* n = static_cast<NAMESPACE*>(fs_get(sizeof(NAMESPACE)));
    // fs_get leaves the memory as it finds it. Without the memset, the fields not set below would
    // be stray pointers for the free function to follow.
    memset(n, 0, sizeof *n);
    n->name = S("#shared.");
    n->param = Param("X-PARAM", "v");
    n->next = static_cast<NAMESPACE*>(fs_get(sizeof(NAMESPACE)));
    memset(n->next, 0, sizeof *n);
    // An empty name is still an allocated block of one byte and has to be freed like a longer one.
    n->next->name = S("");
    mail_free_namespace(&n);
    EXPECT_EQ(nullptr, n);

    ACLLIST* a = mail_newacllist();
    a->identifier = S("anyone");
    a->rights = S("lrs");
    // The second entry stays without strings, so the walk along the list must accept null fields.
    a->next = mail_newacllist();
    mail_free_acllist(&a);
    EXPECT_EQ(nullptr, a);

    QUOTALIST* q = mail_newquotalist();
    q->name = S("STORAGE");
    q->next = mail_newquotalist();
    mail_free_quotalist(&q);
    EXPECT_EQ(nullptr, q);

    STRINGLIST* none = nullptr;
    // An empty list is a null head, and the free functions must take it without complaint.
    mail_free_stringlist(&none);
    PARAMETER* noparam = nullptr;
    mail_free_body_parameter(&noparam);
    PART* nopart = nullptr;
    mail_free_body_part(&nopart);
}

TEST(RecordsTest, ElementLivesWhileReferenced) {
    MESSAGECACHE* elt = mail_new_cache_elt(3);
    elt->private_.msg.env = FullEnvelope();
    elt->private_.msg.body = NestedBody("RFC822");
    SetText(&elt->private_.msg.full.text, "full");
    SetText(&elt->private_.msg.header.text, "header");
    elt->private_.msg.lines = List({"Date"});
    SetText(&elt->private_.msg.text.text, "text");
    // Two holders from here on: the count goes from 1 to 2, the first free brings it back to 1,
    // and the second to 0, which releases the element and its message.
    ++elt->lockcount;
    // A second pointer is needed because mail_free_elt clears the one it is given, even when the
    // element lives on.
    MESSAGECACHE* other = elt;
    mail_free_elt(&elt);
    EXPECT_EQ(nullptr, elt) << "the slot is cleared either way";
    EXPECT_EQ(1U, other->lockcount) << "the element survives";
    EXPECT_NE(nullptr, other->private_.msg.env);
    mail_free_elt(&other);  // the last reference frees it and its message
}

void* Cache(MAILSTREAM* stream, unsigned long msgno, long op) {
    // Calls the default manager directly, past any cache callback that is set. Message numbers
    // start at 1. For CH_SIZE the number is the message that must fit, and CH_INIT is called with
    // 0.
    return mail_cache_manager(stream, msgno, op);
}

TEST(RecordsTest, CacheGrowsInStepsOf250) {
    MAILSTREAM stream = {};
    Cache(&stream, 1, CH_SIZE);
    // A growth makes room for the number asked plus 250: 1 gives 251 slots. A request for 251 then
    // fits and changes nothing, while 300 gives 550.
    EXPECT_EQ(251UL, stream.cachesize);
    Cache(&stream, 251, CH_SIZE);
    EXPECT_EQ(251UL, stream.cachesize);
    MESSAGECACHE* elt = static_cast<MESSAGECACHE*>(Cache(&stream, 251, CH_MAKEELT));
    ASSERT_NE(nullptr, elt);
    Cache(&stream, 300, CH_SIZE);
    EXPECT_EQ(550UL, stream.cachesize);
    EXPECT_EQ(elt, Cache(&stream, 251, CH_ELT)) << "elements survive growth";
    // The slots added by growth must be null, since resized memory is not cleared by itself and a
    // stray value would be taken for an element.
    for (unsigned long i = 252; i <= 550; ++i)
        ASSERT_EQ(nullptr, Cache(&stream, i, CH_ELT));
    stream.nmsgs = 300;
    // Also frees the element made above, which nothing else here releases. nmsgs was set by hand
    // so that its reset can be seen.
    Cache(&stream, 0, CH_INIT);
    EXPECT_EQ(0UL, stream.cachesize);
    EXPECT_EQ(0UL, stream.nmsgs);
    EXPECT_EQ(nullptr, stream.cache);
    EXPECT_EQ(nullptr, stream.sc);
}

TEST(RecordsTest, CacheRefusesWhatItCannotHold) {
    MAILSTREAM stream = {};
    Cache(&stream, 5, CH_SIZE);
    unsigned long size = stream.cachesize;
    // Adding the step of 250 to this number would wrap round to 239, a small array for a huge
    // message number. It has to be refused before the sum is used.
    Cache(&stream, ULONG_MAX - 10, CH_SIZE);  // no such array: the cache stays
    EXPECT_EQ(size, stream.cachesize);
    EXPECT_TRUE(mailtest::FatalReported("Can't resize memory"));
    // This number does not wrap, but with pointers of eight bytes the array would take about half
    // the address range. The failed resize must leave both size and array as they were.
    Cache(&stream, SIZE_MAX / 16, CH_SIZE);  // the heap refuses: the cache stays
    EXPECT_EQ(size, stream.cachesize);
    // The size is 5 + 250 = 255, so 256 lies outside. Making an element does not grow the cache;
    // CH_SIZE has to come first.
    EXPECT_EQ(nullptr, Cache(&stream, size + 1, CH_MAKEELT));
    // Numbers start at 1, so 0 would land in front of the array.
    EXPECT_EQ(nullptr, Cache(&stream, 0, CH_ELT));
    EXPECT_EQ(nullptr, Cache(&stream, 1, 99));
    EXPECT_TRUE(mailtest::FatalReported("Bad mm_cache op"));
    EXPECT_NE(nullptr, Cache(&stream, size, CH_MAKEELT)) << "the last slot is usable";
    Cache(&stream, 0, CH_INIT);
}

TEST(RecordsTest, ExpungeRenumbersTheElementsAbove) {
    MAILSTREAM stream = {};
    Cache(&stream, 5, CH_SIZE);
    for (unsigned long i = 1; i <= 5; ++i)
        Cache(&stream, i, CH_MAKEELT);
    // Asking for a sort cache creates it when the slot is empty, which is why the one for message
    // 3 can be filled in at once.
    SORTCACHE* sc4 = static_cast<SORTCACHE*>(Cache(&stream, 4, CH_SORTCACHE));
    SORTCACHE* sc3 = static_cast<SORTCACHE*>(Cache(&stream, 3, CH_SORTCACHE));
    sc3->from = S("jo");
    sc3->message_id = S("<id@x>");
    sc3->unique = sc3->message_id;  // the same string: freed once
    sc3->references = List({"<r@x>"});
    MESSAGECACHE* e4 = static_cast<MESSAGECACHE*>(Cache(&stream, 4, CH_ELT));
    MESSAGECACHE* e5 = static_cast<MESSAGECACHE*>(Cache(&stream, 5, CH_ELT));
    // The element and the sort cache of message 3 go before the expunge. The expunge moves the
    // later slots down over slot 3, and what was still there would be lost.
    Cache(&stream, 3, CH_FREE);
    Cache(&stream, 3, CH_FREESORTCACHE);
    Cache(&stream, 3, CH_EXPUNGE);
    // The pointers move, not the records: e4 keeps its address, sits in slot 3 and has its msgno
    // changed from 4 to 3. Callers holding an element can keep it across an expunge.
    EXPECT_EQ(e4, Cache(&stream, 3, CH_ELT));
    EXPECT_EQ(3UL, e4->msgno);
    EXPECT_EQ(e5, Cache(&stream, 4, CH_ELT));
    EXPECT_EQ(4UL, e5->msgno);
    // The vacated last slot must be empty. Left as it was, e5 would stand in two slots and be
    // freed twice by CH_INIT.
    EXPECT_EQ(nullptr, Cache(&stream, 5, CH_ELT));
    // The sort caches shift along with the elements, or message 3 would be sorted by another
    // message's data.
    EXPECT_EQ(sc4, Cache(&stream, 3, CH_SORTCACHE));
    stream.nmsgs = 4;
    Cache(&stream, 0, CH_INIT);
}

std::vector<long> gcCalls;
void DriverGc(MAILSTREAM*, long flags) {
    gcCalls.push_back(flags);
}

TEST(RecordsTest, FreeCacheCollectsAndResetsTheCache) {
    DRIVER d = mailtest::MakeDriver("imap", 0);
    // MakeDriver is given no collector, so the field is set by hand to see what mail_free_cache
    // asks of the driver.
    d.gc = DriverGc;
    MAILSTREAM stream = {};
    stream.dtb = &d;
    stream.msgno = 2;
    stream.env = FullEnvelope();
    stream.body = NestedBody("RFC822");
    SetText(&stream.text, "scratch");
    Cache(&stream, 3, CH_SIZE);
    MESSAGECACHE* elt = static_cast<MESSAGECACHE*>(Cache(&stream, 2, CH_MAKEELT));
    elt->private_.msg.env = FullEnvelope();
    elt->private_.msg.body = NestedBody("RFC822");
    SetText(&elt->private_.msg.text.text, "text");
    ++elt->lockcount;  // someone still holds it: it outlives the cache
    Cache(&stream, 1, CH_SORTCACHE);
    stream.nmsgs = 3;
    mail_free_cache(&stream);
    // The driver is called once, with both flags together, rather than once for each kind of data.
    EXPECT_EQ(std::vector<long>{GC_ENV | GC_TEXTS}, gcCalls);
    EXPECT_EQ(0UL, stream.msgno);
    EXPECT_EQ(nullptr, stream.env);
    EXPECT_EQ(nullptr, stream.body);
    EXPECT_EQ(nullptr, stream.text.data);
    EXPECT_EQ(0UL, stream.cachesize);
    EXPECT_EQ(nullptr, stream.cache);
    // elt can still be read only because of the extra lock: emptying the cache took the count from
    // 2 to 1. Collection drops the message's contents whoever holds the element, so a holder must
    // not count on finding them later.
    EXPECT_EQ(nullptr, elt->private_.msg.env) << "its message was collected";
    EXPECT_EQ(1U, elt->lockcount);
    // Gives up the extra lock taken above, which was the last reference.
    mail_free_elt(&elt);
}

}  // namespace
