// Reading and splitting server replies against the scripted server: every
// kind of reply, odd and hostile ones included, lost connections, imap_OK.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/mail/support/ImapTestStream.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/ScriptedImapServer.h"

namespace {

using qbtest::ImapScript;
using qbtest::ScriptedImapServer;

// Runs the client's reply code against a server that plays a fixed script, and checks both the
// reply handed back and what the application was told. A test calls Start() with its script, sends
// commands through Noop() or reads with imap_reply(), then ends with Done(), which says whether
// the server saw what it expected. A few tests use a memory stream instead and feed the parser
// directly. Notices, log lines and traces collect in the shared mailtest record, so a test that
// runs several cases resets it between them.
class ImapReplyTest : public testing::Test {
  protected:
    void SetUp() override { mailtest::Reset(); }
    // Also runs after Done() has already closed the stream, so closing has to cope with a stream_
    // that was dealt with before.
    void TearDown() override { mailtest::ImapTestClose(&stream_); }

    // The server must exist before the stream, because the stream connects to the port the server
    // picked. A second Start() replaces the server, so the loops below call Done() first.
    void Start(ImapScript script) {
        server_ = std::make_unique<ScriptedImapServer>(std::move(script));
        stream_ = mailtest::ImapTestStream(server_->Port());
        ASSERT_NE(nullptr, stream_);
    }
    IMAPPARSEDREPLY* Noop() { return imap_send(stream_, "NOOP", nullptr); }
    // The close comes first: the script can only end once the client has gone, and Finish() gives
    // the verdict on the whole exchange.
    bool Done() {
        mailtest::ImapTestClose(&stream_);
        return server_->Finish();
    }
    // Matches the whole text and the level, not a part of either, against everything recorded
    // since the last reset.
    bool Notified(const std::string& text, long level) {
        for (const mailtest::Report& r : mailtest::Record().notifies)
            if (r.text == text && r.level == level)
                return true;
        return false;
    }
    IMAPLOCAL* Local() { return IMAPLOCALOF(stream_); }

    std::unique_ptr<ScriptedImapServer> server_;
    MAILSTREAM* stream_ = nullptr;
};

// How each line splits into tag, key and text.
TEST_F(ImapReplyTest, LinesSplitIntoTagKeyAndText) {
    struct Case {
        std::string line, tag, key, text;
    };
    // The key is put in upper case and exactly one blank after it is dropped, so "* OK  two
    // blanks" keeps one leading blank in its text. A "+" line has no key of its own and is given
    // BAD; all that follows the blank is text.
    std::vector<Case> cases = {
        {"* OK", "*", "OK", ""},
        {"* OK ", "*", "OK", ""},
        {"* ok [ALERT] hi there", "*", "OK", "[ALERT] hi there"},
        {"  * 3 exists", "*", "3", "exists"},
        {"* OK  two blanks", "*", "OK", " two blanks"},
        {"+", "+", "BAD", ""},
        {"+ ", "+", "BAD", ""},
        {"+ go ahead", "+", "BAD", "go ahead"},
        {"+ YWJj", "+", "BAD", "YWJj"},
        {"A1 no [TRYCREATE] nope", "A1", "NO", "[TRYCREATE] nope"},
    };
    const char none[] = "";
    stream_ = mailtest::ImapMemoryStream(none, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The parser is given a heap copy made by cpystr, since the buffer behind c_str() must not
        // be written to.
        IMAPPARSEDREPLY* r = imap_parse_reply(stream_, cpystr(c.line.c_str()));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(c.tag, r->tag);
        EXPECT_EQ(c.key, r->key);
        EXPECT_EQ(c.text, r->text);
        EXPECT_FALSE(stream_->unhealthy);
    }
    // Lines that do not parse are reported and make the stream unhealthy.
    struct Bad {
        std::string line, report;
    };
    std::vector<Bad> bad = {{"", "IMAP server sent a blank line"},
                            {"    ", "IMAP server sent a blank line"},
                            {"A1", "Missing IMAP reply key: A1"},
                            {"*   ", "Missing IMAP reply key: *"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.line);
        mailtest::Reset();
        // Cleared for each line, or the mark left by the line before would let the check below
        // pass by itself.
        stream_->unhealthy = 0;
        EXPECT_EQ(nullptr, imap_parse_reply(stream_, cpystr(b.line.c_str())));
        EXPECT_TRUE(Notified(b.report, MM_WARN));
        EXPECT_TRUE(stream_->unhealthy);
    }
    // A null line is a lost connection.
    EXPECT_EQ(nullptr, imap_parse_reply(stream_, nullptr));
    // This case has to come last: it costs the stream its connection.
    EXPECT_EQ(nullptr, Local()->netstream);
}

TEST_F(ImapReplyTest, OddLinesAreSkippedUntilTheCompletion) {
    // Only the last line completes the command. The bare tag has no key, 00000009 belongs to no
    // command sent here, and the untagged OK is passed on as a notice while the wait continues.
    Start({"C: $T NOOP", "S: ", "S:    ", "S: $T", "S: 00000009 OK other command",
           "S: * OK [ALERT] still here", "S: $T ok done"});
    IMAPPARSEDREPLY* r = Noop();
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("OK", r->key);
    EXPECT_STREQ("done", r->text);
    // The command succeeds, and yet the stream stays marked for the bad lines met on the way.
    EXPECT_TRUE(stream_->unhealthy);
    EXPECT_TRUE(Notified("IMAP server sent a blank line", MM_WARN));
    EXPECT_TRUE(Notified("Missing IMAP reply key: 00000000", MM_WARN));
    EXPECT_TRUE(Notified("Unexpected tagged response: 00000009 OK other command", MM_WARN));
    EXPECT_TRUE(Notified("[ALERT] still here", MM_INFO));
    // The next command starts healthy again.
    mailtest::Reset();
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapReplyTest, TagInOtherCaseWithLowerCaseKeyCompletes) {
    stream_ = nullptr;
    Start({"C: 0000000a NOOP", "S: 0000000A ok fine"});
    // Tags are the counter in eight hexadecimal digits, so 10 goes out as 0000000a. The script
    // spells out both tags because the answer must differ from the command in case.
    stream_->gensym = 10;
    IMAPPARSEDREPLY* r = Noop();
    EXPECT_STREQ("OK", r->key);
    EXPECT_STREQ("fine", r->text);
    EXPECT_EQ(1, imap_OK(stream_, r));
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapReplyTest, ReadingWithoutATagStopsAtUntaggedData) {
    Start({"S: * OK [CAPABILITY IMAP4rev1] ready", "S: + more", "EOF"});
    // With no tag to wait for, the first untagged line is returned, though its capability code has
    // been acted on by then.
    IMAPPARSEDREPLY* r = imap_reply(stream_, nullptr);
    EXPECT_STREQ("*", r->tag);
    EXPECT_STREQ("OK", r->key);
    EXPECT_TRUE(Local()->cap.bits & IMAPCAP_IMAP4REV1);
    // The tag "x" never arrives; a "+" line ends the wait whatever tag was asked for.
    r = imap_reply(stream_, "x");
    EXPECT_STREQ("+", r->tag);
    EXPECT_STREQ("more", r->text);
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapReplyTest, HangUpWhileWaiting) {
    // The EXISTS line is complete before the connection drops, so its count of 1 still stands
    // afterwards. The caller gets a made-up NO reply instead of a null pointer, and the
    // application hears the same text as a BYE.
    Start({"C: $T NOOP", "S: * 1 EXISTS", "HANGUP"});
    IMAPPARSEDREPLY* r = Noop();
    EXPECT_STREQ("NO", r->key);
    EXPECT_STREQ("[CLOSED] IMAP connection broken (server response)", r->text);
    EXPECT_TRUE(Notified("[CLOSED] IMAP connection broken (server response)", MM_BYE));
    EXPECT_EQ(1UL, stream_->nmsgs);
    EXPECT_EQ(nullptr, Local()->netstream);
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapReplyTest, SilentServerEndsAtTheReadTimeout) {
    // The number of seconds travels in the pointer argument itself. It is set before the stream is
    // opened and put back to zero at the end, since the setting is global and would reach later
    // tests.
    mail_parameters(nullptr, SET_READTIMEOUT, reinterpret_cast<void*>(1));
    Start({"C: $T NOOP", "SILENT"});
    auto start = std::chrono::steady_clock::now();
    IMAPPARSEDREPLY* r = Noop();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_STREQ("[CLOSED] IMAP connection broken (server response)", r->text);
    // Well above the one second allowed, to leave room for a slow machine, but low enough to show
    // that the wait was cut short.
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_TRUE(Done()) << server_->Report();
    mail_parameters(nullptr, SET_READTIMEOUT, nullptr);
}

TEST_F(ImapReplyTest, AbsurdLiteralLengthIsNotRead) {
    // 4294967296 is 2 to the power 32, which would become 0 in a 32-bit count. It must be refused
    // as written, not after being cut down to a small length.
    Start({"C: $T NOOP", "S: * 1 EXISTS", "S: * 1 FETCH (BODY[TEXT] {4294967296}",
           "S: * 1 FETCH (FLAGS (\\Seen))", "S: $T OK done"});
    IMAPPARSEDREPLY* r = Noop();
    EXPECT_STREQ("OK", r->key);
    EXPECT_TRUE(Notified("Absurd server literal length 4294967296", MM_WARN));
    // The line after the claim is read as the next reply, not as data.
    EXPECT_TRUE(mail_elt(stream_, 1)->seen);
    EXPECT_TRUE(Done()) << server_->Report();
}

// A count is digits closed by "}": a sign, a blank or a missing "}" is no
// literal, and nothing is read for it; an absurd count is shown as the
// server wrote it. The line after the claim is read as the next reply.
TEST_F(ImapReplyTest, LiteralCountsOnlyOfDigitsClosedByABrace) {
    struct Case {
        std::string count, note;
    };
    // The first six are not counts at all, the last two are counts out of range. 2147483648 is one
    // more than a signed 32-bit number holds, and the twenty nines do not fit in 64 bits either,
    // so the notice has to quote the server's digits.
    const std::vector<Case> cases = {
        {"{+5}", "Not a string: {+5}"},
        {"{ 5}", "Not a string: { 5}"},
        {"{-1}", "Not a string: {-1}"},
        {"{5", "Not a string: {5"},
        {"{5)", "Not a string: {5)"},
        {"{}", "Not a string: {}"},
        {"{99999999999999999999}", "Absurd server literal length 99999999999999999999"},
        {"{2147483648}", "Absurd server literal length 2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        mailtest::Reset();
        // Each case gets its own server and stream, so a reply misread in one case cannot shift
        // the lines of the next.
        Start({"C: $T NOOP", "S: * 1 EXISTS", "S: * 1 FETCH (BODY[TEXT] " + c.count,
               "S: * 1 FETCH (FLAGS (\\Seen))", "S: $T OK done"});
        IMAPPARSEDREPLY* r = Noop();
        EXPECT_STREQ("OK", r->key);
        EXPECT_TRUE(Notified(c.note, MM_WARN));
        EXPECT_TRUE(mail_elt(stream_, 1)->seen);
        // The refused claim must leave no text behind for the message, not even an empty buffer.
        EXPECT_EQ(nullptr, mail_elt(stream_, 1)->private_.msg.text.text.data);
        EXPECT_TRUE(Done()) << server_->Report();
    }
}

// Where the parser gives up in the middle of a reply, the rest of the reply
// is still read, literals included: a literal's bytes are never taken for
// reply lines (here each literal holds what looks like an EXISTS line).
TEST_F(ImapReplyTest, AReplyGivenUpIsStillReadToItsEnd) {
    const std::string fake = "* 7 EXISTS\r\n";  // 12 bytes
    // Sixty open brackets nest the body structure deeper than the parser follows, so it gives up
    // with two literals still to come.
    std::string deep(60, '(');
    struct Case {
        std::string reply, note;
    };
    // In turn: an unknown keyword, a message number beyond the one message there is, a section
    // without its "]", nesting too deep, and message number 0. An empty note means that no
    // particular notice is checked.
    const std::vector<Case> cases = {
        {"* XYZZY {12}\r\n" + fake + "\r\n", "Unexpected untagged message: XYZZY"},
        {"* 9 FETCH (BODY[TEXT] {12}\r\n" + fake + ")\r\n", "Unknown message data: 9 FETCH"},
        {"* 1 FETCH (BODY[TEXT {12}\r\n" + fake + ")\r\n", ""},
        {"* 1 FETCH (BODYSTRUCTURE " + deep + "\"TEXT\" {12}\r\n" + fake + " {12}\r\n" + fake +
             ")\r\n",
         ""},
        {"* 0 EXPUNGE {12}\r\n" + fake + "\r\n", "Unknown message data: 0 EXPUNGE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 40));
        mailtest::Reset();
        Start({"C: $T NOOP", "S: * 1 EXISTS", "R: " + c.reply, "S: $T OK done"});
        IMAPPARSEDREPLY* r = Noop();
        EXPECT_STREQ("OK", r->key);
        EXPECT_STREQ("done", r->text);
        // Were the 12 bytes of a literal read as a line, "* 7 EXISTS" would raise the count from 1
        // to 7.
        EXPECT_EQ(1UL, stream_->nmsgs) << "a literal was read as a reply line";
        EXPECT_TRUE(stream_->unhealthy);
        if (!c.note.empty()) {
            EXPECT_TRUE(Notified(c.note, MM_WARN));
        }
        // A blank line reported here would mean that reading stopped early and the tail of the
        // reply was taken for a line of its own.
        EXPECT_FALSE(Notified("IMAP server sent a blank line", MM_WARN));
        EXPECT_NE(nullptr, Local()->netstream);
        EXPECT_TRUE(Done()) << server_->Report();
    }
}

// A count of messages the server merely claims costs address space: the
// cache's slots are not written until messages are.
TEST_F(ImapReplyTest, AClaimedMessageCountCostsNoMemory) {
    // The second number in statm is the count of resident pages, so it is multiplied by the page
    // size to give bytes. Address space that is reserved but never written does not show in it.
    auto resident = [] {
        long pages = 0, rss = 0;
        FILE* f = fopen("/proc/self/statm", "r");
        if (f) {
            if (fscanf(f, "%ld %ld", &pages, &rss) != 2)
                rss = 0;
            fclose(f);
        }
        return rss * sysconf(_SC_PAGESIZE);
    };
    Start({"C: $T NOOP", "S: * 99999999 EXISTS", "S: $T OK done", "C: $T NOOP",
           "S: * 100000001 EXISTS", "S: $T OK done"});
    // Measured after Start(), so that the memory of the server and the stream is not charged to
    // the EXISTS reply.
    long before = resident();
    EXPECT_STREQ("OK", Noop()->key);
    EXPECT_EQ(99999999UL, stream_->nmsgs);
    // The bound is 200 MiB. At eight bytes a slot, writing all 99999999 slots would take about 800
    // MB and fail here.
    EXPECT_LT(resident() - before, 200L << 20);
    EXPECT_NE(nullptr, mail_elt(stream_, 99999999));
    EXPECT_STREQ("OK", Noop()->key);  // the limit stays
    // The second claim, 100000001, is too large and is ignored: the command still completes and
    // the earlier count is kept.
    EXPECT_EQ(99999999UL, stream_->nmsgs);
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapReplyTest, LiteralCutByTheEndOfTheConnection) {
    // Fifty bytes are promised and ten arrive before the hang-up.
    Start({"C: $T NOOP", "S: * 1 EXISTS", "R: * 1 FETCH (BODY[TEXT] {50}\r\nonly a few", "HANGUP"});
    IMAPPARSEDREPLY* r = Noop();
    EXPECT_STREQ("NO", r->key);
    EXPECT_STREQ("[CLOSED] IMAP connection broken (server response)", r->text);
    // Nothing half-read is kept as the message's text.
    EXPECT_EQ(nullptr, mail_elt(stream_, 1)->private_.msg.text.text.data);
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapReplyTest, CompletionKeysThroughImapOK) {
    // imap_OK gives 1 for OK alone. NO, BAD and a key that has no place in a completion all give
    // 0, and differ only in what is logged.
    Start({"C: $T NOOP", "S: $T OK [UIDNEXT 5] fine", "C: $T NOOP", "S: $T NO not now",
           "C: $T NOOP", "S: $T BAD [PARSE] junk", "C: $T NOOP", "S: $T PREAUTH odd"});
    EXPECT_EQ(1, imap_OK(stream_, Noop()));
    // UIDNEXT names the UID the next message will get, so the last one in use is 5 - 1 = 4.
    EXPECT_EQ(4UL, stream_->uid_last);
    EXPECT_EQ(0, imap_OK(stream_, Noop()));
    EXPECT_TRUE(mailtest::LoggedTexts(MM_ERROR).empty());  // NO is the caller's to log
    EXPECT_EQ(0, imap_OK(stream_, Noop()));
    EXPECT_TRUE(mailtest::Logged("IMAP protocol error: [PARSE] junk", MM_ERROR));
    EXPECT_EQ(0, imap_OK(stream_, Noop()));
    EXPECT_TRUE(mailtest::Logged("Unexpected IMAP response: PREAUTH odd", MM_ERROR));
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapReplyTest, DebugTracesReceivedLines) {
    Start({"C: $T NOOP", "R: * 1 FETCH (BODY[TEXT] {3}\r\nabc)\r\n", "S: $T OK done"});
    stream_->debug = 1;
    // Message 1 must exist before the FETCH reply names it.
    mail_exists(stream_, 1);
    Noop();
    // The literal's bytes "abc" are missing from the trace: the line that announces them and the
    // ")" after them are logged, the data is not.
    std::vector<std::string> want = {"00000000 NOOP", "* 1 FETCH (BODY[TEXT] {3}", ")",
                                     "00000000 OK done"};
    EXPECT_EQ(want, mailtest::Record().dlogs);
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapReplyTest, MadeUpRepliesTellTheApplication) {
    const char none[] = "";
    stream_ = mailtest::ImapMemoryStream(none, 0);
    // A made-up reply does three things at once: it drops the connection, sends the text to the
    // application as a BYE, and returns a NO under the tag it was given.
    IMAPPARSEDREPLY* r = imap_fake(stream_, "00000004", "[CLOSED] gone");
    EXPECT_STREQ("00000004", r->tag);
    EXPECT_STREQ("NO", r->key);
    EXPECT_STREQ("[CLOSED] gone", r->text);
    EXPECT_TRUE(Notified("[CLOSED] gone", MM_BYE));
    EXPECT_EQ(nullptr, Local()->netstream);
    r = imap_fake(stream_, nullptr, r->text);  // its own text survives the old reply
    // Without a tag the reply is marked as untagged.
    EXPECT_STREQ("*", r->tag);
    EXPECT_STREQ("[CLOSED] gone", r->text);
}

}  // namespace

namespace {

TEST_F(ImapReplyTest, RawLinesAndTheirTraces) {
    // These lines go out exactly as given, with no tag added, so the script needs no $T.
    Start({"C: 00000000 AUTHENTICATE PLAIN", "C: c2VjcmV0", "C: *", "EOF"});
    stream_->debug = 1;
    EXPECT_NE(0, imap_soutr(stream_, "00000000 AUTHENTICATE PLAIN"));
    // While the flag and the switch are both set, the trace shows a placeholder in place of the
    // line. The script still expects the real line, so only the trace may change.
    Local()->flags |= IMAPF_SENSITIVE;
    mail_parameters(nullptr, SET_DEBUGSENSITIVE, MAIL_SWITCH_ON);
    EXPECT_NE(0, imap_soutr(stream_, "c2VjcmV0"));
    // Cleared again before the "*", which must appear in the trace as it is.
    Local()->flags &= ~IMAPF_SENSITIVE;
    EXPECT_NE(0, imap_soutr(stream_, "*"));
    std::vector<std::string> want = {"00000000 AUTHENTICATE PLAIN", "<suppressed>", "*"};
    EXPECT_EQ(want, mailtest::Record().dlogs);
    EXPECT_TRUE(Done()) << server_->Report();
}

}  // namespace
