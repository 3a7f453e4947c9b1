// Host names: the two ends of a stream, address texts, canonical names, the
// local host, and the two ends of a server's standard input socket.
#include <cstdio>
#include <cstring>

#include "mail/net/tcp_private.h"

namespace ws = winsock;
using namespace tcpstate;

namespace {

// A name the resolver gave that may stand for an address: not empty, at most
// 256 characters, ASCII letters, digits, "-" and "." only.
bool validName(const char* s) {
    size_t n = 0;
    for (; s[n]; ++n) {
        char c = s[n];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.'))
            return false;
        // n is an index here, so this fires on the 257th character; a name of exactly 256 passes.
        if (n >= 256)
            return false;
    }
    return n > 0;
}

// Dotted text of an IPv4 address, "NON-IPv4" for any other family.
std::string dotted(const ws::sockaddr* address) {
    if (address->sa_family != ws::AF_INET)
        return "NON-IPv4";
    // Copied into a sockaddr_in so that the fields are read from a properly typed object, whatever
    // storage the caller's pointer refers to.
    ws::sockaddr_in sin;
    memcpy(&sin, address, sizeof sin);
    // inet_ntoa answers with a pointer into storage that Windows Sockets reuses; returning
    // std::string copies the text out before another call can overwrite it.
    return ws::inet_ntoa(sin.sin_addr);
}

// The server side's cached answers.
char* clientAddr = nullptr;
char* clientHost = nullptr;
char* serverAddr = nullptr;
char* serverHost = nullptr;
// Filled in by tcp_serverhost as a by-product of finding the name, which is why tcp_serverport
// calls it first.
long serverPort = -1;

const ws::SOCKET kStdin = 0;

// One end of the standard input socket, or false when it cannot be had.
bool stdinEnd(bool peer, ws::sockaddr_in* sin) {
    // In and out parameter: the calls need the room available on entry and store the length of the
    // address on return.
    int len = sizeof *sin;
    ws::sockaddr* sa = reinterpret_cast<ws::sockaddr*>(sin);
    return (peer ? ws::getpeername(kStdin, sa, &len) : ws::getsockname(kStdin, sa, &len)) == 0;
}

}  // namespace

void tcpstate::resetNames() {
    char** texts[] = {&clientAddr, &clientHost, &serverAddr, &serverHost};
    // The getters compute an answer when its pointer is null, so each text given up here is looked
    // up afresh on the next call.
    for (char** t : texts)
        if (*t)
            fs_give(t);
    serverPort = -1;
}

char* tcp_remotehost(TCPSTREAM* stream) {
    if (!stream->remotehost) {
        ws::sockaddr_in sin{};
        int len = sizeof sin;
        // getpeername returns nonzero on failure, which selects the first branch: a copy of the
        // name the stream was opened with. It must be a copy, because tcp_close frees host and
        // remotehost separately.
        stream->remotehost =
            ws::getpeername(stream->tcpsi, reinterpret_cast<ws::sockaddr*>(&sin), &len)
                ? cpystr(stream->host)
                : tcp_name(reinterpret_cast<ws::sockaddr*>(&sin), 0);
    }
    return stream->remotehost;
}

char* tcp_localhost(TCPSTREAM* stream) {
    if (!stream->localhost) {
        ws::sockaddr_in sin{};
        int len = sizeof sin;
        // On failure the process-wide name stands in, copied because the stream frees its own
        // localhost while mylocalhost keeps its text.
        stream->localhost =
            ws::getsockname(stream->tcpsi, reinterpret_cast<ws::sockaddr*>(&sin), &len)
                ? cpystr(mylocalhost())
                : tcp_name(reinterpret_cast<ws::sockaddr*>(&sin), 0);
    }
    return stream->localhost;
}

char* tcp_name(const ws::sockaddr* address, long verbose) {
    char text[MAILTMPLEN];
    // The bracketed text is the answer unless a usable name turns up below, so a failed or
    // disabled lookup still yields a result.
    snprintf(text, sizeof text, "[%.80s]", dotted(address).c_str());
    std::string result = text;
    if (reverseDns && address->sa_family == ws::AF_INET) {
        if (debug)
            trace((std::string("Reverse DNS resolution ") + text).c_str());
        notify(BLOCK_DNSLOOKUP);
        ws::sockaddr_in sin;
        memcpy(&sin, address, sizeof sin);
        ws::hostent* he = ws::gethostbyaddr(reinterpret_cast<const char*>(&sin.sin_addr.s_addr),
                                            sizeof sin.sin_addr.s_addr, ws::AF_INET);
        // The name comes from whoever runs the reverse zone, so it replaces the address only if
        // validName accepts it. With verbose set, "host.example" becomes "host.example [a.b.c.d]".
        // Both forms are copied out of the resolver's record at once.
        if (he && he->h_name && validName(he->h_name))
            result = verbose ? std::string(he->h_name) + " " + text : std::string(he->h_name);
        notify(BLOCK_NONE);
        trace("Reverse DNS resolution done");
    }
    return cpystr(result.c_str());
}

const char* tcp_canonical(const char* name) {
    // A bracketed literal has no canonical name to look up and goes back as the caller's own
    // pointer. The length test keeps a lone "[" from matching.
    size_t len = strlen(name);
    if (len >= 2 && name[0] == '[' && name[len - 1] == ']')
        return name;
    notify(BLOCK_DNSLOOKUP);
    if (debug) {
        char line[MAILTMPLEN];
        snprintf(line, sizeof line, "DNS canonicalization %.80s", name);
        trace(line);
    }
    const char* result = name;
    // lcase works in place and the caller's text is const, hence the copy; len + 1 takes the NUL
    // along. A name too long for the array skips the lookup and is returned unchanged.
    if (len < MAILTMPLEN) {
        char lower[MAILTMPLEN];
        memcpy(lower, name, len + 1);
        if (ws::hostent* he = ws::gethostbyname(lcase(lower)))
            result = he->h_name;
    }
    notify(BLOCK_NONE);
    trace("DNS canonicalization done");
    return result;
}

char*& tcp_localhost_setting() { return tcpstate::localHost; }

const char* mylocalhost() {
    if (!localHost) {
        // A start made here is cleaned up by the next tcp_abort that finds
        // no socket open.
        if (startWinsock())
            return "random-pc";
        char name[MAILTMPLEN];
        const char* found = ws::gethostname(name, MAILTMPLEN - 1) == SOCKET_ERROR
                                ? "random-pc"
                                : tcp_canonical(name);
        // The copy is essential: found may point into the local array name or into the resolver's
        // record, and neither outlasts this use. The early return above stores nothing, so a
        // failed start is tried again next time.
        localHost = cpystr(found);
    }
    return localHost;
}

const char* tcp_clientaddr() {
    if (!clientAddr) {
        ws::sockaddr_in sin{};
        // The temporary string from dotted lives until the end of this full expression, so cpystr
        // has copied its text before it is destroyed.
        clientAddr =
            cpystr(stdinEnd(true, &sin) ? dotted(reinterpret_cast<ws::sockaddr*>(&sin)).c_str()
                                        : "UNKNOWN");
    }
    return clientAddr;
}

const char* tcp_clienthost() {
    if (!clientHost) {
        ws::sockaddr_in sin{};
        // Verbose form: with a successful reverse lookup the client shows as name and address
        // together.
        clientHost = stdinEnd(true, &sin) ? tcp_name(reinterpret_cast<ws::sockaddr*>(&sin), 1)
                                          : cpystr("UNKNOWN");
    }
    return clientHost;
}

const char* tcp_serveraddr() {
    if (!serverAddr) {
        ws::sockaddr_in sin{};
        serverAddr =
            cpystr(stdinEnd(false, &sin) ? dotted(reinterpret_cast<ws::sockaddr*>(&sin)).c_str()
                                         : "UNKNOWN");
    }
    return serverAddr;
}

const char* tcp_serverhost() {
    if (!serverHost) {
        // Nothing is cached on this path, so a later call tries the start again and the port stays
        // -1 meanwhile.
        if (startWinsock())
            return "random-pc";
        ws::sockaddr_in sin{};
        if (stdinEnd(false, &sin)) {
            // The port arrives in network byte order. It is stored together with the name, because
            // once serverHost is set this block is not entered again.
            serverPort = ws::ntohs(sin.sin_port);
            serverHost = tcp_name(reinterpret_cast<ws::sockaddr*>(&sin), 0);
        } else {
            serverHost = cpystr(mylocalhost());
        }
    }
    return serverHost;
}

long tcp_serverport() {
    // When the socket's own end cannot be read, serverHost is still set from mylocalhost, so later
    // calls return -1 without asking again.
    if (!serverHost)
        tcp_serverhost();
    return serverPort;
}
