// Cache elements through the mail layer: growth with the message count,
// expunge renumbering, message numbers and UIDs, and the checks on counts a
// server reports.
#include <gtest/gtest.h>

#include "mail/access/mail_stream.h"
#include "tests/mail/support/FakeDriver.h"
#include "tests/mail/support/RecordingCallbacks.h"

using namespace mailtest;

namespace {

// Cases here fill the fake driver's message list with chosen UIDs, open a stream over it, and then
// play the driver's part by calling mail_exists, mail_recent and mail_expunged directly. Results
// are read back from the stream's counts, from its cache elements and from the recorded callbacks
// and logs. SetUp resets both records before linking the drivers, so what a test sees is its own
// doing. The last case opens nothing and works on a zeroed MAILSTREAM, reaching the cache through
// its manager function.
class MailElements : public ::testing::Test {
  protected:
    void SetUp() override {
        Reset();
        ResetFake();
        LinkFakes();
    }
    void TearDown() override { mail_close(stream); }

    // Opens "fake" over messages with these UIDs.
    void Open(std::vector<unsigned long> uids, long options = 0) {
        // The messages must be in place before mail_open, because the tests rely on the count and
        // the UIDs as soon as it returns.
        for (unsigned long uid : uids) {
            FakeMessage m;
            m.uid = uid;
            Fake().messages.push_back(m);
        }
        stream = mail_open(nullptr, "fake", options);
        ASSERT_NE(nullptr, stream);
    }

    MAILSTREAM* stream = nullptr;
};

TEST_F(MailElements, ExistsGrowsTheCacheAndTellsTheApplication) {
    Open({1});
    EXPECT_EQ(251u, stream->cachesize) << "room for the message and 250 more";
    // 251 messages exactly fill the 251 slots, so nothing grows; 300 do not fit, and the cache
    // then becomes 300 + 250 = 550.
    mail_exists(stream, 251);
    EXPECT_EQ(251u, stream->cachesize);
    mail_exists(stream, 300);
    EXPECT_EQ(550u, stream->cachesize);
    EXPECT_EQ(300u, stream->nmsgs);
    ASSERT_FALSE(Record().exists.empty());
    EXPECT_EQ(300u, Record().exists.back().second);
    EXPECT_NE(nullptr, mail_elt(stream, 300));
}

TEST_F(MailElements, CountsAboveTheLimitsAreRefused) {
    Open({1, 2});
    mail_exists(stream, MAXMESSAGES + 1);
    EXPECT_TRUE(
        Logged("Mailbox has more messages (100000001) exist than maximum (100000000)", MM_ERROR));
    EXPECT_EQ(2u, stream->nmsgs);
    // Three recent out of two messages is refused and the old value stays; two, the limit itself,
    // is accepted further down.
    mail_recent(stream, 3);
    EXPECT_TRUE(Logged("Non-existent recent message(s) 3, nmsgs=2", MM_ERROR));
    EXPECT_EQ(0u, stream->recent);
    mail_recent(stream, 2);
    EXPECT_EQ(2u, stream->recent);
    mail_expunged(stream, 3);
    EXPECT_TRUE(Logged("Expunge of non-existent message 3, nmsgs=2", MM_ERROR));
    EXPECT_EQ(2u, stream->nmsgs);
}

TEST_F(MailElements, BadMessageNumbersGoThroughFatal) {
    Open({1});
    // 0 and 2 lie just outside the valid range of 1 to 1. The fatal report returns here, so
    // callers must still cope with the null.
    EXPECT_EQ(nullptr, mail_elt(stream, 0));
    EXPECT_EQ(nullptr, mail_elt(stream, 2));
    EXPECT_TRUE(FatalReported("Bad msgno 2 in mail_elt, nmsgs = 1"));
    EXPECT_EQ(0u, mail_uid(stream, 5));
}

TEST_F(MailElements, ExpungeRenumbersTheMessagesAbove) {
    Open({10, 20, 30, 40, 50});
    MESSAGECACHE* e4 = mail_elt(stream, 4);
    MESSAGECACHE* e5 = mail_elt(stream, 5);
    // The extra count is the test's own hold on the element: e3 is read after the expunge and
    // given back by mail_free_elt at the end.
    mail_elt(stream, 3)->lockcount++;  // the application holds the third
    MESSAGECACHE* e3 = mail_elt(stream, 3);
    mail_expunged(stream, 3);
    ASSERT_EQ(1u, Record().expunged.size());
    EXPECT_EQ(3u, Record().expunged[0].second);
    EXPECT_EQ(4u, stream->nmsgs);
    EXPECT_EQ(0u, e3->msgno) << "a held element learns it is gone";
    // The elements themselves move down a slot, so pointers taken earlier stay good and their
    // msgno follows.
    EXPECT_EQ(e4, mail_elt(stream, 3));
    EXPECT_EQ(3u, e4->msgno);
    EXPECT_EQ(e5, mail_elt(stream, 4));
    EXPECT_EQ(4u, e5->msgno);
    EXPECT_EQ(40u, mail_uid(stream, 3));
    EXPECT_EQ(4u, mail_msgno(stream, 50));
    mail_free_elt(&e3);
}

TEST_F(MailElements, SilentStreamsAreNotReportedTo) {
    Open({1, 2}, OP_SILENT);
    Record().exists.clear();
    mail_exists(stream, 3);
    mail_expunged(stream, 1);
    EXPECT_TRUE(Record().exists.empty());
    EXPECT_TRUE(Record().expunged.empty());
    // Two messages, plus one announced, minus one expunged: a silent stream still keeps its
    // counts.
    EXPECT_EQ(2u, stream->nmsgs);
}

TEST_F(MailElements, MessageNumbersOfUids) {
    Open({3, 5, 9, 12, 20, 21, 40});
    const struct {
        // UIDs 1 and 41 lie outside the range, while 4, 13 and 39 fall into gaps; these give 0.
        unsigned long uid, msgno;
    } cases[] = {{3, 1}, {40, 7}, {9, 3},  {12, 4}, {20, 5}, {21, 6},
                 {5, 2}, {1, 0},  {41, 0}, {4, 0},  {13, 0}, {39, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.msgno, mail_msgno(stream, c.uid)) << "UID " << c.uid;
}

TEST_F(MailElements, TheDriverAnswersUidsItKeepsItself) {
    Open({7, 8});
    FakeLocal()->uid = [](MAILSTREAM*, unsigned long msgno) { return msgno * 100; };
    mail_elt(stream, 2)->private_.uid = 0;
    EXPECT_EQ(7u, mail_uid(stream, 1)) << "a cached UID comes first";
    EXPECT_EQ(200u, mail_uid(stream, 2));
    EXPECT_EQ(2u, mail_msgno(stream, 200)) << "a walk asking the driver";
    // The walk compares the driver's numbers, 100 and 200, so the 7 cached for message 1 is not
    // found.
    EXPECT_EQ(0u, mail_msgno(stream, 7));
    FakeLocal()->msgno = [](MAILSTREAM*, unsigned long uid) { return uid + 1; };
    // 7 + 1 = 8 is passed on as the driver gave it, though the stream has two messages.
    EXPECT_EQ(8u, mail_msgno(stream, 7)) << "the driver's own lookup";
}

TEST_F(MailElements, AClosedStreamStillFindsCachedUids) {
    MAILSTREAM s;
    // Zeroed, the stream has no driver to ask, which leaves the cached UIDs as the source of the
    // answer.
    memset(static_cast<void*>(&s), 0, sizeof s);
    mail_cache_manager(&s, 0, CH_INIT);
    mail_cache_manager(&s, 3, CH_SIZE);
    s.nmsgs = 3;
    static_cast<MESSAGECACHE*>(mail_cache_manager(&s, 2, CH_MAKEELT))->private_.uid = 77;
    EXPECT_EQ(2u, mail_msgno(&s, 77));
    EXPECT_EQ(0u, mail_msgno(&s, 78));
    // No mail_close runs for a stream on the stack, so the cache is emptied here.
    mail_cache_manager(&s, 0, CH_INIT);
}

}  // namespace
