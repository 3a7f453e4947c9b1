// Local search over messages of the fake driver: each criterion, envelope
// addresses and texts, header fields, body parts with their encodings and
// charsets, search keys in other charsets, the streaming reader of a
// low-memory driver at its block boundaries, and how hits are reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mail/support/SearchMailbox.h"

using namespace mailtest;

namespace {

// Runs searches over small fake mailboxes and compares the message numbers that come back with the
// expected lists. A test adds messages to the fake driver, opens the stream, then searches with a
// criteria string or with a SEARCHPGM filled in by hand. The first fixture shares three fixed
// messages among its tests. A second one marks the driver as low-memory, so the same searches pass
// through the block reader. Flags, internal dates and sizes are set on the cache elements after
// opening, because they belong to the open stream.
typedef std::vector<unsigned long> Hits;

// The boundary must stay the XX named in message 2's Content-Type. The order of the parts matters
// too: the text is section 1, the base64 data section 2 and the attached message section 3, and
// tests address them by these numbers.
const char* const kMultipartText =
    "--XX\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "caf=C3=A9 au l=\r\n"
    "ait\r\n"
    "--XX\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "c2VjcmV0IHBheWxvYWQ=\r\n"
    "--XX\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner topic\r\n"
    "From: dave@example.com\r\n"
    "\r\n"
    "nested words\r\n"
    "--XX--\r\n";

// Three messages chosen so that a criterion can tell them apart: 1 is plain with a folded X-Tag, 2
// is multipart with an encoded subject, and 3 is 8-bit ISO-8859-1 with no Date or Message-ID.
// Their UIDs are 10, 20 and 30. Changing a header or a word here shifts the expected hits of many
// tests.
class Searching : public SearchMailbox {
  protected:
    void SetUp() override {
        SearchMailbox::SetUp();
        // The last header line starts with a space, so it continues X-Tag and gives the field the
        // value "alpha beta". The date is late evening at -0800, already 14 February in UTC, which
        // lets the sent-date test tell the written day from the converted one.
        AddSimple({"From: Ann Example <ann@example.com>", "To: bob@example.org",
                   "Cc: \"Carol Q\" <carol@example.net>", "Subject: Hello world",
                   "Date: Fri, 13 Feb 2009 23:31:30 -0800", "Message-ID: <m1@example.com>",
                   "X-Tag: alpha", " beta"},
                  "First message body\r\n");
        AddSimple({"From: bob@example.org", "To: ann@example.com",
                   "Subject: =?ISO-8859-1?Q?Caf=E9?= menu", "Date: Sat, 14 Feb 2009 10:00:00 +0000",
                   "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"XX\""},
                  kMultipartText);
        // The final e of the body is written \x65 because a hex escape takes in every hex digit
        // that follows, so a plain e after \xe9 would become part of the escape.
        AddSimple({"From: Zed <zed@example.com>", "Reply-To: list@example.com", "Subject: plain",
                   "MIME-Version: 1.0", "Content-Type: text/plain; charset=iso-8859-1",
                   "Content-Transfer-Encoding: 8bit"},
                  "Cr\xe8me br\xfbl\xe9\x65\r\n");
    }
};

TEST_F(Searching, CriteriaOverEnvelopeHeaderAndBody) {
    Open();
    // Several criteria in one string must all hold: hello and world are both in subject 1, while
    // hello and menu are in different messages and give nothing. The literal {6} counts the bytes
    // after its line end, here the six of "u lait".
    const struct {
        const char* criteria;
        Hits hits;
    } cases[] = {
        {"ALL", {1, 2, 3}},
        {"FROM ann", {1}},
        {"FROM \"Ann Example\"", {1}},
        {"TO ann", {2}},
        {"CC carol", {1}},
        {"CC \"Carol Q\"", {1}},
        {"BCC ann", {}},
        {"SUBJECT HELLO", {1}},
        {"SUBJECT caf\xc3\xa9", {2}},  // an encoded word, decoded
        {"SUBJECT hello SUBJECT world", {1}},
        {"SUBJECT hello SUBJECT menu", {}},
        {"BODY first", {1}},
        {"BODY \"caf\xc3\xa9 au lait\"", {2}},  // quoted-printable, soft break joined
        {"BODY \"secret payload\"", {2}},       // base64
        {"BODY c2VjcmV0", {}},                  // searched decoded, not as sent
        {"BODY \"nested words\"", {2}},         // inside the attached message
        {"BODY dave", {}},                      // its header is not body
        {"TEXT dave", {2}},                     // but it is text
        {"TEXT beta", {1}},
        {"TEXT \"First message\" TEXT m1@example", {1}},
        {"BODY cr\xc3\xa8me", {3}},  // ISO-8859-1 text converted
        {"TEXT nowhere", {}},
        {"BODY {6}\r\nu lait", {2}},  // a literal
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hits, Run(c.criteria)) << c.criteria;
}

TEST_F(Searching, EnvelopeTextsAndAddressesWithoutCriteriaWords) {
    Open();
    const struct {
        // A pointer to member lets one loop fill a different string list of the program in each
        // row.
        STRINGLIST* SEARCHPGM::*list;
        const char* text;
        Hits hits;
    } cases[] = {
        {&SEARCHPGM::reply_to, "list@", {3}},
        {&SEARCHPGM::sender, "ann", {1}},  // the parser takes From for a missing Sender
        {&SEARCHPGM::message_id, "m1@example.com", {1}},
        {&SEARCHPGM::message_id, "", {1}},  // only messages that have one
        {&SEARCHPGM::in_reply_to, "", {}},
        {&SEARCHPGM::return_path, "ann", {}},
    };
    for (const auto& c : cases) {
        // Each row needs a fresh program, since a list left over from the row before would be a
        // further condition to meet.
        SEARCHPGM* pgm = mail_newsearchpgm();
        pgm->*c.list = Strings({c.text});
        EXPECT_EQ(c.hits, Run(pgm)) << c.text;
    }
}

TEST_F(Searching, HeaderFields) {
    Open();
    // An empty text asks only whether the field exists, so X-Tag gives message 1 and X-Missing
    // gives nothing. Field names match in any case. The key "=?ISO" finds nothing because the
    // subject is compared after decoding, not in its raw form.
    const struct {
        const char* field;
        const char* text;
        Hits hits;
    } cases[] = {
        {"X-Tag", "beta", {1}},         {"x-tag", "", {1}},               // presence only
        {"X-TAG", "alpha beta", {1}},                                     // continuation joined
        {"Reply-To", "", {3}},          {"Subject", "caf\xc3\xa9", {2}},  // decoded
        {"Subject", "=?ISO", {}},       {"X-Missing", "", {}},
        {"From", "example", {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SEARCHPGM* pgm = mail_newsearchpgm();
        pgm->header = mail_newsearchheader(c.field, c.text);
        EXPECT_EQ(c.hits, Run(pgm)) << c.field << ": " << c.text;
    }
}

TEST_F(Searching, FlagsAndKeywords) {
    Open();
    // The index of a name is its bit in an element's user_flags: $Work is bit 0 and later is bit
    // 1. So 0x1 puts $Work on message 2, and 0x3 puts both on message 3.
    stream->user_flags[0] = cpystr("$Work");
    stream->user_flags[1] = cpystr("later");
    Elt(1)->answered = Elt(1)->flagged = Elt(1)->recent = 1;
    Elt(2)->seen = Elt(2)->deleted = Elt(2)->draft = 1;
    Elt(2)->user_flags = 0x1;
    Elt(3)->recent = 1;
    Elt(3)->seen = 1;
    Elt(3)->user_flags = 0x3;
    // NEW needs recent and not seen together, which is why message 3, recent but seen, is left
    // out. A keyword the stream doesn't know is set on no message, so KEYWORD nosuch finds none
    // and UNKEYWORD nosuch finds all three.
    const struct {
        const char* criteria;
        Hits hits;
    } cases[] = {
        {"ANSWERED", {1}},
        {"UNANSWERED", {2, 3}},
        {"FLAGGED", {1}},
        {"UNFLAGGED", {2, 3}},
        {"DELETED", {2}},
        {"UNDELETED", {1, 3}},
        {"SEEN", {2, 3}},
        {"UNSEEN", {1}},
        {"RECENT", {1, 3}},
        {"OLD", {2}},
        {"NEW", {1}},
        {"recent seen", {3}},
        {"KEYWORD $work", {2, 3}},
        {"KEYWORD LATER", {3}},
        {"UNKEYWORD later", {1, 2}},
        {"KEYWORD nosuch", {}},
        {"UNKEYWORD nosuch", {1, 2, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hits, Run(c.criteria)) << c.criteria;
    // Only message 2 is a draft, so the two programs must split the mailbox into 2 and the rest.
    SEARCHPGM* pgm = mail_newsearchpgm();
    pgm->draft = 1;
    EXPECT_EQ(Hits({2}), Run(pgm));
    pgm = mail_newsearchpgm();
    pgm->undraft = 1;
    EXPECT_EQ(Hits({1, 3}), Run(pgm));
}

TEST_F(Searching, InternalAndSentDates) {
    Open();
    mail_parse_date(Elt(1), "13-Feb-2009 23:00:00 +0000");
    mail_parse_date(Elt(2), "14-Feb-2009 08:00:00 +0000");
    mail_parse_date(Elt(3), "20-Mar-2010 08:00:00 +0000");
    // BEFORE leaves its own day out and SINCE takes it in. The last row shows both ends: message 1
    // of 13 February is kept, while message 3 of 20 March is not.
    const struct {
        const char* criteria;
        Hits hits;
    } cases[] = {
        {"BEFORE 14-Feb-2009", {1}},
        {"ON 14-Feb-2009", {2}},
        {"SINCE 14-Feb-2009", {2, 3}},
        {"SINCE \"1-Jan-2010\"", {3}},
        {"SINCE 13-Feb-2009 BEFORE 20-Mar-2010", {1, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hits, Run(c.criteria)) << c.criteria;
    // Sent dates come from the Date header, as written (its zone ignored);
    // a message without one never matches.
    MESSAGECACHE d = {};
    // mail_parse_date fills a cache element, and mail_day_number turns that into the day count the
    // sent criteria compare with. The same element serves both programs below.
    ASSERT_TRUE(mail_parse_date(&d, "14-Feb-2009"));
    SEARCHPGM* pgm = mail_newsearchpgm();
    // Message 1 counts as 13 February here. Converted to UTC it would fall on the 14th and this
    // search would find nothing.
    pgm->sentbefore = mail_day_number(&d);
    EXPECT_EQ(Hits({1}), Run(pgm));
    pgm = mail_newsearchpgm();
    pgm->senton = mail_day_number(&d);
    EXPECT_EQ(Hits({2}), Run(pgm));
    pgm = mail_newsearchpgm();
    // With a bound as low as 1, having a Date header is enough, so messages 1 and 2 pass and
    // message 3 doesn't.
    pgm->sentsince = 1;
    EXPECT_EQ(Hits({1, 2}), Run(pgm));
}

TEST_F(Searching, SizesAreLookedAheadInRuns) {
    // Index 1 is message 2. The size has to be in the fake before Open for the stream to know it
    // from the start.
    Fake().messages[1].size = 700;
    Open();
    SEARCHPGM* pgm = mail_newsearchpgm();
    pgm->larger = 600;
    EXPECT_EQ(Hits({2}), Run(pgm));
    // Messages 1 and 3 have no size: each is asked for on its own, since
    // message 2 (which has one) ends the run.
    std::vector<std::string> fast;
    for (const FakeCall& c : Fake().calls)
        if (c.op == "fast")
            fast.push_back(c.arg1);
    EXPECT_EQ(std::vector<std::string>({"1", "3"}), fast);
    // The old calls must go, because the next check looks at the first call recorded.
    Fake().calls.clear();
    // A size of 0 counts as not known. With message 2 cleared, the three messages form one
    // unbroken run, so the request is 1:3 instead of two single numbers.
    Elt(2)->rfc822_size = 0;
    pgm = mail_newsearchpgm();
    pgm->smaller = 10;
    Run(pgm);
    ASSERT_FALSE(Fake().calls.empty());
    EXPECT_EQ("fast", Fake().calls[0].op);
    EXPECT_EQ("1:3", Fake().calls[0].arg1) << "one call for the whole run";
    pgm = mail_newsearchpgm();
    Elt(1)->rfc822_size = 50;
    Elt(2)->rfc822_size = 60;
    Elt(3)->rfc822_size = 70;
    // Both bounds are strict: 50 is not larger than 50 and 70 is not smaller than 70, which leaves
    // only the 60 of message 2.
    pgm->larger = 50;
    pgm->smaller = 70;
    EXPECT_EQ(Hits({2}), Run(pgm));
}

TEST_F(Searching, NumberSetsOrAndNot) {
    Open();
    SEARCHPGM* pgm = mail_newsearchpgm();
    pgm->msgno = mail_newsearchset();
    pgm->msgno->first = 3;  // written high to low
    pgm->msgno->last = 2;
    EXPECT_EQ(Hits({2, 3}), Run(pgm));
    pgm = mail_newsearchpgm();
    pgm->uid = mail_newsearchset();
    // No last is given, so each set element stands for a single UID. The elements needn't be in
    // order: 30 and then 10 select messages 3 and 1.
    pgm->uid->first = 30;
    pgm->uid->next = mail_newsearchset();
    pgm->uid->next->first = 10;
    EXPECT_EQ(Hits({1, 3}), Run(pgm));
    pgm = mail_newsearchpgm();
    // The new node comes with a program on each side, ready to be filled. A message passes when
    // either side matches.
    pgm->or_ = mail_newsearchor();
    pgm->or_->first->from = Strings({"ann"});
    pgm->or_->second->from = Strings({"zed"});
    EXPECT_EQ(Hits({1, 3}), Run(pgm));
    pgm = mail_newsearchpgm();
    // The list node also brings its own program. A message that matches it is dropped, so
    // excluding ann leaves 2 and 3.
    pgm->not_ = mail_newsearchpgmlist();
    pgm->not_->pgm->from = Strings({"ann"});
    EXPECT_EQ(Hits({2, 3}), Run(pgm));
}

TEST_F(Searching, InsideAnAttachedMessage) {
    Open();
    SEARCHPGM* pgm = mail_newsearchpgm();
    // Both words stand in the header of the attached message, dave in From and inner in Subject. A
    // hit therefore shows that section 3 is searched with its own envelope and that its text
    // includes its header.
    pgm->from = Strings({"dave"});
    pgm->text = Strings({"inner"});
    EXPECT_TRUE(mail_search_msg(stream, 2, "3", pgm));
    EXPECT_FALSE(mail_search_msg(stream, 2, "1", pgm)) << "part 1 is no message";
    EXPECT_FALSE(mail_search_msg(stream, 1, nullptr, pgm));
    // With from and text gone, body is the only condition left, so the next answer depends on it
    // alone. The word caf is in part 1 of the outer message, not in section 3.
    mail_free_stringlist(&pgm->from);
    mail_free_stringlist(&pgm->text);
    pgm->body = Strings({"caf"});
    EXPECT_FALSE(mail_search_msg(stream, 2, "3", pgm)) << "only the attached message's body";
    // mail_search_msg leaves the program with the caller, which is what allows the repeated use
    // above and makes this free necessary.
    mail_free_searchpgm(&pgm);
}

TEST_F(Searching, HitsAreReportedByNumberOrByUid) {
    Open();
    ASSERT_EQ(1, mail_search_full(stream, nullptr, mail_criteria("FROM example"), SE_FREE));
    ASSERT_EQ(3u, Record().searched.size());
    // The second member of each record is the reported number. The same field carries 10, the UID
    // of message 1, once SE_UID is given.
    EXPECT_EQ(2u, Record().searched[1].second);
    Record().searched.clear();
    ASSERT_EQ(1, mail_search_full(stream, nullptr, mail_criteria("FROM ann"), SE_FREE | SE_UID));
    ASSERT_EQ(1u, Record().searched.size());
    EXPECT_EQ(10u, Record().searched[0].second);
    EXPECT_EQ(Hits(), Searched()) << "a UID search marks nothing";
    // A silent stream is marked but not told.
    Record().searched.clear();
    stream->silent = 1;
    EXPECT_EQ(Hits({3}), Run("FROM zed"));
    EXPECT_TRUE(Record().searched.empty());
    stream->silent = 0;
    // Earlier marks stay with SE_RETAIN.
    ASSERT_EQ(1, mail_search_full(stream, nullptr, mail_criteria("FROM ann"), SE_FREE | SE_RETAIN));
    // The 3 is the mark left by the silent search for zed. Without SE_RETAIN the new search would
    // have cleared it and left only 1.
    EXPECT_EQ(Hits({1, 3}), Searched());
}

TEST_F(Searching, KeysInOtherCharsets) {
    Open();
    SEARCHPGM* pgm = mail_newsearchpgm();
    pgm->subject = Strings({"caf\xe9"});
    EXPECT_EQ(Hits({2}), Run(pgm, "ISO-8859-1"));
    pgm = mail_newsearchpgm();
    // The key and the text differ in the case of their ASCII letters but share the same lower-case
    // \xe8. An upper-case accented letter in the key would not match.
    pgm->body = Strings({"CR\xe8ME"});  // ASCII letters fold, others not
    EXPECT_EQ(Hits({3}), Run(pgm, "iso-8859-1"));
    pgm = mail_newsearchpgm();
    pgm->header = mail_newsearchheader("Subject", "caf\xe9");
    EXPECT_EQ(Hits({2}), Run(pgm, "WINDOWS-1252"));
    pgm = mail_newsearchpgm();
    pgm->text = Strings({"+AOk-"});  // UTF-7 for U+00E9
    EXPECT_EQ(Hits({2, 3}), Run(pgm, "UTF-7"));
    // US-ASCII and UTF-8 keys are taken as they are.
    pgm = mail_newsearchpgm();
    pgm->subject = Strings({"caf\xc3\xa9"});
    EXPECT_EQ(Hits({2}), Run(pgm, "us-ascii"));
}

TEST_F(Searching, AnUnknownCharsetEndsTheSearch) {
    Open();
    // A mark from an earlier search is planted so that the test can see it cleared even though
    // this search is refused.
    Elt(1)->searched = 1;
    SEARCHPGM* pgm = mail_criteria("FROM ann");
    EXPECT_EQ(0, mail_search_full(stream, "X-NO-SUCH-SET", pgm, SE_FREE));
    EXPECT_EQ(Hits(), Searched());
    std::vector<std::string> errors = LoggedTexts(MM_ERROR);
    ASSERT_EQ(1u, errors.size());
    // Position 0 means the text must begin with the response code. The charsets listed after
    // US-ASCII are not compared, so the list can grow without touching the test.
    EXPECT_EQ(0u, errors[0].find("[BADCHARSET (US-ASCII "));
    EXPECT_NE(std::string::npos, errors[0].find(")] Unknown charset: X-NO-SUCH-SET"));
}

TEST_F(Searching, AnApplicationReaderDoesNotTakeTheTexts) {
    // The reader must convert to a plain function pointer, so the lambda can't capture anything; a
    // static can be used without capture. It is set to 0 again because a static keeps its count if
    // the test runs more than once in a process.
    static int calls = 0;
    calls = 0;
    mailgets_t keeps_nothing = [](readfn_t, void*, unsigned long, GETS_DATA*) -> char* {
        ++calls;
        return nullptr;
    };
    mail_parameters(nullptr, SET_GETS, reinterpret_cast<void*>(keeps_nothing));
    Open();
    // Both keys need message text and not just the envelope: dave is in the nested header and
    // payload in the base64 part. Had the texts gone through the installed reader, it would have
    // returned null and raised the count.
    EXPECT_EQ(Hits({2}), Run("TEXT dave BODY payload"));
    SEARCHPGM* pgm = mail_newsearchpgm();
    pgm->header = mail_newsearchheader("X-Tag", "beta");
    EXPECT_EQ(Hits({1}), Run(pgm));
    EXPECT_EQ(0, calls);
    EXPECT_EQ(reinterpret_cast<void*>(keeps_nothing), mail_parameters(nullptr, GET_GETS, nullptr))
        << "the application's reader is back in place";
}

TEST(SearchStrings, EmptyTextsAndLongAddresses) {
    // The casts only satisfy the field's type. The bytes are string literals, so the search must
    // not write to them.
    SIZEDTEXT empty = {reinterpret_cast<unsigned char*>(const_cast<char*>("")), 0};
    STRINGLIST* nothing = Strings({""});
    STRINGLIST* something = Strings({"a"});
    EXPECT_TRUE(mail_search_string(&empty, nothing));
    EXPECT_FALSE(mail_search_string(&empty, something));
    SIZEDTEXT crlf = {reinterpret_cast<unsigned char*>(const_cast<char*>("\r\n")), 2};
    EXPECT_TRUE(mail_search_string(&crlf, nothing));
    STRINGLIST* lf = Strings({"\n"});
    EXPECT_FALSE(mail_search_string(&crlf, lf)) << "trailing line ends are cut first";
    ADDRESS* adr = mail_newaddr();
    // The 2100 characters make the first address too long to be compared. The second one must
    // still be found, so skipping an address may not end the walk along the list.
    adr->personal = cpystr(std::string(2100, 'p').c_str());
    adr->mailbox = cpystr("long");
    adr->host = cpystr("example.com");
    adr->next = mail_newaddr();
    adr->next->mailbox = cpystr("short");
    adr->next->host = cpystr("example.com");
    STRINGLIST* longname = Strings({"long@"});
    STRINGLIST* shortname = Strings({"short@example.com"});
    EXPECT_FALSE(mail_search_addr(adr, longname)) << "an address this long is left out";
    EXPECT_TRUE(mail_search_addr(adr, shortname));
    EXPECT_FALSE(mail_search_addr(nullptr, shortname));
    EXPECT_TRUE(mail_search_addr(nullptr, nothing));
    // The free gets the address of the loop's copy, so the named pointers still hold their old
    // values and must not be used after this.
    for (STRINGLIST* l : {nothing, something, lf, longname, shortname})
        mail_free_stringlist(&l);
    mail_free_address(&adr);
}

// A low-memory driver's texts go through the streaming reader, in blocks.
class StreamingSearch : public SearchMailbox {
  protected:
    void SetUp() override {
        SearchMailbox::SetUp();
        // The flag has to be set before a test opens its stream and searches.
        FakeLocal()->flags |= DR_LOWMEM;
    }
    // A body of filler with needle at offset at.
    void AddBody(const std::string& needle, size_t at, size_t size) {
        std::string body(size, 'x');
        // As many filler characters are replaced as the needle has, so the body keeps its size as
        // long as at plus the needle's length is not beyond it. A needle at 4990 of 5000 just
        // fits.
        body.replace(at, needle.size(), needle);
        AddSimple({"Subject: big"}, body);
    }
};

TEST_F(StreamingSearch, StringsAcrossBlockBoundariesAreFound) {
    const std::string needle = "0123456789";
    // The needle is 10 bytes long. At SEARCHBLOCK - 5 it has five bytes on each side of the
    // boundary, and at 2 * SEARCHBLOCK - 3 it has three before and seven after.
    const struct {
        size_t at;
        size_t size;
    } cases[] = {
        {SEARCHBLOCK - 5, 5000},              // across the first boundary
        {2 * SEARCHBLOCK - 3, 5000},          // across the second
        {SEARCHBLOCK - needle.size(), 5000},  // ends the first block exactly
        {SEARCHBLOCK, 5000},                  // starts the second
        {5000 - 10, 5000},                    // the very end
        {0, 10},                              // the whole text
    };
    for (const auto& c : cases)
        AddBody(needle, c.at, c.size);
    Fake().chunk = 1000;  // the driver hands its texts out in pieces too
    Open();
    EXPECT_EQ(Hits({1, 2, 3, 4, 5, 6}), Run("BODY 0123456789"));
    // One digit more than the needle: a match of the first ten characters must not count as a hit.
    EXPECT_EQ(Hits({}), Run("BODY 01234567899"));
    EXPECT_EQ(Hits({1, 2, 3, 4, 5, 6}), Run("TEXT big BODY 0123456789"));
    EXPECT_EQ(nullptr, mail_parameters(nullptr, GET_GETS, nullptr)) << "the reader is removed";
    EXPECT_TRUE(Record().fatals.empty());
}

TEST_F(StreamingSearch, SeveralStringsInDifferentBlocks) {
    std::string body(7000, '.');
    body.replace(100, 5, "first");
    body.replace(6900, 6, "second");
    AddSimple({"Subject: two"}, body);
    Open();
    // The keys are given in the opposite order to the text, so a string found in one block must
    // stay found while later blocks are read. The search after it shows that one string found is
    // not enough.
    EXPECT_EQ(Hits({1}), Run("BODY second BODY first"));
    EXPECT_EQ(Hits({}), Run("BODY second BODY third"));
}

TEST_F(StreamingSearch, TheReaderWithNothingToFindIsABotch) {
    AddSimple({"Subject: x"}, "text\r\n");
    Open();
    std::string text(3000, 'z');
    STRING bs;
    // The STRING reads straight from the buffer of text, which must therefore outlive it and stay
    // unchanged.
    string_init(&bs, &mail_string, &text[0], text.size());
    GETS_DATA md;
    md.stream = stream;
    md.msgno = 1;
    md.what = const_cast<char*>("1");
    // No list of strings is the condition under test. The other fields matter for the message:
    // stream gives the mailbox name, msgno the 1 and what the section in brackets.
    md.stl = nullptr;
    md.first = md.last = 0;
    md.flags = 0;
    EXPECT_EQ(nullptr, mail_search_gets(mail_read, &bs, text.size(), &md));
    ASSERT_EQ(1u, Record().fatals.size());
    EXPECT_EQ("Search botch, mbx = fake, msg = 1[1]", Record().fatals[0]);
    EXPECT_EQ(0u, string_size(&bs)) << "the text is read all the same";
}

}  // namespace
