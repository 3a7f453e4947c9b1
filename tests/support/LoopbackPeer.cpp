/*
 * Runs the server side of a test's TCP conversation: a worker thread accepts connections one at a
 * time and passes each to the test's handler. Bytes received go into pending_, and the read
 * methods take them from its front, so calls of different kinds can follow each other without
 * losing data. Each read turns its timeout into one deadline, which a peer sending in small pieces
 * cannot extend.
 */
#include "tests/support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qbtest {

namespace {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// poll also returns above zero on a hang-up or error, so true means that recv will not block, not
// that data is there.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

// Returns a descriptor the caller owns, or -1 with *port untouched. Binding to port 0 lets the
// system choose, so getsockname has to ask which port it was.
int BoundLoopbackSocket(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

PeerConnection::~PeerConnection() {
    Close();
}

void PeerConnection::Close() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool PeerConnection::Send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and end the test program. send may take only part of the data, hence the loop.
        ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Does a single recv, appended to pending_. A timeout, the end of the stream and an error all give
// false, so callers cannot tell them apart.
bool PeerConnection::Fill(int timeoutMs) {
    if (fd_ < 0 || !WaitReadable(fd_, timeoutMs))
        return false;
    char buf[65536];
    ssize_t n;
    do {
        n = recv(fd_, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
}

std::string PeerConnection::Read(size_t n, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    while (pending_.size() < n) {
        int64_t left = end - NowMs();
        if (left <= 0 || !Fill(static_cast<int>(left)))
            break;
    }
    // substr stops at the end of pending_, so after a timeout this returns the shorter text; bytes
    // beyond n stay for the next read.
    std::string r = pending_.substr(0, n);
    pending_.erase(0, r.size());
    return r;
}

std::string PeerConnection::ReadLine(int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    size_t pos;
    // The whole buffer is searched after each Fill, so a CR and LF arriving in separate packets
    // are still found. With "A\r\nB\r\n" pending, the result is "A\r\n" and "B\r\n" remains.
    while ((pos = pending_.find("\r\n")) == std::string::npos) {
        int64_t left = end - NowMs();
        if (left <= 0 || !Fill(static_cast<int>(left))) {
            std::string r = pending_;
            pending_.clear();
            return r;
        }
    }
    std::string r = pending_.substr(0, pos + 2);
    pending_.erase(0, pos + 2);
    return r;
}

std::string PeerConnection::ReadToEnd(int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        int64_t left = end - NowMs();
        if (left <= 0 || !Fill(static_cast<int>(left)))
            break;
    }
    std::string r = pending_;
    pending_.clear();
    return r;
}

// Data that arrives while waiting is kept in pending_ for a later read. A reset connection counts
// as closed, as does one closed on this side.
bool PeerConnection::WaitForClose(int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        int64_t left = end - NowMs();
        if (fd_ < 0)
            return true;
        if (left <= 0)
            return false;
        if (!WaitReadable(fd_, static_cast<int>(left)))
            return false;
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

LoopbackPeer::LoopbackPeer() {
    listenFd_ = BoundLoopbackSocket(&port_);
    if (listenFd_ >= 0 && listen(listenFd_, 8) != 0) {
        close(listenFd_);
        listenFd_ = -1;
    }
}

LoopbackPeer::~LoopbackPeer() {
    // The thread still uses listenFd_, so it must end before the descriptor is closed.
    Join();
    if (listenFd_ >= 0)
        close(listenFd_);
}

// A second call first waits for the earlier run to finish, since assigning to a joinable
// std::thread would terminate the program. The handler is copied into the thread, but what it
// refers to must live until Join.
void LoopbackPeer::Serve(Handler handler, int connections, int acceptTimeoutMs) {
    Join();
    thread_ = std::thread([this, handler, connections, acceptTimeoutMs] {
        for (int i = 0; i < connections; ++i) {
            if (listenFd_ < 0 || !WaitReadable(listenFd_, acceptTimeoutMs))
                return;
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // Counted before the handler runs, so Accepted() includes the connection being served.
            // Leaving the loop body destroys c, which closes the connection before the next
            // accept.
            ++accepted_;
            PeerConnection c(fd);
            handler(c);
        }
    });
}

void LoopbackPeer::Join() {
    if (thread_.joinable())
        thread_.join();
}

// Each call returns the same port, or 0 when binding failed.
int RefusingPort() {
    // Bound but never listening, and kept open so that no one else takes the port.
    static int port = [] {
        int p = 0;
        BoundLoopbackSocket(&p);
        return p;
    }();
    return port;
}

}  // namespace qbtest
