// Mailbox operations dispatched to drivers: the checks of names before
// create and append, list and subscription dispatch, status, and moving new
// mail in on ping.
#include <gtest/gtest.h>

#include <string>

#include "mail/local/dummy.h"
#include "mail/access/mail_stream.h"
#include "tests/mail/support/FakeDriver.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/TestSupport.h"

using namespace mailtest;

namespace {

// Mailbox operations are called by name, and the tests look at which fake driver received the
// request and with what arguments, or which error was logged before one was reached. Names
// starting with "fake" belong to the local fake and names in braces to the network one. SetUp
// points the home directory at a temporary one, where the local subscription list is written. The
// later tests open #MOVE and #POP names; there opening the destination already performs the first
// transfer, and mail_ping repeats it once the interval has passed.
class Ops : public ::testing::Test {
  protected:
    void SetUp() override {
        Reset();
        ResetFake();
        LinkFakes();
        mail_parameters(nullptr, SET_TRUSTDNS, nullptr);
        home = qbtest::TempDir();
        mail_parameters(nullptr, SET_HOMEDIR, const_cast<char*>(home.c_str()));
    }
    std::string home;
};

TEST_F(Ops, CreateChecksTheName) {
    // In modified UTF-7 an "&" opens an encoded run that "-" must close. "&BBB" is never closed,
    // "B.B" has a character outside the alphabet, "&AOk-" encodes U+00E9, and "&-" is a plain "&".
    // Raw 8-bit characters and line breaks are refused too.
    const struct {
        const char* name;
        const char* error;  // null: handed to the driver
    } cases[] = {
        {"inbox", "Can't create INBOX"},
        {"INBOX", "Can't create INBOX"},
        {"fake\xe9t\xe9", "Can't create mailbox name with 8-bit character"},
        {"fakeA&BBB", "Can't create unterminated modified UTF-7 name: fakeA&BBB"},
        {"fakeA&B.B-", "Can't create invalid modified UTF-7 name: fakeA&B.B-"},
        {"fakeA&AOk-x", nullptr},
        {"fake&-", nullptr},
        {"fake\r\nx", "Can't create mailbox with such a name"},
        {"#driver.fake", "Can't create mailbox #driver.fake: bad driver syntax"},
        {"#driver.none/x", "Can't create mailbox #driver.none/x: unknown driver"},
        {"unknown", nullptr},  // the default local format
        {"#nosuch", "Can't create mailbox #nosuch: indeterminate format"},
        {"{bad", "Can't create mailbox {bad: indeterminate format"},
    };
    for (const auto& c : cases) {
        // Logs and calls are cleared for each name, so an earlier refusal cannot satisfy a later
        // check.
        Record().logs.clear();
        Fake().calls.clear();
        long ok = mail_create(nullptr, c.name);
        EXPECT_EQ(c.error == nullptr, ok != 0) << c.name;
        if (c.error)
            EXPECT_TRUE(Logged(c.error, MM_ERROR)) << c.name;
        else
            EXPECT_EQ(std::vector<std::string>({"create"}), FakeOps()) << c.name;
    }
    // The prefix makes this four characters longer than MAXMAILNAME. The log quotes the first 80
    // characters, which keeps the message itself bounded.
    std::string longname = "fake" + std::string(MAXMAILNAME, 'x');
    EXPECT_FALSE(mail_create(nullptr, longname.c_str()));
    EXPECT_TRUE(Logged("Can't create " + longname.substr(0, 80) + ": no such mailbox", MM_ERROR));
}

TEST_F(Ops, CreateGoesToTheDriverTheNameSelects) {
    // The driver's name ends at the first separator, so later slashes remain part of the mailbox
    // name.
    mail_create(nullptr, "#driver.fake/sub/box");
    ASSERT_EQ(1, FakeCount("create"));
    EXPECT_EQ("sub/box", Fake().calls.back().arg1) << "the rest after the driver's name";
    mail_create(nullptr, "{[127.0.0.1]}New");
    EXPECT_EQ("{[127.0.0.1]}New", Fake().calls.back().arg1) << "through the network prototype";
    MAILSTREAM* s = mail_open(nullptr, "fake", 0);
    // Without a stream no driver claims "anything"; an open stream supplies one, and the name is
    // not matched against prefixes.
    mail_create(s, "anything");
    EXPECT_EQ("anything", Fake().calls.back().arg1) << "the stream's own driver";
    mail_close(s);
}

TEST_F(Ops, DeleteAndRename) {
    EXPECT_FALSE(mail_delete(nullptr, "nowhere"));
    EXPECT_TRUE(Logged("Can't delete mailbox nowhere: no such mailbox", MM_ERROR));
    EXPECT_TRUE(mail_delete(nullptr, "fakebox"));
    EXPECT_EQ("fakebox", Fake().calls.back().arg1);
    EXPECT_TRUE(mail_delete(nullptr, "{[127.0.0.1]}Trash"));
    // The new name must not belong to an existing mailbox. No driver claims "brand new", so it is
    // free, while "fakeother" further down is taken and the request stops before the driver.
    EXPECT_TRUE(mail_rename(nullptr, "fakeold", "brand new"));
    EXPECT_EQ("brand new", Fake().calls.back().arg2);
    Fake().calls.clear();
    EXPECT_FALSE(mail_rename(nullptr, "fakeold", "fakeother"));
    EXPECT_TRUE(Logged("Can't rename fakeold: mailbox fakeother already exists", MM_ERROR));
    EXPECT_TRUE(FakeOps().empty());
    EXPECT_TRUE(mail_rename(nullptr, "{[127.0.0.1]}a", "{[127.0.0.1]}b")) << "the server decides";
}

TEST_F(Ops, TheInboxIsNeverDeleted) {
    mail_link(&dummydriver);
    // Lower case is deliberate: the name counts as INBOX in whatever case it is written, as in the
    // checks on create.
    EXPECT_FALSE(mail_delete(nullptr, "inbox"));
    EXPECT_TRUE(Logged("Can't delete INBOX", MM_ERROR));
}

TEST_F(Ops, ListingGoesToTheDriversThatServeTheName) {
    mail_list(nullptr, "", "*");
    EXPECT_EQ(2, FakeCount("list")) << "both drivers, in link order";
    Fake().calls.clear();
    // The pattern alone names a server, so it stands without the reference, which the driver sees
    // as null.
    mail_list(nullptr, "", "{[127.0.0.1]}*");
    ASSERT_EQ(1, FakeCount("list")) << "a remote pattern is not for the local driver";
    EXPECT_EQ("<null>", Fake().calls.back().arg1) << "the reference is dropped";
    Fake().calls.clear();
    // Here the reference alone makes the name remote, and that is enough to leave the local driver
    // out.
    mail_lsub(nullptr, "{[127.0.0.1]}", "%");
    EXPECT_EQ(1, FakeCount("lsub"));
    Fake().calls.clear();
    // A disabled driver is passed over, so one of the two scans remains. The flag sits in the
    // shared driver record and is cleared again below.
    FakeNet()->flags |= DR_DISABLE;
    mail_scan(nullptr, "", "*", "word");
    ASSERT_EQ(1, FakeCount("scan"));
    // The fake joins the pattern and the text to search for with a bar.
    EXPECT_EQ("*|word", Fake().calls.back().arg2);
    FakeNet()->flags &= ~static_cast<unsigned long>(DR_DISABLE);
    // With a stream, its driver only, and a local one never for a remote name.
    MAILSTREAM* s = mail_open(nullptr, "fake", 0);
    Fake().calls.clear();
    mail_list(s, "", "*");
    // This call reaches no driver: the stream's own is local and the reference is remote, so the
    // count stays at one.
    mail_list(s, "{[127.0.0.1]}", "*");
    EXPECT_EQ(1, FakeCount("list"));
    mail_close(s);
}

TEST_F(Ops, OverlongListArgumentsAreRefused) {
    // One character over NETMAXMBX is refused before a driver sees it; exactly NETMAXMBX, tried at
    // the end, still passes.
    std::string longtext(NETMAXMBX + 1, 'x');
    mail_list(nullptr, longtext.c_str(), "*");
    EXPECT_TRUE(
        Logged("Invalid LIST reference specification: " + longtext.substr(0, 80), MM_ERROR));
    mail_lsub(nullptr, "", longtext.c_str());
    EXPECT_TRUE(Logged("Invalid LSUB pattern specification: " + longtext.substr(0, 80), MM_ERROR));
    // A scan reports its errors under the name LIST, so the expected text does not say SCAN.
    mail_scan(nullptr, "", longtext.c_str(), "x");
    EXPECT_TRUE(Logged("Invalid LIST pattern specification: " + longtext.substr(0, 80), MM_ERROR));
    EXPECT_TRUE(Fake().calls.empty());
    std::string longest(NETMAXMBX, 'x');
    mail_list(nullptr, longest.c_str(), "*");
    EXPECT_EQ(2, FakeCount("list"));
}

TEST_F(Ops, SubscriptionsWithoutADriverOfTheirOwnGoToTheLocalList) {
    EXPECT_TRUE(mail_subscribe(nullptr, "fakebox"));
    EXPECT_EQ(1, FakeCount("subscribe"));
    // With no subscribe entry in the driver, the name goes to MAILBOX.LST in the home directory,
    // one name to a line.
    FakeLocal()->subscribe = nullptr;
    EXPECT_TRUE(mail_subscribe(nullptr, "fakebox"));
    EXPECT_EQ("fakebox\n", qbtest::ReadFile(home + "/MAILBOX.LST"));
    // Subscribing needs a driver that serves the name, so "nowhere" is refused before the list is
    // touched. Unsubscribing does not, which lets a user drop a mailbox that no longer exists.
    EXPECT_FALSE(mail_subscribe(nullptr, "nowhere"));
    EXPECT_TRUE(Logged("Can't subscribe to mailbox nowhere: no such mailbox", MM_ERROR));
    EXPECT_TRUE(mail_unsubscribe(nullptr, "fakebox"));
    EXPECT_EQ("", qbtest::ReadFile(home + "/MAILBOX.LST"));
    EXPECT_FALSE(mail_unsubscribe(nullptr, "gone"));
    EXPECT_TRUE(Logged("Not subscribed to mailbox gone", MM_ERROR))
        << "a name no driver serves is still looked up in the list";
}

TEST_F(Ops, StatusUsesTheStreamOnlyForItsOwnMailbox) {
    FakeMessage m;
    m.uid = 7;
    // Message 1 has UID 7 and is unseen; message 2 has UID 9 and is seen. That gives one unseen
    // message and a next UID of 9 + 1 = 10.
    Fake().messages = {m, m};
    Fake().messages[1].seen = true;
    Fake().messages[1].uid = 9;
    MAILSTREAM* s = mail_open(nullptr, "fakeone", 0);
    // Taken after the stream was opened, so the comparisons below count the opens that mail_status
    // causes.
    int opens = FakeCount("open");
    EXPECT_TRUE(mail_status(s, "fakeone", SA_MESSAGES | SA_UNSEEN | SA_UIDNEXT));
    EXPECT_EQ(opens, FakeCount("open"));
    ASSERT_EQ(1u, Record().statuses.size());
    // The reference points into a vector that the next mail_status may enlarge, so it must not be
    // used after that call.
    const MAILSTATUS& st = Record().statuses[0].status;
    EXPECT_EQ(SA_MESSAGES | SA_UNSEEN | SA_UIDNEXT, st.flags);
    EXPECT_EQ(2u, st.messages);
    EXPECT_EQ(1u, st.unseen);
    EXPECT_EQ(10u, st.uidnext);
    // UIDVALIDITY is filled in although it was not asked for; st.flags tells which fields answer
    // the request.
    EXPECT_EQ(42u, st.uidvalidity);
    EXPECT_TRUE(mail_status(s, "fakeother", SA_MESSAGES));
    EXPECT_EQ(opens + 1, FakeCount("open")) << "another mailbox is opened for it";
    // The loop keeps the mode of the last open, which is the one made for the status.
    std::string how;
    for (const FakeCall& c : Fake().calls)
        if (c.op == "open")
            how = c.arg2;
    EXPECT_EQ("rs", how) << "read-only and silent";
    // The one close is the temporary stream's; s stays open until the end.
    EXPECT_EQ(1, Fake().closes);
    EXPECT_FALSE(mail_status(nullptr, "nowhere", 0));
    EXPECT_TRUE(Logged("Can't get status of mailbox nowhere: no such mailbox", MM_ERROR));
    mail_close(s);
}

TEST_F(Ops, AppendCarriesFlagsDateAndMessage) {
    std::string text = "Subject: x\r\n\r\nbody\r\n";
    STRING bs;
    // bs reads from the buffer of text, so that string has to stay alive and unchanged until the
    // append is done.
    string_init(&bs, &mail_string, &text[0], text.size());
    EXPECT_TRUE(mail_append_full(nullptr, "fakebox", "\\Seen", "13-Feb-2009 23:31:30 -0800", &bs));
    ASSERT_EQ(1u, Fake().appends.size());
    EXPECT_EQ("fakebox", Fake().appends[0].mailbox);
    EXPECT_EQ("\\Seen", Fake().appends[0].flags);
    EXPECT_EQ("13-Feb-2009 23:31:30 -0800", Fake().appends[0].date);
    EXPECT_EQ(text, Fake().appends[0].message);
    // The first append read the string to its end, so it is set up again before the second.
    string_init(&bs, &mail_string, &text[0], text.size());
    // A colon may follow the driver's name as well as a slash.
    EXPECT_TRUE(mail_append(nullptr, "#driver.fake:other", &bs));
    EXPECT_EQ("other", Fake().appends[1].mailbox);
    // The short form passes no flags, which the fake records as "<null>".
    EXPECT_EQ("<null>", Fake().appends[1].flags);
}

TEST_F(Ops, AppendRefusals) {
    STRING bs;
    std::string text = "x";
    string_init(&bs, &mail_string, &text[0], 1);
    const struct {
        const char* name;
        const char* error;
    } cases[] = {
        {"fake\nbox", "Can't append to mailbox with such a name"},
        {"#driver.fake", "Can't append to mailbox #driver.fake: bad driver syntax"},
        {"#driver.x/y", "Can't append to mailbox #driver.x/y: unknown driver"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(mail_append(nullptr, c.name, &bs)) << c.name;
        EXPECT_TRUE(Logged(c.error, MM_ERROR)) << c.name;
    }
    // An opening brace marks the name as remote, and with this length and no closing brace it
    // cannot be parsed as such.
    std::string longname = "{" + std::string(MAXMAILNAME, 'h');
    EXPECT_FALSE(mail_append(nullptr, longname.c_str(), &bs));
    EXPECT_TRUE(Logged("Can't append " + longname.substr(0, 80) + ": invalid remote specification",
                       MM_ERROR));
    EXPECT_TRUE(Fake().appends.empty());
}

TEST_F(Ops, AppendToANameNoDriverServes) {
    STRING bs;
    std::string text = "x";
    string_init(&bs, &mail_string, &text[0], 1);
    // The default local format takes it after all: reported, still a failure.
    EXPECT_FALSE(mail_append(nullptr, "nowhere", &bs));
    // The driver did store the message, yet the caller is told of failure: a name judged invalid
    // and then accepted is a contradiction, and the notification is the one trace of it.
    ASSERT_EQ(1u, Record().notifies.size());
    EXPECT_EQ("Append validity confusion", Record().notifies[0].text);
    EXPECT_EQ(MM_WARN, Record().notifies[0].level);
    // The default format refuses too: the name's refusal is logged.
    Fake().append_result = 0;
    EXPECT_FALSE(mail_append(nullptr, "nowhere", &bs));
    EXPECT_TRUE(Logged("Can't append to mailbox nowhere: no such mailbox", MM_ERROR));
    // With a stream, the default format is not tried.
    MAILSTREAM* s = mail_open(nullptr, "{[127.0.0.1]}INBOX", 0);
    size_t appends = Fake().appends.size();
    EXPECT_FALSE(mail_append(s, "elsewhere", &bs));
    EXPECT_EQ(appends, Fake().appends.size());
    mail_close(s);
}

TEST_F(Ops, WithoutADriverNothingHappens) {
    // A zeroed stream has no driver: the calls return 0 or do nothing instead of going through a
    // null pointer.
    MAILSTREAM s;
    memset(static_cast<void*>(&s), 0, sizeof s);
    EXPECT_FALSE(mail_copy_full(&s, "1", "x", 0));
    EXPECT_FALSE(mail_expunge(&s));
    mail_check(&s);
    EXPECT_FALSE(mail_ping(&s));
    MAILSTREAM* open = mail_open(nullptr, "fake", 0);
    EXPECT_TRUE(mail_copy_full(open, "1", "fakex", CP_UID));
    // The flags reach the driver unchanged, so it is the driver that reads "1" as a UID.
    EXPECT_EQ(CP_UID, Fake().calls.back().flags);
    EXPECT_TRUE(mail_expunge(open));
    mail_close(open);
}

TEST_F(Ops, PingMovesNewMailInFromTheSnarfMailbox) {
    for (unsigned long uid = 1; uid <= 3; ++uid) {
        FakeMessage m;
        m.uid = uid;
        m.header = "Subject: " + std::to_string(uid) + "\r\n\r\n";
        m.text = "text\r\n";
        Fake().messages.push_back(m);
    }
    // Message 2 is deleted and will be left out. Message 3 is seen but not deleted, so it still
    // counts as one to move.
    Fake().messages[1].deleted = true;
    Fake().messages[2].seen = true;
    Fake().messages[2].date = "13-Feb-2009 23:31:30 -0800";
    // The character after #MOVE serves as the separator: source first, then destination. The
    // stream returned is open on the destination and remembers the source in snarf.name.
    MAILSTREAM* s = mail_open(nullptr, "#MOVE|fakesource|{[127.0.0.1]}INBOX", 0);
    ASSERT_NE(nullptr, s);
    // Both appends have happened by the time mail_open returns, without a separate ping.
    ASSERT_EQ(2u, Fake().appends.size()) << "the undeleted messages";
    EXPECT_EQ("{[127.0.0.1]}INBOX", Fake().appends[0].mailbox);
    EXPECT_EQ("Subject: 1\r\n\r\ntext\r\n", Fake().appends[0].message);
    EXPECT_EQ("<null>", Fake().appends[0].flags) << "flags are kept only when asked";
    EXPECT_EQ("Subject: 3\r\n\r\ntext\r\n", Fake().appends[1].message);
    int flags = 0;
    for (const FakeCall& c : Fake().calls)
        if (c.op == "flag" && c.arg2 == "\\Deleted")
            ++flags;
    EXPECT_EQ(2, flags) << "each moved message is deleted at the source";
    // The time of the last move is what holds back the next; the ping below comes too soon and
    // moves nothing.
    EXPECT_NE(0, s->snarf.time);
    EXPECT_STREQ("fakesource", s->snarf.name);
    // Within the interval, no second move.
    Fake().appends.clear();
    mail_ping(s);
    EXPECT_TRUE(Fake().appends.empty());
    // Kept flags and dates.
    mail_parameters(nullptr, SET_SNARFPRESERVE, MAIL_SWITCH_ON);
    // Zero makes the last move look long past, so the next ping tries again.
    s->snarf.time = 0;
    mail_ping(s);
    // The fake keeps its messages as they were when asked to flag them \Deleted, so messages 1 and
    // 3 are moved a second time.
    ASSERT_EQ(2u, Fake().appends.size());
    EXPECT_EQ("<null>", Fake().appends[0].flags);
    EXPECT_EQ("<null>", Fake().appends[0].date) << "no internal date, none made up";
    // Index 1 is message 3, the second one moved, with the flag and date it was given above.
    EXPECT_EQ("\\Seen", Fake().appends[1].flags);
    EXPECT_EQ("13-Feb-2009 23:31:30 -0800", Fake().appends[1].date);
    // A move that fails stops there.
    Fake().appends.clear();
    Fake().append_result = 0;
    s->snarf.time = 0;
    Record().logs.clear();
    // The ping still succeeds, since a failed move says nothing about the destination's own
    // connection.
    EXPECT_TRUE(mail_ping(s));
    // One attempt is recorded: after message 1 fails, message 3 is not tried, and it remains at
    // the source for a later ping.
    EXPECT_EQ(1u, Fake().appends.size());
    EXPECT_TRUE(Logged("Unable to move message 1 from fake mailbox", MM_WARN));
    mail_close(s);
}

TEST_F(Ops, PopNamesSnarfFromTheServerIntoALocalMailbox) {
    MAILSTREAM* s = mail_open(nullptr, "#pop{[127.0.0.1]:110/pop3/user=ann/tls}fakebox", 0);
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("fakebox", s->mailbox);
    // The source name is rebuilt from its parsed parts: user and tls are kept, and /pop3 moves to
    // the end together with /loser.
    EXPECT_STREQ("{[127.0.0.1]:110/user=ann/tls/pop3/loser}", s->snarf.name);
    mail_close(s);
    // The prefix matches in either case, so these names are refused for what is inside the braces,
    // not for the spelling of #POP.
    EXPECT_EQ(nullptr, mail_open(nullptr, "#POP{[127.0.0.1]/pop3/anonymous}fakebox", 0))
        << "not for anonymous logins";
    EXPECT_EQ(nullptr, mail_open(nullptr, "#POP{[127.0.0.1]/imap}fakebox", 0)) << "nor for IMAP";
}

TEST_F(Ops, AMoveThatCannotOpenItsSourceFails) {
    EXPECT_EQ(nullptr, mail_open(nullptr, "#MOVE|nowhere|fakedest", 0));
    // The destination was opened before the source was tried, so it has to be closed again when
    // the source cannot be opened.
    EXPECT_EQ(1, Fake().closes);
}

}  // namespace
