#include "bench/raw_append.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bench {

namespace {
const int kReadTimeoutMs = 60000;
}

RawAppendClient::~RawAppendClient() {
    if (fd_ >= 0)
        close(fd_);
}

bool RawAppendClient::SendAll(const char* data, size_t size) {
    while (size) {
        ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = std::string("send: ") + strerror(errno);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool RawAppendClient::ReadLine(std::string* line) {
    for (;;) {
        size_t nl = in_.find("\r\n", inPos_);
        if (nl != std::string::npos) {
            line->assign(in_, inPos_, nl - inPos_);
            inPos_ = nl + 2;
            if (inPos_ == in_.size()) {
                in_.clear();
                inPos_ = 0;
            }
            return true;
        }
        pollfd p{fd_, POLLIN, 0};
        int r = poll(&p, 1, kReadTimeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            error_ = "no answer from the server";
            return false;
        }
        char buf[16384];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = "connection closed by the server";
            return false;
        }
        in_.append(buf, static_cast<size_t>(n));
    }
}

std::string RawAppendClient::NextTag() {
    char tag[16];
    snprintf(tag, sizeof tag, "%08lx", tag_++);
    return tag;
}

bool RawAppendClient::WaitTagged(const std::string& tag, std::string* untagged) {
    std::string line;
    while (ReadLine(&line)) {
        if (line.compare(0, tag.size() + 1, tag + " ") != 0) {
            if (untagged)
                *untagged += line + "\n";
            continue;
        }
        if (line.compare(tag.size() + 1, 3, "OK ") == 0)
            return true;
        error_ = line;
        return false;
    }
    return false;
}

bool RawAppendClient::Connect(int port, const std::string& user, const std::string& password) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error_ = std::string("connect: ") + strerror(errno);
        return false;
    }
    std::string greeting;
    if (!ReadLine(&greeting))
        return false;
    if (greeting.compare(0, 5, "* OK ") != 0) {
        error_ = greeting;
        return false;
    }
    return Command("LOGIN \"" + user + "\" \"" + password + "\"");
}

bool RawAppendClient::Command(const std::string& command, std::string* untagged) {
    std::string tag = NextTag();
    std::string line = tag + " " + command + "\r\n";
    return SendAll(line.data(), line.size()) && WaitTagged(tag, untagged);
}

bool RawAppendClient::Append(const std::string& mailbox, const std::string& flags,
                             const std::string& message) {
    std::string tag = NextTag();
    std::string line = tag + " APPEND \"" + mailbox + "\" (" + flags + ") {" +
                       std::to_string(message.size()) + "}\r\n";
    if (!SendAll(line.data(), line.size()))
        return false;
    std::string reply;
    if (!ReadLine(&reply))
        return false;
    if (reply.compare(0, 1, "+") != 0) {
        error_ = reply;
        return false;
    }
    return SendAll(message.data(), message.size()) && SendAll("\r\n", 2) && WaitTagged(tag);
}

}  // namespace bench
