// Streams: opening and closing, recycling a connection for another mailbox
// on the same server, half-open streams, prototypes, handles, the re-entry
// lock and the debug lines.
#include <gtest/gtest.h>

#include "mail/access/mail_stream.h"
#include "tests/mail/support/FakeDriver.h"
#include "tests/mail/support/RecordingCallbacks.h"

using namespace mailtest;

namespace {

// Opens, recycles and closes streams over two fake drivers, a local one that serves "fake" and a
// network one for names with a host in braces. Results are read from the stream's fields, from
// Fake()'s record of driver calls and from the log lines in Record(). SetUp resets these and links
// the drivers before each test, because tests change driver flags and count calls. A stream passed
// to mail_open is either recycled or closed, so a test may go on only with the pointer that comes
// back.
class Streams : public ::testing::Test {
  protected:
    void SetUp() override {
        Reset();
        ResetFake();
        LinkFakes();
        // Host names stay as written: no resolver in these tests.
        mail_parameters(nullptr, SET_TRUSTDNS, nullptr);
    }
};

TEST_F(Streams, OpenTakesTheOptionsAndCloseFreesEverything) {
    MAILSTREAM* s = mail_open(nullptr, "fake", OP_READONLY | OP_DEBUG | OP_SECURE);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(FakeLocal(), s->dtb);
    EXPECT_STREQ("fake", s->mailbox);
    EXPECT_STREQ("fake", s->original_mailbox);
    EXPECT_TRUE(s->rdonly);
    EXPECT_TRUE(s->debug);
    EXPECT_TRUE(s->secure);
    EXPECT_FALSE(s->silent);
    EXPECT_FALSE(s->halfopen);
    EXPECT_NE(0u, s->uid_validity);
    unsigned long ignored;
    // Lets mail_parse_flags create the unknown keyword "kw". With the snarf name set below, the
    // stream then holds more than a bare open gives it when it is closed.
    s->kwd_create = 1;
    mail_parse_flags(s, "kw", &ignored);
    mail_parameters(s, SET_SNARFMAILBOXNAME, const_cast<char*>("fake2"));
    EXPECT_EQ(nullptr, mail_close_full(s, CL_EXPUNGE));
    ASSERT_EQ(1, FakeCount("close"));
    EXPECT_EQ(CL_EXPUNGE, Fake().calls.back().flags);
}

TEST_F(Streams, ANameNoDriverServesGivesNothing) {
    EXPECT_EQ(nullptr, mail_open(nullptr, "nowhere", 0));
    EXPECT_TRUE(Logged("Can't open mailbox nowhere: no such mailbox", MM_ERROR));
    // The first failure has logged its error; without this the check that OP_SILENT logs nothing
    // would fail.
    Record().logs.clear();
    EXPECT_EQ(nullptr, mail_open(nullptr, "nowhere", OP_SILENT));
    EXPECT_TRUE(Record().logs.empty());
    EXPECT_EQ(nullptr, mail_open(nullptr, nullptr, 0));
}

TEST_F(Streams, AFailedOpenLeavesNoStream) {
    Fake().open_fails = true;
    EXPECT_EQ(nullptr, mail_open(nullptr, "fake", 0));
    EXPECT_EQ(1, FakeCount("close")) << "closed again, through its driver";
}

TEST_F(Streams, TheSameServerRecyclesTheStream) {
    // This stream has a port and a user. The next name gives neither, and what a name leaves out
    // does not stand in the way of recycling.
    MAILSTREAM* s = mail_open(nullptr, "{[127.0.0.1]:143/user=ann}INBOX", 0);
    ASSERT_NE(nullptr, s);
    MAILSTREAM* t = mail_open(s, "{[127.0.0.1]}Sent", 0);
    EXPECT_EQ(s, t) << "same host, no port and no user asked for";
    EXPECT_STREQ("{[127.0.0.1]}Sent", t->mailbox);
    EXPECT_EQ(0, FakeCount("close"));
    EXPECT_EQ(2, FakeCount("open"));
    // Drivers put the host in canonical form; the name as opened still
    // matches.
    fs_give(&t->mailbox);
    // The stream owns this string and frees it later, so the replacement has to be allocated with
    // cpystr.
    t->mailbox = cpystr("{server.example}Sent");
    FakeNet()->flags |= DR_XPOINT;
    t = mail_open(s, "{[127.0.0.1]}Drafts", 0);
    EXPECT_EQ(s, t);
    EXPECT_EQ(1, FakeCount("check")) << "a checkpoint before recycling";
    mail_close(t);
}

TEST_F(Streams, AnotherServerClosesTheOldConnection) {
    MAILSTREAM* s = mail_open(nullptr, "{[127.0.0.1]}INBOX", 0);
    ASSERT_NE(nullptr, s);
    const struct {
        const char* name;
        const char* closing;  // the host of the stream it replaces
    } others[] = {{"{[127.0.0.2]}INBOX", "[127.0.0.1]"},
                  {"{[127.0.0.1]:993}INBOX", "[127.0.0.2]"},
                  {"{[127.0.0.1]/user=bob}INBOX", "[127.0.0.1]"},
                  {"{[127.0.0.1]/anonymous}INBOX", "[127.0.0.1]"}};
    for (const auto& o : others) {
        Record().logs.clear();
        int closes = Fake().closes;
        MAILSTREAM* t = mail_open(s, o.name, 0);
        ASSERT_NE(nullptr, t) << o.name;
        EXPECT_EQ(closes + 1, Fake().closes) << o.name;
        EXPECT_TRUE(Logged(std::string("Closing connection to ") + o.closing, MM_INFO)) << o.name;
        // The old stream is gone by now; the next round must start from the new one.
        s = t;
    }
    mail_close(s);
    // A local stream is closed without a word.
    s = mail_open(nullptr, "fake", 0);
    Record().logs.clear();
    s = mail_open(s, "{[127.0.0.1]}INBOX", 0);
    EXPECT_TRUE(Record().logs.empty());
    mail_close(s);
}

TEST_F(Streams, HalfOpenReusesOnlyWhereTheDriverAllowsIt) {
    MAILSTREAM* s = mail_open(nullptr, "{[127.0.0.1]}INBOX", 0);
    ASSERT_NE(nullptr, s);
    MAILSTREAM* t = mail_open(s, "{[127.0.0.1]}INBOX", OP_HALFOPEN);
    EXPECT_EQ(nullptr, t) << "the driver allows no half-open streams: closed, none made";
    EXPECT_EQ(1, Fake().closes);
    // With this flag on the driver the same kind of request recycles the stream, where above it
    // closed it and returned null.
    FakeNet()->flags |= DR_HALFOPEN;
    s = mail_open(nullptr, "{[127.0.0.1]}INBOX", 0);
    t = mail_open(s, "{[127.0.0.1]}", OP_HALFOPEN);
    EXPECT_EQ(s, t);
    EXPECT_TRUE(t->halfopen);
    EXPECT_TRUE(Fake().calls.back().flags) << "the driver was asked for a half-open stream";
    mail_close(t);
    EXPECT_EQ(nullptr, mail_open(nullptr, "fake", OP_HALFOPEN));
}

TEST_F(Streams, Prototypes) {
    // A prototype only tells which driver would serve the name. It is not an opened stream, so the
    // test does not close it.
    MAILSTREAM* p = mail_open(nullptr, "{[127.0.0.1]}INBOX", OP_PROTOTYPE);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(FakeNet(), p->dtb);
    EXPECT_EQ(0, FakeCount("open")) << "no connection for a prototype";
    p = mail_open(nullptr, "#driver.fake/anything", OP_PROTOTYPE);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(FakeLocal(), p->dtb);
    EXPECT_EQ(nullptr, mail_open(nullptr, "#driver.fake", OP_PROTOTYPE));
    EXPECT_TRUE(Logged("Can't resolve mailbox #driver.fake: bad driver syntax", MM_ERROR));
    // Gets as far as the driver lookup, which shows that the prefix is matched in any case and
    // that a colon ends the driver name as well as a slash.
    EXPECT_EQ(nullptr, mail_open(nullptr, "#DRIVER.nosuch:x", OP_PROTOTYPE));
    EXPECT_TRUE(Logged("Can't resolve mailbox #DRIVER.nosuch:x: unknown driver", MM_ERROR));
}

TEST_F(Streams, UsableNetworkStreams) {
    MAILSTREAM* s = mail_open(nullptr, "{[127.0.0.1]:143/user=ann}INBOX", 0);
    ASSERT_NE(nullptr, s);
    const struct {
        const char* name;
        // The host must match, while port, user and service count only if the name gives them: no
        // port or 143 fits this stream, 144 does not. A malformed name is simply not usable.
        bool usable;
    } cases[] = {{"{[127.0.0.1]}x", true},
                 {"{[127.0.0.1]:143}x", true},
                 {"{[127.0.0.1]/user=ann}x", true},
                 {"{[127.0.0.1]/imap}x", true},
                 {"{[127.0.0.1]:144}x", false},
                 {"{[127.0.0.1]/user=bob}x", false},
                 {"{[127.0.0.1]/anonymous}x", false},
                 {"{[127.0.0.1]/pop3}x", false},
                 {"{[127.0.0.9]}x", false},
                 {"fake", false},
                 {"{bad", false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.usable, mail_usable_network_stream(s, c.name) != 0) << c.name;
    mail_close(s);
    s = mail_open(nullptr, "fake", 0);
    EXPECT_FALSE(mail_usable_network_stream(s, "{[127.0.0.1]}x")) << "a local stream";
    mail_close(s);
}

TEST_F(Streams, HandlesOutliveTheirStream) {
    MAILSTREAM* s = mail_open(nullptr, "fake", 0);
    ASSERT_NE(nullptr, s);
    MAILHANDLE* h = mail_makehandle(s);
    EXPECT_EQ(s, mail_stream(h));
    mail_close(s);  // stays allocated while the handle is held
    // The handle is still valid after the close but no longer leads to a stream, so a holder has
    // to check for null.
    EXPECT_EQ(nullptr, mail_stream(h));
    mail_free_handle(&h);
    EXPECT_EQ(nullptr, h);
    // A handle given back before the close leaves the stream to it.
    s = mail_open(nullptr, "fake", 0);
    h = mail_makehandle(s);
    mail_free_handle(&h);
    EXPECT_EQ(FakeLocal(), s->dtb) << "still open";
    // The one close is that of the first stream; giving back the handle added none.
    EXPECT_EQ(1, Fake().closes);
    mail_close(s);
}

TEST_F(Streams, LockingTwiceIsReported) {
    MAILSTREAM* s = mail_open(nullptr, "fake", 0);
    ASSERT_NE(nullptr, s);
    mail_lock(s);
    mail_lock(s);
    EXPECT_TRUE(FatalReported("Lock when already locked"));
    // The lock is a flag and not a count: after two locks a single unlock clears it.
    EXPECT_TRUE(s->lock);
    mail_unlock(s);
    EXPECT_FALSE(s->lock);
    mail_unlock(s);
    EXPECT_TRUE(FatalReported("Unlock when not locked"));
    EXPECT_FALSE(s->lock);
    mail_debug(s);
    EXPECT_TRUE(s->debug);
    mail_nodebug(s);
    EXPECT_FALSE(s->debug);
    mail_close(s);
}

TEST_F(Streams, SensitiveDebugLinesAreSuppressed) {
    mail_dlog("A LOGIN ann secret", 1);
    mail_dlog("A SELECT INBOX", 0);
    mail_parameters(nullptr, SET_DEBUGSENSITIVE, MAIL_SWITCH_ON);
    // The second argument marks a line as sensitive. Such a line is replaced as a whole until
    // SET_DEBUGSENSITIVE is on, after which it is logged as written.
    mail_dlog("B LOGIN ann secret", 1);
    EXPECT_EQ(std::vector<std::string>({"<suppressed>", "A SELECT INBOX", "B LOGIN ann secret"}),
              Record().dlogs);
}

TEST_F(Streams, ALocalDriverThatDoesNotRecycleOpensAnew) {
    MAILSTREAM* s = mail_open(nullptr, "fake", 0);
    ASSERT_NE(nullptr, s);
    MAILSTREAM* t = mail_open(s, "fake", 0);
    EXPECT_NE(nullptr, t) << "a local driver that does not recycle: closed and made anew";
    EXPECT_EQ(1, Fake().closes);
    mail_close(t);
}

}  // namespace
