// The Dovecot fixture itself: its switches reach the server, its certificates
// are what they claim, and it stops and kicks as asked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/DovecotServer.h"

namespace {

using qbtest::DovecotCert;
using qbtest::DovecotOptions;
using qbtest::DovecotServer;

// A line-at-a-time client over a plain socket, every read bounded.
class RawClient {
  public:
    // On failure fd_ goes back to -1, the state that Connected, Line and the destructor test, so a
    // refused connection is an ordinary result here.
    RawClient(const char* address, int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Connected() const { return fd_ >= 0; }
    // Reads a byte at a time so that nothing beyond the newline is taken from the next call. The
    // timeout applies to each byte, not to the whole line. On timeout, end of stream or error it
    // returns what it has, possibly nothing.
    std::string Line(int timeoutMs = 5000) {
        std::string line;
        char c;
        while (fd_ >= 0 && line.find('\n') == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            // poll comes first because read on its own would wait without limit.
            if (poll(&p, 1, timeoutMs) <= 0 || read(fd_, &c, 1) != 1)
                break;
            line += c;
        }
        return line;
    }
    // Sends "tag command" and returns every line up to the tagged one.
    std::string Command(const std::string& tag, const std::string& command) {
        std::string out = tag + " " + command + "\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program. A failed or short send returns an empty string, in
        // which no expected reply is found.
        if (send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            return "";
        std::string all;
        for (;;) {
            std::string line = Line();
            all += line;
            // An empty line means a timeout or a closed connection and ends the loop. The space is
            // part of the comparison, so the tag "a1" does not accept a line starting with "a10".
            if (line.empty() || line.compare(0, tag.size() + 1, tag + " ") == 0)
                return all;
        }
    }

  private:
    int fd_ = -1;
};

// The verdict of OpenSSL's own client on the server's certificate.
std::string VerifyResult(const DovecotServer& server) {
    std::string out;
    qbtest::RunProgram(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.SslPort()),
         "-CAfile", server.CaFile(), "-verify_hostname", "localhost"},
        &out);
    size_t at = out.find("Verify return code: ");
    // Cuts from the label to the end of its line. Without the label the whole output is returned,
    // so a failed comparison shows what openssl printed.
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
}

// A macro, because ASSERT_TRUE returns from the function it stands in and so has to expand in the
// test body itself. The do block makes it one statement and gives why its own scope, so a test can
// start two servers.
#define START(server)                             \
    do {                                          \
        std::string why;                          \
        ASSERT_TRUE((server).Start(&why)) << why; \
    } while (0)

TEST(DovecotFixture, GreetsLogsInAndStopsByItsOwnProcess) {
    QB_REQUIRE_DOVECOT();
    DovecotServer server;
    START(server);
    RawClient c("127.0.0.1", server.Port());
    ASSERT_TRUE(c.Connected());
    std::string greeting = c.Line();
    EXPECT_NE(greeting.find("* OK [CAPABILITY IMAP4rev1"), std::string::npos) << greeting;
    EXPECT_NE(greeting.find("AUTH=CRAM-MD5"), std::string::npos);
    EXPECT_NE(greeting.find(server.Greeting()), std::string::npos) << greeting;
    // A wrong password must get NO and leave the connection usable, since the next login goes over
    // the same one.
    EXPECT_NE(c.Command("a1", "LOGIN alice wrong").find("a1 NO"), std::string::npos);
    std::string ok = c.Command("a2", "LOGIN alice secret");
    EXPECT_NE(ok.find("a2 OK"), std::string::npos) << ok;
    // Without the plugins the extensions stay away.
    EXPECT_EQ(ok.find(" ACL"), std::string::npos) << ok;
    EXPECT_EQ(ok.find("QUOTA"), std::string::npos) << ok;

    EXPECT_EQ(VerifyResult(server), "Verify return code: 0 (ok)");

    // Port and process id are noted before Stop, because the checks afterwards need them.
    int port = server.Port();
    pid_t pid = server.Pid();
    server.Stop();
    EXPECT_FALSE(server.Running());
    // Asks about the whole process group, so a child left behind by the server counts too.
    EXPECT_FALSE(qbtest::ProcessGroupAlive(pid));
    // The port stays reserved to this process, so nothing else answers there.
    RawClient after("127.0.0.1", port);
    EXPECT_FALSE(after.Connected()) << after.Line(1000);
}

TEST(DovecotFixture, PluginsAndHiddenCapabilities) {
    QB_REQUIRE_DOVECOT();
    DovecotOptions o;
    o.acl = true;
    o.quota = true;
    o.metadata = true;
    DovecotServer server(o);
    START(server);
    RawClient c("127.0.0.1", server.Port());
    // The greeting is taken off first; otherwise Command would return it along with the login
    // reply, and its capabilities would mix with those under test.
    c.Line();
    std::string caps = c.Command("a1", "LOGIN alice secret");
    EXPECT_NE(caps.find(" ACL"), std::string::npos) << caps;
    EXPECT_NE(caps.find(" QUOTA"), std::string::npos) << caps;
    EXPECT_NE(caps.find(" METADATA"), std::string::npos) << caps;
    // The three commands show that the extensions work and are not merely advertised.
    EXPECT_NE(c.Command("a2", "MYRIGHTS INBOX").find("* MYRIGHTS INBOX "), std::string::npos);
    EXPECT_NE(c.Command("a3", "GETQUOTAROOT INBOX").find("* QUOTA "), std::string::npos);
    EXPECT_NE(c.Command("a4", "SETMETADATA INBOX (/private/comment \"hi\")").find("a4 OK"),
              std::string::npos);

    DovecotOptions h;
    h.capability = "IMAP4rev1 LITERAL+";
    DovecotServer hidden(h);
    START(hidden);
    RawClient d("127.0.0.1", hidden.Port());
    d.Line();
    // Both replies are joined, so NAMESPACE may appear in neither. The expected line includes its
    // CRLF, which rules out further capabilities after LITERAL+.
    std::string after = d.Command("b1", "LOGIN alice secret") + d.Command("b2", "CAPABILITY");
    EXPECT_NE(after.find("* CAPABILITY IMAP4rev1 LITERAL+\r\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("NAMESPACE"), std::string::npos) << after;
}

TEST(DovecotFixture, LoginDisabledOnTheSecondLoopbackAddress) {
    QB_REQUIRE_DOVECOT();
    DovecotOptions o;
    o.disablePlaintextAuth = true;
    DovecotServer server(o);
    START(server);
    // The same server and port are reached through two loopback addresses. The first must not
    // advertise LOGINDISABLED, the second must.
    RawClient secure("127.0.0.1", server.Port());
    EXPECT_EQ(secure.Line().find("LOGINDISABLED"), std::string::npos);
    RawClient plain("127.0.0.2", server.Port());
    ASSERT_TRUE(plain.Connected());
    std::string greeting = plain.Line();
    EXPECT_NE(greeting.find("LOGINDISABLED"), std::string::npos) << greeting;
}

TEST(DovecotFixture, CertificatesOfEachKind) {
    QB_REQUIRE_DOVECOT();
    struct Case {
        DovecotCert cert;
        const char* verdict;
    } cases[] = {
        {DovecotCert::WrongName, "Verify return code: 62 (hostname mismatch)"},
        {DovecotCert::Expired, "Verify return code: 10 (certificate has expired)"},
        {DovecotCert::SelfSigned, "Verify return code: 18 (self-signed certificate)"},
    };
    // Each kind gets a server of its own, which is destroyed at the end of its round, before the
    // next one starts.
    for (const Case& k : cases) {
        DovecotOptions o;
        o.cert = k.cert;
        DovecotServer server(o);
        START(server);
        EXPECT_EQ(VerifyResult(server), k.verdict);
    }
}

TEST(DovecotFixture, KickEndsTheSession) {
    QB_REQUIRE_DOVECOT();
    DovecotServer server;
    START(server);
    RawClient c("127.0.0.1", server.Port());
    c.Line();
    // The login has to succeed first, as the kick needs a session of alice to end.
    ASSERT_NE(c.Command("a1", "LOGIN alice secret").find("a1 OK"), std::string::npos);
    std::string out;
    ASSERT_TRUE(server.Doveadm({"kick", "alice"}, &out)) << out;
    // BYE comes without a command, so it is read with Line; Command would send something and wait
    // for a tagged reply.
    std::string bye = c.Line();
    EXPECT_NE(bye.find("* BYE"), std::string::npos) << bye;
    // After BYE nothing more may arrive within the second allowed.
    EXPECT_EQ(c.Line(1000), "");
    EXPECT_TRUE(server.WaitForLog("starting up")) << server.Log();
}

}  // namespace
