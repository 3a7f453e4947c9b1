// Message operations against a real Dovecot: single and multiple appends
// with flags and internal dates read back, STORE, EXPUNGE, COPY, SEARCH with
// its envelope prefetch, fetches of envelopes, structures and sections of
// messages the RFC 822 writer made, UIDs, SORT and THREAD.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mail/access/mail_search.h"
#include "mail/rfc822/rfc822_output.h"
#include "tests/mail/support/ImapDriverFixture.h"
#include "tests/mail/support/MessageRecords.h"
#include "tests/support/DovecotServer.h"

namespace {

using namespace mailtest;
using qbtest::DovecotOptions;
using qbtest::DovecotServer;

// Hands out the messages of a vector, one per call, then none.
struct Supply {
    // The number of texts decides how many messages are handed out. The two lists below run
    // parallel to it by index.
    std::vector<std::string> texts;
    // Either list may be shorter than texts or hold null entries; both mean that the message is
    // appended without flags or without a date.
    std::vector<const char*> flags, dates;
    size_t next = 0;
    // Lives here and not in SupplyNext, because the caller reads the message through the pointer
    // after the function has returned.
    STRING s;
};
// The callback mail_append_multiple calls for each message. It reports success in both cases; the
// end is told by a null message, not by the return value.
long SupplyNext(MAILSTREAM*, void* data, char** flags, char** date, STRING** message) {
    auto* supply = static_cast<Supply*>(data);
    if (supply->next >= supply->texts.size()) {
        *message = nullptr;
        return 1;
    }
    size_t i = supply->next++;
    // The one STRING is refilled on each call, so a message must be used up before the next is
    // asked for.
    TextString(&supply->s, supply->texts[i]);
    *flags = const_cast<char*>(i < supply->flags.size() ? supply->flags[i] : nullptr);
    *date = const_cast<char*>(i < supply->dates.size() ? supply->dates[i] : nullptr);
    *message = &supply->s;
    return 1;
}

// Counts the logged commands that start with the given text, after an eight-character tag and a
// blank. "FETCH" matches any FETCH, and a longer text pins down its arguments. "UID FETCH" is not
// counted under "FETCH". The length check keeps compare from being given a position past the end,
// which would throw.
size_t SentCount(const std::string& command) {
    size_t n = 0;
    for (const std::string& d : Record().dlogs)
        if (d.size() > 9 && d.compare(8, command.size() + 1, " " + command) == 0)
            ++n;
    return n;
}

// Each test calls Start itself, since the server options differ between tests. The usual order is
// Start, Append, Select, then Reset just before the step whose commands are counted.
class ImapMessages : public testing::Test {
  protected:
    void SetUp() override {
        QB_REQUIRE_DOVECOT();
        LinkImapDriver();
        Reset();
    }
    // Runs before the members are destroyed, so the stream is closed while its server still
    // exists.
    void TearDown() override {
        if (stream)
            mail_close(stream);
    }
    // Starts the server and opens a half-open debug stream on it.
    void Start(DovecotOptions o = DovecotOptions()) {
        // A test may call Start again. The old server is then destroyed, so the stream on it has
        // to be closed first.
        server_.reset(new DovecotServer(o));
        std::string why;
        ASSERT_TRUE(server_->Start(&why)) << why;
        // The debug switch makes the stream log its commands, which SentCount depends on; without
        // it the counts would be zero.
        server = "{127.0.0.1:" + std::to_string(server_->Port()) + "/imap/notls/debug/user=alice}";
        ScriptLogin({{"alice", "secret"}});
        stream = mail_open(nullptr, server.c_str(), OP_HALFOPEN);
        ASSERT_NE(stream, nullptr);
    }
    // Opens the mailbox on the existing stream. Getting the same pointer back shows that the
    // stream was reused, and halfopen must be cleared for message operations to work.
    void Select(const std::string& mailbox) {
        ASSERT_EQ(mail_open(stream, (server + mailbox).c_str(), 0), stream);
        ASSERT_FALSE(stream->halfopen);
    }
    // Needs no selected mailbox, so it also works on the half-open stream. Flags and date may be
    // null, and the result is that of mail_append_full, 1 for success.
    long Append(const std::string& mailbox, const std::string& text, const char* flags = nullptr,
                const char* date = nullptr) {
        STRING s;
        TextString(&s, text);
        return mail_append_full(stream, (server + mailbox).c_str(), flags, date, &s);
    }

    std::unique_ptr<DovecotServer> server_;
    std::string server;
    MAILSTREAM* stream = nullptr;
};

TEST_F(ImapMessages, AppendsWithFlagsAndDatesReadBack) {
    Start();
    ASSERT_EQ(mail_create(stream, (server + "Dated").c_str()), 1);
    Reset();
    // The two date forms the export hands over: RFC 822 and the internal form.
    ASSERT_EQ(Append("Dated", SmallMessage("first"), "\\Seen \\Flagged $Forwarded",
                     "Mon, 7 Dec 2026 10:00:00 +0100"),
              1);
    ASSERT_EQ(Append("Dated", SmallMessage("second"), "\\Answered", " 8-Dec-2026 23:30:05 -0530"),
              1);
    // The server's APPENDUID reaches the application.
    bool appenduid = false;
    for (const Report& r : Record().notifies)
        appenduid |= r.text.find("[APPENDUID ") == 0;
    EXPECT_TRUE(appenduid);

    Select("Dated");
    ASSERT_EQ(stream->nmsgs, 2u);
    // Brings flags and internal dates into the cache entries read below.
    mail_fetch_fast(stream, "1:2", 0);
    MESSAGECACHE* one = mail_elt(stream, 1);
    MESSAGECACHE* two = mail_elt(stream, 2);
    EXPECT_TRUE(one->seen && one->flagged && !one->answered);
    EXPECT_TRUE(two->answered && !two->seen);
    ASSERT_NE(stream->user_flags[0], nullptr);
    EXPECT_STREQ(stream->user_flags[0], "$Forwarded");
    // $Forwarded sits in slot 0 of the keyword names, so its bit is 1 << 0.
    EXPECT_EQ(one->user_flags, 1u);
    // The same instants, whatever zone the server writes them in.
    MESSAGECACHE want;
    // Cleared first because mail_parse_date fills in the date fields alone, and the rest would be
    // left undefined.
    memset(&want, 0, sizeof want);
    // 10:00:00 at +0100 is 09:00:00 UTC.
    ASSERT_TRUE(mail_parse_date(&want, "7-Dec-2026 09:00:00 +0000"));
    EXPECT_EQ(mail_longdate(one), mail_longdate(&want));
    // 23:30:05 on 8 December at -0530 is 05:00:05 UTC on the 9th, so this case also crosses
    // midnight.
    ASSERT_TRUE(mail_parse_date(&want, "9-Dec-2026 05:00:05 +0000"));
    EXPECT_EQ(mail_longdate(two), mail_longdate(&want));
    // And as the server itself keeps them.
    std::string out;
    ASSERT_TRUE(server_->Doveadm(
        {"fetch", "-u", "alice", "flags date.received.unixtime", "mailbox", "Dated", "all"}, &out));
    // The output has one "flags: " line per message. The first is cut at its line end, so a flag
    // of the second message cannot satisfy the checks for the first.
    size_t first = out.find("flags: "), second = out.find("flags: ", first + 1);
    std::string firstFlags = out.substr(first, out.find('\n', first) - first);
    for (const char* f : {"\\Seen", "\\Flagged", "$Forwarded"}) {
        EXPECT_NE(firstFlags.find(f), std::string::npos) << out;
    }
    EXPECT_NE(out.find("\\Answered", second), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(mail_longdate(one))), std::string::npos) << out;

    // A date the parser refuses sends nothing.
    Reset();
    EXPECT_EQ(Append("Dated", SmallMessage("third"), nullptr, "yesterday at noon"), 0);
    EXPECT_TRUE(Logged("Bad date in append", MM_ERROR));
    // The date is parsed before anything goes out. A command begun and then dropped would leave
    // the server waiting for the rest, which the ping below would show.
    EXPECT_EQ(SentCount("APPEND"), 0u);
    EXPECT_EQ(imap_ping(stream), 1);  // the connection is untouched
}

// The same three messages go through both ways of appending. The caller's view must not differ;
// only the number of commands does.
TEST_F(ImapMessages, MultipleAppendsInOneCommandOrOneEach) {
    for (bool multiappend : {true, false}) {
        SCOPED_TRACE(multiappend ? "MULTIAPPEND" : "one APPEND each");
        DovecotOptions o;
        // The list leaves out MULTIAPPEND, which makes the driver fall back to one command per
        // message.
        if (!multiappend)
            o.capability = "IMAP4rev1 LITERAL+ UIDPLUS NAMESPACE UNSELECT";
        Start(o);
        // Checks that the server really announces what the round is about, so that the count below
        // tests the intended path.
        ASSERT_EQ(imap_cap(stream)->bits & IMAPCAP_MULTIAPPEND,
                  multiappend ? IMAPCAP_MULTIAPPEND : 0);
        Reset();
        Supply supply;
        supply.texts = {SmallMessage("m1"), SmallMessage("m2"), SmallMessage("m3")};
        supply.flags = {"\\Seen", nullptr, "\\Draft"};
        supply.dates = {nullptr, "1-Jan-2026 00:00:00 +0000", nullptr};
        EXPECT_EQ(mail_append_multiple(stream, (server + "INBOX").c_str(), SupplyNext, &supply), 1);
        EXPECT_EQ(SentCount("APPEND"), multiappend ? 1u : 3u);
        Select("INBOX");
        EXPECT_EQ(stream->nmsgs, 3u);
        mail_fetch_fast(stream, "1:3", 0);
        // Flags on messages 1 and 3 show that each message kept its own, with the null entry
        // between them shifting nothing.
        EXPECT_TRUE(mail_elt(stream, 1)->seen);
        EXPECT_TRUE(mail_elt(stream, 3)->draft);
        mail_close(stream);
        // Cleared so that TearDown does not close the stream a second time.
        stream = nullptr;
    }
}

TEST_F(ImapMessages, StoreExpungeCopyAndUids) {
    Start();
    // In the new mailbox these get the UIDs 1 to 4, equal to their message numbers until the
    // expunge below.
    for (const char* s : {"a", "b", "c", "d"}) {
        ASSERT_EQ(Append("INBOX", SmallMessage(s)), 1);
    }
    ASSERT_EQ(mail_create(stream, (server + "Archive").c_str()), 1);
    Select("INBOX");
    ASSERT_EQ(stream->nmsgs, 4u);
    // UIDs the stream does not know yet are asked for, with lookahead.
    Reset();
    EXPECT_EQ(mail_uid(stream, 2), 2u);
    EXPECT_EQ(SentCount("FETCH"), 1u);
    // Message 4 was never asked about. Its UID came with the single FETCH for message 2.
    EXPECT_NE(mail_elt(stream, 4)->private_.uid, 0u);
    EXPECT_EQ(mail_msgno(stream, 3), 3u);

    // Silent UID STORE, as the application deletes marker messages.
    Reset();
    // With ST_UID the "2" is a UID. A silent store asks the server not to send the new flags back.
    mail_flag(stream, "2", "\\Deleted", ST_UID | ST_SILENT | ST_SET);
    bool silent = false;
    for (const std::string& d : Record().dlogs)
        silent |= d.find(" UID STORE 2 +Flags.silent (\\Deleted)") != std::string::npos;
    EXPECT_TRUE(silent);
    mail_flag(stream, "3:4", "\\Flagged", ST_SET);
    EXPECT_TRUE(mail_elt(stream, 3)->flagged);

    // The destination is a mailbox of the same server, named without it.
    EXPECT_EQ(mail_copy_full(stream, "3:4", "Archive", 0), 1);
    Reset();
    // Message 2 is the one marked deleted, so four messages become three and the old message 3
    // moves up to number 2.
    EXPECT_EQ(mail_expunge(stream), 1);
    EXPECT_EQ(stream->nmsgs, 3u);
    ASSERT_EQ(Record().expunged.size(), 1u);
    EXPECT_EQ(Record().expunged[0].second, 2u);
    EXPECT_EQ(mail_uid(stream, 2), 3u);  // UIDs stay with their messages

    // A move marks the sources deleted.
    EXPECT_EQ(mail_copy_full(stream, "1", "Archive", CP_MOVE), 1);
    // The source is marked, not removed; it stays in the mailbox until an expunge.
    EXPECT_TRUE(mail_elt(stream, 1)->deleted);
    EXPECT_EQ(mail_copy_full(stream, "1", "Missing", 0), 0);
    EXPECT_NE(LoggedTexts(MM_ERROR).back().find("TRYCREATE"), std::string::npos);
    Select("Archive");
    // Two messages from the first copy and one from the move. The copy to the missing mailbox
    // added nothing.
    EXPECT_EQ(stream->nmsgs, 3u);
}

// A search fetches the envelopes of its hits in advance, so listing the results costs no further
// round trip. The test checks this by counting FETCH commands before and after.
TEST_F(ImapMessages, SearchWithItsPrefetchAndTheLocalShortcut) {
    Start();
    // Static, so that the pointer given to the process-wide parameter stays valid after the test
    // ends.
    static char extra[] = "X-Priority X-Telvane-Folder-Class X-PR-CONTAINER-CLASS X-Message-Flag";
    mail_parameters(nullptr, SET_IMAPEXTRAHEADERS, extra);
    std::string marker =
        "From: x@example.com\r\nSubject: marker\r\nX-Telvane-Folder-Class: "
        "IPF.Task\r\n\r\nmarker\r\n";
    ASSERT_EQ(Append("INBOX", SmallMessage("plain")), 1);
    ASSERT_EQ(Append("INBOX", marker, "\\Seen"), 1);
    ASSERT_EQ(Append("INBOX", SmallMessage("other")), 1);
    Select("INBOX");
    Reset();
    SEARCHPGM* pgm = mail_newsearchpgm();
    pgm->header = mail_newsearchheader("X-Telvane-Folder-Class", "IPF.Task");
    // SE_FREE hands the search program over to be freed, which is why a new one is made for each
    // search below.
    EXPECT_EQ(mail_search_full(stream, nullptr, pgm, SE_FREE), 1);
    EXPECT_FALSE(mail_elt(stream, 1)->searched);
    EXPECT_TRUE(mail_elt(stream, 2)->searched);
    ASSERT_EQ(Record().searched.size(), 1u);
    // The hit's envelope came with the search, its header lines included.
    EXPECT_EQ(SentCount("FETCH 2 (UID ENVELOPE BODY.PEEK[HEADER.FIELDS (Date X-Priority "
                        "X-Telvane-Folder-Class X-PR-CONTAINER-CLASS X-Message-Flag Received)] "
                        "INTERNALDATE RFC822.SIZE FLAGS)"),
              1u);
    size_t before = SentCount("FETCH");
    ENVELOPE* env = mail_fetch_structure(stream, 2, nullptr, 0);
    ASSERT_NE(env, nullptr);
    // The structure call sends nothing, since the prefetch already filled the envelope, extra
    // header lines included.
    EXPECT_EQ(SentCount("FETCH"), before);
    EXPECT_STREQ(env->subject, "marker");
    bool classLine = false;
    for (STRINGLIST* l = env->other_headers; l; l = l->next)
        classLine |= strstr(reinterpret_cast<char*>(l->text.data), "IPF.Task") != nullptr;
    EXPECT_TRUE(classLine);

    // UID results.
    Reset();
    pgm = mail_newsearchpgm();
    // The marker message was appended with \Seen. The prefetch used BODY.PEEK, so reading headers
    // has marked no other message.
    pgm->seen = 1;
    EXPECT_EQ(mail_search_full(stream, nullptr, pgm, SE_UID | SE_FREE), 1);
    ASSERT_EQ(Record().searched.size(), 1u);
    EXPECT_EQ(Record().searched[0].second, mail_uid(stream, 2));

    // Only message numbers: answered here, the server not asked.
    Reset();
    pgm = mail_newsearchpgm();
    // A program made up of message numbers alone needs nothing the server knows. The range 1 to 2
    // is marked here, and message 3 stays unmarked.
    pgm->msgno = mail_newsearchset();
    pgm->msgno->first = 1;
    pgm->msgno->last = 2;
    EXPECT_EQ(mail_search_full(stream, nullptr, pgm, SE_FREE), 1);
    EXPECT_EQ(SentCount("SEARCH"), 0u);
    EXPECT_TRUE(mail_elt(stream, 1)->searched && mail_elt(stream, 2)->searched);
    EXPECT_FALSE(mail_elt(stream, 3)->searched);
}

// Writes a message, appends it and reads it back, so the writer and the fetch side are checked
// against each other with the server's parser in between.
TEST_F(ImapMessages, EnvelopesStructuresAndSectionsOfWrittenMessages) {
    Start();
    // A message as the export builds one: a text part and a TNEF attachment.
    EnvelopePtr env(mail_newenvelope());
    env->from = Mailbox("Carol Writer", "carol", "example.com");
    env->to =
        Addresses({Mailbox(nullptr, "dan", "example.org"), Mailbox("Eve", "eve", "example.org")});
    env->subject = cpystr("Quarterly figures");
    env->message_id = cpystr("<written-1@example.com>");
    env->date = cpystr("Tue, 8 Dec 2026 09:15:00 +0000");
    BodyPtr body(mail_newbody());
    body->type = TYPEMULTIPART;
    body->subtype = cpystr("MIXED");
    // The part is given as 8-bit, but the writer is told below that 8-bit output is not allowed.
    // It therefore goes out as quoted-printable, and the binary part as base64.
    BODY* text = Fill(AddPart(body.get()), TYPETEXT, "PLAIN", ENC8BIT, "Caf\xc3\xa9 figures\r\n");
    text->parameter = Parameters({{"CHARSET", "UTF-8"}});
    // The explicit length of 6 is needed because the data contains a zero byte, where a plain C
    // string would end.
    BODY* tnef = Fill(AddPart(body.get()), TYPEAPPLICATION, "MS-TNEF", ENCBINARY,
                      std::string("\x78\x9f\x3e\x22\x00\x01", 6));
    tnef->disposition.type = cpystr("ATTACHMENT");
    tnef->disposition.parameter = Parameters({{"FILENAME", "winmail.dat"}});
    char buffer[MAILTMPLEN];
    Sink sink;
    // The last argument 0 forbids 8-bit output, which causes the two changes of encoding checked
    // further down.
    ASSERT_EQ(rfc822_output(buffer, env.get(), body.get(), SinkWrite, &sink, 0), 1);
    ASSERT_EQ(Append("INBOX", sink.text, "\\Seen"), 1);
    Select("INBOX");

    BODY* fetched = nullptr;
    ENVELOPE* e = mail_fetch_structure(stream, 1, &fetched, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->subject, "Quarterly figures");
    EXPECT_STREQ(e->message_id, "<written-1@example.com>");
    ASSERT_NE(e->from, nullptr);
    EXPECT_STREQ(e->from->personal, "Carol Writer");
    EXPECT_STREQ(e->from->mailbox, "carol");
    EXPECT_STREQ(e->from->host, "example.com");
    ASSERT_NE(e->to, nullptr);
    ASSERT_NE(e->to->next, nullptr);
    EXPECT_STREQ(e->to->next->personal, "Eve");
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(fetched->type, TYPEMULTIPART);
    EXPECT_STREQ(fetched->subtype, "MIXED");
    PART* p1 = fetched->nested.part;
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->body.type, TYPETEXT);
    EXPECT_EQ(p1->body.encoding, ENCQUOTEDPRINTABLE);
    ASSERT_NE(p1->body.parameter, nullptr);
    // Compared without regard to case, since the server may return the charset in another spelling
    // than it was written.
    EXPECT_EQ(compare_cstring(p1->body.parameter->value, "utf-8"), 0);
    PART* p2 = p1->next;
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p2->body.type, TYPEAPPLICATION);
    EXPECT_STREQ(p2->body.subtype, "MS-TNEF");
    EXPECT_EQ(p2->body.encoding, ENCBASE64);
    EXPECT_EQ(compare_cstring(p2->body.disposition.type, "ATTACHMENT"), 0);
    EXPECT_EQ(p2->next, nullptr);

    // Sections: a header subset, a part's contents, the whole text.
    unsigned long len = 0;
    STRINGLIST* lines = mail_newstringlist();
    cpytxt(&lines->text, "Subject", 7);
    char* h = mail_fetch_header(stream, 1, nullptr, lines, &len, FT_PEEK);
    // The text is taken by length. The subset still ends with the empty line that closes a header.
    EXPECT_EQ(std::string(h, len), "Subject: Quarterly figures\r\n\r\n");
    mail_free_stringlist(&lines);
    char* part = mail_fetch_body(stream, 1, "2", &len, FT_PEEK);
    unsigned long binlen = 0;
    // Decodes into a new block that the caller frees. The fetched text itself belongs to the
    // stream and is not freed here.
    unsigned char* bin = rfc822_base64(reinterpret_cast<unsigned char*>(part), len, &binlen);
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bin), binlen),
              std::string("\x78\x9f\x3e\x22\x00\x01", 6));
    fs_give(&bin);
    char* whole = mail_fetch_message(stream, 1, &len, FT_PEEK);
    // FT_PEEK leaves the flags alone. Byte equality with the written text shows that nothing was
    // altered on the way in or out.
    EXPECT_EQ(std::string(whole, len), sink.text);
}

// The messages are made so that the orders differ: by subject 2, 1, 3 and by date 2, 1, 3 reversed
// to 3, 1, 2. Each result is wanted both from the server and from the local code.
TEST_F(ImapMessages, SortAndThreadOnTheServer) {
    Start();
    auto message = [](const char* subject, const char* id, const char* refs, const char* date) {
        std::string m = "From: a@example.com\r\nSubject: " + std::string(subject) +
                        "\r\nMessage-ID: <" + id + "@x>\r\nDate: " + date + "\r\n";
        // An empty refs leaves out both threading headers, which makes the message the start of a
        // thread.
        if (*refs)
            m += "References: <" + std::string(refs) + "@x>\r\nIn-Reply-To: <" + refs + "@x>\r\n";
        return m + "\r\nbody\r\n";
    };
    ASSERT_EQ(Append("INBOX", message("beta", "m1", "", "Mon, 7 Dec 2026 10:00:00 +0000")), 1);
    ASSERT_EQ(Append("INBOX", message("alpha", "m2", "", "Sun, 6 Dec 2026 10:00:00 +0000")), 1);
    ASSERT_EQ(Append("INBOX", message("Re: beta", "m3", "m1", "Tue, 8 Dec 2026 10:00:00 +0000")),
              1);
    Select("INBOX");
    SORTPGM* pgm = mail_newsortpgm();
    pgm->function = SORTSUBJECT;
    SEARCHPGM* all = mail_newsearchpgm();
    Reset();
    // No flag asks for the programs to be freed, so pgm and all are used again for the later calls
    // and freed at the end.
    unsigned long* sorted = mail_sort(stream, nullptr, all, pgm, 0);
    ASSERT_NE(sorted, nullptr);
    EXPECT_EQ(SentCount("SORT (SUBJECT) US-ASCII ALL"), 1u);
    // The list ends with a 0, so four values are compared for three messages. "Re: beta" sorts as
    // "beta", and the tie keeps message 1 ahead of 3.
    EXPECT_EQ(std::vector<unsigned long>(sorted, sorted + 4),
              (std::vector<unsigned long>{2, 1, 3, 0}));
    EXPECT_EQ(pgm->nmsgs, 3u);
    fs_give(&sorted);
    pgm->function = SORTDATE;
    pgm->reverse = 1;
    sorted = mail_sort(stream, nullptr, all, pgm, 0);
    ASSERT_NE(sorted, nullptr);
    EXPECT_EQ(std::vector<unsigned long>(sorted, sorted + 3),
              (std::vector<unsigned long>{3, 1, 2}));
    fs_give(&sorted);
    // Here instead of on the server: the missing envelopes are fetched in
    // one command first, and the order is the same.
    Reset();
    // Both fields are set back, because the program still holds the reversed date sort.
    pgm->function = SORTSUBJECT;
    pgm->reverse = 0;
    sorted = mail_sort(stream, nullptr, all, pgm, SE_NOSERVER);
    ASSERT_NE(sorted, nullptr);
    EXPECT_EQ(SentCount("SORT"), 0u);
    EXPECT_EQ(std::vector<unsigned long>(sorted, sorted + 4),
              (std::vector<unsigned long>{2, 1, 3, 0}));
    fs_give(&sorted);
    mail_free_sortpgm(&pgm);

    Reset();
    THREADNODE* thr = mail_thread(stream, "REFERENCES", nullptr, all, 0);
    EXPECT_EQ(SentCount("THREAD REFERENCES US-ASCII ALL"), 1u);
    // Two threads: 2 alone, and 1 with its reply 3.
    ASSERT_NE(thr, nullptr);
    std::vector<unsigned long> roots;
    THREADNODE* withReply = nullptr;
    // branch leads to the next thread and next to the reply below a message, so this loop visits
    // the roots alone.
    for (THREADNODE* t = thr; t; t = t->branch) {
        roots.push_back(t->num);
        if (t->next)
            withReply = t;
    }
    EXPECT_EQ(roots.size(), 2u);
    ASSERT_NE(withReply, nullptr);
    // Message 3 refers to m1, the Message-ID of message 1, and so hangs below it.
    EXPECT_EQ(withReply->num, 1u);
    EXPECT_EQ(withReply->next->num, 3u);
    mail_free_threadnode(&thr);
    // The local threader gives the same threads.
    thr = mail_thread(stream, "REFERENCES", nullptr, all, SE_NOSERVER);
    ASSERT_NE(thr, nullptr);
    size_t threads = 0;
    for (THREADNODE* t = thr; t; t = t->branch)
        ++threads;
    // Counted along branch as before: one thread for message 2, and one for message 1 with its
    // reply.
    EXPECT_EQ(threads, 2u);
    mail_free_threadnode(&thr);
    mail_free_searchpgm(&all);
}

}  // namespace
