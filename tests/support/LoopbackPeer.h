// A TCP peer on 127.0.0.1 for network tests: listens on a free port and runs a
// handler for each connection it accepts on a thread of its own. Every wait is
// bounded, so a test that goes wrong fails instead of hanging.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace qbtest {

// One accepted connection, as the handler sees it.
class PeerConnection {
  public:
    explicit PeerConnection(int fd) : fd_(fd) {}
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // Writes all of data; false when the connection failed.
    bool Send(const std::string& data);
    // Reads exactly n bytes (less when the connection ends or the wait runs out).
    std::string Read(size_t n, int timeoutMs = 5000);
    // Reads up to and including the next CR LF (or what came before the end).
    std::string ReadLine(int timeoutMs = 5000);
    // Reads until the other end closes or the wait runs out.
    std::string ReadToEnd(int timeoutMs = 5000);
    // Waits until the other end closes; false when the wait ran out first.
    bool WaitForClose(int timeoutMs = 5000);
    void Close();

  private:
    int fd_;
    std::string pending_;
    bool Fill(int timeoutMs);
};

class LoopbackPeer {
  public:
    using Handler = std::function<void(PeerConnection&)>;

    // Listens on 127.0.0.1 at a port the system picks.
    LoopbackPeer();
    // Closes the listener and waits for the handler thread.
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int Port() const { return port_; }
    // Accepts up to `connections` connections, one after another, each handed
    // to the handler; gives up when none arrives within acceptTimeoutMs.
    void Serve(Handler handler, int connections = 1, int acceptTimeoutMs = 10000);
    // Waits for the handler thread to finish.
    void Join();
    // How many connections were accepted so far.
    int Accepted() const { return accepted_; }

  private:
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> accepted_{0};
};

// A port on 127.0.0.1 where nothing listens: connecting is refused.
int RefusingPort();

}  // namespace qbtest
