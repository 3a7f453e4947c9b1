// TLS streams against an in-process OpenSSL server and `openssl s_server`,
// both on 127.0.0.1: certificate checks with their texts, a plain server on
// the TLS port, record sizes, records that arrive together, and the failure
// paths of the security package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/env/env.h"
#include "mail/net/ssl.h"
#include "platform/Win32.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/OpensslServer.h"
#include "tests/support/TestCA.h"
#include "tests/support/TlsPeer.h"

namespace {

using qbtest::TlsConnection;
using qbtest::TlsPeer;

// Reason codes handed to the block-notify hook, in call order. The hook is a plain function
// pointer with no room for a fixture, so its record lives at file level and SetUp() clears it.
std::vector<int> g_reasons;
// Hands data back unchanged, so that whatever the notifying code passes through the hook survives
// it.
void* RecordReason(int reason, void* data) {
    g_reasons.push_back(reason);
    return data;
}

// One question put to the application about a certificate. The three texts are copied into
// strings, so a test can compare them after the call that supplied them has returned.
struct QueryCall {
    std::string reason, host, cert;
};
std::vector<QueryCall> g_queries;
// What CertificateQuery() answers: nonzero accepts the certificate, zero refuses it. SetUp() does
// not reset it, so a test that expects the query to run has to set it first.
long g_queryAnswer = 0;
long CertificateQuery(char* reason, char* host, char* cert) {
    g_queries.push_back({reason, host, cert});
    return g_queryAnswer;
}

std::vector<std::string> g_failures;
// Stands in for the application's own failure report. Host and reason are joined as "host |
// reason", so one comparison checks both; the third argument is dropped.
void Failure(char* host, char* reason, unsigned long) {
    g_failures.push_back(std::string(host) + " | " + reason);
}

// Each test starts a peer on its own port, connects through Open(), and talks through Line() and
// ssl_soutr(). The fixture owns at most one stream at a time, in stream_. Data that a peer's
// handler writes into a test's variables is compared after Join(), when the handler has finished.
class SslTest : public testing::Test {
  protected:
    // The recorders are file-level and outlast a test, so they are emptied here. Trusting ca_ is
    // what lets the good certificate pass; without it each certificate it issues would have an
    // unknown root.
    void SetUp() override {
        mailtest::Reset();
        g_reasons.clear();
        g_queries.clear();
        g_failures.clear();
        ca_.Trust();
        // A read that never comes fails the test instead of hanging it.
        mail_parameters(nullptr, SET_READTIMEOUT, reinterpret_cast<void*>(10L));
    }
    // Closes whatever the test left open. A test that closes the stream itself must set stream_ to
    // null, or it would be closed a second time here.
    void TearDown() override {
        if (stream_)
            ssl_close(stream_);
    }
    // Port and NET_ flags travel in one unsigned long, so they are combined with a bitwise or. The
    // result overwrites stream_ without closing an earlier stream; a test that opens twice has to
    // deal with the first one before. A failed open leaves null, which TearDown() skips.
    SSLSTREAM* Open(int port, unsigned long flags = 0) {
        ssl_onceonlyinit();
        stream_ = ssl_open("localhost", nullptr, static_cast<unsigned long>(port) | flags);
        return stream_;
    }
    // Turns the returned line into a string and gives the buffer back with fs_give(), since the
    // caller owns it. A null result becomes "<null>", which keeps a failed read distinct from an
    // empty line, that is "".
    std::string Line() {
        char* s = ssl_getline(stream_);
        if (!s)
            return "<null>";
        std::string r = s;
        fs_give(&s);
        return r;
    }
    // Serves one connection that greets over TLS and then echoes one line.
    void Greeter(TlsPeer& peer, std::string* received = nullptr, std::string* protocol = nullptr) {
        // The pointers are captured by value, but what they point to must live until the
        // connection has been served. If the handshake fails, neither is written. After the
        // greeting the handler waits for a line, which is why tests that have nothing to check
        // still send "bye": it lets the handler return.
        peer.Serve([received, protocol](TlsConnection& c) {
            if (!c.Handshake())
                return;
            if (protocol)
                *protocol = c.Protocol();
            c.Send("* OK ready\r\n");
            std::string line = c.ReadLine();
            if (received)
                *received = line;
        });
    }
    // Ends the connection, so that a peer waiting for the end stops waiting.
    void Done() {
        // For tests whose peer sits in WaitForClose(): close first, join afterwards. In the
        // opposite order Join() would wait for a handler that is itself waiting for this close.
        if (stream_)
            ssl_close(stream_);
        stream_ = nullptr;
    }
    // Texts logged at error level, in order. Comparing the whole list with one expected text also
    // proves that nothing was reported twice.
    std::vector<std::string> Errors() { return mailtest::LoggedTexts(MM_ERROR); }

    // A fixture member, so it outlives the peers and servers that a test body creates from its
    // certificates.
    qbtest::TestCA ca_;
    SSLSTREAM* stream_ = nullptr;
};

TEST_F(SslTest, GoodCertificateCarriesTheSession) {
    TlsPeer peer(ca_.Good().certFile, ca_.Good().keyFile);
    ASSERT_TRUE(peer.Ready());
    std::string received, protocol;
    Greeter(peer, &received, &protocol);
    ASSERT_NE(nullptr, Open(peer.Port()));
    EXPECT_EQ("* OK ready", Line());
    EXPECT_EQ(1, ssl_soutr(stream_, "a001 LOGOUT\r\n"));
    // With no certificate query installed, the open can have succeeded through validation alone
    // and not through an application's consent.
    EXPECT_EQ(nullptr, mail_parameters(nullptr, GET_SSLCERTIFICATEQUERY, nullptr));
    ssl_close(stream_);
    stream_ = nullptr;
    // received and protocol are filled in by the peer's handler, so they may be read only from
    // here on.
    peer.Join();
    EXPECT_EQ("a001 LOGOUT\r\n", received);
    // The library's defaults: never below TLS 1.2.
    EXPECT_TRUE(protocol == "TLSv1.3" || protocol == "TLSv1.2") << protocol;
    EXPECT_TRUE(Errors().empty());
    // The driver and the start function are the mail layer's from now on.
    EXPECT_EQ(&ssldriver, mail_parameters(nullptr, GET_SSLDRIVER, nullptr));
    EXPECT_NE(nullptr, mail_parameters(nullptr, GET_SSLSTART, nullptr));
}

// One refused certificate. The field which selects the certificate in Cert() and names the test
// instance; reason is the text that all report paths must carry.
struct BadCertificate {
    const char* which;
    const char* reason;
};
// GoogleTest finds this by argument type and uses it to print the parameter. Without it a failure
// would show the raw bytes of two pointers.
void PrintTo(const BadCertificate& b, std::ostream* os) {
    *os << b.which;
}

// Runs each TEST_P once per bad certificate, so the three kinds must behave alike on each path:
// plain refusal, NET_TRYSSL, no validation, application query and failure hook.
class SslCertificateTest : public SslTest, public testing::WithParamInterface<BadCertificate> {
  protected:
    // Any value other than "wrong" and "expired" ends at the self-signed certificate; "self" gets
    // there that way. A new kind needs its own branch, or it would silently test the self-signed
    // one.
    const qbtest::TestCertificate& Cert() {
        std::string w = GetParam().which;
        return w == "wrong" ? ca_.WrongName() : w == "expired" ? ca_.Expired() : ca_.SelfSigned();
    }
    // Builds the full report. For "expired" it is "Certificate failure for localhost: Certificate
    // has expired: " followed by the certificate's subject.
    std::string Expected() {
        return std::string("Certificate failure for localhost: ") + GetParam().reason + ": " +
               Cert().subject;
    }
};

TEST_P(SslCertificateTest, RefusedWithTheReasonAndSubject) {
    TlsPeer peer(Cert().certFile, Cert().keyFile);
    Greeter(peer);
    EXPECT_EQ(nullptr, Open(peer.Port()));
    peer.Join();
    EXPECT_EQ(std::vector<std::string>{Expected()}, Errors());
}

TEST_P(SslCertificateTest, TrySslGetsAnEmptyStreamAndOneReport) {
    TlsPeer peer(Cert().certFile, Cert().keyFile);
    Greeter(peer);
    // With NET_TRYSSL a refused certificate yields a stream without a connection instead of null.
    // The difference matters to the caller: null means that TLS did not work and plain may be
    // tried, while the empty stream means that TLS worked and the certificate was bad.
    ASSERT_NE(nullptr, Open(peer.Port(), NET_TRYSSL));
    peer.Join();
    EXPECT_EQ(nullptr, stream_->tcpstream);
    // The empty stream has to stand up to ordinary use: reads give null, writes give 0 and the
    // host is an empty text. None of these may add a report, so the list checked at the end still
    // has one entry.
    EXPECT_EQ("<null>", Line());
    EXPECT_EQ(0, ssl_soutr(stream_, "a001 NOOP\r\n"));
    EXPECT_STREQ("", ssl_host(stream_));
    EXPECT_EQ(std::vector<std::string>{Expected()}, Errors());
}

TEST_P(SslCertificateTest, NoValidationAcceptsWithoutAsking) {
    TlsPeer peer(Cert().certFile, Cert().keyFile);
    Greeter(peer);
    // The query is installed although it must not run: an empty g_queries then shows that
    // NET_NOVALIDATECERT bypasses the question, not that there was nobody to ask.
    mail_parameters(nullptr, SET_SSLCERTIFICATEQUERY, reinterpret_cast<void*>(CertificateQuery));
    ASSERT_NE(nullptr, Open(peer.Port(), NET_NOVALIDATECERT));
    EXPECT_EQ("* OK ready", Line());
    EXPECT_TRUE(g_queries.empty());
    EXPECT_TRUE(Errors().empty());
    ssl_soutr(stream_, "bye\r\n");
}

TEST_P(SslCertificateTest, TheApplicationIsAskedWhenItWantsTo) {
    // First consent, then refusal. Each round has a new peer and starts from cleared records, so
    // the count of one query below belongs to that round.
    for (long answer : {1L, 0L}) {
        mailtest::Reset();
        g_queries.clear();
        g_queryAnswer = answer;
        TlsPeer peer(Cert().certFile, Cert().keyFile);
        Greeter(peer);
        mail_parameters(nullptr, SET_SSLCERTIFICATEQUERY,
                        reinterpret_cast<void*>(CertificateQuery));
        SSLSTREAM* s = Open(peer.Port());
        EXPECT_EQ(answer != 0, s != nullptr);
        // The handler waits for a line when the stream is accepted, so one is sent before the
        // close.
        if (s)
            ssl_soutr(s, "bye\r\n");
        if (s)
            ssl_close(s);
        // Open() stored the same pointer in stream_, and s has just been closed. Clearing it keeps
        // TearDown() from closing it again.
        stream_ = nullptr;
        peer.Join();
        // An assertion and not an expectation, because the lines below index the first entry.
        ASSERT_EQ(1u, g_queries.size());
        EXPECT_EQ(GetParam().reason, g_queries[0].reason);
        EXPECT_EQ("localhost", g_queries[0].host);
        EXPECT_EQ(Cert().subject, g_queries[0].cert);
        EXPECT_TRUE(Errors().empty());  // a refusal is the application's own
    }
}

TEST_P(SslCertificateTest, FailureHookTakesTheReport) {
    TlsPeer peer(Cert().certFile, Cert().keyFile);
    Greeter(peer);
    // The hook replaces the log entry. It gets the host separately and the reason already joined
    // to the subject, without the "Certificate failure for" prefix that the logged form has.
    mail_parameters(nullptr, SET_SSLFAILURE, reinterpret_cast<void*>(Failure));
    EXPECT_EQ(nullptr, Open(peer.Port()));
    peer.Join();
    ASSERT_EQ(1u, g_failures.size());
    EXPECT_EQ(std::string("localhost | ") + GetParam().reason + ": " + Cert().subject,
              g_failures[0]);
    EXPECT_TRUE(Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, SslCertificateTest,
    testing::Values(BadCertificate{"wrong", "Server name does not match certificate"},
                    BadCertificate{"expired", "Certificate has expired"},
                    BadCertificate{"self", "Self-signed certificate or untrusted authority"}),
    [](const testing::TestParamInfo<BadCertificate>& info) {
        // Becomes the last part of the test name, as in RefusedWithTheReasonAndSubject/expired.
        // GoogleTest wants these names unique and made of letters, digits and underscores.
        return std::string(info.param.which);
    });

TEST_F(SslTest, CheckedAgainstTheNameGivenNotTheResolved) {
    // A certificate for the loopback address only: reached as "localhost"
    // (which resolves to that address) it does not match.
    qbtest::TestCertificate ip = ca_.Issue("iponly", {}, {"127.0.0.1"}, -1, 30);
    TlsPeer peer(ip.certFile, ip.keyFile);
    Greeter(peer, nullptr, nullptr);
    // The connection itself works, since localhost leads to 127.0.0.1. It is refused because the
    // name compared is the one passed to ssl_open(), not the address it led to.
    EXPECT_EQ(nullptr, Open(peer.Port()));
    peer.Join();
    ASSERT_EQ(1u, Errors().size());
    EXPECT_EQ(
        "Certificate failure for localhost: Server name does not match certificate: " + ip.subject,
        Errors()[0]);

    // Named by the address itself, it does.
    TlsPeer again(ip.certFile, ip.keyFile);
    Greeter(again);
    // Called directly because Open() always asks for "localhost". The result goes into stream_ so
    // that Line() and TearDown() can use it; the earlier open returned null, so nothing is lost.
    stream_ = ssl_open("[127.0.0.1]", nullptr, static_cast<unsigned long>(again.Port()));
    ASSERT_NE(nullptr, stream_);
    EXPECT_EQ("* OK ready", Line());
    ssl_soutr(stream_, "bye\r\n");
}

TEST_F(SslTest, PlainServerOnTheTlsPort) {
    // Both rounds return null, unlike a bad certificate under NET_TRYSSL, which gives an empty
    // stream. The flag changes just the reporting: silent when the caller has a plain connection
    // to fall back on, one error otherwise.
    for (unsigned long flags : {0UL, static_cast<unsigned long>(NET_TRYSSL)}) {
        mailtest::Reset();
        qbtest::LoopbackPeer peer;
        // The plain greeting arrives where the client expects the server's first handshake record,
        // so its letters are read as a record header and rejected as an invalid token.
        peer.Serve([](qbtest::PeerConnection& c) {
            c.Send("* OK IMAP4rev1 plain server ready\r\n");
            c.WaitForClose();
        });
        EXPECT_EQ(nullptr, Open(peer.Port(), flags));
        stream_ = nullptr;
        peer.Join();
        if (flags)
            EXPECT_TRUE(Errors().empty());  // the caller tries plain next
        else
            EXPECT_EQ(std::vector<std::string>{"TLS/SSL failure for localhost: Invalid token, "
                                               "probably not an SSL server"},
                      Errors());
    }
}

TEST_F(SslTest, HostileBytesNeverOverrunABuffer) {
    // A handshake record claiming 65535 bytes.
    qbtest::LoopbackPeer peer;
    peer.Serve([](qbtest::PeerConnection& c) {
        // Type 0x16 is a handshake record, 0x03 0x03 the version and 0xff 0xff a length of 65535,
        // far above what TLS permits. Only 30000 bytes follow, so code that trusted the length
        // would wait or read on for the rest.
        c.Send(std::string("\x16\x03\x03\xff\xff", 5) + std::string(30000, 'A'));
        c.WaitForClose();
    });
    EXPECT_EQ(nullptr, Open(peer.Port()));
    stream_ = nullptr;
    peer.Join();
    EXPECT_EQ(std::vector<std::string>{"TLS/SSL failure for localhost: Invalid token, probably not "
                                       "an SSL server"},
              Errors());

    // After the handshake: a record that is no record, and one cut short.
    for (std::string junk : {std::string("\x17\x03\x03\x00\x05garba", 10),
                             std::string("\x17\x03\x03\x40\x00short", 10),
                             std::string("\x17\x03\x03\xff\xff", 5) + std::string(20000, 'B')}) {
        // The first record is complete: length 5 and five bytes, which cannot be decrypted. The
        // second announces 0x4000 = 16384 bytes and brings five. The third announces 65535 and
        // brings 20000. The explicit lengths of 10 are needed because the headers contain a zero
        // byte, at which a plain C string would end.
        TlsPeer tls(ca_.Good().certFile, ca_.Good().keyFile);
        tls.Serve([junk](TlsConnection& c) {
            if (!c.Handshake())
                return;
            // Bypasses the TLS layer of the peer, so the bytes reach the client as they are, after
            // a handshake that really succeeded.
            c.SendPlain(junk);
        });
        ASSERT_NE(nullptr, Open(tls.Port()));
        EXPECT_EQ("<null>", Line());
        // A failed read drops the connection but leaves the SSLSTREAM itself to the caller. That
        // is why Done() still has to close it.
        EXPECT_EQ(nullptr, stream_->tcpstream);
        Done();
        tls.Join();
    }
    // A record of 17000 bytes, longer than 16384 + 256 but within what TLS 1.2
    // allows (16384 + 2048, long CBC padding): the receive buffer holds it and
    // the package gets it whole (and refuses these bytes as undecryptable).
    const std::string longRecord = std::string("\x17\x03\x03\x42\x68", 5) + std::string(17000, 'C');
    // The length bytes 0x42 0x68 give 66 * 256 + 104 = 17000, so 17005 bytes with the header. The
    // fatal text must be absent at this point, or finding it at the end of the test would prove
    // nothing.
    EXPECT_FALSE(mailtest::FatalReported("incomplete SecBuffer exceeds maximum buffer size"));
    {
        TlsPeer tls(ca_.Good().certFile, ca_.Good().keyFile);
        tls.Serve([longRecord](TlsConnection& c) {
            if (c.Handshake())
                c.SendPlain(longRecord);
        });
        ASSERT_NE(nullptr, Open(tls.Port()));
        // 5 + 16384 + 2048 = 18437 bytes, enough for the 17005 of this record. The read below
        // therefore fails in decryption and not for lack of room.
        EXPECT_GE(stream_->bufsize, 5u + 16384 + 2048);
        EXPECT_EQ("<null>", Line());
        EXPECT_EQ(nullptr, stream_->tcpstream);
        EXPECT_FALSE(mailtest::FatalReported("incomplete SecBuffer exceeds maximum buffer size"));
        Done();
        tls.Join();
    }
    // The same record against a smaller receive buffer: refused through the
    // fatal path.
    platform::SspiSetMaximumMessage(12000);
    // The same 17005 bytes now meet a buffer sized from a maximum of 12000. It fills up before the
    // record is complete, and asking for still more would write past its end, so the stream has to
    // give up.
    TlsPeer tls(ca_.Good().certFile, ca_.Good().keyFile);
    tls.Serve([longRecord](TlsConnection& c) {
        if (c.Handshake())
            c.SendPlain(longRecord);
    });
    ASSERT_NE(nullptr, Open(tls.Port()));
    EXPECT_EQ("<null>", Line());
    EXPECT_TRUE(mailtest::FatalReported("incomplete SecBuffer exceeds maximum buffer size"));
    Done();
}

TEST_F(SslTest, LargeWriteGoesOutInRecordsOfAtMost8192) {
    TlsPeer peer(ca_.Good().certFile, ca_.Good().keyFile);
    std::vector<size_t> records;
    std::string got;
    // The handler fills got and records by reference. They are declared before the handler is
    // installed and compared after Join().
    peer.Serve([&](TlsConnection& c) {
        if (!c.Handshake())
            return;
        got = c.Read(20000);
        records = c.RecordSizes();
        c.Send("done\r\n");
        c.WaitForClose();
    });
    ASSERT_NE(nullptr, Open(peer.Port()));
    std::string data(20000, 'x');
    // 8192 is no multiple of 26, so the records start with different letters: 'a', then 'c' (8192
    // % 26 = 2), then 'e' (16384 % 26 = 4). Records that were swapped or sent twice would change
    // the text; a run of equal letters would hide that.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(1, ssl_sout(stream_, data.data(), data.size()));
    EXPECT_EQ(1, ssl_sout(stream_, "", 0));  // nothing to send
    // The peer answers after it has read all 20000 bytes and noted the sizes, so the stream is not
    // closed before that is done.
    EXPECT_EQ("done", Line());
    ssl_close(stream_);
    stream_ = nullptr;
    peer.Join();
    EXPECT_EQ(data, got);
    // 8192 + 8192 + 3616 = 20000: full records first, the remainder last.
    EXPECT_EQ((std::vector<size_t>{8192, 8192, 3616}), records);
}

TEST_F(SslTest, SecondRecordOfOneSegmentNeedsNoFurtherRead) {
    TlsPeer peer(ca_.Good().certFile, ca_.Good().keyFile);
    peer.Serve([](TlsConnection& c) {
        if (!c.Handshake())
            return;
        c.SendTogether({"* first\r\n", "* second\r\n"});
        c.WaitForClose();
    });
    ASSERT_NE(nullptr, Open(peer.Port()));
    // Installed after the open, so the connection and handshake leave no entries. From here a wait
    // for the socket shows up as BLOCK_TCPREAD.
    env_parameters(SET_BLOCKNOTIFY, reinterpret_cast<void*>(RecordReason));
    EXPECT_EQ("* first", Line());
    // The first line may need the socket. Clearing here limits the check below to the second line,
    // which must come from bytes already received but not yet decrypted. If they were overlooked,
    // the read would wait for data that the peer has no reason to send.
    g_reasons.clear();
    EXPECT_EQ("* second", Line());
    for (int r : g_reasons)
        EXPECT_NE(BLOCK_TCPREAD, r);
    env_parameters(SET_BLOCKNOTIFY, nullptr);
    Done();
}

TEST_F(SslTest, LinesAndBlocksAcrossRecords) {
    // A TLS record carries at most 16384 bytes of plain text, so 40000 need at least three and the
    // line has to be put together across them.
    std::string longLine(40000, 'L');
    TlsPeer peer(ca_.Good().certFile, ca_.Good().keyFile);
    peer.Serve([&](TlsConnection& c) {
        if (!c.Handshake())
            return;
        // A CR at the end of one record and its LF at the start of the next.
        c.SendTogether({"* split\r", "\n"});
        c.Send(longLine + "\r\n");
        c.Send("{5}\r\n");
        c.SendTogether({"ab", "c", "de\r\n"});
        c.WaitForClose();
    });
    ASSERT_NE(nullptr, Open(peer.Port()));
    EXPECT_EQ("* split", Line());
    EXPECT_EQ(longLine, Line());
    EXPECT_EQ("{5}", Line());
    // Five characters and the terminating zero that ssl_getbuffer() adds.
    char buf[6];
    ASSERT_EQ(1, ssl_getbuffer(stream_, 5, buf));
    EXPECT_STREQ("abcde", buf);
    // The counted read stops after "abcde" inside the third record. The CR LF behind it must still
    // be there, and reads as an empty line.
    EXPECT_EQ("", Line());
    // A count of zero succeeds and still terminates the buffer, which held "abcde" before.
    ASSERT_EQ(1, ssl_getbuffer(stream_, 0, buf));
    EXPECT_STREQ("", buf);
    Done();
}

TEST_F(SslTest, PeerThatClosesEndsTheStream) {
    TlsPeer peer(ca_.Good().certFile, ca_.Good().keyFile);
    peer.Serve([](TlsConnection& c) {
        if (c.Handshake())
            c.Send("* BYE\r\n");
        c.Close();
    });
    ASSERT_NE(nullptr, Open(peer.Port()));
    // Data sent before the close is delivered first. The end of the connection shows at the next
    // read, which drops the connection, and writes then fail with 0.
    EXPECT_EQ("* BYE", Line());
    EXPECT_EQ("<null>", Line());
    EXPECT_EQ(nullptr, stream_->tcpstream);
    EXPECT_EQ(0, ssl_soutr(stream_, "a NOOP\r\n"));
}

TEST_F(SslTest, StartTlsOnAnOpenConnection) {
    TlsPeer peer(ca_.Good().certFile, ca_.Good().keyFile);
    std::string command, protocol, after;
    // The order is fixed: greeting and reply in plain text, then the handshake on the same
    // connection. The peer sends nothing between its OK and the handshake, so the client's next
    // incoming bytes are TLS.
    peer.Serve([&](TlsConnection& c) {
        c.SendPlain("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n");
        command = c.ReadPlainLine();
        c.SendPlain("a001 OK Begin TLS negotiation now\r\n");
        if (!c.Handshake())
            return;
        protocol = c.Protocol();
        after = c.ReadLine();
        c.Send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n");
        c.WaitForClose();
    });
    ssl_onceonlyinit();
    TCPSTREAM* t = tcp_open("localhost", nullptr, static_cast<unsigned long>(peer.Port()));
    ASSERT_NE(nullptr, t);
    // Both plain lines are taken off the connection before the handshake begins. Their texts do
    // not matter here, so they are just given back.
    char* greeting = tcp_getline(t);
    fs_give(&greeting);
    tcp_soutr(t, "a001 STARTTLS\r\n");
    char* ok = tcp_getline(t);
    fs_give(&ok);
    // Fetched the way the mail layer gets it, through a void pointer, so the cast has to match the
    // real signature. The lookup comes after ssl_onceonlyinit(), which registers the function.
    auto start = reinterpret_cast<sslstart_t>(mail_parameters(nullptr, GET_SSLSTART, nullptr));
    ASSERT_NE(nullptr, start);
    // On success the TLS stream takes over t. From here only stream_ is closed; closing t as well
    // would free the connection twice.
    stream_ = static_cast<SSLSTREAM*>(start(t, const_cast<char*>("localhost"), NET_TLSCLIENT));
    ASSERT_NE(nullptr, stream_);
    ssl_soutr(stream_, "a002 CAPABILITY\r\n");
    EXPECT_EQ("* CAPABILITY IMAP4rev1 AUTH=PLAIN", Line());
    ssl_close(stream_);
    stream_ = nullptr;
    peer.Join();
    EXPECT_EQ("a001 STARTTLS\r\n", command);
    EXPECT_EQ("a002 CAPABILITY\r\n", after);
    // Not TLS 1.0: the library's defaults.
    EXPECT_TRUE(protocol == "TLSv1.3" || protocol == "TLSv1.2") << protocol;
}

TEST_F(SslTest, MissingCertificateFunctionFailsTheStart) {
    // crypt32 without its policy check: validation cannot be done, so the
    // start fails rather than skipping it.
    platform::RegisterBuiltinModule(
        "crypt32.dll",
        {{"CertGetCertificateChain", reinterpret_cast<void*>(&CertGetCertificateChain)},
         {"CertNameToStrA", reinterpret_cast<void*>(&CertNameToStrA)}});
    // The module above lacks CertVerifyCertificateChainPolicy. The certificate is a good one, so
    // the missing function is the sole ground for refusal, and the report carries no subject.
    TlsPeer peer(ca_.Good().certFile, ca_.Good().keyFile);
    Greeter(peer);
    ASSERT_EQ(nullptr, Open(peer.Port()));
    peer.Join();
    EXPECT_EQ(std::vector<std::string>{"Certificate failure for localhost: Certificate functions "
                                       "unavailable, the certificate cannot be checked"},
              Errors());

    // Asking for no validation is the user's own choice.
    TlsPeer again(ca_.Good().certFile, ca_.Good().keyFile);
    Greeter(again);
    ASSERT_NE(nullptr, Open(again.Port(), NET_NOVALIDATECERT));
    EXPECT_EQ("* OK ready", Line());
    ssl_soutr(stream_, "bye\r\n");
}

TEST_F(SslTest, WithoutSecurityPackageTlsIsUnavailable) {
    platform::UnregisterBuiltinModule("schannel.dll");
    platform::UnregisterBuiltinModule("security.dll");
    // Runs after both modules are gone, because this is where the package is looked for. Removing
    // one would not be enough: the other can serve in its place. With neither, driver and start
    // function stay null, which tells callers that there is no TLS.
    ssl_onceonlyinit();
    EXPECT_EQ(nullptr, mail_parameters(nullptr, GET_SSLDRIVER, nullptr));
    EXPECT_EQ(nullptr, mail_parameters(nullptr, GET_SSLSTART, nullptr));
    // Called anyway, the start says so and closes the connection.
    qbtest::LoopbackPeer peer;
    peer.Serve([](qbtest::PeerConnection& c) { c.WaitForClose(); });
    TCPSTREAM* t = tcp_open("localhost", nullptr, static_cast<unsigned long>(peer.Port()));
    ASSERT_NE(nullptr, t);
    // ssl_start() closes the TCP stream when it fails, so the test must not close t itself. The
    // peer's wait for that close is what lets Join() return.
    EXPECT_EQ(nullptr, ssl_start(t, "localhost", 0));
    peer.Join();
    EXPECT_EQ(std::vector<std::string>{"TLS/SSL failure for localhost: SSL not supported on this "
                                       "machine - upgrade your system software"},
              Errors());
}

TEST_F(SslTest, SecurityDllServesWhenSchannelIsMissing) {
    platform::UnregisterBuiltinModule("schannel.dll");
    ssl_onceonlyinit();
    EXPECT_EQ(&ssldriver, mail_parameters(nullptr, GET_SSLDRIVER, nullptr));
}

TEST_F(SslTest, PackageFailuresCloseTheConnection) {
    // The credentials are acquired before any handshake data is exchanged, so a peer that speaks
    // no TLS is enough here.
    platform::SspiFailCall("AcquireCredentialsHandleA", SEC_E_NO_CREDENTIALS);
    qbtest::LoopbackPeer peer;
    bool closed = false;
    peer.Serve([&](qbtest::PeerConnection& c) { closed = c.WaitForClose(); });
    EXPECT_EQ(nullptr, Open(peer.Port()));
    peer.Join();
    // Open() returned null and left the test nothing to close, so the peer can have seen the end
    // only if the failing start closed the socket.
    EXPECT_TRUE(closed);
    EXPECT_EQ(
        std::vector<std::string>{
            "TLS/SSL failure for localhost: Acquire credentials handle failed"},
        Errors());
}

TEST_F(SslTest, MaximumMessageSizes) {
    // Below the toolkit's record size the start fails through the fatal path.
    platform::SspiSetMaximumMessage(4096);
    {
        TlsPeer peer(ca_.Good().certFile, ca_.Good().keyFile);
        Greeter(peer);
        EXPECT_EQ(nullptr, Open(peer.Port()));
        peer.Join();
        // 4096 is less than the 8192 bytes the toolkit puts into one record, so writes could not
        // work. This goes to the fatal callback and leaves the error log empty.
        EXPECT_TRUE(mailtest::FatalReported("cbMaximumMessage is less than SSLBUFLEN!"));
        EXPECT_TRUE(Errors().empty());
    }
    // Below 16384 it works, with a note.
    mailtest::Reset();
    // 12000 lies between the two limits: a record of 8192 bytes still fits, so the session works,
    // but it is below the 16384 of a full TLS record and is noted. The reset above removes the
    // first part's fatal report.
    platform::SspiSetMaximumMessage(12000);
    TlsPeer peer(ca_.Good().certFile, ca_.Good().keyFile);
    Greeter(peer);
    ASSERT_NE(nullptr, Open(peer.Port()));
    EXPECT_TRUE(
        mailtest::Logged("WINDOWS BUG: cbMaximumMessage = 12000, should be 16384", MM_INFO));
    EXPECT_EQ("* OK ready", Line());
    ssl_soutr(stream_, "bye\r\n");
}

TEST_F(SslTest, DecryptionFailureAbortsTheStream) {
    TlsPeer peer(ca_.Good().certFile, ca_.Good().keyFile);
    Greeter(peer);
    ASSERT_NE(nullptr, Open(peer.Port()));
    // Set after the open, so the handshake is not disturbed and the greeting is the first message
    // to fail.
    platform::SspiFailCall("DecryptMessage", SEC_E_DECRYPT_FAILURE);
    EXPECT_EQ("<null>", Line());
    EXPECT_EQ(nullptr, stream_->tcpstream);
}

TEST_F(SslTest, EncryptionFailureAbortsTheStream) {
    TlsPeer peer(ca_.Good().certFile, ca_.Good().keyFile);
    Greeter(peer);
    ASSERT_NE(nullptr, Open(peer.Port()));
    // Also set after the open. A message that cannot be encrypted must not go out in any form, so
    // the write returns 0 and the connection is dropped.
    platform::SspiFailCall("EncryptMessage", SEC_E_INTERNAL_ERROR);
    EXPECT_EQ(0, ssl_soutr(stream_, "a NOOP\r\n"));
    EXPECT_EQ(nullptr, stream_->tcpstream);
}

TEST_F(SslTest, UnreadableCertificateIsRefused) {
    // Set before the open, because the certificate is fetched during the start. With no
    // certificate there is no subject, and "<no certificate>" takes its place in the report.
    platform::SspiFailCall("QueryContextAttributesA", SEC_E_NO_CREDENTIALS);
    TlsPeer peer(ca_.Good().certFile, ca_.Good().keyFile);
    Greeter(peer);
    EXPECT_EQ(nullptr, Open(peer.Port()));
    peer.Join();
    EXPECT_EQ(std::vector<std::string>{"Certificate failure for localhost: Unable to get "
                                       "certificate: <no certificate>"},
              Errors());
}

TEST_F(SslTest, CheckCallFailingWithoutAnErrorStillRefuses) {
    // A chain or policy call that fails but leaves no error code must not
    // let the certificate through.
    for (const char* call : {"CertGetCertificateChain", "CertVerifyCertificateChainPolicy"}) {
        // The call reports failure while the error code is SEC_E_OK, which is zero. Code that
        // looked at the error code alone would take this for success; the report shows it as
        // "error 0".
        platform::SspiFailCall(call, SEC_E_OK);
        TlsPeer peer(ca_.Good().certFile, ca_.Good().keyFile);
        Greeter(peer);
        EXPECT_EQ(nullptr, Open(peer.Port())) << call;
        peer.Join();
        EXPECT_EQ(std::vector<std::string>{"Certificate failure for localhost: Certificate check "
                                           "failed (error 0): " +
                                           ca_.Good().subject},
                  Errors())
            << call;
        // Empties the log, so that the second call's report is compared alone.
        mailtest::Reset();
    }
}

TEST_F(SslTest, ReasonTexts) {
    // Room for reasons that have to be composed. A result may point into it, so each one is
    // compared before the next row reuses it.
    char buf[MAILTMPLEN];
    struct {
        SECURITY_STATUS status;
        const char* reason;  // null: none
        const char* logged;  // the information line, or null
    } rows[] = {
        {SEC_E_OK, nullptr, nullptr},
        {SEC_I_CONTINUE_NEEDED, nullptr, nullptr},
        {SEC_I_INCOMPLETE_CREDENTIALS, nullptr, nullptr},
        {SEC_E_INCOMPLETE_MESSAGE, nullptr, nullptr},
        {SEC_E_UNSUPPORTED_FUNCTION,
         "SSL not supported on this machine - upgrade your system software", nullptr},
        {SEC_E_INVALID_TOKEN, "Invalid token, probably not an SSL server", nullptr},
        {SEC_E_NO_AUTHENTICATING_AUTHORITY, "*No authority could be contacted for authentication",
         "unexpected SEC_E_NO_AUTHENTICATING_AUTHORITY"},
        {SEC_E_WRONG_PRINCIPAL, "*Server name does not match certificate",
         "unexpected SEC_E_WRONG_PRINCIPAL"},
        {CERT_E_CN_NO_MATCH, "*Server name does not match certificate", nullptr},
        {SEC_E_UNTRUSTED_ROOT, "*Self-signed certificate or untrusted authority",
         "unexpected SEC_E_UNTRUSTED_ROOT"},
        {CERT_E_UNTRUSTEDROOT, "*Self-signed certificate or untrusted authority", nullptr},
        {SEC_E_CERT_EXPIRED, "*Certificate has expired", "unexpected SEC_E_CERT_EXPIRED"},
        {CERT_E_EXPIRED, "*Certificate has expired", nullptr},
        {CERT_E_REVOKED, "*Certificate revoked", nullptr},
        {SEC_E_INTERNAL_ERROR, "Unexpected SSPI or certificate error 80090304 - report this",
         nullptr},
    };
    for (const auto& row : rows) {
        mailtest::Reset();
        // Null means that the status is no failure to report. Reasons with an asterisk are the
        // ones seen above as "Certificate failure" without it, such as an expired certificate;
        // "Invalid token" has none and appears as "TLS/SSL failure". The SEC_E_ and CERT_E_ forms
        // of one fault share a reason, but the former is also logged as unexpected. A status
        // without a text of its own is printed in hexadecimal.
        const char* r = ssl_analyze_status(row.status, buf);
        if (row.reason)
            EXPECT_STREQ(row.reason, r);
        else
            EXPECT_EQ(nullptr, r);
        if (row.logged)
            EXPECT_TRUE(mailtest::Logged(row.logged, MM_INFO)) << row.logged;
        else
            EXPECT_TRUE(mailtest::Record().logs.empty());
    }
}

// `openssl s_server` as the peer.
class SslOpensslTest : public SslTest {
  protected:
    // The server sends each line back reversed and ended by a bare LF: "olleh" and CR LF go out,
    // the six bytes "hello\n" return. With no CR LF to look for, a counted read is used, and buf
    // has a seventh byte for the terminating zero.
    std::string RoundTrip() {
        EXPECT_EQ(1, ssl_soutr(stream_, "olleh\r\n"));
        char buf[7];
        return ssl_getbuffer(stream_, 6, buf) ? std::string(buf) : "<failed>";
    }
};

TEST_F(SslOpensslTest, GoodCertificate) {
    qbtest::OpensslServer server(ca_.Good().certFile, ca_.Good().keyFile);
    ASSERT_TRUE(server.Ready()) << server.Output(0);
    ASSERT_NE(nullptr, Open(server.Port()));
    EXPECT_EQ("hello\n", RoundTrip());
    ssl_close(stream_);
    stream_ = nullptr;
    // Read after the close, when the server has logged the session and its protocol.
    std::string out = server.Output();
    EXPECT_TRUE(out.find("TLSv1.3") != std::string::npos ||
                out.find("TLSv1.2") != std::string::npos)
        << out;
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SslOpensslTest, Tls12Server) {
    // The option limits the server to TLS 1.2, so the client cannot settle on 1.3 and both write
    // and read are exercised on the older protocol.
    qbtest::OpensslServer server(ca_.Good().certFile, ca_.Good().keyFile, {"-tls1_2"});
    ASSERT_TRUE(server.Ready()) << server.Output(0);
    ASSERT_NE(nullptr, Open(server.Port()));
    EXPECT_EQ("hello\n", RoundTrip());
}

TEST_F(SslOpensslTest, BadCertificates) {
    struct {
        const qbtest::TestCertificate* cert;
        const char* reason;
    } rows[] = {{&ca_.WrongName(), "Server name does not match certificate"},
                {&ca_.Expired(), "Certificate has expired"},
                {&ca_.SelfSigned(), "Self-signed certificate or untrusted authority"}};
    // The same three refusals against an independent server. The rows point into ca_, which
    // outlives the loop.
    for (const auto& row : rows) {
        mailtest::Reset();
        qbtest::OpensslServer server(row.cert->certFile, row.cert->keyFile);
        ASSERT_TRUE(server.Ready()) << server.Output(0);
        EXPECT_EQ(nullptr, Open(server.Port()));
        stream_ = nullptr;
        EXPECT_EQ(std::vector<std::string>{std::string("Certificate failure for localhost: ") +
                                           row.reason + ": " + row.cert->subject},
                  Errors());
    }
}

TEST_F(SslTest, ServerSideOffersNoTls) {
    char* text = ssl_start_tls("imapd");
    // A text in place of null is the refusal. It belongs to the caller, who gives it back with
    // fs_give().
    EXPECT_STREQ("This server does not support TLS", text);
    fs_give(&text);
    // ssl_server_init() ends the process, so GoogleTest runs it in a child process and checks the
    // exit code there.
    EXPECT_EXIT(ssl_server_init("imapd"), testing::ExitedWithCode(1), "");
}

}  // namespace
