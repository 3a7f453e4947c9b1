// The fetch family over a driver that supplies only raw header and text:
// structures built by the parser, headers filtered, parts found by section,
// texts handed to a reader, and what garbage collection drops.
#include <gtest/gtest.h>

#include <string>

#include "mail/access/mail_stream.h"
#include "tests/mail/support/FakeDriver.h"
#include "tests/mail/support/RecordingCallbacks.h"

using namespace mailtest;

namespace {

// Three messages stand ready in the fake driver: a plain dated one, a multipart with a nested
// message, and one without a date. The Fetching tests open a stream over them, call the fetch
// functions and compare the returned text, its length and often the recorded driver calls, which
// tell a cached answer from a new request. Some tests install a reader through SET_GETS; that
// setting outlives the stream, so TearDown clears it. The MailFilter tests at the end need no
// stream and work on header text and field lists alone.
const char* const kHeader1 =
    "From: Ann <ann@example.com>\r\n"
    "Subject: Hello\r\n"
    "Date: Fri, 13 Feb 2009 23:31:30 -0800\r\n"
    "X-Other: kept\r\n"
    " and continued\r\n"
    "\r\n";
const char* const kText1 = "Hello world\r\n";

// The boundary named here has to match the --XX lines in kText2, or the parser would find no
// parts.
const char* const kHeader2 =
    "Subject: outer\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n";
// In MIME the line break before a boundary line belongs to the boundary, so the first part is
// "part one" and the nested text "inner body", both without a final CRLF.
const char* const kText2 =
    "--XX\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "part one\r\n"
    "--XX\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner\r\n"
    "From: bob@example.com\r\n"
    "\r\n"
    "inner body\r\n"
    "--XX--\r\n";

// The text a fetch returned, with the length it left in *len (read after the
// call: an argument list is evaluated in no fixed order).
std::string Got(const char* s, const unsigned long* len) {
    return std::string(s, *len);
}
std::string Text(const char* s, unsigned long len) {
    return std::string(s, len);
}

class Fetching : public ::testing::Test {
  protected:
    void SetUp() override {
        Reset();
        ResetFake();
        LinkFakes();
        // UIDs 11 to 13 differ from the message numbers 1 to 3, so a call that confuses the two
        // cannot pass by luck.
        Add(kHeader1, kText1, 11);
        Add(kHeader2, kText2, 12);
        Add("Subject: undated\r\n\r\n", "x\r\n", 13);
    }
    void TearDown() override {
        mail_close(stream);
        mail_parameters(nullptr, SET_GETS, nullptr);
    }
    void Add(const char* header, const char* text, unsigned long uid) {
        FakeMessage m;
        m.header = header;
        m.text = text;
        m.uid = uid;
        Fake().messages.push_back(m);
    }
    void Open(long options = 0) {
        // The assignment sits inside the assertion, so the fixture's stream is set even when the
        // check fails.
        ASSERT_NE(nullptr, stream = mail_open(nullptr, "fake", options));
    }

    MAILSTREAM* stream = nullptr;
};

TEST_F(Fetching, StructureIsParsedFromHeaderAndText) {
    Open();
    BODY* body = nullptr;
    ENVELOPE* env = mail_fetch_structure(stream, 1, &body, 0);
    ASSERT_NE(nullptr, env);
    EXPECT_STREQ("Hello", env->subject);
    ASSERT_NE(nullptr, env->from);
    EXPECT_STREQ("ann", env->from->mailbox);
    ASSERT_NE(nullptr, body);
    EXPECT_EQ(TYPETEXT, body->type);
    MESSAGECACHE* elt = mail_elt(stream, 1);
    // No size was given for this message, so it is worked out from the parts: 117 bytes of header
    // and 13 of text make 130.
    EXPECT_EQ(strlen(kHeader1) + strlen(kText1), elt->rfc822_size);
    char date[MAILTMPLEN];
    EXPECT_STREQ("13-Feb-2009 23:31:30 -0800", mail_date(date, elt))
        << "the Date header stands in for a missing internal date";
    // Cached: asked again, the driver is not.
    size_t calls = Fake().calls.size();
    // The same pointer comes back, so callers share the cached envelope and do not own it.
    EXPECT_EQ(env, mail_fetch_structure(stream, 1, &body, 0));
    EXPECT_EQ(calls, Fake().calls.size());
    // By UID.
    EXPECT_STREQ("outer", mail_fetch_structure(stream, 12, nullptr, FT_UID)->subject);
    // No message has UID 99, and the lookup failure shows up as a null envelope.
    EXPECT_EQ(nullptr, mail_fetch_structure(stream, 99, nullptr, FT_UID));
}

TEST_F(Fetching, AnEnvelopeAloneNeedsOnlyTheHeader) {
    // 500 differs from the real 130 bytes, so the last check can tell whether parsing overwrote
    // the reported size.
    Fake().messages[0].size = 500;
    Open();
    ENVELOPE* env = mail_fetch_structure(stream, 1, nullptr, 0);
    ASSERT_NE(nullptr, env);
    // With no body asked for, the driver sees no request for the text.
    EXPECT_EQ(std::vector<std::string>({"open", "header"}), FakeOps());
    EXPECT_TRUE(Fake().calls.back().flags & FT_INTERNAL);
    // An incomplete envelope is fetched again, with the body this time.
    env->flags |= ENV_INCOMPLETE;
    BODY* body = nullptr;
    ENVELOPE* again = mail_fetch_structure(stream, 1, &body, 0);
    ASSERT_NE(nullptr, again);
    EXPECT_NE(nullptr, body);
    // A body cannot be built from the header alone, so this second call does cost one text
    // request.
    EXPECT_EQ(1, FakeCount("text"));
    EXPECT_TRUE(Fake().calls.back().flags & FT_PEEK) << "building a structure sets no \\Seen";
    EXPECT_EQ(500u, mail_elt(stream, 1)->rfc822_size) << "a reported size stays";
}

TEST_F(Fetching, WithoutAnyDateTheMessageDatesFrom1970) {
    Open();
    mail_fetch_structure(stream, 3, nullptr, 0);
    char date[MAILTMPLEN];
    // The day is padded with a space to two characters, hence the leading blank.
    EXPECT_STREQ(" 1-Jan-1970 00:00:00 +0000", mail_date(date, mail_elt(stream, 3)));
}

TEST_F(Fetching, ShortCacheKeepsOneMessage) {
    Open(OP_SHORTCACHE);
    // With OP_SHORTCACHE the envelope hangs from the stream and not from the message's element.
    // Fetching message 2 takes over that one place, so the pointer in one must not be used after
    // that call.
    ENVELOPE* one = mail_fetch_structure(stream, 1, nullptr, 0);
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(one, stream->env);
    EXPECT_EQ(nullptr, mail_elt(stream, 1)->private_.msg.env);
    ENVELOPE* two = mail_fetch_structure(stream, 2, nullptr, 0);
    ASSERT_NE(nullptr, two);
    EXPECT_STREQ("outer", two->subject);
    // stream->msgno tells which message the stream's single envelope belongs to.
    EXPECT_EQ(2u, stream->msgno);
}

TEST_F(Fetching, HeadersWholeAndFiltered) {
    Open();
    unsigned long len;
    char* h = mail_fetch_header(stream, 1, nullptr, nullptr, &len, FT_PEEK);
    EXPECT_EQ(kHeader1, Text(h, len));
    STRINGLIST* lines = mail_newstringlist();
    // One name is lower case and the other upper case, while the header has Subject and X-Other:
    // field names match without regard to case.
    cpytxt(&lines->text, "subject", 7);
    lines->next = mail_newstringlist();
    cpytxt(&lines->next->text, "X-OTHER", 7);
    h = mail_fetch_header(stream, 1, nullptr, lines, &len, FT_PEEK);
    // The continuation line goes with its field, and the blank line that ends the header survives
    // the filter.
    EXPECT_EQ("Subject: Hello\r\nX-Other: kept\r\n and continued\r\n\r\n", Text(h, len));
    h = mail_fetch_header(stream, 1, nullptr, lines, &len, FT_PEEK | FT_NOT);
    EXPECT_EQ("From: Ann <ann@example.com>\r\nDate: Fri, 13 Feb 2009 23:31:30 -0800\r\n\r\n",
              Text(h, len));
    // mail_filter shortens its buffer in place, so filtering the driver's own string would damage
    // later fetches.
    EXPECT_EQ(kHeader1, Fake().messages[0].header) << "the driver's text is left alone";
    // The same list is applied to the nested header, which has a Subject but no X-Other; its From
    // line is dropped.
    EXPECT_EQ("Subject: inner\r\n\r\n",
              Got(mail_fetch_header(stream, 2, "2", lines, &len, FT_PEEK), &len))
        << "a nested message's header, filtered too";
    mail_free_stringlist(&lines);
    // A section of MAILTMPLEN characters is too long to be used. The answer is an empty string
    // with length 0, not a null pointer, so callers can read it without a check.
    std::string longsection(MAILTMPLEN, '1');
    h = mail_fetch_header(stream, 1, longsection.c_str(), nullptr, &len, 0);
    EXPECT_EQ(0u, len);
    EXPECT_STREQ("", h);
}

TEST_F(Fetching, BodySectionsOfANestedMessage) {
    Open();
    unsigned long len;
    // Section "0" is the header of the message itself, and "2.0" that of the message nested in
    // part 2. mail_fetch_header reaches the latter with plain "2".
    EXPECT_EQ(kHeader2, Got(mail_fetch_body(stream, 2, "0", &len, FT_PEEK), &len));
    EXPECT_EQ("Subject: inner\r\nFrom: bob@example.com\r\n\r\n",
              Got(mail_fetch_body(stream, 2, "2.0", &len, FT_PEEK), &len));
    EXPECT_EQ("Subject: inner\r\nFrom: bob@example.com\r\n\r\n",
              Got(mail_fetch_header(stream, 2, "2", nullptr, &len, FT_PEEK), &len));
    EXPECT_EQ("part one", Got(mail_fetch_body(stream, 2, "1", &len, FT_PEEK), &len));
    EXPECT_EQ("inner body", Got(mail_fetch_text(stream, 2, "2", &len, FT_PEEK), &len));
    EXPECT_EQ("Content-Type: text/plain\r\n\r\n",
              Got(mail_fetch_mime(stream, 2, "1", &len, FT_PEEK), &len));
    // An empty section means the message whole, header and text joined; for mail_fetch_text a null
    // section means the whole text without the header.
    EXPECT_EQ(std::string(kHeader2) + kText2,
              Got(mail_fetch_body(stream, 2, "", &len, FT_PEEK), &len));
    EXPECT_EQ(kText2, Got(mail_fetch_text(stream, 2, nullptr, &len, FT_PEEK), &len));
    // Not a message part, or no such part.
    for (const char* section : {"1.0", "3", "3.0"}) {
        mail_fetch_body(stream, 2, section, &len, FT_PEEK);
        EXPECT_EQ(0u, len) << section;
    }
    // Part 1 is plain text and no nested message, so it has no text of its own below a header,
    // although mail_fetch_body returns its content.
    mail_fetch_text(stream, 2, "1", &len, FT_PEEK);
    EXPECT_EQ(0u, len);
    mail_fetch_mime(stream, 2, "", &len, FT_PEEK);
    EXPECT_EQ(0u, len) << "a MIME header needs a section";
}

TEST_F(Fetching, SectionsNameParts) {
    Open();
    BODY* top = nullptr;
    mail_fetch_structure(stream, 2, &top, 0);
    ASSERT_NE(nullptr, top);
    ASSERT_EQ(TYPEMULTIPART, top->type);
    // The path goes from the second part to the message it holds and on to that message's body,
    // which is what "2.1" names.
    BODY* nested = top->nested.part->next->body.nested.msg->body;
    // The nested message has a single part, so "2.1" exists and "2.2" does not; part 1 holds
    // nothing, so "1.1" fails too. Stray dots, letters, an empty name and a number above the
    // 32-bit range also give null rather than the nearest part.
    const struct {
        const char* section;
        BODY* body;
    } cases[] = {{"1", &top->nested.part->body},
                 {"2", &top->nested.part->next->body},
                 {"2.1", nested},
                 {"3", nullptr},
                 {"0", nullptr},
                 {"1.1", nullptr},
                 {"2.2", nullptr},
                 {"1.", nullptr},
                 {".1", nullptr},
                 {"x", nullptr},
                 {"", nullptr},
                 {"99999999999", nullptr}};
    for (const auto& c : cases)
        EXPECT_EQ(c.body, mail_body(stream, 2, c.section)) << c.section;
    // Message 1 is no multipart, and its whole body answers to section "1".
    EXPECT_EQ(mail_fetch_structure(stream, 1, &top, 0) ? top : nullptr, mail_body(stream, 1, "1"))
        << "a single part is part 1";
}

TEST_F(Fetching, TextsInChunksAreCopiedWhole) {
    // In pieces of five bytes, the 13 bytes of kText1 cannot arrive in one read, so the pieces
    // have to be joined.
    Fake().chunk = 5;
    Fake().messages[0].size = 1;  // a wrong reported size
    Open();
    unsigned long len;
    char* m = mail_fetch_message(stream, 1, &len, FT_PEEK);
    EXPECT_EQ(std::string(kHeader1) + kText1, Text(m, len));
    char expected[MAILTMPLEN];
    // The text that arrived decides: 130 bytes are returned although 1 was reported, and the
    // difference is logged as a warning.
    snprintf(expected, sizeof expected, "Calculated RFC822.SIZE (%zu) != reported size (1)",
             strlen(kHeader1) + strlen(kText1));
    EXPECT_TRUE(Logged(expected, MM_WARN));
    EXPECT_EQ("inner body", Got(mail_fetch_text(stream, 2, "2", &len, FT_PEEK), &len));
    EXPECT_EQ("part one", Got(mail_fetch_body(stream, 2, "1", &len, FT_PEEK), &len));
}

// A text reader that keeps what it is given.
std::string readerGot;
// Section given with the last text read, or empty when there was none.
std::string readerWhat;
// Stands where an application's own reader would: it pulls size bytes through f and returns a
// pointer of its own choosing, which the fetch then hands to its caller in place of the text.
char* KeepingReader(readfn_t f, void* stream, unsigned long size, GETS_DATA* md) {
    // The string gets its full length first, because f writes straight into it.
    readerGot.assign(size, '\0');
    f(stream, size, &readerGot[0]);
    readerWhat = md->what ? md->what : "";
    return const_cast<char*>("from the reader");
}

TEST_F(Fetching, AReaderReceivesTheTexts) {
    Open();
    mail_parameters(nullptr, SET_GETS, reinterpret_cast<void*>(KeepingReader));
    unsigned long len;
    EXPECT_STREQ("from the reader", mail_fetch_text(stream, 1, nullptr, &len, FT_PEEK));
    EXPECT_EQ(kText1, readerGot);
    // The length still describes the text that was read, not the string the reader returned.
    EXPECT_EQ(strlen(kText1), len);
    EXPECT_STREQ("from the reader", mail_fetch_body(stream, 2, "1", &len, FT_PEEK));
    EXPECT_EQ("part one", readerGot);
    EXPECT_EQ("1", readerWhat);
    EXPECT_STREQ("from the reader", mail_fetch_message(stream, 1, &len, FT_PEEK));
    EXPECT_EQ(std::string(kHeader1) + kText1, readerGot) << "the message whole, once";

    // first counts from 0 and a count of 0 means up to the end. Of the 13 bytes, offset 6 with
    // count 5 gives "world" and offset 12 leaves the final newline. Offsets 13 and 500 are at or
    // past the end and give an empty text, not an error.
    const struct {
        unsigned long first, count;
        const char* got;
    } slices[] = {{0, 0, "Hello world\r\n"},
                  {6, 0, "world\r\n"},
                  {6, 5, "world"},
                  {12, 0, "\n"},
                  {13, 0, ""},
                  {500, 3, ""}};
    for (const auto& s : slices) {
        // The marker shows that the reader runs even for an empty slice: if it were skipped,
        // "unset" would remain.
        readerGot = "unset";
        EXPECT_TRUE(mail_partial_text(stream, 1, nullptr, s.first, s.count, FT_PEEK));
        EXPECT_EQ(s.got, readerGot) << s.first << "," << s.count;
    }
    // The body of part 2 starts with the nested header, so its first five bytes are "Subje"; the
    // text of the same section skips that header, and offset 6 of "inner body" is "body".
    EXPECT_TRUE(mail_partial_body(stream, 2, "2", 0, 5, FT_PEEK));
    EXPECT_EQ("Subje", readerGot);
    EXPECT_TRUE(mail_partial_text(stream, 2, "2", 6, 0, FT_PEEK));
    EXPECT_EQ("body", readerGot);
}

TEST_F(Fetching, PartialFetchesNeedAReader) {
    Open();
    // A partial fetch returns success or failure and no text, so without a reader there is nowhere
    // to deliver what was read.
    EXPECT_FALSE(mail_partial_text(stream, 1, nullptr, 0, 0, 0));
    EXPECT_TRUE(FatalReported("mail_partial_text() called without a mailgets!"));
    EXPECT_FALSE(mail_partial_body(stream, 1, "1", 0, 0, 0));
    EXPECT_TRUE(FatalReported("mail_partial_body() called without a mailgets!"));
}

TEST_F(Fetching, GarbageCollectionDropsWhatWasAskedFor) {
    Open();
    BODY* body;
    ASSERT_NE(nullptr, mail_fetch_structure(stream, 2, &body, 0));
    MESSAGE* m = &mail_elt(stream, 2)->private_.msg;
    // The collector frees these texts, so they must come from cpystr; a literal could not be
    // freed.
    m->header.text.data = reinterpret_cast<unsigned char*>(cpystr("cached"));
    m->header.text.size = 6;
    body->nested.part->body.contents.text.data = reinterpret_cast<unsigned char*>(cpystr("c"));
    mail_gc(stream, GC_TEXTS);
    EXPECT_EQ(nullptr, m->header.text.data);
    EXPECT_EQ(nullptr, body->nested.part->body.contents.text.data);
    // The size stays because it also describes where the part lies in the message, not just the
    // bytes that were cached.
    EXPECT_NE(0u, body->nested.part->body.contents.text.size) << "the part is still found";
    EXPECT_NE(nullptr, m->env);
    EXPECT_EQ(GC_TEXTS, Fake().calls.back().flags) << "the driver collects first";
    // Dropping the envelope takes the body with it, so body must not be used from here on. m stays
    // valid, since it lives inside the element.
    mail_gc(stream, GC_ENV);
    EXPECT_EQ(nullptr, m->env);
    EXPECT_EQ(nullptr, m->body);
    unsigned long len;
    // With the structure gone, this fetch has to parse the message again before it can find part
    // 1.
    EXPECT_EQ("part one", Got(mail_fetch_body(stream, 2, "1", &len, FT_PEEK), &len))
        << "fetched again on demand";
}

std::vector<std::string> overviews;
// Runs once for a message in the sequence and notes "uid subject octets", with "-" for a missing
// subject. It fetches the structure again to check that the overview points at the cached envelope
// and not at a copy.
void Overview(MAILSTREAM* stream, unsigned long uid, OVERVIEW* ov, unsigned long msgno) {
    EXPECT_EQ(nullptr, ov->reserved);
    EXPECT_EQ(mail_fetch_structure(stream, msgno, nullptr, 0), ov->envelope);
    EXPECT_EQ(0u, ov->lines);
    EXPECT_EQ(nullptr, ov->xref);
    overviews.push_back(std::to_string(uid) + " " + (ov->subject ? ov->subject : "-") + " " +
                        std::to_string(ov->octets));
}

TEST_F(Fetching, OverviewWalksTheSelectedMessages) {
    Open();
    overviews.clear();
    // This sequence is in UIDs, from 12 to the last message; the variant used further down takes
    // message numbers, so "1" there means UID 11.
    mail_fetch_overview(stream, "12:*", Overview);
    // 83 bytes of header and 143 of text make 226; 20 and 3 make 23.
    EXPECT_EQ(std::vector<std::string>({"12 outer 226", "13 undated 23"}), overviews);
    EXPECT_EQ(1, FakeCount("ping"));
    overviews.clear();
    mail_fetch_overview_sequence(stream, "1", Overview);
    ASSERT_EQ(1u, overviews.size());
    EXPECT_EQ("11 Hello 130", overviews[0]);
    ENVELOPE* env = mail_fetch_structure(stream, 1, nullptr, 0);
    ASSERT_NE(nullptr, env->other_headers) << "the overview's envelope keeps the other lines";
    overviews.clear();
    // The walk pings the driver first, so a ping that reports failure ends it before the callback
    // runs.
    Fake().ping_result = 0;
    mail_fetch_overview(stream, "11", Overview);
    EXPECT_TRUE(overviews.empty()) << "a dead connection walks nothing";
}

TEST_F(Fetching, SenderAndSubjectIntoFixedFields) {
    Open();
    char s[32];
    // The width of 10 is filled with blanks after "Ann". The buffer needs room for the width and
    // the closing NUL. Message 2 has no From line and yields ten blanks.
    mail_fetchfrom(s, stream, 1, 10);
    EXPECT_STREQ("Ann       ", s);
    mail_fetchfrom(s, stream, 2, 10);
    EXPECT_STREQ("          ", s);
    // Longer values are cut: three characters of "Hello" remain.
    mail_fetchsubject(s, stream, 1, 3);
    EXPECT_STREQ("Hel", s);
}

TEST(MailFilter, KeepsTheLinesAskedFor) {
    // The list lives on the stack, a linked to b, and its texts are literals, so it must not go to
    // mail_free_stringlist.
    STRINGLIST a, b;
    a.text = {reinterpret_cast<unsigned char*>(const_cast<char*>("To")), 2};
    a.next = &b;
    b.text = {reinterpret_cast<unsigned char*>(const_cast<char*>("x-y")), 3};
    b.next = nullptr;
    // A name may be followed by blanks before the colon, as in "to : a", but must match in full,
    // so Tox and X-Yz are dropped. A continuation line shares the fate of the line above it, and a
    // last line without CRLF is still kept. No blank line is added where the input had none.
    const struct {
        const char* header;
        long flags;
        const char* kept;
    } cases[] = {
        {"To: a\r\nFrom: b\r\n\r\n", 0, "To: a\r\n\r\n"},
        {"To: a\r\nFrom: b\r\n\r\n", FT_NOT, "From: b\r\n\r\n"},
        {"to : a\r\n  b\r\nTox: c\r\n\r\n", 0, "to : a\r\n  b\r\n\r\n"},
        {"X-Y:1\r\nX-Yz:2\r\n\tcont\r\nx-y: 3", 0, "X-Y:1\r\nx-y: 3"},
        {"From: b\r\n", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        std::string text = c.header;
        // The return value is the new length; bytes of text beyond it no longer count.
        unsigned long n = mail_filter(&text[0], text.size(), &a, c.flags);
        EXPECT_EQ(c.kept, text.substr(0, n)) << c.header;
    }
    // The length is given because the constructor would otherwise stop at the NUL: 8 bytes for the
    // first line and 7 for the second. The name read from the first line is "T", which is not in
    // the list.
    std::string withnul("T\0o: a\r\nTo: b\r\n", 15);
    unsigned long n = mail_filter(&withnul[0], withnul.size(), &a, 0);
    EXPECT_EQ("To: b\r\n", withnul.substr(0, n)) << "a NUL ends the field name";
}

TEST(MailFilter, WhichCachedHeaderServes) {
    // In the calls below the first list is the request and the second the fields the cached header
    // was filtered to, null meaning the whole header. from is linked to subject, so it stands for
    // both fields.
    STRINGLIST subject, from;
    subject.text = {reinterpret_cast<unsigned char*>(const_cast<char*>("Subject")), 7};
    subject.next = nullptr;
    from.text = {reinterpret_cast<unsigned char*>(const_cast<char*>("FROM")), 4};
    from.next = &subject;
    STRINGLIST lsubject = subject;
    lsubject.text.data = reinterpret_cast<unsigned char*>(const_cast<char*>("subject"));
    // A whole cached header serves every request.
    EXPECT_TRUE(mail_match_lines(nullptr, nullptr, 0));
    EXPECT_TRUE(mail_match_lines(&from, nullptr, FT_NOT));
    // A filtered one only requests for some of the fields it kept.
    EXPECT_TRUE(mail_match_lines(&lsubject, &from, 0));
    // The request wants From as well, which a header filtered to Subject has lost.
    EXPECT_FALSE(mail_match_lines(&from, &subject, 0));
    EXPECT_FALSE(mail_match_lines(nullptr, &from, 0)) << "the whole header is not in it";
    // An inverted request asks for the lines outside the list, and a filtered header has already
    // dropped some of those.
    EXPECT_FALSE(mail_match_lines(&subject, &from, FT_NOT));
}

}  // namespace
