/*
 * Checks a Winsock-style socket layer on a POSIX system, mostly over real loopback connections to
 * a small scripted peer. The fixture starts the layer before each test and cleans it up after,
 * while the tests of startup itself and of address text run without it. A typical test gives the
 * peer its script, connects, waits with a time limit and then compares both the result and
 * WSAGetLastError. The error must be read straight after the failing call, because it is shared
 * state that later calls may replace. Injected failures and a host table stand in for conditions
 * that a real network would not produce on demand.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/Sockets.h"
#include "tests/support/LoopbackPeer.h"

using namespace winsock;

namespace {

// Each test runs between one WSAStartup and one WSACleanup, so the start count is back where it
// was when the next test begins.
class SocketsTest : public testing::Test {
  protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(0x0202, &data));
        EXPECT_EQ(0x0202, data.wVersion);
    }
    void TearDown() override { WSACleanup(); }

    // Gives a connected socket that the caller must close, or INVALID_SOCKET with the reason left
    // in WSAGetLastError.
    static SOCKET Connect(int port, const char* address = "127.0.0.1") {
        SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET)
            return s;
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<winsock::u_short>(port));
        sin.sin_addr.s_addr = inet_addr(address);
        if (winsock::connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
            // Saved before closesocket, which may set an error of its own, and put back afterwards
            // so that callers see why the connect failed.
            int e = WSAGetLastError();
            closesocket(s);
            WSASetLastError(e);
            return INVALID_SOCKET;
        }
        return s;
    }

    // Waits for input on one socket; the result of select.
    static int WaitReadable(SOCKET s, LONG seconds, LONG micros = 0) {
        // A Winsock set is a count and an array of sockets, so it is filled in directly. It is
        // built anew for each call because select rewrites it to hold only the ready sockets.
        winsock::fd_set set;
        set.fd_count = 1;
        set.fd_array[0] = s;
        winsock::timeval tv{seconds, micros};
        // Winsock ignores the first argument, so 0 does here where POSIX would need the highest
        // descriptor plus one.
        return winsock::select(0, &set, nullptr, nullptr, &tv);
    }
};

// Uses no fixture, since the first checks need a layer that has not been started.
TEST(SocketsStartTest, EveryCallNeedsStartupAndCleanupBalances) {
    EXPECT_EQ(INVALID_SOCKET, winsock::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
    EXPECT_EQ(nullptr, gethostbyname("localhost"));
    EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR, WSACleanup());

    WSADATA data;
    // A refused version must not count as a start: the count is 1, not 2, after the next call
    // succeeds.
    EXPECT_EQ(WSAVERNOTSUPPORTED, WSAStartup(0x0001, &data));
    ASSERT_EQ(0, WSAStartup(0x0303, &data));  // a later version is answered with 2.2
    EXPECT_EQ(0x0202, data.wVersion);
    EXPECT_EQ(1, platform::WSAStartCountForTests());
    EXPECT_EQ(0, WSACleanup());
    EXPECT_EQ(0, platform::WSAStartCountForTests());

    // Makes one startup fail with the given error. The count stays 0, so no cleanup is owed for
    // it.
    platform::FailWSAStartupForTests(1, WSASYSNOTREADY);
    EXPECT_EQ(WSASYSNOTREADY, WSAStartup(0x0202, &data));
    EXPECT_EQ(0, platform::WSAStartCountForTests());
}

TEST_F(SocketsTest, ConnectSendRecvAndAddresses) {
    qbtest::LoopbackPeer peer;
    peer.Serve([](qbtest::PeerConnection& c) {
        std::string got = c.ReadLine();
        c.Send("echo " + got);
    });
    SOCKET s = Connect(peer.Port());
    ASSERT_NE(INVALID_SOCKET, s);
    EXPECT_EQ(7, winsock::send(s, "hello\r\n", 7, 0));
    // The wait is limited to 5 seconds so that a missing answer fails the test and does not leave
    // recv blocked.
    ASSERT_EQ(1, WaitReadable(s, 5));
    char buf[64];
    int n = winsock::recv(s, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ("echo hello\r\n", std::string(buf, static_cast<size_t>(n)));

    sockaddr_in peerAddr{}, localAddr{};
    // The length goes both ways: the room on the way in, the size of the address on the way out.
    int len = sizeof peerAddr;
    ASSERT_EQ(0, winsock::getpeername(s, reinterpret_cast<sockaddr*>(&peerAddr), &len));
    EXPECT_EQ(static_cast<int>(sizeof peerAddr), len);
    EXPECT_EQ(AF_INET, peerAddr.sin_family);
    EXPECT_EQ(peer.Port(), ntohs(peerAddr.sin_port));
    EXPECT_STREQ("127.0.0.1", inet_ntoa(peerAddr.sin_addr));
    len = sizeof localAddr;
    ASSERT_EQ(0, winsock::getsockname(s, reinterpret_cast<sockaddr*>(&localAddr), &len));
    // The system picks the local port during connect, so all that can be checked is that there is
    // one.
    EXPECT_NE(0, ntohs(localAddr.sin_port));
    len = 4;  // too small for an IPv4 address
    EXPECT_EQ(SOCKET_ERROR, winsock::getpeername(s, reinterpret_cast<sockaddr*>(&peerAddr), &len));
    EXPECT_EQ(WSAEFAULT, WSAGetLastError());

    // After the peer closes, the socket is readable and recv gives 0.
    ASSERT_EQ(1, WaitReadable(s, 5));
    EXPECT_EQ(0, winsock::recv(s, buf, sizeof buf, 0));
    EXPECT_EQ(0, closesocket(s));
    // The second close must be refused, as the number no longer belongs to a socket.
    EXPECT_EQ(SOCKET_ERROR, closesocket(s));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
}

TEST_F(SocketsTest, RefusedConnectGivesTheWindowsNumber) {
    EXPECT_EQ(INVALID_SOCKET, Connect(qbtest::RefusingPort()));
    EXPECT_EQ(WSAECONNREFUSED, WSAGetLastError());
}

TEST_F(SocketsTest, WriteToAClosedPeerFailsWithoutSignal) {
    qbtest::LoopbackPeer peer;
    peer.Serve([](qbtest::PeerConnection& c) { c.Close(); });
    SOCKET s = Connect(peer.Port());
    ASSERT_NE(INVALID_SOCKET, s);
    // Waits until the peer's script has ended, so the close has been made before the first write.
    peer.Join();
    std::string block(65536, 'x');
    int result = 0;
    // The first sends may well succeed, because data is accepted locally before the other side's
    // reset arrives. The loop keeps sending with a pause of 10 ms, at most 100 times or about a
    // second, until one fails.
    for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i) {
        result = winsock::send(s, block.data(), static_cast<int>(block.size()), 0);
        if (result != SOCKET_ERROR)
            usleep(10000);
    }
    // By default POSIX raises SIGPIPE for a write like this, which would end the test program and
    // not just fail the call.
    EXPECT_EQ(SOCKET_ERROR, result);  // and the process is still here
    EXPECT_EQ(WSAECONNRESET, WSAGetLastError());
    closesocket(s);
}

TEST_F(SocketsTest, SendFailureSwitch) {
    qbtest::LoopbackPeer peer;
    peer.Serve([](qbtest::PeerConnection& c) { c.WaitForClose(); });
    SOCKET s = Connect(peer.Port());
    ASSERT_NE(INVALID_SOCKET, s);
    // The switch is used up by a single send. The same send right after goes through, which shows
    // that the connection itself was untouched.
    platform::FailSendForTests(1);
    EXPECT_EQ(SOCKET_ERROR, winsock::send(s, "a", 1, 0));
    EXPECT_EQ(WSAECONNRESET, WSAGetLastError());
    EXPECT_EQ(1, winsock::send(s, "a", 1, 0));
    closesocket(s);
}

TEST_F(SocketsTest, SelectTimesOutAndRefusesAnEmptyWait) {
    qbtest::LoopbackPeer peer;
    peer.Serve([](qbtest::PeerConnection& c) { c.WaitForClose(); });
    SOCKET s = Connect(peer.Port());
    ASSERT_NE(INVALID_SOCKET, s);
    auto start = std::chrono::steady_clock::now();
    // The peer sends nothing, so the wait of 200 ms has to run out. The lower bound of 150 ms
    // leaves room for timer rounding.
    EXPECT_EQ(0, WaitReadable(s, 0, 200000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

    winsock::fd_set writable;
    writable.fd_count = 1;
    writable.fd_array[0] = s;
    winsock::timeval tv{1, 0};
    // A newly connected socket has free send buffer, so it is ready to write at once.
    EXPECT_EQ(1, winsock::select(0, nullptr, &writable, nullptr, &tv));
    EXPECT_EQ(1u, writable.fd_count);

    // With no socket in any set there is nothing to wait for. Winsock calls this an error, where
    // POSIX select would simply sleep.
    winsock::fd_set empty;
    empty.fd_count = 0;
    EXPECT_EQ(SOCKET_ERROR, winsock::select(0, &empty, nullptr, nullptr, &tv));
    EXPECT_EQ(WSAEINVAL, WSAGetLastError());
    closesocket(s);
}

// A wait set holds sockets, not descriptor bits: a socket numbered past the
// POSIX FD_SETSIZE is waited on like any other.
TEST_F(SocketsTest, SelectServesHighSocketNumbers) {
    // Descriptor 1100 can exist only if the soft limit is above it, so the limit is raised where
    // the hard limit allows and the test is skipped where it does not.
    rlimit rl;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
    const rlim_t want = 1200;
    if (rl.rlim_cur < want) {
        if (rl.rlim_max < want)
            GTEST_SKIP() << "descriptor limit too low";
        rl.rlim_cur = want;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &rl));
    }
    qbtest::LoopbackPeer peer;
    peer.Serve([](qbtest::PeerConnection& c) {
        c.Send("x");
        c.WaitForClose();
    });
    SOCKET s = Connect(peer.Port());
    ASSERT_NE(INVALID_SOCKET, s);
    // Places the connection at a chosen number above the usual FD_SETSIZE of 1024. Closing the
    // first number leaves the connection open, because the duplicate still refers to it.
    int high = dup2(static_cast<int>(s), 1100);
    ASSERT_EQ(1100, high);
    closesocket(s);
    s = static_cast<SOCKET>(high);
    ASSERT_EQ(1, WaitReadable(s, 5));
    char c;
    EXPECT_EQ(1, winsock::recv(s, &c, 1, 0));
    closesocket(s);
}

// Sockets are told from other descriptors without asking the system on every
// call; a number that closesocket gave back and a file then took is no
// socket, and one socket in both wait sets is waited on once for both.
TEST_F(SocketsTest, OnlySocketsAreServedAlsoWhenANumberComesBack) {
    qbtest::LoopbackPeer peer;
    peer.Serve([](qbtest::PeerConnection& c) {
        c.Send("x");
        c.WaitForClose();
    });
    SOCKET s = Connect(peer.Port());
    ASSERT_NE(INVALID_SOCKET, s);
    // Waits for the peer's byte first, so that the socket is both readable and writable when the
    // double wait below is made.
    ASSERT_EQ(1, WaitReadable(s, 5));
    winsock::fd_set readable, writable;
    readable.fd_count = writable.fd_count = 2;
    readable.fd_array[0] = readable.fd_array[1] = s;
    writable.fd_array[0] = writable.fd_array[1] = s;
    winsock::timeval tv{5, 0};
    // Every entry counts, repeated ones too: two in the readable set and two in the writable set
    // make 4.
    EXPECT_EQ(4, winsock::select(0, &readable, &writable, nullptr, &tv));
    EXPECT_EQ(2u, readable.fd_count);
    EXPECT_EQ(2u, writable.fd_count);
    ASSERT_EQ(0, closesocket(s));

    // POSIX open takes the lowest free descriptor, which is the one just closed as long as nothing
    // else in the process has opened or closed one meanwhile. The check below stops the test if
    // that did not hold.
    int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(static_cast<int>(s), file) << "the lowest free number comes back";
    char c;
    EXPECT_EQ(SOCKET_ERROR, winsock::recv(s, &c, 1, 0));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    EXPECT_EQ(1, WaitReadable(s, 0) == SOCKET_ERROR);
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR, closesocket(s));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    // F_GETFD gives -1 only for a descriptor that is not open, so this shows that the refused
    // closesocket did not close the file.
    EXPECT_EQ(0, fcntl(file, F_GETFD) == -1) << "closesocket left the file open";
    close(file);
}

TEST_F(SocketsTest, LookupsWithTheTestTable) {
    platform::AddHostForTests("Two.Example", "two.example.test", {"127.0.0.2", "127.0.0.1"});
    platform::AddUnknownHostForTests("nowhere.test");
    // The entry was added as "Two.Example" and is asked for in lower case, so the lookup has to
    // ignore case.
    hostent* h = gethostbyname("two.example");
    ASSERT_NE(nullptr, h);
    EXPECT_STREQ("two.example.test", h->h_name);
    EXPECT_EQ(AF_INET, h->h_addrtype);
    EXPECT_EQ(4, h->h_length);
    // The list holds plain byte pointers, so the address is copied out and no alignment is
    // assumed.
    in_addr a;
    memcpy(&a, h->h_addr_list[0], 4);
    EXPECT_STREQ("127.0.0.2", inet_ntoa(a));
    memcpy(&a, h->h_addr_list[1], 4);
    EXPECT_STREQ("127.0.0.1", inet_ntoa(a));
    // A null pointer ends the list; there is no separate count.
    EXPECT_EQ(nullptr, h->h_addr_list[2]);

    EXPECT_EQ(nullptr, gethostbyname("nowhere.test"));
    EXPECT_EQ(WSAHOST_NOT_FOUND, WSAGetLastError());

    a.s_addr = inet_addr("127.0.0.2");
    h = gethostbyaddr(reinterpret_cast<const char*>(&a.s_addr), 4, AF_INET);
    ASSERT_NE(nullptr, h);
    EXPECT_STREQ("two.example.test", h->h_name);
    platform::AddUnnamedAddressForTests("127.0.0.3");
    a.s_addr = inet_addr("127.0.0.3");
    EXPECT_EQ(nullptr, gethostbyaddr(reinterpret_cast<const char*>(&a.s_addr), 4, AF_INET));
    EXPECT_EQ(nullptr, gethostbyaddr(reinterpret_cast<const char*>(&a.s_addr), 4, AF_INET6));
    EXPECT_EQ(WSAEAFNOSUPPORT, WSAGetLastError());

    // The system resolver answers what the table does not hold.
    h = gethostbyname("localhost");
    ASSERT_NE(nullptr, h);
    memcpy(&a, h->h_addr_list[0], 4);
    EXPECT_EQ(0x7f, ntohl(a.s_addr) >> 24);
}

TEST_F(SocketsTest, HostNameAndItsFailure) {
    char name[256];
    ASSERT_EQ(0, winsock::gethostname(name, sizeof name));
    EXPECT_GT(strlen(name), 0u);
    // One byte has room for the terminator alone, so no real name fits.
    char tiny[1];
    EXPECT_EQ(SOCKET_ERROR, winsock::gethostname(tiny, sizeof tiny));
    EXPECT_EQ(WSAEFAULT, WSAGetLastError());
    platform::FailGethostnameForTests(1);
    EXPECT_EQ(SOCKET_ERROR, winsock::gethostname(name, sizeof name));
    EXPECT_EQ(0, winsock::gethostname(name, sizeof name));
}

TEST_F(SocketsTest, ServicesAndProtocols) {
    // The answer depends on the system's services table, which a small install may lack, so null
    // is accepted and the port is checked only when an entry exists.
    servent* s = getservbyname("imap", "tcp");
    if (s) {
        EXPECT_EQ(143, ntohs(static_cast<winsock::u_short>(s->s_port)));
    }
    EXPECT_EQ(nullptr, getservbyname("no-such-service", "tcp"));
    protoent* p = getprotobyname("tcp");
    if (p) {
        EXPECT_EQ(6, p->p_proto);
    }
}

TEST(SocketsTextTest, DottedAddresses) {
    // Fewer than four parts are allowed, with the last one filling the remaining bytes: "127.1" is
    // 127 and then 1 spread over 24 bits, 0x7f000001. A part may be in hex, but one above 255 in a
    // four-part address, a fifth part or text after the address spoils the whole.
    struct Case {
        const char* text;
        winsock::u_long expected;  // host order, or INADDR_NONE
    } cases[] = {
        {"127.0.0.1", 0x7f000001},  {"10.1.2.3", 0x0a010203},   {"127.1", 0x7f000001},
        {"0x7f.0.0.1", 0x7f000001}, {"", INADDR_NONE},          {"1.2.3.4 x", INADDR_NONE},
        {"1.2.3.4x", INADDR_NONE},  {"256.1.1.1", INADDR_NONE}, {"localhost", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE},
    };
    for (const Case& c : cases) {
        winsock::u_long got = inet_addr(c.text);
        EXPECT_EQ(c.expected, got == INADDR_NONE ? INADDR_NONE : ntohl(got)) << c.text;
    }
    EXPECT_EQ(INADDR_NONE, inet_addr(nullptr));
    // This value is what a little-endian machine gives; there the swap to network order exchanges
    // the two bytes.
    EXPECT_EQ(0x3412, htons(0x1234));
}

}  // namespace
