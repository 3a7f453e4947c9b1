// `openssl s_server` on 127.0.0.1, started and stopped by a test: a TLS peer
// that is not ours. It answers each line with the line reversed (its -rev
// mode). Every wait is bounded; the process is ended by its id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qbtest {

class OpensslServer {
  public:
    // Starts s_server with the certificate and key and any further options,
    // for one connection, and waits (at most timeoutMs) until it listens.
    OpensslServer(const std::string& certFile, const std::string& keyFile,
                  const std::vector<std::string>& options = {}, int timeoutMs = 10000);
    // Ends the server if it still runs.
    ~OpensslServer();
    OpensslServer(const OpensslServer&) = delete;
    OpensslServer& operator=(const OpensslServer&) = delete;

    // False when it could not be started (no openssl, no port).
    bool Ready() const { return ready_; }
    int Port() const { return port_; }
    // Waits (at most timeoutMs) for the server to end and returns what it
    // printed ("Protocol version: TLSv1.3" and the like).
    std::string Output(int timeoutMs = 5000);

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    bool ready_ = false;
    std::string printed_;
};

}  // namespace qbtest
