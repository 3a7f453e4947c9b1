// Message and UID sequences: what each selects, and every error.
#include <gtest/gtest.h>

#include <string>

#include "mail/access/mail_stream.h"
#include "tests/mail/support/FakeDriver.h"
#include "tests/mail/support/RecordingCallbacks.h"

using namespace mailtest;

namespace {

// Feeds sequence strings to an open fake mailbox and checks which messages end up selected or
// which error is logged. A test opens the stream with a list of UIDs, one message for each, then
// passes a string to the message-number or the UID parser. Both leave their result in the sequence
// bit of the cache elements, which Selected reads back as message numbers. Tables of cases share
// one stream, so each call must also clear what the one before it selected.
class Sequences : public ::testing::Test {
  protected:
    void SetUp() override {
        Reset();
        ResetFake();
        LinkFakes();
    }
    void TearDown() override { mail_close(stream); }

    void Open(std::vector<unsigned long> uids) {
        // Messages are added before the open, so they count in nmsgs from the start. The position
        // in the list gives the message number: with 10, 20, 30 the UID 20 is message 2.
        for (unsigned long uid : uids) {
            FakeMessage m;
            m.uid = uid;
            Fake().messages.push_back(m);
        }
        // A failed assertion here leaves only this helper, not the test that called it.
        ASSERT_NE(nullptr, stream = mail_open(nullptr, "fake", 0));
    }

    // The selected message numbers as "1 3 4".
    std::string Selected() {
        std::string s;
        for (unsigned long i = 1; i <= stream->nmsgs; ++i)
            if (mail_elt(stream, i)->sequence)
                s += (s.empty() ? "" : " ") + std::to_string(i);
        return s;
    }

    MAILSTREAM* stream = nullptr;
};

// An empty selected is not the same as null: the sequence is accepted but picks no message. The
// error text is looked at only in refused rows.
struct Case {
    const char* sequence;
    const char* selected;  // null: refused
    const char* error;
};

TEST_F(Sequences, MessageNumbers) {
    Open({10, 20, 30, 40, 50});
    // With five messages, * is 5, so "*:4,1" means 4 to 5 and 1. A trailing comma is allowed, a
    // leading one is not. The 20-digit number is beyond 64 bits and must be refused, not wrapped
    // to a small valid one.
    const Case cases[] = {
        {"1", "1", nullptr},
        {"2,4", "2 4", nullptr},
        {"2:4", "2 3 4", nullptr},
        {"4:2", "2 3 4", nullptr},
        {"3:*", "3 4 5", nullptr},
        {"*", "5", nullptr},
        {"*:4,1", "1 4 5", nullptr},
        {"1,", "1", nullptr},
        {"", "", nullptr},
        {"0", nullptr, "Sequence out of range"},
        {"6", nullptr, "Sequence out of range"},
        {"99999999999999999999", nullptr, "Sequence out of range"},
        {"x", nullptr, "Syntax error in sequence"},
        {",1", nullptr, "Syntax error in sequence"},
        {"1:0", nullptr, "Sequence range invalid"},
        {"1:9", nullptr, "Sequence range invalid"},
        {"1:x", nullptr, "Sequence range invalid"},
        {"1:2x", nullptr, "Sequence range syntax error"},
        {"1x", nullptr, "Sequence syntax error"},
        {"1 2", nullptr, "Sequence syntax error"},
    };
    for (const Case& c : cases) {
        // Without this an error left by an earlier row could satisfy the check for the same text
        // in a later one.
        Record().logs.clear();
        long ok = mail_sequence(stream, c.sequence);
        EXPECT_EQ(c.selected != nullptr, ok != 0) << c.sequence;
        if (c.selected)
            EXPECT_EQ(c.selected, Selected()) << c.sequence;
        else
            EXPECT_TRUE(Logged(c.error, MM_ERROR)) << c.sequence;
    }
}

TEST_F(Sequences, StarInAnEmptyMailbox) {
    Open({});
    EXPECT_FALSE(mail_sequence(stream, "*"));
    EXPECT_TRUE(Logged("No messages, so no maximum message number", MM_ERROR));
}

TEST_F(Sequences, AnotherSequenceClearsTheLastSelection) {
    Open({1, 2, 3});
    ASSERT_TRUE(mail_sequence(stream, "1:3"));
    ASSERT_TRUE(mail_sequence(stream, "2"));
    EXPECT_EQ("2", Selected());
    // There are three messages, so 9 is out of range. The selection of 2 must not survive the
    // refusal.
    EXPECT_FALSE(mail_sequence(stream, "9"));
    EXPECT_EQ("", Selected()) << "a refused sequence selects nothing";
}

TEST_F(Sequences, Uids) {
    Open({10, 20, 30, 40, 50});
    // Ranges go by UID value, and their ends needn't exist: 15:35 covers 20 and 30, which are
    // messages 2 and 3. Only zero and bad syntax are refused.
    const Case cases[] = {
        {"20", "2", nullptr},
        {"25", "", nullptr},  // no such UID: nothing, and no error
        {"15:35", "2 3", nullptr},
        {"35:15", "2 3", nullptr},
        {"1:10", "1", nullptr},
        {"41:45", "", nullptr},
        {"30:*", "3 4 5", nullptr},
        {"*", "5", nullptr},
        {"10,50", "1 5", nullptr},
        {"0", nullptr, "UID may not be zero"},
        {"1:0", nullptr, "UID may not be zero"},
        {"x", nullptr, "Syntax error in sequence"},
        {"1:x", nullptr, "UID sequence range invalid"},
        {"1:5x", nullptr, "UID sequence range syntax error"},
        {"5x", nullptr, "UID sequence syntax error"},
    };
    for (const Case& c : cases) {
        Record().logs.clear();
        long ok = mail_uid_sequence(stream, c.sequence);
        EXPECT_EQ(c.selected != nullptr, ok != 0) << c.sequence;
        if (c.selected)
            EXPECT_EQ(c.selected, Selected()) << c.sequence;
        else
            EXPECT_TRUE(Logged(c.error, MM_ERROR)) << c.sequence;
    }
}

TEST_F(Sequences, UidStarOfAnEmptyMailboxIsTheLastUid) {
    Open({});
    // With no message to take a UID from, * stands for this 7. So both calls succeed, unlike * as
    // a message number in an empty mailbox.
    stream->uid_last = 7;
    EXPECT_TRUE(mail_uid_sequence(stream, "5:*"));
    EXPECT_TRUE(mail_uid_sequence(stream, "*"));
    EXPECT_TRUE(Record().logs.empty());
}

}  // namespace
