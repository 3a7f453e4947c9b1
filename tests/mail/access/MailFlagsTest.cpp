// Flag texts and keywords, local flag updates, and the \Seen a fetch sets.
#include <gtest/gtest.h>

#include <string>

#include "mail/access/mail_stream.h"
#include "tests/mail/support/FakeDriver.h"
#include "tests/mail/support/RecordingCallbacks.h"

using namespace mailtest;

namespace {

// A flag text goes through mail_parse_flags, which returns system flags as bits and keywords as a
// mask over the stream's user_flags. mail_flag then changes the cached elements itself or hands
// the request to the driver, depending on the driver's flag and flagmsg entries, which the tests
// swap before the call. The last two tests reach the same machinery through a fetch without
// FT_PEEK. The fixture opens three messages whose UIDs equal their numbers and turns kwd_create
// on, so that new keywords may take a slot.
class Flags : public ::testing::Test {
  protected:
    void SetUp() override {
        Reset();
        ResetFake();
        LinkFakes();
        for (unsigned long uid = 1; uid <= 3; ++uid) {
            FakeMessage m;
            m.uid = uid;
            m.header = "Subject: " + std::to_string(uid) + "\r\n\r\n";
            m.text = "body\r\n";
            Fake().messages.push_back(m);
        }
        ASSERT_NE(nullptr, stream = mail_open(nullptr, "fake", 0));
        stream->kwd_create = 1;
    }
    void TearDown() override { mail_close(stream); }

    MAILSTREAM* stream = nullptr;
};

TEST_F(Flags, SystemFlagsAndKeywords) {
    // Parentheses are optional around a list, case does not matter and repeated spaces are
    // skipped. A bad word costs a warning but does not undo the good flags before it.
    const struct {
        const char* text;
        long flags;
        const char* warning;  // null: none
    } cases[] = {
        {"\\Seen", fSEEN, nullptr},
        {"(\\Seen \\Deleted)", fSEEN | fDELETED, nullptr},
        {"(\\FLAGGED  \\answered \\Draft)", fFLAGGED | fANSWERED | fDRAFT, nullptr},
        {"()", 0, nullptr},
        {"\\Recent", 0, "Unsupported system flag: \\Recent"},
        {"\\Seen bad\"word", fSEEN, "Invalid flag: bad\"word"},
        {"a(b", 0, "Invalid flag: a(b"},
        {"caf\xc3\xa9", 0, "Invalid flag: caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        Record().logs.clear();
        // Starts at a value no case expects, so the 0 checked below proves that the parser clears
        // the mask itself.
        unsigned long uf = 99;
        EXPECT_EQ(c.flags, mail_parse_flags(stream, c.text, &uf)) << c.text;
        EXPECT_EQ(0u, uf) << c.text;
        if (c.warning)
            EXPECT_TRUE(Logged(c.warning, MM_WARN)) << c.text;
        else
            EXPECT_TRUE(Record().logs.empty()) << c.text;
    }
}

TEST_F(Flags, UnbalancedListsAreRefused) {
    for (const char* text : {"(\\Seen", "\\Seen)", "(", ")"}) {
        Record().logs.clear();
        unsigned long uf;
        EXPECT_EQ(0, mail_parse_flags(stream, text, &uf)) << text;
        EXPECT_TRUE(Logged("Bad flag list", MM_ERROR)) << text;
    }
    // MAILTMPLEN characters are one too many to copy with a closing NUL into a buffer of that
    // size, so the text is refused whole, like an unbalanced list.
    std::string huge(MAILTMPLEN, 'a');
    unsigned long uf;
    EXPECT_EQ(0, mail_parse_flags(stream, huge.c_str(), &uf));
    EXPECT_TRUE(Logged("Bad flag list", MM_ERROR));
}

TEST_F(Flags, KeywordsAreCreatedWhileThereIsRoom) {
    unsigned long uf;
    EXPECT_EQ(0, mail_parse_flags(stream, "$Forwarded Junk", &uf));
    // Keywords take slots in the order they are met: bit 0 for $Forwarded and bit 1 for Junk,
    // together 0x3.
    EXPECT_EQ(0x3u, uf);
    EXPECT_STREQ("$Forwarded", stream->user_flags[0]);
    EXPECT_EQ(0, mail_parse_flags(stream, "junk $FORWARDED", &uf));
    EXPECT_EQ(0x3u, uf) << "known keywords match without regard to case";
    // A name of MAXUSERFLAG characters still fits and takes the third slot, 0x4; one character
    // more is refused, and the log quotes its first 80.
    std::string longest(MAXUSERFLAG, 'k'), toolong(MAXUSERFLAG + 1, 'k');
    mail_parse_flags(stream, longest.c_str(), &uf);
    EXPECT_EQ(0x4u, uf);
    mail_parse_flags(stream, toolong.c_str(), &uf);
    EXPECT_EQ(0u, uf);
    EXPECT_TRUE(Logged("Unknown flag: " + toolong.substr(0, 80), MM_WARN));
    // Three slots are taken, so k3 onwards fill the rest, and the last name gets the top bit.
    for (int i = 3; i < NUSERFLAGS; ++i)
        mail_parse_flags(stream, ("k" + std::to_string(i)).c_str(), &uf);
    EXPECT_EQ(1UL << (NUSERFLAGS - 1), uf);
    EXPECT_FALSE(stream->kwd_create) << "the last slot ends keyword creation";
    Record().logs.clear();
    mail_parse_flags(stream, "another", &uf);
    EXPECT_EQ(0u, uf);
    EXPECT_TRUE(Logged("Unknown flag: another", MM_WARN));
}

TEST_F(Flags, LocalUpdatesWhenTheDriverStoresNoFlags) {
    // Without a flag entry nobody else would store the change, so mail_flag updates the elements
    // and tells the application.
    FakeLocal()->flag = nullptr;
    unsigned long ignored;
    mail_parse_flags(stream, "Work", &ignored);
    mail_flag(stream, "1:2", "(\\Flagged Work)", ST_SET);
    EXPECT_TRUE(mail_elt(stream, 1)->flagged);
    EXPECT_TRUE(mail_elt(stream, 2)->flagged);
    EXPECT_FALSE(mail_elt(stream, 3)->flagged);
    // Work was the first keyword parsed, so it holds bit 0.
    EXPECT_EQ(1u, mail_elt(stream, 2)->user_flags);
    EXPECT_EQ(2u, Record().flags.size());
    Record().flags.clear();
    mail_flag(stream, "2", "\\Flagged", ST_SET);
    EXPECT_TRUE(Record().flags.empty()) << "nothing changed, nothing told";
    mail_flag(stream, "3", "\\Flagged", ST_SET | ST_UID);
    EXPECT_TRUE(mail_elt(stream, 3)->flagged);
    // Without ST_SET the named flags are cleared, and \Flagged, which is not named, stays.
    mail_flag(stream, "1", "Work", 0);
    EXPECT_EQ(0u, mail_elt(stream, 1)->user_flags);
    EXPECT_TRUE(mail_elt(stream, 1)->flagged);
}

TEST_F(Flags, ADriverThatStoresFlagsGetsTheRequest) {
    mail_flag(stream, "2", "\\Seen", ST_SET);
    EXPECT_FALSE(mail_elt(stream, 2)->seen) << "its replies will say";
    ASSERT_EQ(1, FakeCount("flag"));
    // Sequence and flag text reach the driver as the caller wrote them.
    EXPECT_EQ("2", Fake().calls.back().arg1);
    EXPECT_EQ("\\Seen", Fake().calls.back().arg2);
}

TEST_F(Flags, AFlagHookSeesEveryLocalChange) {
    // Static, because the hook is a plain function pointer and its lambda cannot capture a local;
    // hence also the clear at the start.
    static std::vector<std::pair<unsigned long, bool>> seen;
    seen.clear();
    FakeLocal()->flagmsg = [](MAILSTREAM*, MESSAGECACHE* elt) {
        seen.push_back({elt->msgno, elt->valid != 0});
    };
    mail_flag(stream, "1", "\\Deleted", ST_SET);
    ASSERT_EQ(2u, seen.size());
    EXPECT_FALSE(seen[0].second) << "called before, with the flags marked invalid";
    EXPECT_TRUE(seen[1].second);
    EXPECT_TRUE(mail_elt(stream, 1)->deleted);
    EXPECT_EQ(1, FakeCount("flag")) << "and the driver's store follows";
}

TEST_F(Flags, FetchingWithoutPeekMarksSeenOnce) {
    // Marking a message seen works through the same sequence bits that hold a caller's selection,
    // so the fetch has to put them back afterwards.
    mail_elt(stream, 3)->sequence = 1;  // the caller's selection
    unsigned long len;
    mail_fetch_text(stream, 2, nullptr, &len, FT_PEEK);
    EXPECT_EQ(0, FakeCount("flag"));
    mail_fetch_text(stream, 2, nullptr, &len, 0);
    ASSERT_EQ(1, FakeCount("flag"));
    EXPECT_EQ("2", Fake().calls.back().arg1);
    // ST_SET without ST_UID: the "2" sent is a message number.
    EXPECT_EQ(ST_SET, Fake().calls.back().flags);
    EXPECT_TRUE(mail_elt(stream, 3)->sequence) << "the selection survives";
    EXPECT_FALSE(mail_elt(stream, 2)->sequence);
    ASSERT_EQ(1u, Record().flags.size());
    EXPECT_EQ(2u, Record().flags[0].second);
    // The fake records a flag request but leaves the element alone, so the test sets the bit as a
    // server's reply would.
    mail_elt(stream, 2)->seen = 1;  // the server's reply
    mail_fetch_text(stream, 2, nullptr, &len, 0);
    EXPECT_EQ(1, FakeCount("flag")) << "already seen";
}

TEST_F(Flags, FetchingByUidMarksTheRightMessage) {
    FakeLocal()->flag = nullptr;
    // With this hook present and no flag entry, the change is made on the cached element, where
    // the test can read it.
    FakeLocal()->flagmsg = [](MAILSTREAM*, MESSAGECACHE*) {};
    unsigned long len;
    mail_fetch_message(stream, 3, &len, FT_UID);
    EXPECT_TRUE(mail_elt(stream, 3)->seen);
    EXPECT_FALSE(mail_elt(stream, 1)->seen);
}

}  // namespace
