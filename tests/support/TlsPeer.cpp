/*
 * A TLS server that keeps the socket and OpenSSL apart. Received bytes go from the socket to raw_,
 * then through the in_ BIO into OpenSSL, and come out decrypted in pending_; what OpenSSL produces
 * gathers in out_ until Flush sends it. TlsPeer listens from its constructor on, and Serve runs
 * the handler on a thread of its own, one connection at a time. The reading methods turn their
 * time-out into a deadline once, so repeated waits share one allowance.
 */
#include "tests/support/TlsPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qbtest {

namespace {

// The steady clock keeps deadlines right when the system time is changed.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Callers pass "deadline minus now", which may be negative. poll would take that as wait forever,
// so it becomes 0: a late caller still gets data that is already there. A hang-up or socket error
// also counts as readable, and the following recv reports it.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

bool SendAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the test program. send may take only part, hence the loop.
        ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

TlsConnection::TlsConnection(int fd, SSL_CTX* ctx) : fd_(fd) {
    ssl_ = SSL_new(ctx);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // The SSL object owns both BIOs from here on, so SSL_free releases them and the destructor
    // must not.
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
}

TlsConnection::~TlsConnection() {
    Close();
    SSL_free(ssl_);
}

// May be called repeatedly, by the handler and then by the destructor: fd_ of -1 marks the socket
// as closed. No close_notify is sent first.
void TlsConnection::Close() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool TlsConnection::SendPlain(const std::string& bytes) {
    return fd_ >= 0 && SendAll(fd_, bytes.data(), bytes.size());
}

bool TlsConnection::Fill(int timeoutMs) {
    if (fd_ < 0 || !WaitReadable(fd_, timeoutMs))
        return false;
    char buf[65536];
    ssize_t n;
    do {
        n = recv(fd_, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    raw_.append(buf, static_cast<size_t>(n));
    return true;
}

// With "EHLO a\r\nSTART" in raw_, pos is 6 and 8 bytes are taken, so "START" waits for the next
// call. Bytes left over when the handshake begins are passed on to OpenSSL.
std::string TlsConnection::ReadPlainLine(int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    size_t pos;
    while ((pos = raw_.find("\r\n")) == std::string::npos)
        if (!Fill(static_cast<int>(end - NowMs())))
            break;
    size_t take = pos == std::string::npos ? raw_.size() : pos + 2;
    std::string line = raw_.substr(0, take);
    raw_.erase(0, take);
    return line;
}

bool TlsConnection::Flush() {
    std::string out(BIO_ctrl_pending(out_), '\0');
    if (out.empty())
        return true;
    BIO_read(out_, &out[0], static_cast<int>(out.size()));
    return fd_ >= 0 && SendAll(fd_, out.data(), out.size());
}

bool TlsConnection::Handshake(int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        // Bytes that arrived along with the last plain line come first; waiting on the socket for
        // them would run into the time-out.
        if (!raw_.empty()) {
            BIO_write(in_, raw_.data(), static_cast<int>(raw_.size()));
            raw_.clear();
        }
        // SSL_get_error also looks at this thread's error queue, so an old entry could distort its
        // answer.
        ERR_clear_error();
        int r = SSL_do_handshake(ssl_);
        // Flushed before the result is judged, so that the last handshake message, or the alert of
        // a failed handshake, still reaches the client.
        bool flushed = Flush();
        if (r == 1)
            return flushed;
        if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) {
            char text[256];
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            error_ = text;
            return false;
        }
        if (!flushed || !Fill(static_cast<int>(end - NowMs()))) {
            error_ = "no handshake data";
            return false;
        }
    }
}

std::string TlsConnection::Protocol() const {
    return SSL_get_version(ssl_);
}

bool TlsConnection::Send(const std::string& data) {
    // 40000 bytes go out as records of 16384, 16384 and 7232, each flushed separately. Empty data
    // sends nothing and returns true.
    for (size_t off = 0; off < data.size(); off += 16384) {
        std::string piece = data.substr(off, 16384);
        if (SSL_write(ssl_, piece.data(), static_cast<int>(piece.size())) <= 0 || !Flush())
            return false;
    }
    return true;
}

// The records pile up in out_ until the single Flush at the end, which is what lets the client
// receive several at once.
bool TlsConnection::SendTogether(const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces)
        if (SSL_write(ssl_, piece.data(), static_cast<int>(piece.size())) <= 0)
            return false;
    return Flush();
}

// One SSL_read takes one record, so each call records one record's size.
bool TlsConnection::ReadRecord(int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    // Larger than the 16384 bytes of plaintext a TLS record may hold, so no record is split over
    // two reads and counted twice.
    char buf[16384 + 2048];
    for (;;) {
        int n = SSL_read(ssl_, buf, sizeof buf);
        if (n > 0) {
            pending_.append(buf, static_cast<size_t>(n));
            records_.push_back(static_cast<size_t>(n));
            return true;
        }
        if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ)
            return false;
        // OpenSSL may have queued an answer of its own while reading, so it is sent before waiting
        // for more.
        Flush();
        if (raw_.empty() && !Fill(static_cast<int>(end - NowMs())))
            return false;
        BIO_write(in_, raw_.data(), static_cast<int>(raw_.size()));
        raw_.clear();
    }
}

std::string TlsConnection::ReadLine(int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    size_t pos;
    while ((pos = pending_.find("\r\n")) == std::string::npos)
        if (!ReadRecord(static_cast<int>(end - NowMs())))
            break;
    size_t take = pos == std::string::npos ? pending_.size() : pos + 2;
    std::string line = pending_.substr(0, take);
    pending_.erase(0, take);
    return line;
}

// Returns fewer than n bytes when the connection or the time ends first; anything beyond n stays
// in pending_ for the next read.
std::string TlsConnection::Read(size_t n, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    while (pending_.size() < n)
        if (!ReadRecord(static_cast<int>(end - NowMs())))
            break;
    std::string r = pending_.substr(0, n);
    pending_.erase(0, r.size());
    return r;
}

// Bytes that still arrive are thrown away undecrypted, so read what the test needs beforehand. A
// receive error counts as closed, just as an orderly end does.
bool TlsConnection::WaitForClose(int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    while (fd_ >= 0) {
        int left = static_cast<int>(end - NowMs());
        if (left <= 0 || !WaitReadable(fd_, left))
            return false;
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
    }
    return true;
}

TlsPeer::TlsPeer(const std::string& certFile, const std::string& keyFile) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ && (SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
                 SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)) {
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    ERR_clear_error();
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in a is still 0, which lets the system choose one; getsockname then writes the
    // chosen port back into a.
    socklen_t len = sizeof a;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        listen(listenFd_, 8) != 0) {
        if (listenFd_ >= 0)
            close(listenFd_);
        listenFd_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
}

TlsPeer::~TlsPeer() {
    // The thread uses the listening socket and ctx_, so it must have ended before either is
    // released.
    Join();
    if (listenFd_ >= 0)
        close(listenFd_);
    SSL_CTX_free(ctx_);
}

void TlsPeer::Serve(Handler handler, int connections, int acceptTimeoutMs) {
    // Waits for an earlier Serve to finish, since assigning to a thread that is still joinable
    // would terminate the program.
    Join();
    thread_ = std::thread([this, handler, connections, acceptTimeoutMs] {
        for (int i = 0; i < connections && Ready(); ++i) {
            if (!WaitReadable(listenFd_, acceptTimeoutMs))
                return;
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // Lives for one round of the loop, so the connection closes when the handler returns;
            // the handler must not keep the reference.
            TlsConnection c(fd, ctx_);
            handler(c);
        }
    });
}

void TlsPeer::Join() {
    if (thread_.joinable())
        thread_.join();
}

}  // namespace qbtest
