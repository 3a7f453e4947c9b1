// The IMAP command layer against the scripted server: tags, every argument
// type's wire form, literals, appends, over-long sequences and the traces.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/mail/support/ImapTestStream.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/ScriptedImapServer.h"

namespace {

using qbtest::ImapScript;
using qbtest::ScriptedImapServer;

// The cast only drops const because IMAPARG holds a plain void pointer. The pointer itself is
// stored, so whatever it refers to must outlive the Send that uses it. For IMAPARG_NUMBER the
// pointer carries the value instead: 42 is cast to an address and goes out as "42".
IMAPARG Arg(int type, const void* text) {
    return IMAPARG{type, const_cast<void*>(text)};
}

// Sends cmd with args to a server playing script; returns the reply's key
// and text ("<null>" for none).
struct Sent {
    // Copies of the reply's fields, so a test can still compare them after later commands or after
    // the stream is closed.
    std::string key, text;
};

// A test hands Start a script, runs commands through Send, and ends with Done. In a script, "C:"
// is a line the client has to send, "S:" a line the server answers, "L:" the bytes of a literal,
// and "$T" stands for the command's tag. Hook calls, log texts and traces land in the shared
// mailtest record, not in the fixture.
class ImapCommandTest : public testing::Test {
  protected:
    // The record is shared by the tests, so counts such as replies.size() are only right if it
    // starts out empty.
    void SetUp() override { mailtest::Reset(); }
    // This also runs after Done has closed the stream, so ImapTestClose has to cope with a pointer
    // it has already handled. For a test that stopped early it is the only close, and it comes
    // before the server member is destroyed.
    void TearDown() override { mailtest::ImapTestClose(&stream_); }

    // Assigning server_ destroys the previous server, and stream_ is simply overwritten. A test
    // that starts more than one server therefore calls Done in between, as ArgumentWireForms does.
    void Start(ImapScript script) {
        server_ = std::make_unique<ScriptedImapServer>(std::move(script));
        stream_ = mailtest::ImapTestStream(server_->Port());
        ASSERT_NE(nullptr, stream_);
    }
    // The arguments come by value, and imap_send gets pointers into that copy. They stay good
    // because the vector is not resized before the call returns.
    Sent Send(const char* cmd, std::vector<IMAPARG> args) {
        std::vector<IMAPARG*> ptrs;
        // The loop variable has to be a reference: the address of a per-iteration copy would
        // dangle by the time imap_send reads it.
        for (IMAPARG& a : args)
            ptrs.push_back(&a);
        // imap_send is given no count, so the null entry marks the end of the arguments.
        ptrs.push_back(nullptr);
        IMAPPARSEDREPLY* reply = imap_send(stream_, cmd, args.empty() ? nullptr : ptrs.data());
        if (!reply)
            return {"<null>", ""};
        return {reply->key, reply->text};
    }
    // Ends the stream and the server; true when the script was played whole.
    bool Done() {
        // The stream is closed first so that a script ending in "EOF" can see the connection end
        // before Finish gives its verdict.
        mailtest::ImapTestClose(&stream_);
        return server_->Finish();
    }
    // The driver's own state for this stream. Tests use it to set server flags and to see whether
    // netstream is still there, since a lost connection leaves it null.
    IMAPLOCAL* Local() { return IMAPLOCALOF(stream_); }

    std::unique_ptr<ScriptedImapServer> server_;
    MAILSTREAM* stream_ = nullptr;
};

// Builds a list in the given order; no items give a null list. The second value goes into
// text.size as it is, because name-number lists carry their number there: {"STORAGE", 512} is sent
// as "STORAGE 512". The texts are copied with cpystr, and the caller frees the list.
STRINGLIST* List(std::vector<std::pair<std::string, unsigned long>> items) {
    STRINGLIST* head = nullptr;
    STRINGLIST** tail = &head;
    for (auto& item : items) {
        *tail = mail_newstringlist();
        (*tail)->text.data = reinterpret_cast<unsigned char*>(cpystr(item.first.c_str()));
        (*tail)->text.size = item.second;
        // tail points at the link to fill next, so the first node needs no special case.
        tail = &(*tail)->next;
    }
    return head;
}
// For ordinary string lists, where text.size must be the real byte length. cpystr stops at a NUL,
// so a text containing one cannot be built here and has to be made by hand.
STRINGLIST* Strings(std::vector<std::string> items) {
    std::vector<std::pair<std::string, unsigned long>> sized;
    for (auto& s : items)
        sized.push_back({s, s.size()});
    return List(sized);
}

// Every argument type's wire form, each against a server of its own.
TEST_F(ImapCommandTest, ArgumentWireForms) {
    std::string longName(1001, 'a');
    // Sent as a bare atom, this brings the line to 991 bytes: 8 for the tag, 3 for " X " and 980
    // for the atom. A blank and the 20-byte astring would make 1012, past 1000, so that astring
    // must become a literal although it is short and plain.
    std::string nearLimit(980, 'b');
    STRINGLIST* pair = Strings({"a b", "c"});
    STRINGLIST* quoted = Strings({"a", "b"});
    // The text is say "hi\" with two quotes and one backslash. All three need a backslash in front
    // of them on the wire.
    STRINGLIST* escaped = Strings({"say \"hi\\\""});
    // Here the second values are quota limits, not text lengths.
    STRINGLIST* quota = List({{"STORAGE", 512}, {"MESSAGE", 10}});
    SORTPGM* sort = mail_newsortpgm();
    sort->reverse = 1;
    sort->function = SORTDATE;
    sort->next = mail_newsortpgm();
    sort->next->function = SORTSUBJECT;
    // Nested programs go out in parentheses, so the negated one is expected as NOT (DELETED). The
    // list node comes with its own program already allocated, which is why deleted can be set
    // directly.
    SEARCHPGM* spg = mail_newsearchpgm();
    spg->unseen = 1;
    spg->subject = Strings({"hi there"});
    spg->not_ = mail_newsearchpgmlist();
    spg->not_->pgm->deleted = 1;

    struct Case {
        const char* what;
        const char* cmd;
        std::vector<IMAPARG> args;
        ImapScript script;
    };
    // The number in braces is the literal's byte count: "a\r\nb" gives {4}, and the five bytes of
    // "caf\xc3\xa9" give {5}. After the literal the command line continues, so its rest is a "C:"
    // line of its own, empty when no argument follows. The first case can spell out tag 00000000
    // because each case has a new stream.
    std::vector<Case> cases = {
        {"no arguments", "NOOP", {}, {"C: 00000000 NOOP", "S: 00000000 OK done"}},
        {"plain astring is an atom",
         "SELECT",
         {Arg(IMAPARG_ASTRING, "INBOX")},
         {"C: $T SELECT INBOX", "S: $T OK done"}},
        {"empty astring", "SELECT", {Arg(IMAPARG_ASTRING, "")}, {"C: $T SELECT \"\"", "S: $T OK"}},
        {"blank quotes",
         "SELECT",
         {Arg(IMAPARG_ASTRING, "my box")},
         {"C: $T SELECT \"my box\"", "S: $T OK"}},
        {"parenthesis and brace quote",
         "SELECT",
         {Arg(IMAPARG_ASTRING, "a(b{c")},
         {"C: $T SELECT \"a(b{c\"", "S: $T OK"}},
        {"wildcards quote in an astring",
         "SELECT",
         {Arg(IMAPARG_ASTRING, "%")},
         {"C: $T SELECT \"%\"", "S: $T OK"}},
        {"double quote gives a literal",
         "SELECT",
         {Arg(IMAPARG_ASTRING, "a\"b")},
         {"C: $T SELECT {3}", "S: + go", "L: a\"b", "C: ", "S: $T OK"}},
        {"backslash gives a literal",
         "SELECT",
         {Arg(IMAPARG_ASTRING, "a\\b")},
         {"C: $T SELECT {3}", "S: + go", "L: a\\b", "C: ", "S: $T OK"}},
        {"8-bit gives a literal",
         "SELECT",
         {Arg(IMAPARG_ASTRING, "caf\xc3\xa9")},
         {"C: $T SELECT {5}", "S: + go", "L: caf\xc3\xa9", "C: ", "S: $T OK"}},
        {"CR LF give a literal and the line goes on after it",
         "RENAME",
         {Arg(IMAPARG_ASTRING, "a\r\nb"), Arg(IMAPARG_ASTRING, "new")},
         {"C: $T RENAME {4}", "S: + go", "L: a\r\nb", "C:  new", "S: $T OK"}},
        {"over 1000 bytes from the line start gives a literal",
         "SELECT",
         {Arg(IMAPARG_ASTRING, longName.c_str())},
         {"C: $T SELECT {1001}", "S: + go", "L: " + longName, "C: ", "S: $T OK"}},
        {"the tag and command count toward the limit",
         "X",
         {Arg(IMAPARG_ATOM, nearLimit.c_str()), Arg(IMAPARG_ASTRING, "abcdefghijklmnopqrst")},
         {"C: $T X " + nearLimit + " {20}", "S: + go", "L: abcdefghijklmnopqrst",
          "C: ", "S: $T OK"}},
        {"list mailbox keeps wildcards bare",
         "LIST",
         {Arg(IMAPARG_ASTRING, ""), Arg(IMAPARG_LISTMAILBOX, "%")},
         {"C: $T LIST \"\" %", "S: $T OK"}},
        {"list mailbox with a blank and a star",
         "LIST",
         {Arg(IMAPARG_ASTRING, ""), Arg(IMAPARG_LISTMAILBOX, "my box/*")},
         {"C: $T LIST \"\" \"my box/*\"", "S: $T OK"}},
        {"number and atom",
         "UID FETCH",
         {Arg(IMAPARG_NUMBER, reinterpret_cast<void*>(42)), Arg(IMAPARG_ATOM, "FLAGS")},
         {"C: $T UID FETCH 42 FLAGS", "S: $T OK"}},
        {"flags get parentheses",
         "STORE",
         {Arg(IMAPARG_SEQUENCE, "1:3"), Arg(IMAPARG_ATOM, "+FLAGS"), Arg(IMAPARG_FLAGS, "\\Seen")},
         {"C: $T STORE 1:3 +FLAGS (\\Seen)", "S: $T OK"}},
        {"flags already in parentheses",
         "STORE",
         {Arg(IMAPARG_SEQUENCE, "1"), Arg(IMAPARG_ATOM, "-FLAGS"),
          Arg(IMAPARG_FLAGS, "(\\Seen \\Deleted)")},
         {"C: $T STORE 1 -FLAGS (\\Seen \\Deleted)", "S: $T OK"}},
        {"list of astrings", "X", {Arg(IMAPARG_LIST, pair)}, {"C: $T X (\"a b\" c)", "S: $T OK"}},
        {"sort program",
         "SORT",
         {Arg(IMAPARG_SORTPROGRAM, sort), Arg(IMAPARG_ATOM, "US-ASCII"), Arg(IMAPARG_ATOM, "ALL")},
         {"C: $T SORT (REVERSE DATE SUBJECT) US-ASCII ALL", "S: $T OK"}},
        {"search program",
         "SEARCH",
         {Arg(IMAPARG_SEARCHPROGRAM, spg)},
         {"C: $T SEARCH UNSEEN SUBJECT \"hi there\" NOT (DELETED)", "S: $T OK"}},
        {"body peek and close",
         "FETCH",
         {Arg(IMAPARG_SEQUENCE, "1"), Arg(IMAPARG_BODYPEEK, "HEADER"),
          Arg(IMAPARG_BODYCLOSE, "<0.100>")},
         {"C: $T FETCH 1 BODY.PEEK[HEADER]<0.100>", "S: $T OK"}},
        {"body text and empty close",
         "FETCH",
         {Arg(IMAPARG_SEQUENCE, "2"), Arg(IMAPARG_BODYTEXT, "1.2"), Arg(IMAPARG_BODYCLOSE, "")},
         {"C: $T FETCH 2 BODY[1.2]", "S: $T OK"}},
        {"name-number list",
         "SETQUOTA",
         {Arg(IMAPARG_ASTRING, "root"), Arg(IMAPARG_NAMENUMBERLIST, quota)},
         {"C: $T SETQUOTA root (STORAGE 512 MESSAGE 10)", "S: $T OK"}},
        {"empty name-number list",
         "SETQUOTA",
         {Arg(IMAPARG_ASTRING, "root"), Arg(IMAPARG_NAMENUMBERLIST, nullptr)},
         {"C: $T SETQUOTA root ()", "S: $T OK"}},
        {"annotation entry",
         "GETMETADATA",
         {Arg(IMAPARG_ASTRING, "INBOX"), Arg(IMAPARG_ANNOTATIONENTRY, "vendor/x")},
         {"C: $T GETMETADATA INBOX \"/vendor/x\"", "S: $T OK"}},
        {"quoted list",
         "ID",
         {Arg(IMAPARG_QUOTEDLIST, quoted)},
         {"C: $T ID (\"a\" \"b\")", "S: $T OK"}},
        {"empty quoted list",
         "ID",
         {Arg(IMAPARG_QUOTEDLIST, nullptr)},
         {"C: $T ID ()", "S: $T OK"}},
        {"quotes and backslashes in a quoted list are escaped",
         "ID",
         {Arg(IMAPARG_QUOTEDLIST, escaped)},
         {"C: $T ID (\"say \\\"hi\\\\\\\"\")", "S: $T OK"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        mailtest::Reset();
        Start(c.script);
        Sent r = Send(c.cmd, c.args);
        EXPECT_EQ("OK", r.key);
        EXPECT_TRUE(Done()) << server_->Report();
    }
    // The cases hold only pointers to these structures, so they can be freed only once the loop is
    // over.
    mail_free_stringlist(&pair);
    mail_free_stringlist(&quoted);
    mail_free_stringlist(&escaped);
    mail_free_stringlist(&quota);
    mail_free_sortpgm(&sort);
    mail_free_searchpgm(&spg);
}

TEST_F(ImapCommandTest, TagsCountFromZeroPerStream) {
    Start({"C: 00000000 NOOP", "S: 00000000 OK", "C: 00000001 NOOP", "S: 00000001 OK",
           "C: 00000002 NOOP", "S: 00000002 OK", "C: 00000003 NOOP", "S: 00000003 OK fourth"});
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ("OK", Send("NOOP", {}).key);
    // gensym is the number of the next tag, so four commands using 0 to 3 leave it at 4.
    EXPECT_EQ(4UL, stream_->gensym);
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapCommandTest, LoserQuotesEveryAstring) {
    Start({"C: $T SELECT \"INBOX\"", "S: $T OK"});
    // The flag lives in the stream's local data, so it can only be set after Start. Without it
    // INBOX would go out as a bare atom.
    Local()->flags |= IMAPF_LOSER;
    EXPECT_EQ("OK", Send("SELECT", {Arg(IMAPARG_ASTRING, "INBOX")}).key);
    EXPECT_TRUE(Done()) << server_->Report();
}

// The server answers the announced {3} with a tagged NO instead of a "+" line. The three bytes
// must then not be sent, and that NO becomes the result of the command. The NOOP afterwards shows
// that both sides still agree on where a command begins.
TEST_F(ImapCommandTest, RefusedLiteralEndsTheCommandWithoutTheHook) {
    Start({"C: $T SELECT {3}", "S: $T NO [TOOBIG] not now", "C: $T NOOP", "S: $T OK"});
    Sent r = Send("SELECT", {Arg(IMAPARG_ASTRING, "a\\b")});
    EXPECT_EQ("NO", r.key);
    EXPECT_EQ("[TOOBIG] not now", r.text);
    EXPECT_TRUE(mailtest::Record().replies.empty());
    EXPECT_FALSE(stream_->lock);
    EXPECT_EQ("OK", Send("NOOP", {}).key);
    EXPECT_EQ(1U, mailtest::Record().replies.size());
    EXPECT_TRUE(Done()) << server_->Report();
}

// Completions made up by the driver count as well: the hangup yields a NO that reaches the hook
// just like the server's BAD. A command on a connection already lost gets another text and adds
// nothing to the record, so the count stays at 2.
TEST_F(ImapCommandTest, HookGetsEveryCompletion) {
    Start({"C: $T NOOP", "S: $T BAD [PARSE] what", "C: $T NOOP", "HANGUP"});
    EXPECT_EQ("BAD", Send("NOOP", {}).key);
    Sent lost = Send("NOOP", {});
    EXPECT_EQ("NO", lost.key);
    EXPECT_EQ("[CLOSED] IMAP connection broken (server response)", lost.text);
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ((std::vector<Pair>{{"BAD", "[PARSE] what"},
                                 {"NO", "[CLOSED] IMAP connection broken (server response)"}}),
              mailtest::Record().replies);
    // The connection stays lost: no command reaches the network again.
    Sent again = Send("NOOP", {});
    EXPECT_EQ("[CLOSED] IMAP connection lost", again.text);
    EXPECT_EQ(2U, mailtest::Record().replies.size());
    EXPECT_TRUE(Done()) << server_->Report();
}

// Raw texts may not end or split the line; a refused argument leaves the
// connection as it was.
TEST_F(ImapCommandTest, UnsendableArgumentsAreRefusedBeforeAnyByte) {
    std::string huge(40000, 'x');
    STRINGLIST* withNul = mail_newstringlist();
    // The node is filled by hand because cpystr would stop at the NUL. The data comes from fs_get,
    // since mail_free_stringlist releases it. Four bytes are copied with the terminator, but size
    // counts only the three of the text.
    withNul->text.data = static_cast<unsigned char*>(fs_get(4));
    memcpy(withNul->text.data, "a\0b", 4);
    withNul->text.size = 3;
    // The script knows only the NOOP, so a single byte sent for one of the refused commands would
    // make it fail.
    Start({"C: $T NOOP", "S: $T OK still here"});
    struct Case {
        const char* what;
        const char* cmd;
        std::vector<IMAPARG> args;
    };
    std::vector<Case> cases = {
        {"annotation entry with LF",
         "GETMETADATA",
         {Arg(IMAPARG_ASTRING, "INBOX"), Arg(IMAPARG_ANNOTATIONENTRY, "x\nA2 DELETE INBOX")}},
        {"quoted list with CR", "ID", {Arg(IMAPARG_QUOTEDLIST, nullptr)}},
        {"quoted list with NUL", "ID", {Arg(IMAPARG_QUOTEDLIST, withNul)}},
        {"atom with CR LF", "X", {Arg(IMAPARG_ATOM, "a\r\nA3 LOGOUT")}},
        {"atom larger than the command buffer", "X", {Arg(IMAPARG_ATOM, huge.c_str())}},
    };
    STRINGLIST* withCr = Strings({"ok", "bad\r"});
    // Fills the null left in the "quoted list with CR" case. A null list is valid and would be
    // sent as "()", so this must happen before the loop, and the index must follow if cases are
    // reordered.
    cases[1].args[0].text = withCr;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sent r = Send(c.cmd, c.args);
        // A refused argument yields a BAD reply made by the driver, unlike an internal error,
        // which returns null.
        EXPECT_EQ("BAD", r.key);
        EXPECT_NE(std::string::npos, r.text.find("IMAP argument")) << r.text;
        EXPECT_NE(nullptr, Local()->netstream);
        EXPECT_FALSE(stream_->lock);
    }
    EXPECT_EQ("OK", Send("NOOP", {}).key);
    EXPECT_TRUE(Done()) << server_->Report();
    mail_free_stringlist(&withNul);
    mail_free_stringlist(&withCr);
}

// An argument type or sort function the driver does not know is a caller's mistake: it is reported
// as fatal and imap_send returns null. The stream must still be unlocked with nothing sent, which
// the closing NOOP confirms.
TEST_F(ImapCommandTest, InternalErrorsReturnNullWithoutSending) {
    Start({"C: $T NOOP", "S: $T OK"});
    SORTPGM* sort = mail_newsortpgm();
    sort->function = 9;
    EXPECT_EQ("<null>", Send("X", {Arg(99, "x")}).key);
    EXPECT_TRUE(mailtest::FatalReported("Unknown argument type in imap_send()!"));
    EXPECT_EQ("<null>", Send("SORT", {Arg(IMAPARG_SORTPROGRAM, sort)}).key);
    EXPECT_TRUE(mailtest::FatalReported("Unknown sort program function in imap_send()!"));
    EXPECT_FALSE(stream_->lock);
    EXPECT_EQ("OK", Send("NOOP", {}).key);
    EXPECT_TRUE(Done()) << server_->Report();
    mail_free_sortpgm(&sort);
}

// Joins multiples of 7 with commas, "7,14,21,...", until the length is reached. The result can be
// slightly longer than asked, and ends with a whole number, not a comma.
std::string Sequence(size_t minLength) {
    std::string s;
    for (int n = 1; s.size() < minLength; ++n)
        s += (s.empty() ? "" : ",") + std::to_string(n * 7);
    return s;
}

TEST_F(ImapCommandTest, OverLongSequenceSplitsAtACommaFrom970) {
    std::string seq = Sequence(1200);
    // Sequence(1200) is 1202 bytes long and its first comma at or after index 970 is at 972. The
    // first piece thus ends with 1582 and the second runs from 1589 to 1904; the comma itself is
    // dropped.
    size_t cut = seq.find(',', 970);
    std::string first = seq.substr(0, cut), second = seq.substr(cut + 1);
    // The command's own tag goes unused; each piece takes one of its own.
    Start({"C: 00000001 FETCH " + first + " FLAGS", "S: 00000001 OK one",
           "C: 00000002 FETCH " + second + " FLAGS", "S: 00000002 OK two"});
    Sent r = Send("FETCH", {Arg(IMAPARG_SEQUENCE, seq.c_str()), Arg(IMAPARG_ATOM, "FLAGS")});
    // The caller sees only the last piece's reply, while the hook has received both.
    EXPECT_EQ("two", r.text);
    EXPECT_EQ(2U, mailtest::Record().replies.size());
    // Tag 0 was taken by the command itself and 1 and 2 by the pieces, so 3 is next.
    EXPECT_EQ(3UL, stream_->gensym);
    EXPECT_FALSE(stream_->lock);
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapCommandTest, OverLongSequenceStopsAfterAFailedPiece) {
    std::string seq = Sequence(1200);
    size_t cut = seq.find(',', 970);
    // After the NO the script expects the connection to end, so sending the second piece would
    // fail the test.
    Start({"C: $T FETCH " + seq.substr(0, cut), "S: $T NO refused", "EOF"});
    EXPECT_EQ("refused", Send("FETCH", {Arg(IMAPARG_SEQUENCE, seq.c_str())}).text);
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapCommandTest, ImpossibleSequenceSplit) {
    // Without a comma there is nowhere to cut, so the command is given up before anything is sent.
    std::string seq(1200, '1');
    Start({"EOF"});
    EXPECT_EQ("<null>", Send("FETCH", {Arg(IMAPARG_SEQUENCE, seq.c_str())}).key);
    EXPECT_TRUE(mailtest::FatalReported("impossible over-long sequence"));
    EXPECT_TRUE(Done()) << server_->Report();
}

// The append package: messages supplied one after another.
struct Message {
    // A null flags or date leaves that part out of the APPEND line.
    const char* flags;
    const char* date;
    std::string text;
};
// The state Supply keeps between calls. There is a single STRING for all messages, so one message
// must be sent completely before the next is asked for.
struct Package {
    std::vector<Message> messages;
    size_t next = 0;
    STRING st;
    bool failAt = false;
    size_t failIndex = 0;
};

// The callback imap_send uses to fetch messages. It returns 0 for failure, 1 with a message set
// for the next one, and 1 with a null message when there are no more.
long Supply(MAILSTREAM*, void* data, char** flags, char** date, STRING** message) {
    Package* p = static_cast<Package*>(data);
    // Tested before the end of the list, so that a package without messages can still fail at
    // index 0 instead of ending normally.
    if (p->failAt && p->next == p->failIndex)
        return 0;
    if (p->next >= p->messages.size()) {
        *message = nullptr;
        return 1;
    }
    // Has to be a reference, since st reads straight from this text after the function has
    // returned.
    Message& m = p->messages[p->next++];
    *flags = const_cast<char*>(m.flags);
    *date = const_cast<char*>(m.date);
    string_init(&p->st, &mail_string, const_cast<char*>(m.text.data()), m.text.size());
    *message = &p->st;
    return 1;
}

TEST_F(ImapCommandTest, MultipleAppendSendsEveryMessage) {
    // The first message shows the mail-style date turned into the quoted IMAP form; the second has
    // neither flags nor date, so only its size follows the blank. The empty line after "bye" ends
    // the command.
    Start({"C: $T APPEND INBOX (\\Seen) \"13-Feb-2009 23:31:30 -0800\" {5}", "S: + go", "L: hello",
           "C:  {3}", "S: + go", "L: bye", "C: ", "S: $T OK [APPENDUID 7 1:2] done"});
    Package p;
    p.messages = {{"\\Seen", "Fri, 13 Feb 2009 23:31:30 -0800", "hello"},
                  {nullptr, nullptr, "bye"}};
    APPENDPACKAGE map = {Supply, &p, nullptr, nullptr, nullptr};
    Sent r = Send("APPEND", {Arg(IMAPARG_ASTRING, "INBOX"), Arg(IMAPARG_MULTIAPPEND, &map)});
    EXPECT_EQ("OK", r.key);
    EXPECT_TRUE(Done()) << server_->Report();
}

// A refused date never costs the connection: nothing of the command goes
// for the first message, and a later one cancels the command in progress.
TEST_F(ImapCommandTest, BadDateKeepsTheConnection) {
    // Nothing here belongs to the first package, because its bad date is found before the command
    // starts. In the second, "hello" is already on its way when the date of "bye" fails, so a {0}
    // literal cancels the APPEND and the server answers NO. The caller still gets the driver's BAD
    // with the date error.
    Start({"C: $T APPEND INBOX {5}", "S: + go", "L: hello", "C:  {0}", "S: + go",
           "C: ", "S: $T NO Append aborted", "C: $T NOOP", "S: $T OK alive"});
    Package first;
    first.messages = {{nullptr, "not a date", "hello"}};
    APPENDPACKAGE map1 = {Supply, &first, nullptr, nullptr, nullptr};
    Sent r = Send("APPEND", {Arg(IMAPARG_ASTRING, "INBOX"), Arg(IMAPARG_MULTIAPPEND, &map1)});
    EXPECT_EQ("BAD", r.key);
    EXPECT_EQ("Bad date in append", r.text);
    EXPECT_NE(nullptr, Local()->netstream);

    Package second;
    second.messages = {{nullptr, nullptr, "hello"}, {nullptr, "32-Jan-2009", "bye"}};
    APPENDPACKAGE map2 = {Supply, &second, nullptr, nullptr, nullptr};
    r = Send("APPEND", {Arg(IMAPARG_ASTRING, "INBOX"), Arg(IMAPARG_MULTIAPPEND, &map2)});
    EXPECT_EQ("BAD", r.key);
    EXPECT_EQ("Bad date in append", r.text);
    EXPECT_FALSE(stream_->lock);
    EXPECT_EQ("alive", Send("NOOP", {}).text);
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapCommandTest, FailingSupplierEndsWithAnEmptyLiteral) {
    // Here the server sends no tagged reply after accepting the empty literal. The driver makes up
    // a NO and drops the connection, so netstream ends up null, unlike after a bad date.
    Start({"C: $T APPEND INBOX {0}", "S: + go", "EOF"});
    Package p;
    p.failAt = true;
    APPENDPACKAGE map = {Supply, &p, nullptr, nullptr, nullptr};
    Sent r = Send("APPEND", {Arg(IMAPARG_ASTRING, "INBOX"), Arg(IMAPARG_MULTIAPPEND, &map)});
    EXPECT_EQ("NO", r.key);
    EXPECT_EQ("Server zero-length literal error", r.text);
    EXPECT_EQ(nullptr, Local()->netstream);
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapCommandTest, ContinuedAppendStartsWithTheMessageInHand) {
    Start({"C: $T APPEND INBOX (\\Flagged) {2}", "S: + go", "L: hi", "C: ", "S: $T OK"});
    Package p;
    // The package already holds the flags and the STRING of the message to send, so Supply is
    // asked only for what comes after it. With no messages in p it reports the end at once.
    APPENDPACKAGE map = {Supply, &p, const_cast<char*>("\\Flagged"), nullptr, &p.st};
    std::string text = "hi";
    // The package took only the address of st, so it is enough to fill it before Send.
    string_init(&p.st, &mail_string, const_cast<char*>(text.data()), text.size());
    EXPECT_EQ(
        "OK",
        Send("APPEND", {Arg(IMAPARG_ASTRING, "INBOX"), Arg(IMAPARG_MULTIAPPENDREDO, &map)}).key);
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapCommandTest, LoginArgumentsNeverReachTheTrace) {
    // The quote in the first password forces a literal of 6 bytes; the second password is plain
    // and stands in the command line itself. Both ways of sending are thus covered.
    Start({"C: $T LOGIN user {6}", "S: + go", "L: pa\"ss!", "C: ", "S: $T OK",
           "C: $T LOGIN user secret", "S: $T OK", "C: $T NOOP", "S: $T OK"});
    stream_->debug = 1;
    // a password with a quote goes as a literal; its data is never traced
    Send("LOGIN", {Arg(IMAPARG_ASTRING, "user"), Arg(IMAPARG_ASTRING, "pa\"ss!")});
    // Even with this switch on, the LOGIN arguments must stay out of the trace.
    mail_parameters(nullptr, SET_DEBUGSENSITIVE, MAIL_SWITCH_ON);
    Send("LOGIN", {Arg(IMAPARG_ASTRING, "user"), Arg(IMAPARG_ASTRING, "secret")});
    Send("NOOP", {});
    std::string all;
    for (const std::string& line : mailtest::Record().dlogs)
        all += line + "\n";
    EXPECT_EQ(std::string::npos, all.find("secret")) << all;
    EXPECT_EQ(std::string::npos, all.find("pa\"ss")) << all;
    EXPECT_EQ(std::string::npos, all.find("user {6}")) << all;
    EXPECT_NE(std::string::npos, all.find("00000001 LOGIN <suppressed>")) << all;
    // Shows that tracing was really on; otherwise the checks for missing text would pass on an
    // empty trace.
    EXPECT_NE(std::string::npos, all.find("00000002 NOOP")) << all;
    EXPECT_TRUE(Done()) << server_->Report();
}

TEST_F(ImapCommandTest, FailedWriteMakesUpAReply) {
    Start({"HANGUP"});
    // The peer is gone; the first write may still be taken by the kernel,
    // so write until the connection reports the loss.
    Sent r;
    // Stops as soon as the driver drops netstream. The limit of 50 keeps the test from running
    // forever if the loss is not noticed.
    for (int i = 0; i < 50 && Local()->netstream; ++i)
        r = Send("NOOP", {});
    EXPECT_EQ("NO", r.key);
    // Position 0 means the text starts this way; what follows it is left open.
    EXPECT_EQ(0U, r.text.find("[CLOSED] IMAP connection broken")) << r.text;
    EXPECT_EQ(nullptr, Local()->netstream);
    EXPECT_TRUE(Done()) << server_->Report();
}

}  // namespace

namespace {

// Builds a set from first and last pairs. A last of 0 means a single number, and 0xffffffff is
// written as "*": {2, 0} and {5, 0xffffffff} give "2,5:*".
SEARCHSET* Set(std::vector<std::pair<unsigned long, unsigned long>> items) {
    SEARCHSET* head = nullptr;
    SEARCHSET** tail = &head;
    for (auto& i : items) {
        *tail = mail_newsearchset();
        (*tail)->first = i.first;
        (*tail)->last = i.second;
        tail = &(*tail)->next;
    }
    return head;
}

TEST_F(ImapCommandTest, SearchProgramKeys) {
    SEARCHPGM* pgm = mail_newsearchpgm();
    pgm->msgno = Set({{2, 0}, {5, 0xffffffffUL}});
    pgm->uid = Set({{100, 200}});
    pgm->larger = 10;
    pgm->answered = pgm->unflagged = pgm->old = 1;
    pgm->keyword = Strings({"$Forwarded"});
    // A packed date: years since 1970 times 512, plus month times 32, plus day. That is 39 * 512 +
    // 2 * 32 + 13 = 20045 for 13-Feb-2009.
    pgm->since = static_cast<unsigned short>((2009 - 1970) * 512 + 2 * 32 + 13);
    pgm->from = Strings({"a@b"});
    pgm->message_id = Strings({"<x y>"});
    pgm->header = mail_newsearchheader("X-Telvane-Folder-Class", "IPF.Task");
    pgm->or_ = mail_newsearchor();
    pgm->or_->first->seen = 1;
    pgm->or_->second->draft = 1;
    Start(
        {"C: $T SEARCH 2,5:* UID 100:200 LARGER 10 ANSWERED UNFLAGGED OLD KEYWORD $Forwarded "
         "SINCE 13-Feb-2009 FROM a@b HEADER Message-ID \"<x y>\" HEADER X-Telvane-Folder-Class "
         "IPF.Task OR (SEEN) (DRAFT)",
         "S: $T OK", "C: $T SEARCH ALL", "S: $T OK"});
    // The driver needs the message count to recognise 1:7 below as the whole mailbox, which leaves
    // just SEARCH ALL.
    mail_exists(stream_, 7);
    EXPECT_EQ("OK", Send("SEARCH", {Arg(IMAPARG_SEARCHPROGRAM, pgm)}).key);
    // A set that is the whole mailbox is left out; nothing else leaves ALL.
    SEARCHPGM* all = mail_newsearchpgm();
    all->msgno = Set({{1, 7}});
    EXPECT_EQ("OK", Send("SEARCH", {Arg(IMAPARG_SEARCHPROGRAM, all)}).key);
    EXPECT_TRUE(Done()) << server_->Report();
    mail_free_searchpgm(&pgm);
    mail_free_searchpgm(&all);
}

// A set past the line limit goes on after a literal that forces the line
// out, inside an OR that matches the same messages.
TEST_F(ImapCommandTest, LongSearchSetContinuesAfterALiteral) {
    std::vector<std::pair<unsigned long, unsigned long>> items;
    // The 350 odd numbers up to 699 leave no ranges to shorten and take 1344 bytes with their
    // commas, too many for one line.
    for (unsigned long n = 1; n < 700; n += 2)
        items.push_back({n, 0});
    SEARCHPGM* pgm = mail_newsearchpgm();
    pgm->msgno = Set(items);
    // "$*" accepts any text here; the exact lines are checked afterwards in what the server
    // received.
    Start({"C: $T $*", "S: + go", "L: FOO", "C: $*", "S: $T OK"});
    mail_exists(stream_, 700);
    EXPECT_EQ("OK", Send("SEARCH", {Arg(IMAPARG_SEARCHPROGRAM, pgm)}).key);
    EXPECT_TRUE(Done()) << server_->Report();
    std::string wire = server_->Received();
    size_t lit = wire.find("{3}\r\nFOO");
    ASSERT_NE(std::string::npos, lit) << wire;
    std::string line1 = wire.substr(0, lit);
    // ALL stays: it went out before the set was cut
    EXPECT_EQ(0U, line1.find("00000000 SEARCH ALL OR 1,3,5,")) << line1;
    // BCC FOO or NOT BCC FOO is true of any message, so the group it opens does not change the
    // result. It only provides a literal at which the line can be broken.
    EXPECT_NE(std::string::npos, line1.find(" ((OR BCC FOO NOT BCC ")) << line1;
    EXPECT_LE(line1.size(), 1030U);
    // Skips 8 bytes: 3 for "{3}", 2 for the line end and 3 for FOO. The next byte closes the OR
    // group, and the rest of the set follows.
    std::string line2 = wire.substr(lit + 8);
    EXPECT_EQ(')', line2[0]) << line2;
    EXPECT_NE(std::string::npos, line2.find(",699)\r\n")) << line2;
    mail_free_searchpgm(&pgm);
}

}  // namespace
