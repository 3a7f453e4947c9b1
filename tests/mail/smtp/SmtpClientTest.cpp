// The SMTP client against aiosmtpd on loopback (STARTTLS and AUTH required,
// the delivered message compared byte for byte) and against scripted servers
// for the replies a real server does not give: EHLO refused, a 4xx after
// RCPT, a connection cut during DATA, AUTH refused, STARTTLS refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mail/auth/auth.h"
#include "mail/net/ssl.h"
#include "mail/rfc822/rfc822_output.h"
#include "mail/smtp/smtp.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestSupport.h"

using namespace mailtest;
using qbtest::PeerConnection;

namespace {

// Every string is a cpystr copy, so the node owns what it holds: mail_free_envelope can release
// it, and a test can fs_give one field and put another copy in its place.
ADDRESS* Address(const char* mailbox, const char* host, const char* personal = nullptr) {
    ADDRESS* a = mail_newaddr();
    a->mailbox = cpystr(mailbox);
    a->host = cpystr(host);
    a->personal = cpystr(personal);
    return a;
}

// A message whose body has lines that begin with a dot.
struct Message {
    // Both trees belong to this object and are freed in its destructor, so a Message must not be
    // copied: two copies would free the same pointers.
    ENVELOPE* env = mail_newenvelope();
    BODY* body = mail_newbody();
    Message() {
        env->return_path = Address("sender", "example.org");
        env->from = Address("sender", "example.org", "The Sender");
        env->to = Address("to", "example.net");
        env->cc = Address("cc", "example.net");
        env->subject = cpystr("Dots");
        env->date = cpystr("Tue, 3 Jul 2007 14:05:09 +0200");
        env->message_id = cpystr("<1@example.org>");
        // Covers a dot before text, a dot alone on its line and a line that already starts with
        // two dots. The lone dot matters most, since sent unchanged it would end the message
        // early.
        const char* text = ".first line\r\nmiddle\r\n.\r\n..two\r\nend.\r\n";
        body->type = TYPETEXT;
        body->subtype = cpystr("PLAIN");
        body->contents.text.data = reinterpret_cast<unsigned char*>(cpystr(text));
        // The size leaves out the terminating null, which is not part of the text.
        body->contents.text.size = strlen(text);
    }
    ~Message() {
        mail_free_envelope(&env);
        mail_free_body(&body);
    }
    // What the writer makes of it, before any stuffing.
    std::string Written() {
        // Runs the message through rfc822_output and joins the pieces it hands to the callback.
        // Each piece is appended as a C string, so a null byte in a body would cut it short.
        std::string out;
        char tmp[MAILTMPLEN];
        rfc822_output(
            tmp, env, body,
            [](void* s, const char* piece) -> long {
                *static_cast<std::string*>(s) += piece;
                // A nonzero result tells the writer to go on with the next piece.
                return 1;
            },
            &out, 0);
        return out;
    }
};

// The expected transparency encoding, worked out apart from the client: a dot at the start of a
// line is doubled, so "." becomes ".." and "..two" becomes "...two". The start of the text counts
// as the start of a line.
std::string Stuffed(const std::string& text) {
    std::string out;
    bool start = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (start && text[i] == '.')
            out += '.';
        out += text[i];
        // Only CRLF ends a line here, so a dot after a bare line feed stays single. The test of i
        // keeps the look back from reaching before the first character.
        start = text[i] == '\n' && i && text[i - 1] == '\r';
    }
    return out;
}

// One step of a scripted server: read a line that must begin with expect
// (nothing read when empty), then send reply ("<close>" hangs up; "<data>"
// reads the message up to its end mark first).
struct Step {
    std::string expect;
    // Sent as written, so it has to carry its own line endings.
    std::string reply;
};

// Plays the steps to one client while the test drives the SMTP client against it. Play fills the
// public strings during the session, so they are read only after Join.
class Scripted {
  public:
    // Serving starts in the body, when steps_ is already filled, because Play walks that list.
    explicit Scripted(std::vector<Step> steps) : steps_(std::move(steps)) {
        peer_.Serve([this](PeerConnection& c) { Play(c); });
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(peer_.Port()); }
    void Join() { peer_.Join(); }
    // wire is what the client sent, message included; data is the message alone, still stuffed and
    // with its end mark; mismatch stays empty unless a line differs from its step.
    std::string wire, data, mismatch;

  private:
    void Play(PeerConnection& c) {
        for (const Step& s : steps_) {
            if (!s.expect.empty()) {
                std::string line = c.ReadLine();
                wire += line;
                // A line shorter than expect also compares unequal, so an empty line counts as a
                // mismatch too. The rest of the script is then dropped.
                if (line.compare(0, s.expect.size(), s.expect)) {
                    mismatch += "expected " + s.expect + ", got " + line;
                    return;
                }
            }
            std::string reply = s.reply;
            if (reply.rfind("<data>", 0) == 0) {
                // The end mark is a dot alone between two CRLFs, five characters. A stuffed lone
                // dot ends in "\n..\r\n" and does not match, so the loop reads past it. The size
                // test comes first because size() - 5 would wrap round on shorter data.
                while (data.size() < 5 || data.compare(data.size() - 5, 5, "\r\n.\r\n")) {
                    std::string line = c.ReadLine();
                    if (line.empty())
                        return;
                    data += line;
                }
                wire += data;
                // Drops the six characters of "<data>", leaving "250 queued\r\n" to be sent or, in
                // the same way, "<close>" to be acted on.
                reply = reply.substr(6);
            }
            if (reply == "<close>") {
                c.Close();
                return;
            }
            c.Send(reply);
        }
        // Whatever the client sends beyond the last step still lands in wire, where the tests look
        // for commands that should not have been sent.
        wire += c.ReadToEnd(2000);
    }
    qbtest::LoopbackPeer peer_;
    std::vector<Step> steps_;
};

class Smtp : public ::testing::Test {
  protected:
    void SetUp() override {
        Reset();
        // A limit in seconds on reads, so that a peer that stops answering fails the test instead
        // of hanging it. c-client passes parameter values as pointers, hence the cast.
        mail_parameters(nullptr, SET_READTIMEOUT, reinterpret_cast<void*>(10L));
        // PLAIN and LOGIN are both linked, so a test that sees only PLAIN on the wire learns
        // something about the client's choice.
        auth_link(&auth_pla);
        auth_link(&auth_log);
    }
    // The host list takes writable strings and ends with a null, so the name is copied into a
    // local first. The port argument is 0 because the host string already carries its port. The
    // default service names no user, and so asks for no authentication.
    SENDSTREAM* Open(const std::string& host, const char* service = "smtp/notls") {
        std::string h = host;
        char* list[] = {h.data(), nullptr};
        return smtp_open_full(nullptr, list, service, 0, 0);
    }
    // Matches only the beginning of a logged text, for messages whose tail is the server's own
    // wording.
    bool LoggedStart(const std::string& start, long level = MM_ERROR) {
        for (const std::string& t : LoggedTexts(level))
            if (t.rfind(start, 0) == 0)
                return true;
        return false;
    }
};

// In SMTP the server speaks first, so this step expects nothing.
const Step kGreet = {"", "220 scripted ESMTP\r\n"};
// The hyphen after 250 says that more lines follow, and the space marks the last one. No AUTH,
// STARTTLS or DSN is offered here.
const Step kEhlo = {"EHLO ", "250-scripted\r\n250-PIPELINING\r\n250 8BITMIME\r\n"};

// The full-line expectations also show that MAIL FROM carries no BODY=8BITMIME, although the
// server offers it, because Open passes no options.
TEST_F(Smtp, SendsTheMessageDotStuffed) {
    Message m;
    Scripted server({kGreet,
                     kEhlo,
                     {"RSET", "250 ok\r\n"},
                     {"MAIL FROM:<sender@example.org>\r\n", "250 ok\r\n"},
                     {"RCPT TO:<to@example.net>\r\n", "250 ok\r\n"},
                     {"RCPT TO:<cc@example.net>\r\n", "250 ok\r\n"},
                     {"DATA\r\n", "354 go\r\n"},
                     {"", "<data>250 queued\r\n"},
                     {"QUIT", "221 bye\r\n"}});
    SENDSTREAM* s = Open(server.Host());
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(s->protocol.ok && s->protocol.eightbit.ok && s->protocol.service_pipe);
    EXPECT_EQ(1, smtp_mail(s, "MAIL", m.env, m.body));
    // Closing sends the QUIT that the last step waits for, so it has to come before Join.
    smtp_close(s);
    server.Join();
    EXPECT_EQ("", server.mismatch);
    std::string written = m.Written();
    // Makes sure the unstuffed text really has a dot at the start of a line; without one the next
    // comparison would prove nothing about stuffing.
    EXPECT_NE(std::string::npos, written.find("\r\n.first line\r\n"));
    // The written text already ends in CRLF, so adding ".\r\n" completes the end mark.
    EXPECT_EQ(Stuffed(written) + ".\r\n", server.data);
    // The same result spelled out by hand, so that a mistake in Stuffed cannot hide one in the
    // client.
    EXPECT_NE(std::string::npos,
              server.data.find("\r\n..first line\r\nmiddle\r\n..\r\n...two\r\nend.\r\n"));
}

TEST_F(Smtp, DeliveryStatusOptionsAndEightBit) {
    Message m;
    m.env->to->orcpt.type = cpystr("rfc822");
    // Plus and equals signs have a special meaning in an ORCPT value, so they must go out as hex:
    // "+" as "+2B" and "=" as "+3D". The cc address has no original recipient and gets no ORCPT.
    m.env->to->orcpt.addr = cpystr("orig+1=x@example.net");
    Scripted server({kGreet,
                     {"EHLO ", "250-scripted\r\n250-DSN\r\n250-SIZE 1000\r\n250 8BITMIME\r\n"},
                     {"RSET", "250 ok\r\n"},
                     {"MAIL FROM:<sender@example.org> BODY=8BITMIME RET=FULL\r\n", "250 ok\r\n"},
                     {"RCPT TO:<to@example.net> NOTIFY=FAILURE,SUCCESS "
                      "ORCPT=rfc822;orig+2B1+3Dx@example.net\r\n",
                      "250 ok\r\n"},
                     {"RCPT TO:<cc@example.net> NOTIFY=FAILURE,SUCCESS\r\n", "250 ok\r\n"},
                     {"DATA\r\n", "354 go\r\n"},
                     {"", "<data>250 queued\r\n"},
                     {"QUIT", "221 bye\r\n"}});
    std::string h = server.Host();
    char* list[] = {h.data(), nullptr};
    // Called directly because Open always passes 0 for the options, and the extra MAIL and RCPT
    // parameters depend on them.
    SENDSTREAM* s = smtp_open_full(nullptr, list, "smtp/notls", 0,
                                   SOP_DSN | SOP_DSN_NOTIFY_FAILURE | SOP_DSN_NOTIFY_SUCCESS |
                                       SOP_DSN_RETURN_FULL | SOP_8BITMIME);
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(s->protocol.size.ok);
    EXPECT_EQ(1000u, s->protocol.size.limit);
    EXPECT_EQ(1, smtp_mail(s, "MAIL", m.env, m.body)) << s->reply;
    smtp_close(s);
    server.Join();
    EXPECT_EQ("", server.mismatch);
}

// HELO cannot announce AUTH, so the fallback is only of use to a session without a user. With a
// user named, the client has to quit after the refused EHLO.
TEST_F(Smtp, RefusedEhloFallsBackToHeloUnlessAUserIsNamed) {
    {
        Scripted server({kGreet,
                         {"EHLO ", "500 what\r\n"},
                         {"HELO ", "250 hello\r\n"},
                         {"QUIT", "221 bye\r\n"}});
        SENDSTREAM* s = Open(server.Host());
        ASSERT_NE(nullptr, s);
        EXPECT_FALSE(s->protocol.ok);
        smtp_close(s);
        server.Join();
        EXPECT_EQ("", server.mismatch);
    }
    Scripted server({kGreet, {"EHLO ", "500 what\r\n"}, {"QUIT", "221 bye\r\n"}});
    EXPECT_EQ(nullptr, Open(server.Host(), "smtp/notls/user=someone"));
    server.Join();
    EXPECT_TRUE(Logged("ESMTP failure: 500 what", MM_ERROR));
    // The letters of EHLO do not contain HELO, so this search finds only a real fallback.
    EXPECT_EQ(std::string::npos, server.wire.find("HELO"));
}

// The client goes on to the second recipient after the 451, so each address gets its own verdict,
// then resets instead of sending DATA. The stream's 554 is the client's own summary; the server's
// words are kept on the refused address.
TEST_F(Smtp, ATemporaryRefusalOfARecipientFailsTheMessage) {
    Message m;
    Scripted server({kGreet,
                     kEhlo,
                     {"RSET", "250 ok\r\n"},
                     {"MAIL FROM:", "250 ok\r\n"},
                     {"RCPT TO:<to@example.net>", "451 4.3.0 try later\r\n"},
                     {"RCPT TO:<cc@example.net>", "250 ok\r\n"},
                     {"RSET", "250 ok\r\n"},
                     {"QUIT", "221 bye\r\n"}});
    SENDSTREAM* s = Open(server.Host());
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, smtp_mail(s, "MAIL", m.env, m.body));
    EXPECT_STREQ("554 One or more recipients failed", s->reply);
    EXPECT_STREQ("451 4.3.0 try later", m.env->to->error);
    EXPECT_EQ(nullptr, m.env->cc->error);
    smtp_close(s);
    server.Join();
    EXPECT_EQ("", server.mismatch);
    EXPECT_EQ(std::string::npos, server.wire.find("DATA"));
}

// The recipient checks run in the client after MAIL FROM is accepted, so the script goes from
// there straight to RSET. The second mailbox would otherwise put a command line of its own on the
// wire.
TEST_F(Smtp, LocalRefusalsSendNoData) {
    const struct {
        const char* mailbox;
        std::string host;
        const char* error;
    } cases[] = {
        {"to", std::string(300, 'h'), "501 Recipient domain too long"},
        {"to\r\nRCPT TO:<evil", "example.net", "501 Recipient address holds a line break"},
    };
    for (const auto& c : cases) {
        Message m;
        // With the cc gone the bad address is the only recipient, so no RCPT at all should be
        // sent.
        mail_free_address(&m.env->cc);
        // The old copies are released first, because the destructor frees only what the fields
        // point to at the end.
        fs_give(&m.env->to->mailbox);
        fs_give(&m.env->to->host);
        m.env->to->mailbox = cpystr(c.mailbox);
        m.env->to->host = cpystr(c.host.c_str());
        Scripted server({kGreet,
                         kEhlo,
                         {"RSET", "250 ok\r\n"},
                         {"MAIL FROM:", "250 ok\r\n"},
                         {"RSET", "250 ok\r\n"},
                         {"QUIT", "221 bye\r\n"}});
        SENDSTREAM* s = Open(server.Host());
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(0, smtp_mail(s, "MAIL", m.env, m.body));
        EXPECT_STREQ(c.error, m.env->to->error);
        smtp_close(s);
        server.Join();
        EXPECT_EQ("", server.mismatch) << c.error;
        EXPECT_EQ(std::string::npos, server.wire.find("RCPT")) << c.error;
    }
    Message none;
    mail_free_address(&none.env->to);
    mail_free_address(&none.env->cc);
    // A stream with no connection is enough here, since an empty recipient list is refused before
    // anything is sent. Zeroing it makes reply start as null.
    SENDSTREAM fake;
    memset(static_cast<void*>(&fake), 0, sizeof fake);
    EXPECT_EQ(0, smtp_mail(&fake, "MAIL", none.env, none.body));
    EXPECT_STREQ("554 No recipients specified", fake.reply);
    // This stream never goes through smtp_close, so the reply is freed by hand.
    fs_give(&fake.reply);
}

TEST_F(Smtp, AConnectionCutDuringDataIsALostConnection) {
    Message m;
    // Far more text than the sockets between them hold, so that the cut
    // always comes while the text is still going out: with a short text the
    // end mark may be written after the cut, and that write fails instead.
    std::string text;
    // The target is 32 MiB, or 33,554,432 bytes. At 28 bytes a line the loop stops after 1,198,373
    // lines, at 33,554,444 bytes.
    while (text.size() < (32u << 20))
        text += "a line of the message text\r\n";
    fs_give(&m.body->contents.text.data);
    m.body->contents.text.data = reinterpret_cast<unsigned char*>(cpystr(text.c_str()));
    m.body->contents.text.size = text.size();
    // The server reads just the first header line of the message, which starts with "Date:", and
    // hangs up with the rest unread.
    Scripted server({kGreet,
                     kEhlo,
                     {"RSET", "250 ok\r\n"},
                     {"MAIL FROM:", "250 ok\r\n"},
                     {"RCPT TO:", "250 ok\r\n"},
                     {"RCPT TO:", "250 ok\r\n"},
                     {"DATA", "354 go\r\n"},
                     {"Date:", "<close>"}});
    SENDSTREAM* s = Open(server.Host());
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, smtp_mail(s, "MAIL", m.env, m.body));
    EXPECT_STREQ("421 SMTP connection went away!", s->reply);
    // The stream outlives its connection and still has to be released.
    smtp_close(s);
    server.Join();
}

// The three rounds match the default number of login trials, and each sends the same response.
// LOGIN stands first in the server's offer and must still not be tried.
TEST_F(Smtp, ARefusedAuthTriesPlainOnlyAndFails) {
    ScriptLogin({{"user", "wrong"}});
    Scripted server({kGreet,
                     {"EHLO ", "250-scripted\r\n250 AUTH LOGIN PLAIN\r\n"},
                     {"AUTH PLAIN", "334 \r\n"},
                     {"AHVzZXIAd3Jvbmc=", "535 5.7.8 no\r\n"},
                     {"AUTH PLAIN", "334 \r\n"},
                     {"AHVzZXIAd3Jvbmc=", "535 5.7.8 no\r\n"},
                     {"AUTH PLAIN", "334 \r\n"},
                     {"AHVzZXIAd3Jvbmc=", "535 5.7.8 no\r\n"},
                     {"QUIT", "221 bye\r\n"}});
    EXPECT_EQ(nullptr, Open(server.Host(), "smtp/notls/user=user"));
    server.Join();
    EXPECT_TRUE(Logged("Can not authenticate to SMTP server: 535 5.7.8 no", MM_ERROR))
        << ::testing::PrintToString(LoggedTexts(MM_ERROR)) << server.wire;
    EXPECT_EQ(std::string::npos, server.wire.find("AUTH LOGIN"));
}

TEST_F(Smtp, NoPasswordCrossesPlainTcpWhenTheServerOffersStartTls) {
    qbtest::TestCA ca;
    ca.Trust();
    ssl_onceonlyinit();
    // The TLS hooks are settings of the whole process, so they are saved here and put back after
    // each attempt.
    void* driver = mail_parameters(nullptr, GET_SSLDRIVER, nullptr);
    void* start = mail_parameters(nullptr, GET_SSLSTART, nullptr);
    ASSERT_NE(nullptr, driver);
    // Even where the name asks for no TLS, the session upgrades before AUTH;
    // an upgrade refused, or not possible on this machine, means no
    // authentication at all.
    const struct {
        bool tls;  // the TLS package is there (and the server refuses)
        const char* service;
    } cases[] = {
        {true, "smtp/notls/user=user"}, {true, "smtp/user=user"}, {false, "smtp/user=user"}};
    for (const auto& c : cases) {
        const bool tls = c.tls;
        SCOPED_TRACE(c.service + std::string(tls ? ", STARTTLS refused" : ", no TLS package"));
        Reset();
        ScriptLogin({{"user", "secret"}});
        std::vector<Step> steps = {kGreet,
                                   {"EHLO ", "250-scripted\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n"}};
        // A client without TLS hooks cannot ask for the upgrade, so its script goes from EHLO
        // straight to QUIT.
        if (tls)
            steps.push_back({"STARTTLS", "454 4.7.0 not now\r\n"});
        steps.push_back({"QUIT", "221 bye\r\n"});
        Scripted server(steps);
        if (!tls) {
            mail_parameters(nullptr, SET_SSLDRIVER, nullptr);
            mail_parameters(nullptr, SET_SSLSTART, nullptr);
        }
        EXPECT_EQ(nullptr, Open(server.Host(), c.service));
        mail_parameters(nullptr, SET_SSLDRIVER, driver);
        mail_parameters(nullptr, SET_SSLSTART, start);
        server.Join();
        EXPECT_EQ("", server.mismatch);
        // wire holds only the client's side, so the AUTH in the server's offer cannot trip this
        // search.
        EXPECT_EQ(std::string::npos, server.wire.find("AUTH"));
        EXPECT_EQ(std::string::npos, server.wire.find("c2VjcmV0"));
        EXPECT_TRUE(LoggedStart("SMTP authentication refused"));
    }
}

// Feeds replies straight to smtp_challenge without a connection. An empty challenge is a non-null
// result of length 0, while null means that there was no usable challenge.
TEST_F(Smtp, ChallengesAndResponses) {
    SENDSTREAM s;
    memset(static_cast<void*>(&s), 0, sizeof s);
    const struct {
        const char* reply;
        bool some;
        const char* text;
    } cases[] = {{"334 ok, go on", true, ""},
                 {"334 =", true, ""},
                 {"334 VXNlcm5hbWU6", true, "Username:"},
                 {"250 fine", false, nullptr},
                 {"334 !!bad!!", false, nullptr}};
    for (const auto& c : cases) {
        s.reply = cpystr(c.reply);
        // strtol stops at the space, so the code always agrees with the text: "334 =" gives 334.
        s.replycode = strtol(c.reply, nullptr, 10);
        // A value that no case expects, so a length left unset shows up even where the challenge
        // is empty.
        unsigned long len = 99;
        char* ch = static_cast<char*>(smtp_challenge(&s, &len));
        EXPECT_EQ(c.some, ch != nullptr) << c.reply;
        if (ch) {
            EXPECT_EQ(std::string(c.text), std::string(ch, len)) << c.reply;
            // The challenge is the caller's to free, apart from the reply it was read from.
            fs_give(&ch);
        }
        fs_give(&s.reply);
    }
    EXPECT_TRUE(Logged("SMTP SERVER BUG (invalid challenge): !!bad!!", MM_ERROR));
}

TEST_F(Smtp, ParametersAndMissingHosts) {
    EXPECT_EQ(reinterpret_cast<void*>(3L), smtp_parameters(GET_MAXLOGINTRIALS, nullptr));
    // Setting the port through mail_parameters must reach the SMTP code, which the next line reads
    // back. The other tests name a port in the host string, so they do not depend on this value.
    EXPECT_EQ(reinterpret_cast<void*>(2525L),
              mail_parameters(nullptr, SET_SMTPPORT, reinterpret_cast<void*>(2525L)));
    EXPECT_EQ(reinterpret_cast<void*>(2525L), smtp_parameters(GET_SMTPPORT, nullptr));
    // A parameter that is not SMTP's own gives null.
    EXPECT_EQ(nullptr, smtp_parameters(GET_IMAPPORT, nullptr));
    char* none[] = {nullptr};
    EXPECT_EQ(nullptr, smtp_open_full(nullptr, none, nullptr, 0, 0));
    EXPECT_TRUE(Logged("Missing SMTP service host", MM_ERROR));
}

// aiosmtpd, STARTTLS and AUTH required.
class RealPeer : public Smtp {
  protected:
    void SetUp() override {
        Smtp::SetUp();
        QB_REQUIRE_AIOSMTPD();
        ca_.Trust();
        ssl_onceonlyinit();
        // The password holds a space and quotes, so a login succeeds only if it crosses unaltered.
        peer_ = std::make_unique<qbtest::SmtpPeer>(ca_.Good().chainFile, ca_.Good().keyFile,
                                                   "alice", "s3cret \"quoted\"");
        ASSERT_NE(0, peer_->Port()) << "the SMTP peer did not start";
    }
    std::string Host() { return "127.0.0.1:" + std::to_string(peer_->Port()); }
    // Declared before peer_ and so destroyed after it: the certificates outlast the server that
    // uses them.
    qbtest::TestCA ca_;
    std::unique_ptr<qbtest::SmtpPeer> peer_;
};

TEST_F(RealPeer, DeliversOverStartTlsWithAuth) {
    ScriptLogin({{"alice", "s3cret \"quoted\""}});
    Message m;
    SENDSTREAM* s = Open(Host(), "smtp/tls/user=alice");
    ASSERT_NE(nullptr, s) << ::testing::PrintToString(LoggedTexts(MM_ERROR));
    EXPECT_TRUE(s->protocol.ok);
    EXPECT_EQ(1, smtp_mail(s, "MAIL", m.env, m.body)) << s->reply;
    smtp_close(s);
    // The server has removed the stuffing and the end mark by now, so the comparison is with the
    // plain written text.
    EXPECT_EQ(m.Written(), peer_->Message(1));
    // The login name comes first, then the sender and the recipients in the order they were sent.
    EXPECT_EQ("alice\nsender@example.org\nto@example.net\ncc@example.net\n", peer_->Envelope(1));
}

TEST_F(RealPeer, AWrongPasswordOpensNothing) {
    ScriptLogin({{"alice", "nope"}});
    EXPECT_EQ(nullptr, Open(Host(), "smtp/tls/user=alice"));
    // Only the reply code is compared; the words after it are the server's.
    EXPECT_TRUE(LoggedStart("Can not authenticate to SMTP server: 535"));
}

}  // namespace
