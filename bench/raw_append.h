// The benchmark's own minimal IMAP client: plain sockets, LOGIN, then one
// APPEND per message with a synchronizing literal, waiting for each "+" and
// each tagged reply. It measures what the protocol costs without the toolkit.
// It can also read back what a mailbox holds, to append the same elsewhere.
#pragma once

#include <string>
#include <vector>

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
    // APPEND of one message with the given flags (and internal date, an IMAP
    // date-time without its quotes, when not empty); true on a tagged OK.
    // The mailbox goes between double quotes as it is: Quoted() escapes it.
    bool Append(const std::string& mailbox, const std::string& flags, const std::string& message,
                const std::string& date = "");

    // A selectable mailbox as LIST gives it (decoded from its quoted or
    // literal form, still modified UTF-7).
    struct Mailbox {
        std::string name;
        char delimiter = 0;
    };
    bool List(std::vector<Mailbox>* out);
    // One stored message.
    struct Stored {
        std::string flags;  // without \Recent
        std::string date;   // INTERNALDATE, without its quotes
        std::string message;
    };
    // Every message of the mailbox, in order (EXAMINE, then FETCH 1:*).
    bool FetchAll(const std::string& mailbox, std::vector<Stored>* out);
    // text with backslashes before '"' and '\\', for a quoted string.
    static std::string Quoted(const std::string& text);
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
    bool ReadBytes(size_t n, std::string* out);
    // One response with its literals: the line parts joined, each literal
    // replaced by "{}" in *line and kept in *literals.
    bool ReadResponse(std::string* line, std::vector<std::string>* literals);
};

}  // namespace bench
