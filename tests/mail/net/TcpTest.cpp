/*
 * Exercises the TCP stream layer over loopback sockets: opening, reading lines and counted blocks,
 * writing, timeouts, host names and parameters. A test gives peer_ a handler that plays the
 * server, opens a stream to its port and compares what arrives with what the handler sent.
 * Handlers run alongside the test, so promises, joins and short sleeps set the order where it
 * matters. Failures are provoked through switches in the platform layer or by a peer that hangs
 * up, and are then checked by return value, socket state and logged text. The stream in stream_ is
 * closed by the fixture, while streams held in local variables are closed by the test itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "mail/env/env.h"
#include "mail/net/tcp.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/LoopbackPeer.h"

namespace {

using qbtest::LoopbackPeer;
using qbtest::PeerConnection;
using Clock = std::chrono::steady_clock;

// The brackets make it a domain literal, which is used as an address without a name lookup.
std::string Literal() {
    return "[127.0.0.1]";
}

class TcpTest : public testing::Test {
  protected:
    void SetUp() override { mailtest::Reset(); }
    void TearDown() override {
        if (stream_)
            tcp_close(stream_);
    }
    // The port and the NET_ flags share one unsigned long. An earlier stream is overwritten and
    // not closed, so a test that reopens has to close the first one itself.
    TCPSTREAM* Open(int port, unsigned long flags = 0) {
        stream_ = tcp_open(Literal().c_str(), nullptr, static_cast<unsigned long>(port) | flags);
        return stream_;
    }
    // Copies the line and gives the buffer back. "<null>" marks a failed read, so it cannot be
    // confused with an empty line.
    std::string Line() {
        char* s = tcp_getline(stream_);
        if (!s)
            return "<null>";
        std::string r = s;
        fs_give(&s);
        return r;
    }
    // Torn down after the stream is closed, so that no peer waits out its time.
    LoopbackPeer peer_;
    TCPSTREAM* stream_ = nullptr;
};

// Filled by the block-notify hook. SetUp() does not clear it, so a further test that compares it
// has to do so first.
std::vector<int> g_reasons;
void* RecordReason(int reason, void* data) {
    g_reasons.push_back(reason);
    return data;
}

TEST_F(TcpTest, DomainLiteralConnectsWithoutLookup) {
    peer_.Serve([](PeerConnection& c) {
        c.Send("* OK ready\r\n");
        c.WaitForClose();
    });
    env_parameters(SET_BLOCKNOTIFY, reinterpret_cast<void*>(RecordReason));
    ASSERT_NE(nullptr, Open(peer_.Port()));
    EXPECT_STREQ("[127.0.0.1]", tcp_host(stream_));
    EXPECT_EQ(static_cast<unsigned long>(peer_.Port()), tcp_port(stream_));
    EXPECT_TRUE(mailtest::Logged("Trying IP address [127.0.0.1]", MM_INFO));
    // The whole list is compared, so an entry for a name lookup between the two would fail the
    // test. The check stands before the first read, which could add entries of its own.
    EXPECT_EQ((std::vector<int>{BLOCK_TCPOPEN, BLOCK_NONE}), g_reasons);
    EXPECT_EQ("* OK ready", Line());

    // Kept out of stream_, which still holds the open connection that TearDown() must close.
    TCPSTREAM* bad = tcp_open("[127.0.0.x]", nullptr, 143);
    EXPECT_EQ(nullptr, bad);
    EXPECT_TRUE(mailtest::Logged("Bad format domain-literal: [127.0.0.x]", MM_ERROR));
}

TEST_F(TcpTest, TracingOnlyWhenSwitchedOn) {
    peer_.Serve([](PeerConnection& c) {
        c.Send("a\r\nb\r\n");  // one write: "b" is buffered with "a"
        c.WaitForClose();
    });
    platform::AddHostForTests("traced.test", "traced.test", {"127.0.0.1"});
    stream_ = tcp_open("traced.test", nullptr, static_cast<unsigned long>(peer_.Port()));
    ASSERT_NE(nullptr, stream_);
    EXPECT_EQ("a", Line());
    EXPECT_TRUE(mailtest::LoggedTexts(MM_TCPDEBUG).empty());
    // Switched on while "b" already lies in the buffer. Reading it does not touch the socket, so
    // the log below begins with the write and has no entry for a read.
    tcp_parameters(SET_TCPDEBUG, reinterpret_cast<void*>(1L));
    EXPECT_EQ("b", Line());
    EXPECT_EQ(1, tcp_soutr(stream_, "x"));
    EXPECT_EQ((std::vector<std::string>{"Writing to TCP", "successfully wrote to TCP"}),
              mailtest::LoggedTexts(MM_TCPDEBUG));
}

TEST_F(TcpTest, RefusedFirstAddressThenTheSecond) {
    // The peer listens on 127.0.0.1 only: 127.0.0.2 refuses.
    peer_.Serve([](PeerConnection& c) {
        c.Send("hi\r\n");
        c.WaitForClose();
    });
    platform::AddHostForTests("TwoHomed.test", "twohomed.example.test", {"127.0.0.2", "127.0.0.1"});
    stream_ = tcp_open("TwoHomed.test", nullptr, static_cast<unsigned long>(peer_.Port()));
    ASSERT_NE(nullptr, stream_);
    EXPECT_STREQ("twohomed.example.test", tcp_host(stream_));
    std::string refused = "Can't connect to twohomed.example.test," + std::to_string(peer_.Port()) +
                          ": Refused (10061)";
    // A refused address counts as a warning while another one is left to try. The second succeeds,
    // so no error follows. The texts use the canonical name and not the one asked for.
    EXPECT_EQ(std::vector<std::string>{refused}, mailtest::LoggedTexts(MM_WARN));
    EXPECT_TRUE(mailtest::LoggedTexts(MM_ERROR).empty());
    EXPECT_EQ("hi", Line());
}

TEST_F(TcpTest, FailedOpensAndTheSilentFlag) {
    platform::AddHostForTests("closed.test", "closed.test", {"127.0.0.2", "127.0.0.3"});
    unsigned long port = static_cast<unsigned long>(qbtest::RefusingPort());
    EXPECT_EQ(nullptr, tcp_open("closed.test", nullptr, port));
    std::string last = "Can't connect to closed.test," + std::to_string(port) + ": Refused (10061)";
    // Of two refused addresses the first is logged as a warning and the last as an error, with the
    // same text, so one failed open gives exactly one error.
    EXPECT_EQ(std::vector<std::string>{last}, mailtest::LoggedTexts(MM_WARN));  // all but the last
    EXPECT_EQ(std::vector<std::string>{last}, mailtest::LoggedTexts(MM_ERROR));

    mailtest::Reset();
    EXPECT_EQ(nullptr, tcp_open("closed.test", nullptr, port | NET_SILENT));
    EXPECT_TRUE(mailtest::LoggedTexts(MM_WARN).empty());
    EXPECT_TRUE(mailtest::LoggedTexts(MM_ERROR).empty());

    platform::AddUnknownHostForTests("nowhere.test");
    EXPECT_EQ(nullptr, tcp_open("NOWHERE.test", nullptr, 143));
    // The name is found regardless of case, but the report repeats it as the caller wrote it.
    EXPECT_TRUE(mailtest::Logged("Host not found (#11001): NOWHERE.test", MM_ERROR));

    // The Winsock start-up failure is reported even when silent.
    platform::FailWSAStartupForTests(1, WSASYSNOTREADY);
    EXPECT_EQ(nullptr, tcp_open(Literal().c_str(), nullptr, port | NET_SILENT));
    EXPECT_TRUE(mailtest::Logged("Unable to start Windows Sockets (10091)", MM_ERROR));
    // A start-up that failed must not be counted, and the earlier failed opens must have released
    // theirs. Otherwise a later close would never bring the count to zero and Winsock would stay
    // loaded.
    EXPECT_EQ(0, platform::WSAStartCountForTests());
}

TEST_F(TcpTest, WinsockStartsOnceAndStopsWithTheLastSocket) {
    // The peer takes two connections, so that both sockets are open at once.
    peer_.Serve([](PeerConnection& c) { c.WaitForClose(); }, 2);
    TCPSTREAM* a = tcp_open(Literal().c_str(), nullptr, static_cast<unsigned long>(peer_.Port()));
    TCPSTREAM* b = tcp_open(Literal().c_str(), nullptr, static_cast<unsigned long>(peer_.Port()));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(1, platform::WSAStartupCallsForTests());
    tcp_close(a);
    // b still uses Winsock here, so closing a must not shut it down; the cleanup comes with the
    // second close.
    EXPECT_EQ(0, platform::WSACleanupCallsForTests());
    tcp_close(b);
    EXPECT_EQ(1, platform::WSACleanupCallsForTests());
    EXPECT_EQ(0, platform::WSAStartCountForTests());
    EXPECT_TRUE(mailtest::Logged("Winsock cleanup", MM_INFO));
}

// A line whose CR ends one 16 KiB read and whose LF begins the next.
TEST_F(TcpTest, LineSplitAtTheBufferEnd) {
    std::promise<void> firstSent;
    // One byte short of the buffer, so the CR added below fills it exactly and the LF has to come
    // from another read.
    std::string first(TCP_BUFLEN - 1, 'a');
    peer_.Serve([&](PeerConnection& c) {
        c.Send(first + "\r");
        firstSent.set_value();
        // Keeps the LF back until the client has read the first block. The client waits 50 ms
        // after the signal, well within these 200.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        c.Send("\nnext\r\n");
        c.WaitForClose();
    });
    ASSERT_NE(nullptr, Open(peer_.Port()));
    firstSent.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all of it in one read
    EXPECT_EQ(first, Line());
    // The second read brings the seven bytes "\nnext\r\n". The LF completes the pending CR, which
    // leaves six. Had the CR been taken as ordinary data, the line would have gone on.
    EXPECT_EQ(6, stream_->ictr);  // the LF came with a later read: "next\r\n" is left
    EXPECT_EQ("next", Line());
}

TEST_F(TcpTest, LongLinesKeepBareCrAndLf) {
    std::string longLine(100000, 'x');
    // Neither byte ends the line, because the pair CR LF alone does. The one placed at TCP_BUFLEN
    // checks the same where the reader joins two blocks.
    longLine[10] = '\r';
    longLine[20] = '\n';
    longLine[TCP_BUFLEN] = '\r';  // a bare CR just past the first block
    peer_.Serve([&](PeerConnection& c) {
        c.Send(longLine + "\r\n" + "\r\n" + "tail\r");  // then hang up mid-line
    });
    ASSERT_NE(nullptr, Open(peer_.Port()));
    EXPECT_EQ(longLine, Line());
    EXPECT_EQ("", Line());
    EXPECT_EQ("<null>", Line());  // the partial line is dropped
    EXPECT_EQ(INVALID_SOCKET, stream_->tcpsi);
    EXPECT_EQ(INVALID_SOCKET, stream_->tcpso);
    // A closed stream refuses writes without reaching for the invalid socket.
    EXPECT_EQ(0, tcp_sout(stream_, "x", 1));  // fails at once once closed
}

TEST_F(TcpTest, CountedReadsFromTheBufferAndTheSocket) {
    std::string block;
    for (int i = 0; i < 100000; ++i)
        block += static_cast<char>('A' + i % 26);
    peer_.Serve([&](PeerConnection& c) {
        // The first 50 bytes of the block come with the line and land in the buffer; the rest
        // follows later. The counted read must therefore empty the buffer first and then go on
        // from the socket.
        c.Send("{100000}\r\n" + block.substr(0, 50));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c.Send(block.substr(50) + "after\r\n");
        c.WaitForClose();
    });
    ASSERT_NE(nullptr, Open(peer_.Port()));
    EXPECT_EQ("{100000}", Line());
    std::vector<char> buf(100001, '?');
    ASSERT_EQ(1, tcp_getbuffer(stream_, 100000, buf.data()));
    EXPECT_EQ(block, std::string(buf.data(), 100000));
    EXPECT_EQ('\0', buf[100000]);
    char empty = '?';
    // A count of zero writes just the terminating zero, so a single byte is enough room.
    EXPECT_EQ(1, tcp_getbuffer(stream_, 0, &empty));
    EXPECT_EQ('\0', empty);
    // The counted read must not take bytes beyond its count: "after" follows the block directly.
    EXPECT_EQ("after", Line());
}

TEST_F(TcpTest, CountedReadFailsWhenThePeerHangsUp) {
    peer_.Serve([](PeerConnection& c) { c.Send("short"); });
    ASSERT_NE(nullptr, Open(peer_.Port()));
    std::vector<char> buf(101);
    // Five of 100 bytes arrive before the end. The result is a failure and not a short count, and
    // the connection is closed.
    EXPECT_EQ(0, tcp_getbuffer(stream_, 100, buf.data()));
    EXPECT_EQ(INVALID_SOCKET, stream_->tcpsi);
    // On an open stream a count of zero succeeds; on a closed one it fails like any other read.
    EXPECT_EQ(0, tcp_getbuffer(stream_, 0, buf.data()));
}

TEST_F(TcpTest, ReadTimeoutWithoutHandlerClosesTheConnection) {
    std::promise<bool> closed;
    peer_.Serve([&](PeerConnection& c) { closed.set_value(c.WaitForClose(10000)); });
    tcp_parameters(SET_READTIMEOUT, reinterpret_cast<void*>(1L));
    ASSERT_NE(nullptr, Open(peer_.Port()));
    auto start = Clock::now();
    EXPECT_EQ("<null>", Line());
    auto waited = Clock::now() - start;
    // The timeout is one second. The lower limit allows for timer tolerance, the upper one for a
    // busy machine.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(INVALID_SOCKET, stream_->tcpsi);
    EXPECT_TRUE(closed.get_future().get());  // the peer saw the close
}

std::vector<std::pair<long, long>> g_timeouts;
long g_keepWaiting = 0;
long OnTimeout(long overall, long last) {
    g_timeouts.emplace_back(overall, last);
    // Compares before it decrements: with 5 it agrees to five further waits, with 0 it gives up at
    // the first call.
    return g_keepWaiting-- > 0;
}

TEST_F(TcpTest, TimeoutHandlerDecidesWhetherToWaitAgain) {
    peer_.Serve([](PeerConnection& c) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        c.Send("late\r\n");
        c.WaitForClose();
    });
    tcp_parameters(SET_READTIMEOUT, reinterpret_cast<void*>(1L));
    tcp_parameters(SET_TIMEOUTHANDLER, reinterpret_cast<void*>(OnTimeout));
    g_keepWaiting = 5;
    // The line comes after 2.5 seconds with a timeout of one, so the handler is expected at about
    // one and two seconds. One to three calls are accepted because of scheduling, and the five
    // permitted waits do not run out.
    ASSERT_NE(nullptr, Open(peer_.Port()));
    EXPECT_EQ("late", Line());
    ASSERT_GE(g_timeouts.size(), 1u);
    EXPECT_LE(g_timeouts.size(), 3u);
    for (auto& t : g_timeouts)
        EXPECT_GE(t.second, 1);
    EXPECT_GE(g_timeouts.back().first, g_timeouts.back().second);  // the whole read, then this wait

    // A handler that gives up ends the read and the connection.
    g_timeouts.clear();
    g_keepWaiting = 0;
    EXPECT_EQ("<null>", Line());
    EXPECT_EQ(1u, g_timeouts.size());
    EXPECT_EQ(INVALID_SOCKET, stream_->tcpsi);
}

TEST_F(TcpTest, WriteToAClosedPeerFailsWithoutKillingTheProcess) {
    peer_.Serve([](PeerConnection& c) { c.Close(); });
    ASSERT_NE(nullptr, Open(peer_.Port()));
    // Makes sure that the peer has closed before the first write.
    peer_.Join();
    std::string block(65536, 'z');
    long ok = 1;
    // The first writes can succeed, since the system accepts data before it learns that the other
    // side is gone. The loop repeats them with pauses until the failure shows, for at most 100
    // rounds.
    for (int i = 0; i < 100 && ok; ++i) {
        ok = tcp_sout(stream_, block.data(), block.size());
        if (ok)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(0, ok);
    EXPECT_EQ(INVALID_SOCKET, stream_->tcpso);
    EXPECT_EQ(0, tcp_soutr(stream_, "more"));
}

TEST_F(TcpTest, WritesCompleteOrFail) {
    std::promise<std::string> received;
    peer_.Serve([&](PeerConnection& c) { received.set_value(c.ReadToEnd()); });
    ASSERT_NE(nullptr, Open(peer_.Port()));
    platform::FailSendForTests(1);
    // Neither empty write may use up the armed failure. It must still be there for "lost", the
    // first write with data.
    EXPECT_EQ(1, tcp_sout(stream_, "never sent", 0));  // size 0 does not touch the socket
    EXPECT_EQ(1, tcp_soutr(stream_, ""));
    EXPECT_EQ(0, tcp_soutr(stream_, "lost"));  // the switch fails this one
    EXPECT_EQ(INVALID_SOCKET, stream_->tcpso);
    EXPECT_EQ("", received.get_future().get());

    LoopbackPeer second;
    std::promise<std::string> got;
    second.Serve([&](PeerConnection& c) { got.set_value(c.ReadToEnd()); });
    tcp_close(stream_);
    ASSERT_NE(nullptr, Open(second.Port()));
    // Three megabytes are meant to exceed what the socket takes at once, so the write has to
    // continue after partial sends and may return 1 only when all of it is handed over.
    std::string big(3 * 1024 * 1024, 'q');
    EXPECT_EQ(1, tcp_sout(stream_, big.data(), big.size()));
    tcp_close(stream_);
    stream_ = nullptr;
    EXPECT_EQ(big.size(), got.get_future().get().size());
}

TEST_F(TcpTest, PeerAndLocalNames) {
    peer_.Serve([](PeerConnection& c) { c.WaitForClose(); });
    platform::AddHostForTests("peer.test", "peer.example.test", {"127.0.0.1"});
    ASSERT_NE(nullptr, Open(peer_.Port()));
    EXPECT_STREQ("peer.example.test", tcp_remotehost(stream_));
    EXPECT_STREQ("peer.example.test", tcp_localhost(stream_));  // the same address here

    winsock::sockaddr_in sin{};
    sin.sin_family = winsock::AF_INET;
    sin.sin_addr.s_addr = winsock::inet_addr("127.0.0.1");
    // Reads sin by reference, so changes made to it between the calls take effect. The returned
    // name is the caller's and is given back.
    auto name = [&](long verbose) {
        char* s = tcp_name(reinterpret_cast<winsock::sockaddr*>(&sin), verbose);
        std::string r = s;
        fs_give(&s);
        return r;
    };
    // A nonzero argument adds the address to the name. Names with characters not allowed in a host
    // name, or too long, are discarded below and the bracketed address is used alone.
    EXPECT_EQ("peer.example.test [127.0.0.1]", name(1));
    platform::AddHostForTests("odd.test", "bad_name!", {"127.0.0.5"});
    sin.sin_addr.s_addr = winsock::inet_addr("127.0.0.5");
    EXPECT_EQ("[127.0.0.5]", name(1));  // not a valid host name
    platform::AddHostForTests("long.test", std::string(257, 'a'), {"127.0.0.6"});
    sin.sin_addr.s_addr = winsock::inet_addr("127.0.0.6");
    EXPECT_EQ("[127.0.0.6]", name(0));
    sin.sin_family = 23;
    EXPECT_EQ("[NON-IPv4]", name(0));
}

TEST_F(TcpTest, ReverseLookupSwitchedOff) {
    peer_.Serve([](PeerConnection& c) { c.WaitForClose(); });
    platform::AddHostForTests("peer.test", "peer.example.test", {"127.0.0.1"});
    EXPECT_EQ(reinterpret_cast<void*>(0L), tcp_parameters(SET_REVERSEDNS, nullptr));
    ASSERT_NE(nullptr, Open(peer_.Port()));
    EXPECT_STREQ("[127.0.0.1]", tcp_remotehost(stream_));
    // Once the connection is gone the host name stands in.
    TCPSTREAM* other = stream_;
    // Drops the connection and the remembered name, so the next call can use neither and has to
    // fall back on the host. stream_ still refers to the same stream, which TearDown() closes.
    tcp_abort(&other->tcpsi);
    fs_give(&other->remotehost);
    EXPECT_STREQ("[127.0.0.1]", tcp_remotehost(other));
}

TEST_F(TcpTest, LocalHostNameAndItsParameter) {
    platform::FailGethostnameForTests(1);
    // With no name from the system a fixed one is used, and it is remembered: the parameter query
    // below returns the same text.
    EXPECT_STREQ("random-pc", mylocalhost());
    EXPECT_STREQ("random-pc", static_cast<char*>(env_parameters(GET_LOCALHOST, nullptr)));
    env_parameters(SET_LOCALHOST, const_cast<char*>("mail.example.test"));
    EXPECT_STREQ("mail.example.test", mylocalhost());
    EXPECT_STREQ("[10.0.0.1]", tcp_canonical("[10.0.0.1]"));
}

TEST(TcpParametersTest, SetCodesAnswerWithTheNewValue) {
    struct Case {
        long set, get;
    } cases[] = {{SET_TCPDEBUG, GET_TCPDEBUG},
                 {SET_READTIMEOUT, GET_READTIMEOUT},
                 {SET_WRITETIMEOUT, GET_WRITETIMEOUT},
                 {SET_REVERSEDNS, GET_REVERSEDNS}};
    for (const Case& c : cases) {
        // Numbers travel in the void pointer itself. Setting returns the new value and not the
        // previous one, so a caller who wants to restore a setting has to read it first.
        EXPECT_EQ(reinterpret_cast<void*>(30L),
                  tcp_parameters(c.set, reinterpret_cast<void*>(30L)));
        EXPECT_EQ(reinterpret_cast<void*>(30L), tcp_parameters(c.get, nullptr));
    }
    EXPECT_EQ(nullptr, tcp_parameters(GET_TIMEOUTHANDLER, nullptr));
    // A code that the transport does not handle is answered with null and not with an error.
    EXPECT_EQ(nullptr, tcp_parameters(GET_HOMEDIR, nullptr));
    // The mail layer hands the transport's codes on.
    EXPECT_EQ(reinterpret_cast<void*>(30L), mail_parameters(nullptr, GET_READTIMEOUT, nullptr));
}

}  // namespace
