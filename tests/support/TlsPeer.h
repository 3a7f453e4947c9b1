// A TLS server on 127.0.0.1 for network tests, written on OpenSSL directly
// (a real peer, not the system's stand-in). Records go through memory BIOs,
// so a test decides what reaches the network in one write, and sees the size
// of every record it receives. Every wait is bounded.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qbtest {

// One accepted connection. It starts in plain text: the handler may talk
// plainly first (as before STARTTLS), then calls Handshake.
class TlsConnection {
  public:
    TlsConnection(int fd, SSL_CTX* ctx);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // Plain text before the handshake (or instead of it).
    bool SendPlain(const std::string& bytes);
    std::string ReadPlainLine(int timeoutMs = 5000);

    // The server's side of the handshake; false when it failed (Error() says
    // why) or the wait ran out.
    bool Handshake(int timeoutMs = 5000);
    const std::string& Error() const { return error_; }
    // The protocol negotiated ("TLSv1.3"...).
    std::string Protocol() const;

    // One record per 16384 bytes, each written to the network at once.
    bool Send(const std::string& data);
    // One record per piece, all handed to the network in a single write.
    bool SendTogether(const std::vector<std::string>& pieces);
    // Reads decrypted text up to and including the next CR LF (what came
    // before the end or the time-out otherwise).
    std::string ReadLine(int timeoutMs = 5000);
    std::string Read(size_t n, int timeoutMs = 5000);
    // Plaintext sizes of the records of application data received so far.
    const std::vector<size_t>& RecordSizes() const { return records_; }
    // Waits until the other end closes; false when the wait ran out first.
    bool WaitForClose(int timeoutMs = 5000);
    void Close();

  private:
    bool Flush();
    bool Fill(int timeoutMs);
    bool ReadRecord(int timeoutMs);
    int fd_;
    SSL* ssl_;
    BIO* in_;
    BIO* out_;
    std::string raw_;      // plain bytes received and not yet read
    std::string pending_;  // decrypted bytes not yet read
    std::vector<size_t> records_;
    std::string error_;
};

class TlsPeer {
  public:
    using Handler = std::function<void(TlsConnection&)>;

    // Listens on 127.0.0.1 at a port the system picks, presenting the
    // certificate (a chain file may follow it with its issuer) and key.
    TlsPeer(const std::string& certFile, const std::string& keyFile);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    int Port() const { return port_; }
    // True when the certificate and key could be loaded.
    bool Ready() const { return ctx_ != nullptr && listenFd_ >= 0; }
    // Accepts up to `connections` connections one after another, each handed
    // to the handler on the peer's thread.
    void Serve(Handler handler, int connections = 1, int acceptTimeoutMs = 10000);
    void Join();

  private:
    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace qbtest
