/*
 * Speaks just enough IMAP over one TCP socket to append messages, list mailboxes and read them
 * back. Commands go out through SendAll under a fresh tag, and replies are cut from one receive
 * buffer, in_ from inPos_ on, which ReadLine and ReadBytes share so that lines and literals can
 * alternate without losing bytes. Connect must succeed before any other command, and commands run
 * one at a time, since untagged lines are credited to whichever command is waiting. A failure
 * returns false and leaves its reason in error_.
 */
#include "bench/raw_append.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// send may accept only part of the data, so the loop moves on by what was taken: of 20,000 bytes
// with 16,384 accepted, the next round offers 3,616. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE, which would end the process.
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

// Returns the next line without its CR LF and goes to the socket only when the buffer holds no
// complete line. Bytes received past that line stay in in_ for the next ReadLine or ReadBytes.
bool RawAppendClient::ReadLine(std::string* line) {
    for (;;) {
        size_t nl = in_.find("\r\n", inPos_);
        if (nl != std::string::npos) {
            line->assign(in_, inPos_, nl - inPos_);
            inPos_ = nl + 2;
            // The buffer starts over once everything in it is consumed; otherwise the lines
            // already read would pile up in front of inPos_.
            if (inPos_ == in_.size()) {
                in_.clear();
                inPos_ = 0;
            }
            return true;
        }
        // The timeout limits each wait for data, not the whole line, so a slow server that keeps
        // sending is not cut off.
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

// The counter gives successive commands different tags: 00000000, 00000001, and 0000000a for the
// eleventh.
std::string RawAppendClient::NextTag() {
    char tag[16];
    snprintf(tag, sizeof tag, "%08lx", tag_++);
    return tag;
}

bool RawAppendClient::WaitTagged(const std::string& tag, std::string* untagged) {
    std::string line;
    while (ReadLine(&line)) {
        // The space is compared too, so the tag must be a whole word; a line shorter than that
        // simply counts as untagged.
        if (line.compare(0, tag.size() + 1, tag + " ") != 0) {
            if (untagged)
                *untagged += line + "\n";
            continue;
        }
        // With an eight-digit tag the status starts at index 9: "00000003 OK done" succeeds, while
        // "00000003 NO denied" is kept whole as the error.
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
    // Only an OK greeting leads on to LOGIN. A server that refuses with BYE, or that reports the
    // session as already authenticated with PREAUTH, ends here with its greeting as the error.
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
                             const std::string& message, const std::string& date) {
    std::string tag = NextTag();
    std::string line = tag + " APPEND \"" + mailbox + "\" (" + flags + ") ";
    if (!date.empty())
        line += "\"" + date + "\" ";
    // The server counts exactly this many bytes as the message, so the number must be the size in
    // bytes of what is sent below: 20,000 bytes are announced as {20000}.
    line += "{" + std::to_string(message.size()) + "}\r\n";
    if (!SendAll(line.data(), line.size()))
        return false;
    std::string reply;
    if (!ReadLine(&reply))
        return false;
    // A refusal, such as a tagged NO for a missing mailbox, arrives in place of the "+". The
    // message must not follow then, because the server would read its lines as commands.
    if (reply.compare(0, 1, "+") != 0) {
        error_ = reply;
        return false;
    }
    // The CR LF after the message ends the APPEND command line itself and is not part of the
    // announced size.
    return SendAll(message.data(), message.size()) && SendAll("\r\n", 2) && WaitTagged(tag);
}

std::string RawAppendClient::Quoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

bool RawAppendClient::ReadBytes(size_t n, std::string* out) {
    out->clear();
    for (;;) {
        // Bytes that ReadLine already received are used first: for n = 1000 with 300 buffered, 300
        // are moved and the next rounds look for 700. The take never exceeds what is still
        // missing, so the text after a literal stays for the next ReadLine, and n = 0 succeeds
        // without waiting.
        size_t have = in_.size() - inPos_;
        size_t take = std::min(have, n - out->size());
        out->append(in_, inPos_, take);
        inPos_ += take;
        if (inPos_ == in_.size()) {
            in_.clear();
            inPos_ = 0;
        }
        if (out->size() == n)
            return true;
        pollfd p{fd_, POLLIN, 0};
        int r = poll(&p, 1, kReadTimeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            error_ = "no answer from the server";
            return false;
        }
        char buf[65536];
        ssize_t got = recv(fd_, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error_ = "connection closed by the server";
            return false;
        }
        in_.append(buf, static_cast<size_t>(got));
    }
}

// Alternates ReadLine and ReadBytes until a line ends without announcing a literal. For example, *
// LIST () "/" {5} followed by five bytes and an empty rest of line gives * LIST () "/" {} in *line
// and the five bytes in *literals.
bool RawAppendClient::ReadResponse(std::string* line, std::vector<std::string>* literals) {
    line->clear();
    literals->clear();
    std::string part;
    for (;;) {
        if (!ReadLine(&part))
            return false;
        // A literal is announced at the very end of a line, so braces elsewhere are ordinary text.
        size_t open = part.size() && part.back() == '}' ? part.rfind('{') : std::string::npos;
        if (open == std::string::npos) {
            *line += part;
            return true;
        }
        std::string digits = part.substr(open + 1, part.size() - open - 2);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
            *line += part;
            return true;
        }
        *line += part.substr(0, open) + "{}";
        // The element is added first so that ReadBytes fills it in place, without a second copy of
        // a large message.
        literals->emplace_back();
        if (!ReadBytes(std::stoul(digits), &literals->back()))
            return false;
    }
}

namespace {

// The mailbox name at text[pos]: an atom, a quoted string or a literal.
std::string NameAt(const std::string& text, size_t pos, const std::vector<std::string>& literals,
                   size_t* literal) {
    // ReadResponse left "{}" where the literal stood; *literal counts those already used, so a
    // further "{}" would take the next one.
    if (text.compare(pos, 2, "{}") == 0)
        return *literal < literals.size() ? literals[(*literal)++] : "";
    if (pos < text.size() && text[pos] == '"') {
        std::string out;
        for (size_t i = pos + 1; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            out += text[i];
        }
        return out;
    }
    // An unquoted name runs to the end of the text, since the name is the last item of a LIST
    // reply.
    return text.substr(pos);
}

}  // namespace

// Reads with ReadResponse instead of going through Command, because a server may send a mailbox
// name as a literal, which WaitTagged would take for lines.
bool RawAppendClient::List(std::vector<Mailbox>* out) {
    std::string tag = NextTag();
    std::string cmd = tag + " LIST \"\" \"*\"\r\n";
    if (!SendAll(cmd.data(), cmd.size()))
        return false;
    std::string line;
    std::vector<std::string> literals;
    while (ReadResponse(&line, &literals)) {
        if (line.compare(0, tag.size() + 1, tag + " ") == 0) {
            if (line.compare(tag.size() + 1, 3, "OK ") == 0)
                return true;
            error_ = line;
            return false;
        }
        if (line.compare(0, 7, "* LIST ") != 0)
            continue;
        size_t close = line.find(')');
        if (close == std::string::npos)
            continue;
        std::string attributes = line.substr(7, close - 7);
        // Attribute names are case-insensitive in IMAP, so they are lowered before the searches
        // below.
        for (char& c : attributes)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // Skips the ")" and the space after it. In * LIST () "/" INBOX the ")" is at 8, so pos is
        // 10, the delimiter's opening quote; its closing quote is at 12 and the name starts at 14.
        size_t pos = close + 2;
        Mailbox box;
        // NIL means that the mailbox has no hierarchy delimiter, so box.delimiter stays 0.
        if (line.compare(pos, 3, "NIL") == 0) {
            pos += 4;
        } else if (pos + 3 < line.size() && line[pos] == '"') {
            box.delimiter = line[pos + 1] == '\\' ? line[pos + 2] : line[pos + 1];
            // An escaped delimiter takes two characters, so the search starts one further on; from
            // 2 it would stop at the escaped quote of "\"" instead of the closing one.
            pos = line.find('"', pos + (line[pos + 1] == '\\' ? 3 : 2)) + 2;
        }
        size_t literal = 0;
        box.name = NameAt(line, pos, literals, &literal);
        if (attributes.find("\\noselect") == std::string::npos &&
            attributes.find("\\nonexistent") == std::string::npos)
            out->push_back(box);
    }
    return false;
}

bool RawAppendClient::FetchAll(const std::string& mailbox, std::vector<Stored>* out) {
    std::string untagged;
    // EXAMINE opens the mailbox read-only, and BODY.PEEK[] below fetches without setting \Seen, so
    // reading back leaves the flags as they were.
    if (!Command("EXAMINE \"" + Quoted(mailbox) + "\"", &untagged))
        return false;
    unsigned long exists = 0;
    // Walks through the reply and keeps the last count: from "* 12 EXISTS" it steps back to the "*
    // " and reads 12.
    for (size_t at = untagged.find(" EXISTS"); at != std::string::npos;
         at = untagged.find(" EXISTS", at + 1)) {
        size_t start = untagged.rfind("* ", at);
        if (start != std::string::npos)
            exists = strtoul(untagged.c_str() + start + 2, nullptr, 10);
    }
    // An empty mailbox is a success that adds nothing; the set 1:* would have no message to name.
    if (!exists)
        return true;
    std::string tag = NextTag();
    std::string cmd = tag + " FETCH 1:* (FLAGS INTERNALDATE BODY.PEEK[])\r\n";
    if (!SendAll(cmd.data(), cmd.size()))
        return false;
    std::string line;
    std::vector<std::string> literals;
    while (ReadResponse(&line, &literals)) {
        if (line.compare(0, tag.size() + 1, tag + " ") == 0) {
            if (line.compare(tag.size() + 1, 3, "OK ") == 0)
                return true;
            error_ = line;
            return false;
        }
        // Servers may mix in other untagged lines, such as flag updates, which carry no message
        // literal.
        if (line.find(" FETCH (") == std::string::npos || literals.empty())
            continue;
        Stored s;
        size_t f = line.find("FLAGS (");
        if (f != std::string::npos) {
            size_t e = line.find(')', f);
            std::string flags = line.substr(f + 7, e - f - 7);
            // strtok writes into the text it splits, so it works on this copy and not on line.
            // \Recent is left out because the server alone sets it, and an APPEND may not carry
            // it.
            for (char* w = strtok(&flags[0], " "); w; w = strtok(nullptr, " "))
                if (strcasecmp(w, "\\Recent") != 0)
                    s.flags += (s.flags.empty() ? "" : " ") + std::string(w);
        }
        size_t d = line.find("INTERNALDATE \"");
        // The 14 below is the length of the searched text, up to and including the opening quote.
        if (d != std::string::npos) {
            size_t e = line.find('"', d + 14);
            s.date = line.substr(d + 14, e - d - 14);
        }
        // The body is moved rather than copied; ReadResponse clears the vector before its next
        // use.
        s.message = std::move(literals.back());
        out->push_back(std::move(s));
    }
    return false;
}

}  // namespace bench
