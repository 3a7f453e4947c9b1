// Network streams: which transport a name gets, the port and flags it is
// opened with, and the TLS attempt that falls back to TCP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/net/net.h"
#include "mail/net/tcp.h"
#include "tests/mail/support/RecordingCallbacks.h"

using namespace mailtest;

namespace {

// One call to a transport's open, with a null service kept apart from an empty one as "<null>".
// The port is recorded as passed, flag bits included.
struct Open {
    std::string driver, host, service;
    unsigned long port;
};
std::vector<Open> opens;
// Read when a transport is called and not when it is built, so a test can make TLS fail after the
// drivers exist.
bool tlsOpens = true, tlsWrites = true;
int closes = 0;
std::string written;

// The pointer made from 1 only stands for success. The callbacks below ignore their stream
// argument, so it is never followed.
void* Opened(const char* driver, const char* host, const char* service, unsigned long port,
             bool ok) {
    opens.push_back({driver, host ? host : "", service ? service : "<null>", port});
    return ok ? reinterpret_cast<void*>(1) : nullptr;
}

NETDRIVER Transport(bool tls) {
    NETDRIVER d = {};
    d.open = tls ? [](const char* h, const char* s,
                      unsigned long p) { return Opened("tls", h, s, p, tlsOpens); }
                 : [](const char* h, const char* s, unsigned long p) {
                       return Opened("plain", h, s, p, true);
                   };
    d.sout = tls ? [](void*, const char* t, unsigned long n) -> long {
        written.append(t, n);
        return tlsWrites;
    }
    : [](void*, const char* t, unsigned long n) -> long {
          written.append(t, n);
          return 1;
      };
    d.soutr = [](void*, const char* t) -> long {
        written += t;
        return 1;
    };
    d.close = [](void*) { ++closes; };
    // The line is a fresh copy, because the caller of net_getline frees it with fs_give.
    d.getline = [](void*) { return cpystr("* OK"); };
    d.host = [](void*) { return const_cast<char*>("h"); };
    d.port = [](void*) { return 143UL; };
    return d;
}

NETDRIVER plain = Transport(false), tls = Transport(true);

class NetStreams : public ::testing::Test {
  protected:
    void SetUp() override {
        Reset();
        opens.clear();
        tlsOpens = tlsWrites = true;
        closes = 0;
        written.clear();
        // A zero port means the name gives none, and zero flags mean it asks for no TLS.
        memset(static_cast<void*>(&mb), 0, sizeof mb);
        strcpy(mb.host, "mail.example");
        strcpy(mb.service, "imap");
    }
    NETMBX mb;
};

TEST_F(NetStreams, AGivenDriverAtTheNamesPort) {
    // A driver passed in wins even though a TLS driver is offered as well, and it gets the plain
    // service and port.
    NETSTREAM* s = net_open(&mb, &plain, 143, &tls, "imaps", 993);
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ("plain", opens[0].driver);
    EXPECT_EQ("imap", opens[0].service);
    EXPECT_EQ(143u, opens[0].port);
    EXPECT_TRUE(net_soutr(s, "a"));
    EXPECT_TRUE(net_sout(s, "bc", 2));
    EXPECT_EQ("abc", written);
    EXPECT_EQ(143u, net_port(s));
    EXPECT_STREQ("h", net_host(s));
    char* line = net_getline(s);
    EXPECT_STREQ("* OK", line);
    fs_give(&line);
    net_close(s);
    EXPECT_EQ(1, closes);
    // A port in the name overrides both the service and the default port.
    mb.port = 1143;
    mb.novalidate = 1;
    net_close(net_open(&mb, &plain, 143, nullptr, nullptr, 0));
    EXPECT_EQ("<null>", opens[1].service);
    // Flags travel in the same number as the port, above its 16 bits.
    EXPECT_EQ(1143u | NET_NOVALIDATECERT, opens[1].port);
}

TEST_F(NetStreams, TlsWhenTheNameAsksForIt) {
    mb.sslflag = 1;
    // /ssl swaps both service and port for the TLS pair, here "imaps" and 993 instead of "imap"
    // and 143.
    net_close(net_open(&mb, nullptr, 143, &tls, "imaps", 993));
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ("tls", opens[0].driver);
    EXPECT_EQ("imaps", opens[0].service);
    EXPECT_EQ(993u, opens[0].port);
    // Without a TLS driver the name is refused, never opened in the clear.
    EXPECT_EQ(nullptr, net_open(&mb, nullptr, 143, nullptr, "imaps", 993));
    EXPECT_EQ(1u, opens.size());
    EXPECT_TRUE(
        Logged("Can't make a secure connection to mail.example: TLS unavailable", MM_ERROR));
}

TEST_F(NetStreams, TryingTlsFallsBackToTcp) {
    mb.trysslflag = 1;
    NETSTREAM* s = net_open(&mb, nullptr, 143, &tls, "imaps", 993);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("tls", opens[0].driver);
    EXPECT_EQ(993u | NET_SILENT | NET_TRYSSL, opens[0].port);
    // net_open changes the caller's NETMBX, so the second half of this test has to clear sslflag
    // before trying again.
    EXPECT_TRUE(mb.sslflag) << "the name now says TLS";
    net_close(s);
    // TLS cannot be had: the TCP driver, to a port where nobody listens.
    mb.sslflag = 0;
    tlsOpens = false;
    opens.clear();
    strcpy(mb.host, "[127.0.0.1]");
    mb.port = 1;
    EXPECT_EQ(nullptr, net_open(&mb, nullptr, 143, &tls, "imaps", 993));
    // Only the TLS attempt is recorded. The fallback uses the real TCP driver and not the
    // recording one, and the port 1 in the message shows that the name's port replaced 143.
    EXPECT_EQ(1u, opens.size());
    EXPECT_TRUE(Logged("Can't connect to [127.0.0.1],1: Refused (10061)", MM_ERROR));
    EXPECT_FALSE(mb.sslflag);
}

TEST_F(NetStreams, ATlsStreamThatCannotWriteIsClosed) {
    mb.trysslflag = 1;
    // The open succeeds here and the first write fails. net_open must close that stream itself,
    // since the caller gets null and has nothing to close. Falling back is only for an open that
    // fails.
    tlsWrites = false;
    EXPECT_EQ(nullptr, net_open(&mb, nullptr, 143, &tls, "imaps", 993));
    EXPECT_EQ(1, closes);
    EXPECT_EQ(1u, opens.size()) << "no second attempt in the clear";
}

TEST_F(NetStreams, ServiceMarksAndPortBits) {
    // The leading star is a mark and not part of the service: it is removed and becomes
    // NET_NOOPENTIMEOUT.
    net_close(net_open_work(&plain, "h", "*imap", 143, 0, 0));
    EXPECT_EQ("imap", opens[0].service);
    EXPECT_EQ(143u | NET_NOOPENTIMEOUT, opens[0].port);
    // Only the low 16 bits of the port are kept, so 0x12345678 becomes 0x5678, and the flags come
    // from the last argument.
    net_close(net_open_work(&plain, "h", "imap", 0x12345678, 0, NET_SILENT));
    EXPECT_EQ(0x5678u | NET_SILENT, opens[1].port) << "a port never sets a flag bit";
}

TEST_F(NetStreams, PreauthenticatedOpensNeedTheTransportsSupport) {
    // Transport sets no function for a preauthenticated open, so there is nothing to call and the
    // result is null.
    EXPECT_EQ(nullptr, net_aopen(&plain, &mb, "imap", nullptr));
    EXPECT_EQ(nullptr, net_aopen(nullptr, &mb, "imap", nullptr)) << "TCP offers none";
}

}  // namespace
