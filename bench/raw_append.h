// The benchmark's own minimal IMAP client: plain sockets, LOGIN, then one
// APPEND per message with a synchronizing literal, waiting for each "+" and
// each tagged reply. It measures what the protocol costs without the toolkit.
#pragma once

#include <string>

namespace bench {

class RawAppendClient {
  public:
    RawAppendClient() = default;
    ~RawAppendClient();
    RawAppendClient(const RawAppendClient&) = delete;
    RawAppendClient& operator=(const RawAppendClient&) = delete;

    // Connects to 127.0.0.1:port, reads the greeting and logs in.
    bool Connect(int port, const std::string& user, const std::string& password);
    // Sends a command without literals; true on a tagged OK. *untagged gets
    // the untagged lines of the reply.
    bool Command(const std::string& command, std::string* untagged = nullptr);
    // APPEND of one message with the given flags; true on a tagged OK.
    bool Append(const std::string& mailbox, const std::string& flags, const std::string& message);
    // The last error seen (a reply line or a system error).
    const std::string& Error() const { return error_; }

  private:
    int fd_ = -1;
    unsigned long tag_ = 0;
    std::string in_;
    size_t inPos_ = 0;
    std::string error_;

    bool SendAll(const char* data, size_t size);
    bool ReadLine(std::string* line);
    std::string NextTag();
    bool WaitTagged(const std::string& tag, std::string* untagged = nullptr);
};

}  // namespace bench
