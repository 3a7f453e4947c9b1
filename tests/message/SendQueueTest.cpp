// The outgoing queue against a real Dovecot (the queue, sent and error
// folders) and aiosmtpd (STARTTLS and AUTH required): a delivered message is
// moved to the sent folder once, a failed one is replaced by its report, and
// a message whose report cannot be stored stays queued and stored. A
// scripted SMTP server that hangs up during DATA shows the retries.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "mail/access/mail.h"
#include "mail/access/mm.h"
#include "mail/net/ssl.h"
#include "mail/rfc822/rfc822.h"
#include "message/IMAPMessage.h"
#include "message/SendQueue.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestSupport.h"

namespace {

using qbtest::DovecotOptions;

// A loopback port nothing listens on: connections are refused at once.
int DeadPort() {
    // The peer lives only until the return, so the port number outlasts its listener.
    qbtest::LoopbackPeer peer;
    return peer.Port();
}
using qbtest::DovecotServer;

// Gives each test its own mail servers, a logged-in session and three folders. Members are
// destroyed in reverse order, so the session goes while both servers still exist. The folder
// pointers are borrowed from the session.
class Queue : public testing::Test {
  protected:
    void SetUp() override {
        QB_REQUIRE_DOVECOT();
        QB_REQUIRE_AIOSMTPD();
        ca.Trust();
        ssl_onceonlyinit();
        // c-client passes numbers through a void pointer; this is a read timeout of 10 seconds, so
        // a silent server cannot hold up the test for long.
        mail_parameters(nullptr, SET_READTIMEOUT, reinterpret_cast<void*>(10L));
        // The password contains a space and double quotes, so a login succeeds only if these
        // characters arrive unchanged. Smtp must use the same pair.
        peer = std::make_unique<qbtest::SmtpPeer>(ca.Good().chainFile, ca.Good().keyFile, "mailer",
                                                  "pw \"1\"");
        ASSERT_NE(0, peer->Port());
        DovecotOptions o;
        // Only the IMAP side goes without TLS; the SMTP peer still requires STARTTLS.
        o.tls = false;
        server = std::make_unique<DovecotServer>(o);
        std::string why;
        ASSERT_TRUE(server->Start(&why)) << why;
        session = std::make_unique<IMAP>();
        session->setAccountSettings(
            "alice", "secret", "127.0.0.1", static_cast<unsigned short>(server->Port()), "", 0,
            false, false, false, false, "", "", "Alice", "alice@example.test", false, 0);
        Smtp(peer->Port());
        ASSERT_EQ(0, session->open("")) << session->getErrorText();
        ASSERT_EQ(0, session->listFolders(true, false));
        IMAPFolder* root = session->getRootFolder();
        // The order fixes the indexes that the tests use: 0 for Outbox, 1 for Sent, 2 for Errors.
        for (const char* name : {"Outbox", "Sent", "Errors"}) {
            IMAPFolder* f = nullptr;
            ASSERT_EQ(0, session->createFolder(root, name, "", 0, nullptr, false, &f, false));
            folders.push_back(f);
        }
    }
    // The defaults match the peer from SetUp. Tests that need a failure call this again with
    // another port, fewer retries and neither TLS nor AUTH.
    void Smtp(int port, int retries = 5, bool tls = true, bool auth = true) {
        session->setSMTPSettings("127.0.0.1", port, false, tls, auth, "mailer", "pw \"1\"", "Alice",
                                 "alice@example.test", "", retries);
    }
    // Returns a raw pointer: a test either hands it to the queue or holds it in a unique_ptr. The
    // message names Outbox as its folder.
    IMAPMessage* Message(const char* subject) {
        auto* m = new IMAPMessage(session.get(), folders[0], 0, nullptr);
        m->setSenderName("Alice");
        m->setSenderAddress("alice@example.test");
        m->setSubject(subject);
        // The second line starts with a dot, which SMTP must double on the way out and undo on
        // arrival.
        std::string text = "Hello\r\n.a dot\r\n";
        m->setTextBody(text.data(), text.size());
        m->addTo("Carol", "carol@example.test");
        m->addCc("Dave", "dave@example.test");
        return m;
    }
    // "subject|flags" of each message in mailbox, as doveadm sees it.
    std::vector<std::string> Contents(const std::string& mailbox) {
        std::string out;
        // The subject is requested before the flags, because the loop below completes an entry
        // when it meets the flags line.
        server->Doveadm({"fetch", "-u", "alice", "hdr.subject flags", "mailbox", mailbox}, &out);
        std::vector<std::string> items;
        std::istringstream in(out);
        std::string line, subject;
        while (std::getline(in, line)) {
            if (line.rfind("hdr.subject:", 0) == 0)
                subject = line.size() > 13 ? line.substr(13) : "";
            else if (line.rfind("flags:", 0) == 0) {
                std::string flags = line.size() > 7 ? line.substr(7) : "";
                // \Recent depends on which session looked first, so it is removed. In "\Seen
                // \Recent" it is found at 6, and erasing 8 characters from 5 takes the space with
                // it and leaves "\Seen".
                size_t r = flags.find("\\Recent");
                if (r != std::string::npos)
                    flags.erase(r ? r - 1 : r, r ? 8 : 7);
                items.push_back(subject + "|" + flags);
            }
        }
        return items;
    }
    qbtest::TestCA ca;
    std::unique_ptr<qbtest::SmtpPeer> peer;
    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<IMAP> session;
    std::vector<IMAPFolder*> folders;  // Outbox, Sent, Errors
};

TEST_F(Queue, ADeliveredMessageMovesToTheSentFolder) {
    SendQueue* q = session->getSendQueue();
    q->setSentFolder(folders[1]);
    q->setErrorFolder(folders[2]);
    q->enqueue(Message("First"));
    q->enqueue(Message("Second"));
    EXPECT_EQ(2u, q->size());
    EXPECT_EQ(2u, Contents("Outbox").size()) << "queued messages wait stored";
    q->sendAll();
    // An empty queue alone would not prove delivery, so the folders and the peer are checked as
    // well.
    EXPECT_EQ(0u, q->size());
    EXPECT_TRUE(Contents("Outbox").empty());
    EXPECT_EQ((std::vector<std::string>{"First|\\Seen", "Second|\\Seen"}), Contents("Sent"));
    EXPECT_TRUE(Contents("Errors").empty());
    // The peer counts messages from 1. An envelope lists the login, the sender and then the
    // recipients, To before Cc.
    EXPECT_EQ("mailer\nalice@example.test\ncarol@example.test\ndave@example.test\n",
              peer->Envelope(1));
    std::string eml = peer->Message(2);
    EXPECT_NE(std::string::npos, eml.find("Subject: Second\r\n"));
    EXPECT_NE(std::string::npos, eml.find("\r\n.a dot\r\n")) << "dot-stuffing undone whole";
}

TEST_F(Queue, AFailedMessageIsReplacedByAnUnreadReport) {
    // Nothing answers on this port and one try is allowed, so sending fails at once.
    Smtp(DeadPort(), 1, false, false);
    SendQueue* q = session->getSendQueue();
    q->setErrorFolder(folders[2]);
    q->enqueue(Message("Doomed"));
    q->sendNext();
    EXPECT_EQ(0u, q->size());
    EXPECT_TRUE(Contents("Outbox").empty());
    // Nothing follows the bar: the report has no \Seen flag and so shows as unread, while sent and
    // queued messages carry one.
    EXPECT_EQ((std::vector<std::string>{"SMTP Delivery Error [Doomed]|"}), Contents("Errors"));
    std::string body;
    server->Doveadm({"fetch", "-u", "alice", "body", "mailbox", "Errors"}, &body);
    // The report gives the reason and repeats the original recipients, since the message itself
    // has gone from Outbox.
    EXPECT_NE(std::string::npos, body.find("Error: Error when opening SMTP stream")) << body;
    EXPECT_NE(std::string::npos, body.find("To: Carol <carol@example.test>")) << body;
    EXPECT_NE(std::string::npos, body.find("Cc: Dave <dave@example.test>")) << body;
}

TEST_F(Queue, WithoutAReportTheMessageStaysQueuedAndStored) {
    Smtp(DeadPort(), 1, false, false);
    SendQueue* q = session->getSendQueue();
    // No error folder has been set, so there is nowhere to store a report and the message must not
    // be dropped.
    q->enqueue(Message("Kept"));
    q->sendAll();
    // sendAll has to return although the queue is not empty; looping until it was would never end
    // here.
    EXPECT_EQ(1u, q->size());
    EXPECT_EQ((std::vector<std::string>{"Kept|\\Seen"}), Contents("Outbox"));
}

TEST_F(Queue, AConnectionLostDuringDataIsRetried) {
    qbtest::LoopbackPeer cut;
    cut.Serve(
        [](qbtest::PeerConnection& c) {
            c.Send("220 scripted\r\n");
            const char* replies[] = {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n",
                                     "250 ok\r\n", "250 ok\r\n", "354 go\r\n"};
            // One reply goes out per command line. The sixth, 354, invites the message data; after
            // one more line the connection is closed, so the loss falls in the middle of the data.
            for (const char* r : replies) {
                if (c.ReadLine().empty())
                    return;
                c.Send(r);
            }
            c.ReadLine();
            c.Close();
        },
        2);
    // Two tries are allowed and the script serves two connections, so both are used up.
    Smtp(cut.Port(), 2, false, false);
    std::unique_ptr<IMAPMessage> m(Message("Twice"));
    // Sent directly, without the queue, so the result and the error text can be read from the
    // message afterwards.
    EXPECT_FALSE(m->sendMessage());
    // The count of accepted connections is read once the server side has finished.
    cut.Join();
    EXPECT_EQ(2, cut.Accepted());
    EXPECT_EQ(
        "Connection lost during sending e-mail. Please contact your network "
        "administrator.\r\n",
        m->getLastSmtpError());
    EXPECT_EQ(nullptr, m->getEnvelope()) << "the build is released";
}

TEST_F(Queue, RecipientListsAsText) {
    std::unique_ptr<IMAPMessage> m(Message("Lists"));
    m->addTo("Eve", "eve@example.test");
    m->addBcc("Frank", "frank@example.test");
    // These lists are joined by a comma alone, while the To header in the message uses a comma and
    // a space.
    EXPECT_EQ("Carol <carol@example.test>,Eve <eve@example.test>", m->formatToList());
    EXPECT_EQ("Dave <dave@example.test>", m->formatCcList());
    EXPECT_EQ("Frank <frank@example.test>", m->formatBccList());
}

TEST_F(Queue, DeletingAQueuedMessageTakesItOutWithItsStoredCopy) {
    SendQueue* q = session->getSendQueue();
    IMAPMessage* m = Message("Withdrawn");
    q->enqueue(m);
    ASSERT_EQ(1u, Contents("Outbox").size());
    // Deleting the message itself has to undo enqueue: the queue must forget the pointer and the
    // copy in Outbox must go.
    delete m;
    EXPECT_EQ(0u, q->size());
    EXPECT_TRUE(Contents("Outbox").empty());
}

// The SMTP user name goes into the server name in double quotes: no
// character of it ends the switch, and the server sees it whole.
TEST_F(Queue, TheSmtpUserNameReachesTheServerWhole) {
    // The name holds a quote, a backslash, a closing brace and a slash, characters that could be
    // taken for syntax inside a server name.
    const std::string user = "we\"ird\\na}me/x";
    std::string auth;
    qbtest::LoopbackPeer script;
    // The lambda writes to auth by reference, so auth is read only after Join.
    script.Serve([&auth](qbtest::PeerConnection& c) {
        c.Send("220 scripted\r\n");
        if (c.ReadLine().rfind("EHLO", 0) != 0)
            return;
        // PLAIN is the only mechanism offered, so the credentials arrive in one readable line.
        c.Send("250-scripted\r\n250 AUTH PLAIN\r\n");
        if (c.ReadLine().rfind("AUTH PLAIN", 0) != 0)
            return;
        // An empty challenge makes the client send its credentials as the next line.
        c.Send("334 \r\n");
        auth = c.ReadLine();
        // The login may be refused, since the test needs only the line already captured.
        c.Send("535 5.7.8 no\r\n");
        c.ReadToEnd(2000);
    });
    session->setSMTPSettings("127.0.0.1", script.Port(), false, false, true, user, "pw", "Alice",
                             "alice@example.test", "", 1);
    std::unique_ptr<IMAPMessage> m(Message("Auth"));
    EXPECT_FALSE(m->sendMessage());
    script.Join();
    // The line end is not part of the Base64 text.
    while (!auth.empty() && (auth.back() == '\n' || auth.back() == '\r'))
        auth.pop_back();
    unsigned long len = 0;
    auto* plain = reinterpret_cast<char*>(
        rfc822_base64(reinterpret_cast<const unsigned char*>(auth.data()), auth.size(), &len));
    ASSERT_NE(nullptr, plain) << auth;
    // A PLAIN response is an empty authorization name, NUL, the user, NUL and the password. The
    // explicit length of 1 is needed because "\0" alone would make an empty string.
    EXPECT_EQ(std::string("\0", 1) + user + std::string("\0", 1) + "pw", std::string(plain, len));
    // The decoded buffer comes from c-client's allocator and goes back through fs_give.
    fs_give(reinterpret_cast<void**>(&plain));
}

}  // namespace
