// The IMAP driver against the scripted server, for what no real server here
// does: greetings without capabilities, PREAUTH and BYE greetings, an
// IMAP2-only server, a refused literal, the LOGIN command's failures,
// challenges that do not decode, missing UIDPLUS, NAMESPACE or MULTIAPPEND,
// BAD to SEARCH, a silent server and a connection that ends mid-command.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "mail/access/mail_search.h"
#include "tests/mail/support/ImapDriverFixture.h"
#include "platform/Sockets.h"
#include "tests/support/ScriptedImapServer.h"

namespace {

using namespace mailtest;
using qbtest::ImapScript;
using qbtest::ScriptedImapServer;

// The end of a session that closes as it should.
const ImapScript kLogout = {"C: $T LOGOUT", "S: * BYE bye", "S: $T OK done"};

// Joins two scripts, mostly to put kLogout behind a session. The left one is taken by value, so a
// named script used here is not changed.
ImapScript operator+(ImapScript a, const ImapScript& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test writes out a whole session, opens a stream to it through the public mail calls, and
// closes that stream before Finish() asks the server for its verdict. Because the script lists
// every command in order, it also proves what is not sent: an extra command would not match the
// next line.
class ImapScripted : public testing::Test {
  protected:
    // Reset() comes before ScriptLogin() here and wherever a test begins a second session that has
    // to log in; keep that order. The 5 given to the driver is its read time-out in seconds, which
    // some tests lower to 1 so that a silent server does not hold them up.
    void SetUp() override {
        LinkImapDriver(5);
        Reset();
        ScriptLogin({{"alice", "secret"}});
    }
    // Builds the full mailbox name around the server's port. The default switches ask for no TLS
    // and name the user; tests about TLS, or about logging in without a user, pass their own.
    MAILSTREAM* Open(ScriptedImapServer& server, const std::string& mailbox = "INBOX",
                     long options = 0, const std::string& switches = "/notls/user=alice") {
        std::string name =
            "{127.0.0.1:" + std::to_string(server.Port()) + "/imap" + switches + "}" + mailbox;
        return mail_open(nullptr, name.c_str(), options);
    }
    // Call it only after the stream is closed or the open has failed, since most scripts end with
    // the LOGOUT that the close sends.
    void Finish(ScriptedImapServer& server) { EXPECT_TRUE(server.Finish()) << server.Report(); }
};

// Two sessions differ only in where the capabilities come from. When the greeting and the answer
// to the login both carry them, no CAPABILITY is sent; when neither does, it is sent before the
// login and again after it, because logging in may change the list.
TEST_F(ImapScripted, CapabilitiesFromTheGreetingOrAskedFor) {
    // Capabilities in the greeting: no CAPABILITY command, and of CRAM-MD5,
    // PLAIN and LOGIN only PLAIN is tried (LOGIN goes where PLAIN is offered).
    ScriptedImapServer coded(ImapScript{
                                 "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=LOGIN] ready",
                                 "C: 00000000 AUTHENTICATE PLAIN",
                                 "S: + ",
                                 "C: AGFsaWNlAHNlY3JldA==",
                                 "S: 00000000 OK [CAPABILITY IMAP4rev1 UIDPLUS] in",
                                 "C: 00000001 SELECT INBOX",
                                 "S: * 2 EXISTS",
                                 "S: 00000001 OK [READ-WRITE] selected",
                             } +
                             kLogout);
    MAILSTREAM* stream = Open(coded);
    // The comma runs Finish() before Report(), so that the report covers the whole session. Both
    // are evaluated only when the assertion fails.
    ASSERT_NE(stream, nullptr) << (coded.Finish(), coded.Report())
                               << testing::PrintToString(LoggedTexts(MM_ERROR));
    EXPECT_EQ(stream->nmsgs, 2u);
    // UIDPLUS is named only in the answer to AUTHENTICATE, so this shows that the later list was
    // taken up.
    EXPECT_TRUE(imap_cap(stream)->bits & IMAPCAP_UIDPLUS);
    mail_close(stream);
    Finish(coded);

    // A plain greeting: CAPABILITY first; the fourth command's tag is 00000003.
    Reset();
    ScriptLogin({{"alice", "secret"}});
    ScriptedImapServer asked(ImapScript{
                                 "S: * OK hello",
                                 "C: 00000000 CAPABILITY",
                                 "S: * CAPABILITY IMAP4rev1 NAMESPACE",
                                 "S: 00000000 OK done",
                                 "C: 00000001 LOGIN alice secret",
                                 "S: 00000001 OK logged in",
                                 "C: 00000002 CAPABILITY",
                                 "S: * CAPABILITY IMAP4rev1 NAMESPACE",
                                 "S: 00000002 OK done",
                                 "C: 00000003 SELECT INBOX",
                                 "S: 00000003 OK selected",
                             } +
                             kLogout);
    stream = Open(asked);
    ASSERT_NE(stream, nullptr);
    mail_close(stream);
    Finish(asked);
}

TEST_F(ImapScripted, PreauthAndByeGreetings) {
    // A PREAUTH greeting means the connection is logged in already: SELECT is the first command,
    // and the name is given without a user.
    ScriptedImapServer preauth(ImapScript{
                                   "S: * PREAUTH [CAPABILITY IMAP4rev1] you are known",
                                   "C: $T SELECT INBOX",
                                   "S: $T OK selected",
                               } +
                               kLogout);
    MAILSTREAM* stream = Open(preauth, "INBOX", 0, "/notls");
    ASSERT_NE(stream, nullptr);
    // The application was never asked for a name and password.
    EXPECT_TRUE(Record().logins.empty());
    // The stream's name comes back with the port and the switches spelled out, and with no user
    // added.
    EXPECT_EQ(std::string(stream->mailbox),
              "{127.0.0.1:" + std::to_string(preauth.Port()) + "/imap/notls}INBOX");
    mail_close(stream);
    Finish(preauth);

    // A BYE greeting: the open fails with the server's text, and the close
    // sends no LOGOUT to a server that has gone.
    Reset();
    // The script goes straight from the greeting to the end of the connection, so a LOGOUT or any
    // other command would fail it.
    ScriptedImapServer bye(ImapScript{"S: * BYE too busy, come back later", "EOF"});
    EXPECT_EQ(Open(bye), nullptr);
    EXPECT_TRUE(Logged("too busy, come back later", MM_ERROR));
    Finish(bye);
}

TEST_F(ImapScripted, AnImap2OnlyServer) {
    // The server answers BAD to CAPABILITY both before and after the login. That is no error for
    // the client: it takes the server for an old one and goes on with the older commands.
    ScriptedImapServer server(ImapScript{
                                  "S: * OK IMAP2 server ready",
                                  "C: $T CAPABILITY",
                                  "S: $T BAD unknown command",
                                  "C: $T LOGIN alice secret",
                                  "S: $T OK logged in",
                                  "C: $T CAPABILITY",
                                  "S: $T BAD unknown command",
                                  "C: $T SELECT INBOX",
                                  "S: * 2 EXISTS",
                                  "S: $T OK selected",
                                  // no ".silent" below IMAP4
                                  "C: $T STORE 1 +Flags (\\Seen)",
                                  "S: * 1 FETCH (FLAGS (\\Seen))",
                                  "S: $T OK stored",
                                  "C: $T FETCH 1:2 FAST",
                                  "S: $T OK fetched",
                                  "C: $T FIND ALL.MAILBOXES *",
                                  "S: * MAILBOX Old",
                                  "S: $T OK found",
                              } +
                              kLogout);
    MAILSTREAM* stream = Open(server);
    ASSERT_NE(stream, nullptr);
    IMAPCAP* cap = imap_cap(stream);
    // Compared as a whole, not bit by bit, so that a stray IMAP4 capability would be noticed.
    EXPECT_EQ(cap->bits, IMAPCAP_IMAP2 | IMAPCAP_IMAP2BIS);
    // Every flag and every keyword is permanent there.
    EXPECT_TRUE(stream->perm_seen && stream->perm_deleted && stream->perm_answered &&
                stream->perm_draft);
    // One bit for each keyword the stream can hold, all of them set.
    EXPECT_EQ(stream->perm_user_flags, (1UL << NUSERFLAGS) - 1);
    // Silence is asked for, but the command goes out without the ".silent" suffix, and the
    // server's FETCH answer is accepted.
    mail_flag(stream, "1", "\\Seen", ST_SET | ST_SILENT);
    EXPECT_TRUE(mail_elt(stream, 1)->seen);
    mail_fetch_fast(stream, "1:2", 0);
    // The server has sent no UID at all, so message 2 can only have the value 2 from its own
    // number.
    EXPECT_EQ(mail_uid(stream, 2), 2u);  // message numbers stand in for UIDs
    std::string prefix = "{127.0.0.1:" + std::to_string(server.Port()) + "/imap/notls}";
    // The pattern "%" reaches this server as "*" in FIND ALL.MAILBOXES, and the bare name "Old" in
    // its answer is given the prefix again before the application sees it.
    mail_list(stream, prefix.c_str(), "%");
    ASSERT_EQ(Record().lists.size(), 1u);
    EXPECT_EQ(Record().lists[0].name, prefix + "Old");
    mail_close(stream);
    Finish(server);
}

TEST_F(ImapScripted, LoginCommandFailuresAndARefusedLiteral) {
    // A password that must go as a literal, which the server refuses each
    // time: three trials, then "Too many login failures".
    ScriptLogin({{"alice", "se\"cret"}});
    ImapScript script = {"S: * OK [CAPABILITY IMAP4rev1] ready"};
    // After each refusal the password itself must not follow: the next line the server expects is
    // a new LOGIN, or the LOGOUT after the third.
    for (int i = 0; i < 3; ++i)
        script = script + ImapScript{"C: $T LOGIN alice {7}", "S: $T NO no literals, sorry"};
    ScriptedImapServer server(script + kLogout);
    EXPECT_EQ(Open(server), nullptr);
    // The application is asked afresh for every trial, and each refusal reaches it as a warning
    // with the server's own words.
    EXPECT_EQ(Record().logins.size(), 3u);
    EXPECT_EQ(LoggedTexts(MM_WARN), std::vector<std::string>(3, "no literals, sorry"));
    EXPECT_TRUE(Logged("Too many login failures", MM_ERROR));
    // A refused literal ends the command without the reply hook.
    EXPECT_TRUE(Record().replies.empty() || Record().replies.back().first != "NO");
    Finish(server);

    // With the literal accepted the password follows it.
    Reset();
    ScriptLogin({{"alice", "se\"cret"}});
    // The empty "C: " line after the literal is the end of the command line: once the seven bytes
    // are sent, only the line break is left.
    ScriptedImapServer accepted(ImapScript{
                                    "S: * OK [CAPABILITY IMAP4rev1] ready",
                                    "C: $T LOGIN alice {7}",
                                    "S: + go on",
                                    "L: se\"cret",
                                    "C: ",
                                    "S: $T OK [CAPABILITY IMAP4rev1] in",
                                    "C: $T SELECT INBOX",
                                    "S: $T OK selected",
                                } +
                                kLogout);
    MAILSTREAM* stream = Open(accepted);
    ASSERT_NE(stream, nullptr);
    mail_close(stream);
    Finish(accepted);
}

TEST_F(ImapScripted, ChallengesThatDoNotDecode) {
    // The mechanism cannot answer: the exchange is cancelled instead of
    // left waiting, and the open fails with the server's answer.
    ScriptedImapServer server(ImapScript{
                                  "S: * OK [CAPABILITY IMAP4rev1 AUTH=CRAM-MD5] ready",
                                  "C: $T AUTHENTICATE CRAM-MD5",
                                  "S: + !!!not base64!!!",
                                  "C: *",
                                  "S: $T BAD exchange cancelled",
                              } +
                              kLogout);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Open(server), nullptr);
    // Three seconds is below the five of the read time-out, so the exchange ended because it was
    // cancelled and not because the wait ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_TRUE(Logged("IMAP SERVER BUG (invalid challenge): !!!not base64!!!", MM_ERROR));
    // The text comes from the BAD answer to the cancellation, so the client did read the
    // completion.
    EXPECT_TRUE(Logged("Can not authenticate to IMAP server: exchange cancelled", MM_ERROR));
    Finish(server);
}

TEST_F(ImapScripted, WithoutUidplusNamespaceOrMultiappend) {
    // Each message is 19 bytes long: 12 for the subject, 4 for two line breaks, then one digit and
    // its line break. The script takes the size from the string, so the literal's count and its
    // data agree.
    std::string m1 = "Subject: one\r\n\r\n1\r\n", m2 = "Subject: two\r\n\r\n2\r\n";
    ScriptedImapServer server(
        ImapScript{
            "S: * OK [CAPABILITY IMAP4rev1] ready",
            "C: $T LOGIN alice secret",
            "S: $T OK [CAPABILITY IMAP4rev1] in",
            "C: $T SELECT INBOX",
            "S: * 0 EXISTS",
            "S: $T OK selected",
            // one APPEND per message, flags and date of each
            "C: $T APPEND INBOX (\\Seen) {" + std::to_string(m1.size()) + "}",
            "S: + ok",
            "L: " + m1,
            "C: ",
            "S: $T OK appended",
            "C: $T APPEND INBOX \" 1-Jan-2026 00:00:00 +0000\" {" + std::to_string(m2.size()) + "}",
            "S: + ok",
            "L: " + m2,
            "C: ",
            "S: * 2 EXISTS",
            "S: $T OK appended",
            // no APPENDUID: the new message's UID is asked for
            "C: $T FETCH 2 UID",
            "S: * 2 FETCH (UID 42)",
            "S: $T OK fetched",
        } +
        kLogout);
    MAILSTREAM* stream = Open(server);
    ASSERT_NE(stream, nullptr);
    // No NAMESPACE capability: nothing is asked.
    EXPECT_EQ(mail_parameters(stream, GET_NAMESPACE, nullptr), nullptr);
    // Holds what the supplier must remember between calls. The first message has flags and no
    // date, the second a date and no flags, so that each APPEND shows one of the two optional
    // parts alone.
    struct Two {
        std::string* m[2];
        const char* flags[2];
        const char* dates[2];
        int next;
        STRING s;
    } two = {{&m1, &m2}, {"\\Seen", nullptr}, {nullptr, "1-Jan-2026 00:00:00 +0000"}, 0, {}};
    // Captures nothing, so that it can be passed as a plain function pointer; its state comes in
    // through data.
    auto supplier = [](MAILSTREAM*, void* data, char** flags, char** date, STRING** message) {
        Two* t = static_cast<Two*>(data);
        // Success with a null message is how the supplier says that there are no more. A return of
        // 0 would mean failure instead.
        if (t->next == 2) {
            *message = nullptr;
            return 1L;
        }
        // The STRING lives in the caller's struct and not in the lambda, because it is read after
        // this call has returned.
        TextString(&t->s, *t->m[t->next]);
        *flags = const_cast<char*>(t->flags[t->next]);
        *date = const_cast<char*>(t->dates[t->next]);
        ++t->next;
        *message = &t->s;
        return 1L;
    };
    std::string inbox =
        "{127.0.0.1:" + std::to_string(server.Port()) + "/imap/notls/user=alice}INBOX";
    // The target is the mailbox the stream has open, and the script has room for one login only,
    // so both commands go over this connection. The one-digit day is sent with a blank in front,
    // to keep its fixed width of two.
    EXPECT_EQ(mail_append_multiple(stream, inbox.c_str(), supplier, &two), 1);
    // The server gave no APPENDUID code, so the client must not make one up for the application.
    for (const Report& r : Record().notifies) {
        EXPECT_EQ(r.text.find("[APPENDUID"), std::string::npos);
    }
    EXPECT_EQ(stream->nmsgs, 2u);
    // The UID 42 can only come from the FETCH that the client sent by itself after the second
    // APPEND.
    EXPECT_EQ(mail_uid(stream, 2), 42u);
    mail_close(stream);
    Finish(server);
}

TEST_F(ImapScripted, NamespaceAskedOnce) {
    // The mailbox name is empty and OP_HALFOPEN is given, so the session logs in and selects
    // nothing.
    ScriptedImapServer server(ImapScript{
                                  "S: * OK [CAPABILITY IMAP4rev1 NAMESPACE] ready",
                                  "C: $T LOGIN alice secret",
                                  "S: $T OK [CAPABILITY IMAP4rev1 NAMESPACE] in",
                                  "C: $T NAMESPACE",
                                  "S: * NAMESPACE ((\"\" \"/\")) ((\"Other/\" \"/\")) NIL",
                                  "S: $T OK done",
                              } +
                              kLogout);
    MAILSTREAM* stream = Open(server, "", OP_HALFOPEN);
    ASSERT_NE(stream, nullptr);
    // The three slots are the user's own namespaces, those of other users and the shared ones, in
    // the order of the server's reply. NIL in the reply leaves the third slot null.
    auto* ns = static_cast<NAMESPACE***>(mail_parameters(stream, GET_NAMESPACE, nullptr));
    ASSERT_NE(ns, nullptr);
    ASSERT_NE((*ns)[0], nullptr);
    EXPECT_STREQ((*ns)[0]->name, "");
    EXPECT_EQ((*ns)[0]->delimiter, '/');
    ASSERT_NE((*ns)[1], nullptr);
    EXPECT_STREQ((*ns)[1]->name, "Other/");
    EXPECT_EQ((*ns)[2], nullptr);
    // The second call sends nothing and answers nothing.
    EXPECT_EQ(mail_parameters(stream, GET_NAMESPACE, nullptr), nullptr);
    mail_close(stream);
    Finish(server);
}

TEST_F(ImapScripted, NamespaceRefusedIsAskedOnceAndHandsOutNothing) {
    // A refusal counts as an answer: the script has a single NAMESPACE command, so asking again on
    // the second call would break it.
    ScriptedImapServer server(ImapScript{
                                  "S: * OK [CAPABILITY IMAP4rev1 NAMESPACE] ready",
                                  "C: $T LOGIN alice secret",
                                  "S: $T OK [CAPABILITY IMAP4rev1 NAMESPACE] in",
                                  "C: $T NAMESPACE",
                                  "S: $T NO not today",
                              } +
                              kLogout);
    MAILSTREAM* stream = Open(server, "", OP_HALFOPEN);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(mail_parameters(stream, GET_NAMESPACE, nullptr), nullptr);
    EXPECT_EQ(mail_parameters(stream, GET_NAMESPACE, nullptr), nullptr);  // and nothing sent
    mail_close(stream);
    Finish(server);
}

// Lines that do not parse are skipped in the middle of AUTHENTICATE as
// anywhere else: the exchange goes on over the live connection.
TEST_F(ImapScripted, BlankAndKeylessLinesInsideAuthenticate) {
    // One blank line and one without a key come before the challenge, and another blank one before
    // the completion, so both waits inside the exchange are covered.
    ScriptedImapServer server(ImapScript{
                                  "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready",
                                  "C: 00000000 AUTHENTICATE PLAIN",
                                  "S: ",
                                  "S: *",
                                  "S: + ",
                                  "C: AGFsaWNlAHNlY3JldA==",
                                  "S: ",
                                  "S: 00000000 OK [CAPABILITY IMAP4rev1] in",
                                  "C: 00000001 SELECT INBOX",
                                  "S: * 0 EXISTS",
                                  "S: 00000001 OK selected",
                              } +
                              kLogout);
    MAILSTREAM* stream = Open(server);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(Logged("[CLOSED] IMAP connection broken (authenticate)", MM_ERROR));
    // The login would not have worked over a lost connection, but a notice of one could still have
    // been given in error; there must be none.
    for (const Report& r : Record().notifies)
        EXPECT_EQ(r.text.find("[CLOSED]"), std::string::npos) << r.text;
    mail_close(stream);
    Finish(server);
}

TEST_F(ImapScripted, AFailedAuthenticateWriteIsReported) {
    // After the greeting the server expects nothing but the end of the connection, since the
    // AUTHENTICATE line never gets out.
    ScriptedImapServer server(ImapScript{"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready", "EOF"});
    // Set just before the open, as the AUTHENTICATE is the first thing this session sends: the
    // capabilities came with the greeting.
    platform::FailSendForTests(1);
    EXPECT_EQ(Open(server), nullptr);
    EXPECT_TRUE(Logged(
        "Can not authenticate to IMAP server: [CLOSED] IMAP connection broken (authenticate)",
        MM_ERROR));
    Finish(server);
}

// Plain lines the server sends behind its answer to STARTTLS, in the same
// write, arrive before the handshake: anyone on the way may have put them
// there, so the session is refused and nothing is sent after STARTTLS.
TEST_F(ImapScripted, BytesBehindTheStarttlsAnswerRefuseTheSession) {
    // The raw entry puts both lines into one write, so the second is already in the client's
    // buffer when the handshake would begin. After that the script allows nothing but the end, not
    // even a LOGOUT.
    ScriptedImapServer server(ImapScript{
        "S: * OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready",
        "C: $T STARTTLS",
        "R: $T OK begin TLS\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\r\n",
        "EOF",
    });
    // The name leaves out /notls, so the client takes up the STARTTLS offer.
    EXPECT_EQ(Open(server, "INBOX", 0, "/user=alice"), nullptr);
    EXPECT_TRUE(
        Logged("TLS/SSL failure for 127.0.0.1: Server sent unencrypted data before the "
               "TLS handshake",
               MM_ERROR));
    Finish(server);
}

// A server that offers STARTTLS is never given a password in the clear:
// when it will not start TLS, or this machine has no TLS, the open fails
// before any LOGIN or AUTHENTICATE. Only a server that offers no STARTTLS
// is logged in to in plain text.
TEST_F(ImapScripted, NoPlainLoginWhereTheServerOffersStarttls) {
    // Each case describes one session, and the script is put together from its fields: an answer
    // adds the STARTTLS exchange, and a null error adds the plain login.
    const struct Case {
        const char* name;
        const char* greeting;
        const char* answer;  // to STARTTLS; null: not asked
        bool tls;            // the TLS package is there
        const char* error;   // null: the login goes ahead in plain text
    } cases[] = {
        {"answered NO", "S: * OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready",
         "S: $T NO [UNAVAILABLE] not now", true,
         "Unable to negotiate TLS with this server: STARTTLS NO: [UNAVAILABLE] not now"},
        {"answered BAD", "S: * OK [CAPABILITY IMAP4rev1 STARTTLS] ready",
         "S: $T BAD unknown command", true,
         "Unable to negotiate TLS with this server: STARTTLS BAD: unknown command"},
        {"no TLS package", "S: * OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready", nullptr,
         false, "Unable to negotiate TLS with this server: TLS is not available on this machine"},
        {"not offered", "S: * OK [CAPABILITY IMAP4rev1] ready", nullptr, true, nullptr},
    };
    // Both pointers are kept so that the case without TLS can take them away and put them back;
    // they are global settings.
    void* driver = mail_parameters(nullptr, GET_SSLDRIVER, nullptr);
    void* start = mail_parameters(nullptr, GET_SSLSTART, nullptr);
    ASSERT_NE(driver, nullptr);
    ASSERT_NE(start, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        ScriptLogin({{"alice", "secret"}});
        ImapScript script{c.greeting};
        if (c.answer)
            script.insert(script.end(), {"C: $T STARTTLS", c.answer});
        // The answer to this LOGIN carries no capabilities, so the client asks for them before
        // SELECT.
        if (!c.error)
            script.insert(script.end(), {"C: $T LOGIN alice secret", "S: $T OK in",
                                         "C: $T CAPABILITY", "S: * CAPABILITY IMAP4rev1",
                                         "S: $T OK done", "C: $T SELECT INBOX", "S: $T OK done"});
        ScriptedImapServer server(script + kLogout);
        if (!c.tls) {
            // Taken away only around the open, after the server has been built.
            mail_parameters(nullptr, SET_SSLDRIVER, nullptr);
            mail_parameters(nullptr, SET_SSLSTART, nullptr);
        }
        MAILSTREAM* stream = Open(server, "INBOX", 0, "/user=alice");
        // Put back before anything is asserted: an ASSERT that fails leaves the test at once, and
        // the tests after it would then run without TLS.
        mail_parameters(nullptr, SET_SSLDRIVER, driver);
        mail_parameters(nullptr, SET_SSLSTART, start);
        if (c.error) {
            EXPECT_EQ(stream, nullptr);
            EXPECT_TRUE(Logged(c.error, MM_ERROR)) << testing::PrintToString(LoggedTexts(MM_ERROR));
            // The password was not even asked for, so the refusal comes before the login starts.
            EXPECT_TRUE(Record().logins.empty());
        } else {
            ASSERT_NE(stream, nullptr) << testing::PrintToString(LoggedTexts(MM_ERROR));
            mail_close(stream);
        }
        Finish(server);  // the stream was closed: LOGOUT and nothing else
        // Received() holds the client's side only, so AUTH=PLAIN in the greeting cannot disturb
        // the searches below. Looking at the bytes themselves also catches a password sent inside
        // some other command.
        std::string wire = server.Received();
        if (c.error) {
            EXPECT_EQ(wire.find("LOGIN"), std::string::npos) << wire;
            EXPECT_EQ(wire.find("AUTHENTICATE"), std::string::npos) << wire;
            EXPECT_EQ(wire.find("secret"), std::string::npos) << wire;
        }
    }
}

// UID EXPUNGE removes the messages named and no other; without UIDPLUS, or
// with something that is not a UID set, nothing is sent at all.
TEST_F(ImapScripted, UidExpungeTakesOnlyTheNamedMessages) {
    // The same capabilities are given in the greeting and after the login, so that no CAPABILITY
    // command is needed in between.
    auto session = [](const char* caps) {
        return ImapScript{std::string("S: * OK [CAPABILITY ") + caps + "] ready",
                          "C: $T LOGIN alice secret",
                          std::string("S: $T OK [CAPABILITY ") + caps + "] in",
                          "C: $T SELECT INBOX",
                          "S: * 4 EXISTS",
                          "S: $T OK selected"};
    };
    // Numbers move down after each EXPUNGE: with four messages, removing 2 turns the old 4 into 3,
    // so "2" and then "3" remove the old second and fourth. Two are left.
    ScriptedImapServer plus(session("IMAP4rev1 UIDPLUS") +
                            ImapScript{
                                "C: $T UID EXPUNGE 7,9:10",
                                "S: * 2 EXPUNGE",
                                "S: * 3 EXPUNGE",
                                "S: $T OK expunged",
                            } +
                            kLogout);
    MAILSTREAM* stream = Open(plus);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(imap_uid_expunge(stream, "7,9:10"), 1);
    EXPECT_EQ(stream->nmsgs, 2u);
    // An empty set, a set with more behind it, and a set with a line break that would start a
    // second command. Each is refused before anything is sent; the script goes from the one UID
    // EXPUNGE to LOGOUT.
    for (const char* bad : {"", "7 FLAGS", "7\r\nA1 EXPUNGE"})
        EXPECT_EQ(imap_uid_expunge(stream, bad), 0) << bad;
    EXPECT_TRUE(Logged("Invalid UID set for UID EXPUNGE: 7 FLAGS", MM_ERROR));
    mail_close(stream);
    Finish(plus);

    Reset();
    ScriptLogin({{"alice", "secret"}});
    ScriptedImapServer none(session("IMAP4rev1") + kLogout);
    stream = Open(none);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(imap_uid_expunge(stream, "7"), 0);
    EXPECT_TRUE(Logged("UID EXPUNGE not available: the server does not offer UIDPLUS", MM_ERROR));
    // Without UIDPLUS a plain EXPUNGE would take every message marked \Deleted, so the call fails
    // and all four stay.
    EXPECT_EQ(stream->nmsgs, 4u);
    mail_close(stream);
    Finish(none);
}

TEST_F(ImapScripted, BadSearchFallsBackToTheLocalSearch) {
    // The flags come with the answer to SELECT, so the local search later on has what it needs and
    // sends no FETCH.
    ScriptedImapServer server(ImapScript{
                                  "S: * OK [CAPABILITY IMAP4rev1] ready",
                                  "C: $T LOGIN alice secret",
                                  "S: $T OK [CAPABILITY IMAP4rev1] in",
                                  "C: $T SELECT INBOX",
                                  "S: * 3 EXISTS",
                                  "S: * 1 FETCH (FLAGS (\\Seen))",
                                  "S: * 2 FETCH (FLAGS ())",
                                  "S: * 3 FETCH (FLAGS (\\Seen))",
                                  "S: $T OK selected",
                                  // A set the server will not take: asked again
                                  // without it, and only the set's hits count.
                                  "C: $T SEARCH 1:2 SEEN",
                                  "S: $T BAD no sets here",
                                  "C: $T SEARCH SEEN",
                                  "S: * SEARCH 1 3",
                                  "S: $T OK done",
                                  // A search the server refuses outright is done here.
                                  "C: $T SEARCH UNSEEN",
                                  "S: $T BAD not today",
                              } +
                              kLogout);
    MAILSTREAM* stream = Open(server);
    ASSERT_NE(stream, nullptr);
    SEARCHPGM* pgm = mail_newsearchpgm();
    pgm->seen = 1;
    // The set 1:2 goes with the first search only; the one after it covers the whole mailbox.
    pgm->msgno = mail_newsearchset();
    pgm->msgno->first = 1;
    pgm->msgno->last = 2;
    // SE_FREE hands the program over to the call, so it must not be used afterwards and a new one
    // is made below. SE_NOPREFETCH keeps the client from fetching envelopes of the hits, for which
    // the script has no lines.
    EXPECT_EQ(mail_search_full(stream, nullptr, pgm, SE_FREE | SE_NOPREFETCH), 1);
    // The server's second answer names 1 and 3. Only 1 lies inside the set 1:2, so 3 has to be
    // dropped on this side.
    EXPECT_TRUE(mail_elt(stream, 1)->searched);
    EXPECT_FALSE(mail_elt(stream, 2)->searched);
    EXPECT_FALSE(mail_elt(stream, 3)->searched);  // outside the set

    pgm = mail_newsearchpgm();
    pgm->unseen = 1;
    // The call still reports success, as the search was carried out here: message 2 is the only
    // one without \Seen. The marks of the first search are gone too, as message 1 shows.
    EXPECT_EQ(mail_search_full(stream, nullptr, pgm, SE_FREE | SE_NOPREFETCH), 1);
    EXPECT_FALSE(mail_elt(stream, 1)->searched);
    EXPECT_TRUE(mail_elt(stream, 2)->searched);
    EXPECT_FALSE(mail_elt(stream, 3)->searched);
    mail_close(stream);
    Finish(server);
}

TEST_F(ImapScripted, SilentServerAndEndOfFileMidCommand) {
    // A server that stops answering: the read time-out ends the wait.
    LinkImapDriver(1);
    ScriptedImapServer silent(ImapScript{
        "S: * OK [CAPABILITY IMAP4rev1] ready",
        "C: $T LOGIN alice secret",
        "S: $T OK [CAPABILITY IMAP4rev1] in",
        "C: $T SELECT INBOX",
        "SILENT",
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Open(silent), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    bool broken = false;
    // The loss must reach the application as a BYE notice, not only as a failed open.
    for (const Report& r : Record().notifies)
        broken |=
            r.level == MM_BYE && r.text == "[CLOSED] IMAP connection broken (server response)";
    EXPECT_TRUE(broken);
    Finish(silent);

    // The connection ends while an APPEND waits for its "+", and while a
    // literal of a FETCH reply is still arriving.
    LinkImapDriver(5);
    Reset();
    ScriptLogin({{"alice", "secret"}});
    // One hundred bytes are promised and fifteen arrive before the hang-up.
    ScriptedImapServer eof(ImapScript{
        "S: * OK [CAPABILITY IMAP4rev1] ready",
        "C: $T LOGIN alice secret",
        "S: $T OK [CAPABILITY IMAP4rev1] in",
        "C: $T SELECT INBOX",
        "S: * 1 EXISTS",
        "S: $T OK selected",
        "C: $T FETCH 1 BODY.PEEK[]",
        "R: * 1 FETCH (UID 7 BODY[] {100}\r\nonly part of it",
        "HANGUP",
    });
    MAILSTREAM* stream = Open(eof);
    ASSERT_NE(stream, nullptr);
    // Starts at 99 so that the 0 checked below must have been written by the fetch.
    unsigned long len = 99;
    mail_fetch_message(stream, 1, &len, FT_PEEK);
    EXPECT_EQ(len, 0u);
    // A ping gives 0 when the stream is dead, which confirms that the hang-up was noticed and not
    // taken for a short message.
    EXPECT_EQ(imap_ping(stream), 0);
    std::string m = "Subject: x\r\n\r\nx\r\n";
    STRING s;
    TextString(&s, m);
    std::string inbox = "{127.0.0.1:" + std::to_string(eof.Port()) + "/imap/notls/user=alice}INBOX";
    Reset();
    ScriptLogin({{"alice", "secret"}});
    // The connection is gone: a temporary stream is tried, and gets no
    // greeting from a server that has played its one script.
    LinkImapDriver(1);
    // The append gives 0 for failure. The short time-out set just above limits the wait for a
    // greeting that will not come.
    EXPECT_EQ(mail_append_full(stream, inbox.c_str(), nullptr, nullptr, &s), 0);
    EXPECT_TRUE(Logged("Can't access server for append", MM_ERROR));
    mail_close(stream);
    Finish(eof);
}

char* g_referred = nullptr;  // the name the referral callback hands back
// Starts at -1, a value the test does not expect, so that the 0 checked later must come from a
// call.
long g_referralReason = -1;
// Notes the reason and returns a heap copy of the name, or null to turn the referral down. The
// copy matters because g_referred points into a string that belongs to the test.
char* OnReferral(MAILSTREAM*, char*, long reason) {
    g_referralReason = reason;
    return g_referred ? cpystr(g_referred) : nullptr;
}

TEST_F(ImapScripted, LoginReferralOpensTheNamedServer) {
    // This server is started first, because the script of the other one has to name its port.
    ScriptedImapServer there(ImapScript{
                                 "S: * OK [CAPABILITY IMAP4rev1] there",
                                 "C: $T LOGIN alice secret",
                                 "S: $T OK [CAPABILITY IMAP4rev1] in",
                                 "C: $T SELECT INBOX",
                                 "S: $T OK selected",
                             } +
                             kLogout);
    std::string name =
        "{127.0.0.1:" + std::to_string(there.Port()) + "/imap/notls/user=alice}INBOX";
    // The referral arrives in the NO to the first LOGIN. The client follows it at once instead of
    // trying the password again, and still logs out here properly.
    ScriptedImapServer here(ImapScript{
                                "S: * OK [CAPABILITY IMAP4rev1 LOGIN-REFERRALS] here",
                                "C: $T LOGIN alice secret",
                                "S: $T NO [REFERRAL imap://alice@127.0.0.1:" +
                                    std::to_string(there.Port()) + "/] elsewhere",
                            } +
                            kLogout);
    // Points into name, which therefore has to live until the open has returned.
    g_referred = const_cast<char*>(name.c_str());
    mail_parameters(nullptr, SET_IMAPREFERRAL, reinterpret_cast<void*>(OnReferral));
    MAILSTREAM* stream = Open(here);
    // Removed before the assertion, so that a failure here does not leave the callback in place
    // for other tests.
    mail_parameters(nullptr, SET_IMAPREFERRAL, nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(g_referralReason, 0);         // authentication failed
    EXPECT_EQ(Record().logins.size(), 2u);  // one trial here, then there
    // The stream that comes back belongs to the server referred to, not to the one that was
    // opened: its name holds the other port.
    EXPECT_NE(std::string(stream->mailbox).find(":" + std::to_string(there.Port()) + "/"),
              std::string::npos);
    mail_close(stream);
    Finish(here);
    Finish(there);
}

TEST_F(ImapScripted, AnnotationsByMetadataWhenBothAreOffered) {
    // The three extensions are named only after the login. Both ways of asking for annotations are
    // offered there, and the script accepts GETMETADATA alone.
    ScriptedImapServer server(ImapScript{
                                  "S: * OK [CAPABILITY IMAP4rev1] ready",
                                  "C: $T LOGIN alice secret",
                                  "S: $T OK [CAPABILITY IMAP4rev1 METADATA ANNOTATEMORE ID] in",
                                  "C: $T GETMETADATA INBOX \"/private/comment\" ()",
                                  "S: * METADATA \"INBOX\" (\"/private/comment\" \"hello\")",
                                  "S: $T OK done",
                                  "C: $T ID (\"name\" \"Quickbind\")",
                                  "S: * ID (\"name\" \"Scripted\" \"version\" NIL)",
                                  "S: $T OK done",
                              } +
                              kLogout);
    MAILSTREAM* stream = Open(server, "", OP_HALFOPEN);
    ASSERT_NE(stream, nullptr);
    // The entry is given without its leading slash and sent with one. With no attributes named,
    // the list in the command is empty.
    EXPECT_EQ(imap_getannotation(stream, "INBOX", "private/comment", nullptr), 1);
    ASSERT_EQ(Record().annotations.size(), 1u);
    EXPECT_EQ(Record().annotations[0].mailbox, "INBOX");
    EXPECT_EQ(Record().annotations[0].entry, "/private/comment");
    EXPECT_EQ(Record().annotations[0].value1, "hello");
    // Names and values alternate in one flat list, so the first node is a field's name and the
    // next its value. The lengths 4 and 9 count the letters without the closing zero.
    STRINGLIST* fields = mail_newstringlist();
    cpytxt(&fields->text, "name", 4);
    fields->next = mail_newstringlist();
    cpytxt(&fields->next->text, "Quickbind", 9);
    EXPECT_EQ(imap_id(stream, fields), 1);
    mail_free_stringlist(&fields);
    ASSERT_EQ(Record().ids.size(), 1u);
    // The server sends two pairs, but "version" has NIL for its value, so only the name is handed
    // on.
    EXPECT_EQ(Record().ids[0].size(), 1u);
    mail_close(stream);
    Finish(server);
}

TEST_F(ImapScripted, AppendFailsWhenTheSupplierFailsMidway) {
    // Without MULTIAPPEND each message is its own command: the first one
    // taken does not make the whole append a success when the second one
    // could not be supplied.
    std::string m1 = "Subject: one\r\n\r\n1\r\n";
    ScriptedImapServer server(ImapScript{
                                  "S: * OK [CAPABILITY IMAP4rev1] ready",
                                  "C: $T LOGIN alice secret",
                                  "S: $T OK [CAPABILITY IMAP4rev1] in",
                                  "C: $T APPEND INBOX {" + std::to_string(m1.size()) + "}",
                                  "S: + ok",
                                  "L: " + m1,
                                  "C: ",
                                  "S: $T OK appended",
                              } +
                              kLogout);
    MAILSTREAM* stream = Open(server, "", OP_HALFOPEN);
    ASSERT_NE(stream, nullptr);
    // calls tells the supplier which message it is being asked for, and afterwards tells the test
    // how often it was asked.
    struct Supply {
        std::string* m;
        int calls;
        STRING s;
    } supply = {&m1, 0, {}};
    auto supplier = [](MAILSTREAM*, void* data, char** flags, char** date, STRING** message) {
        Supply* t = static_cast<Supply*>(data);
        // The count is tested before it goes up: the first call sees 0 and supplies the message,
        // the second sees 1 and fails. Returning 0 is not the same as a null message with 1, which
        // would end the list in good order.
        if (t->calls++)
            return 0L;  // the second message cannot be read
        TextString(&t->s, *t->m);
        *flags = nullptr;
        *date = nullptr;
        *message = &t->s;
        return 1L;
    };
    std::string inbox =
        "{127.0.0.1:" + std::to_string(server.Port()) + "/imap/notls/user=alice}INBOX";
    EXPECT_EQ(mail_append_multiple(stream, inbox.c_str(), supplier, &supply), 0);
    // Exactly two calls: the client went on after the first message was taken, and stopped at the
    // failure.
    EXPECT_EQ(supply.calls, 2);
    EXPECT_FALSE(Logged("appended", MM_ERROR));
    mail_close(stream);
    Finish(server);
}

TEST_F(ImapScripted, MoveUnderLoserReformsTheSequenceOnce) {
    // The copy's reformed sequence is handed on to the store of \Deleted,
    // which reforms it again. ("/loser" quotes every string.)
    ScriptedImapServer server(ImapScript{
                                  "S: * OK [CAPABILITY IMAP4rev1] ready",
                                  "C: $T LOGIN \"alice\" \"secret\"",
                                  "S: $T OK [CAPABILITY IMAP4rev1] in",
                                  "C: $T SELECT \"INBOX\"",
                                  "S: * 3 EXISTS",
                                  "S: $T OK selected",
                                  "C: $T COPY 1:3 \"Trash\"",
                                  "S: $T OK copied",
                                  "C: $T STORE 1:3 +Flags (\\Deleted)",
                                  "S: * 1 FETCH (FLAGS (\\Deleted))",
                                  "S: * 2 FETCH (FLAGS (\\Deleted))",
                                  "S: * 3 FETCH (FLAGS (\\Deleted))",
                                  "S: $T OK stored",
                              } +
                              kLogout);
    MAILSTREAM* stream = Open(server, "INBOX", 0, "/notls/loser/user=alice");
    ASSERT_NE(stream, nullptr) << (server.Finish(), server.Report());
    // The sequence is given backwards, as 3:1, and must reach the server as 1:3 in the COPY and
    // again in the STORE. CP_MOVE is what adds the STORE after the copy; nothing is expunged here.
    EXPECT_EQ(mail_copy_full(stream, "3:1", "Trash", CP_MOVE), 1);
    // The flag comes from the server's FETCH lines. Message 3 is the far end of the range, so the
    // sequence was not cut short on its way through the second command.
    EXPECT_TRUE(mail_elt(stream, 3)->deleted);
    mail_close(stream);
    Finish(server);
}

}  // namespace
