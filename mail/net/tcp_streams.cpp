// TCP streams: opening, buffered reading, writing and closing, and the
// transport's parameters.
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "mail/net/tcp_private.h"
#include "platform/Win32.h"

namespace ws = winsock;

namespace tcpstate {

// Not a balanced reference count: each startWinsock adds one, but tcp_abort sets it straight to 0
// once no socket is open. What matters is whether it is zero.
long wsaStarted = 0;
// Decides when Windows Sockets may be cleaned up, so every socket counted here has to be closed
// through tcp_abort, which takes it off again.
long socketsOpen = 0;
long debug = 0;
long readTimeout = 0;
long writeTimeout = 0;
tcptimeout_t timeoutHandler = nullptr;
long reverseDns = 1;
char* localHost = nullptr;

void notify(int reason) {
    // Asked for on each call, so a handler installed or replaced later takes effect at once.
    auto bn = reinterpret_cast<blocknotify_t>(env_parameters(GET_BLOCKNOTIFY, nullptr));
    if (bn)
        bn(reason, nullptr);
}

void trace(const char* text) {
    if (debug)
        mm_log(nullptr, text, MM_TCPDEBUG);
}

// Tests start each case from a new process's transport.
const bool resetRegistered = [] {
    // Runs during static initialization, as the initializer of a constant. The hook resets the
    // counters without closing sockets or calling WSACleanup.
    platform::RegisterResetHook([] {
        wsaStarted = 0;
        socketsOpen = 0;
        debug = 0;
        readTimeout = 0;
        writeTimeout = 0;
        timeoutHandler = nullptr;
        reverseDns = 1;
        if (localHost)
            fs_give(&localHost);
        resetNames();
    });
    return true;
}();

int startWinsock() {
    // The test sees the value before the increment. From 0 it falls through with the count at 1
    // and starts Windows Sockets; from 1 it goes to 2 and returns. WSAStartup thus runs once per
    // cycle, matching the single WSACleanup in tcp_abort.
    if (wsaStarted++)
        return 0;
    ws::WSADATA data;
    int result = ws::WSAStartup(0x0202, &data);
    // Back to 0, so that the next call tries the start again and tcp_abort does not clean up what
    // never started.
    if (result)
        wsaStarted = 0;
    return result;
}

}  // namespace tcpstate

using namespace tcpstate;

namespace {

// One connection attempt to the address in sin; the failure text goes to
// reason (MAILTMPLEN bytes). Returns the connected socket or INVALID_SOCKET.
ws::SOCKET attempt(ws::sockaddr_in* sin, char* reason, const char* host, unsigned long port) {
    // The buffer first carries this progress line; a failure below overwrites it with the text
    // that tcp_open logs.
    snprintf(reason, MAILTMPLEN, "Trying IP address [%s]", ws::inet_ntoa(sin->sin_addr));
    mm_log(nullptr, reason, MM_INFO);
    // The caller fills in only the address; family and port are set here for each attempt.
    sin->sin_family = ws::AF_INET;
    sin->sin_port = ws::htons(static_cast<ws::u_short>(port));
    ws::protoent* pt = ws::getprotobyname("tcp");
    // Without a protocol entry, 0 lets the system choose the default for a stream socket.
    ws::SOCKET sock = ws::socket(ws::AF_INET, ws::SOCK_STREAM, pt ? pt->p_proto : 0);
    if (sock == INVALID_SOCKET) {
        snprintf(reason, MAILTMPLEN, "Unable to create TCP socket (%d)", ws::WSAGetLastError());
        return sock;
    }
    // Counted before connecting, because the tcp_abort on the failure path takes it off again.
    ++socketsOpen;
    if (ws::connect(sock, reinterpret_cast<ws::sockaddr*>(sin), sizeof *sin) == SOCKET_ERROR) {
        // Read at once, before another Windows Sockets call can replace the thread's last error.
        int error = ws::WSAGetLastError();
        const char* why;
        switch (error) {
            case WSAENOBUFS:
                why = "Insufficient system resources";
                break;
            case WSAETIMEDOUT:
                why = "Timed out";
                break;
            case WSAECONNREFUSED:
                why = "Refused";
                break;
            case WSAEHOSTUNREACH:
                why = "Host unreachable";
                break;
            default:
                why = "Unknown error";
                break;
        }
        snprintf(reason, MAILTMPLEN, "Can't connect to %.80s,%ld: %s (%d)", host,
                 static_cast<long>(port), why, error);
        // Also sets sock to INVALID_SOCKET, which the return below hands to the caller as the
        // failure. If nothing else holds socketsOpen above 0, this cleans Windows Sockets up as
        // well.
        tcp_abort(&sock);
    }
    return sock;
}

// Aborts the stream's connection: both of its sockets become invalid.
long abortStream(TCPSTREAM* stream) {
    // Both fields hold the same handle, so it is closed once and the second field is only marked.
    // The 0 returned lets the read and write functions fail with a single return statement. The
    // block-notify handler gets its closing BLOCK_NONE from tcp_abort on those paths.
    tcp_abort(&stream->tcpsi);
    stream->tcpso = INVALID_SOCKET;
    return 0;
}

enum WaitResult { kReady, kFailed };

// Waits until sock is ready for input (or output), with timeout seconds per
// wait (0: no limit) and the timeout handler's say over waiting again; start
// is when the operation began.
WaitResult waitFor(ws::SOCKET sock, bool output, long timeout, time_t start) {
    for (;;) {
        // Each round of the outer loop gets a fresh deadline, while start stays fixed. With a
        // timeout of 30 and a handler that agrees to go on, the handler is given about 30 and 30
        // the first time, then about 60 and 30.
        time_t waitStart = time(nullptr);
        time_t deadline = timeout ? waitStart + timeout : 0;
        int ready;
        for (;;) {
            // Rebuilt on every pass, because select rewrites the set it is given.
            ws::fd_set set;
            set.fd_count = 1;
            set.fd_array[0] = sock;
            ws::timeval tmo{0, 0};
            if (deadline) {
                // Computed from the deadline rather than from timeout, so an interrupted select
                // resumes with the time left: 30 seconds interrupted after 10 leave 20. A deadline
                // already past becomes 0, which makes select poll once instead of being given a
                // negative time.
                time_t left = deadline - time(nullptr);
                tmo.tv_sec = static_cast<LONG>(left > 0 ? left : 0);
            }
            // Windows ignores the first argument. A null time limit blocks until the socket is
            // ready, so a result of 0 arises only when a timeout is set.
            ready = ws::select(0, output ? nullptr : &set, output ? &set : nullptr, nullptr,
                               deadline ? &tmo : nullptr);
            if (ready != SOCKET_ERROR || ws::WSAGetLastError() != WSAEINTR)
                break;
        }
        if (ready == SOCKET_ERROR)
            return kFailed;
        if (ready > 0)
            return kReady;
        time_t now = time(nullptr);
        // Without a handler the first timeout is final; with one, a nonzero answer starts another
        // wait.
        if (!timeoutHandler ||
            !timeoutHandler(static_cast<long>(now - start), static_cast<long>(now - waitStart)))
            return kFailed;
    }
}

// Adapters from the NETDRIVER's untyped streams.
void* drvOpen(const char* host, const char* service, unsigned long port) {
    return tcp_open(host, service, port);
}
void* drvAopen(NETMBX* mb, const char* service, char* usrbuf) {
    return tcp_aopen(mb, service, usrbuf);
}
char* drvGetline(void* s) {
    return tcp_getline(static_cast<TCPSTREAM*>(s));
}
long drvGetbuffer(void* s, unsigned long size, char* buffer) {
    return tcp_getbuffer(static_cast<TCPSTREAM*>(s), size, buffer);
}
long drvSoutr(void* s, const char* string) {
    return tcp_soutr(static_cast<TCPSTREAM*>(s), string);
}
long drvSout(void* s, const char* string, unsigned long size) {
    return tcp_sout(static_cast<TCPSTREAM*>(s), string, size);
}
void drvClose(void* s) {
    tcp_close(static_cast<TCPSTREAM*>(s));
}
char* drvHost(void* s) {
    return tcp_host(static_cast<TCPSTREAM*>(s));
}
char* drvRemotehost(void* s) {
    return tcp_remotehost(static_cast<TCPSTREAM*>(s));
}
unsigned long drvPort(void* s) {
    return tcp_port(static_cast<TCPSTREAM*>(s));
}
char* drvLocalhost(void* s) {
    return tcp_localhost(static_cast<TCPSTREAM*>(s));
}

}  // namespace

// Initialized by position: the order must match NETDRIVER's members, and the adapters cast the
// untyped stream back to TCPSTREAM.
NETDRIVER tcpdriver = {drvOpen,  drvAopen, drvGetline,    drvGetbuffer, drvSoutr,    drvSout,
                       drvClose, drvHost,  drvRemotehost, drvPort,      drvLocalhost};

// Set codes store the value and answer with it; other codes give null.
void* tcp_parameters(long function, void* value) {
    // Each SET case falls through to its GET case, so setting answers with the value just stored.
    // A stored 0 reads back as null, the same answer an unknown code gets.
    switch (function) {
        case SET_TCPDEBUG:
            debug = reinterpret_cast<long>(value);
            [[fallthrough]];
        case GET_TCPDEBUG:
            return reinterpret_cast<void*>(debug);
        case SET_READTIMEOUT:
            readTimeout = reinterpret_cast<long>(value);
            [[fallthrough]];
        case GET_READTIMEOUT:
            return reinterpret_cast<void*>(readTimeout);
        case SET_WRITETIMEOUT:
            writeTimeout = reinterpret_cast<long>(value);
            [[fallthrough]];
        case GET_WRITETIMEOUT:
            return reinterpret_cast<void*>(writeTimeout);
        case SET_TIMEOUTHANDLER:
            timeoutHandler = reinterpret_cast<tcptimeout_t>(value);
            [[fallthrough]];
        case GET_TIMEOUTHANDLER:
            return reinterpret_cast<void*>(timeoutHandler);
        case SET_REVERSEDNS:
            reverseDns = reinterpret_cast<long>(value);
            [[fallthrough]];
        case GET_REVERSEDNS:
            return reinterpret_cast<void*>(reverseDns);
        default:
            return nullptr;
    }
}

TCPSTREAM* tcp_open(const char* host, const char* service, unsigned long port) {
    // Must be taken before the mask below strips the flag bits from port.
    bool silent = (port & NET_SILENT) != 0;
    char reason[MAILTMPLEN] = "";
    // Nothing to undo on failure: startWinsock has already put its count back to 0.
    if (int error = startWinsock()) {
        snprintf(reason, MAILTMPLEN, "Unable to start Windows Sockets (%d)", error);
        mm_log(nullptr, reason, MM_ERROR);  // even when silent
        return nullptr;
    }
    // Keeps just the port number; 0x1008f, for example, becomes 0x8f, which is 143.
    port &= 0xffff;
    if (service) {
        // A service that is found overrides the port passed in; an unknown one leaves it alone.
        // The entry holds the port in network byte order.
        if (ws::servent* sv = ws::getservbyname(service, "tcp"))
            port = ws::ntohs(static_cast<ws::u_short>(sv->s_port));
    }
    ws::SOCKET sock = INVALID_SOCKET;
    std::string hostname;
    size_t len = strlen(host);
    ws::sockaddr_in sin{};
    if (len >= 2 && host[0] == '[' && host[len - 1] == ']') {
        // Strips the brackets for inet_addr, while hostname keeps them, so tcp_host later reports
        // the literal as given.
        std::string literal(host + 1, len - 2);
        ws::u_long address = ws::inet_addr(literal.c_str());
        if (address != ws::INADDR_NONE) {
            sin.sin_addr.s_addr = address;
            hostname = host;
            notify(BLOCK_TCPOPEN);
            sock = attempt(&sin, reason, host, port);
            notify(BLOCK_NONE);
        } else {
            snprintf(reason, MAILTMPLEN, "Bad format domain-literal: %.80s", host);
        }
    } else {
        if (debug) {
            snprintf(reason, MAILTMPLEN, "DNS resolution %.80s", host);
            trace(reason);
        }
        notify(BLOCK_DNSLOOKUP);
        ws::hostent* he = nullptr;
        if (len < MAILTMPLEN) {
            // lcase changes its argument, so it gets a copy. A host too long for the array is not
            // looked up and ends as "Host not found".
            char lower[MAILTMPLEN];
            memcpy(lower, host, len + 1);
            he = ws::gethostbyname(lcase(lower));
        }
        if (!he)
            snprintf(reason, MAILTMPLEN, "Host not found (#%d): %s", ws::WSAGetLastError(), host);
        notify(BLOCK_NONE);
        if (he) {
            trace("DNS resolution done");
            // The record is the resolver's until its next lookup: keep what we need.
            hostname = he->h_name;
            std::vector<ws::in_addr> addresses;
            // The list ends with a null pointer. The bytes are copied out with memcpy, since the
            // entries are plain char pointers to raw addresses.
            for (char** a = he->h_addr_list; *a; ++a) {
                ws::in_addr in;
                memcpy(&in.s_addr, *a, sizeof in.s_addr);
                addresses.push_back(in);
            }
            // Held open across the walk, so that a failed attempt does not
            // clean Windows Sockets up under the next one.
            ++socketsOpen;
            // Stops at the first address that connects. With three addresses of which the third
            // answers, the first two failures are logged as warnings and the stream uses the
            // third.
            for (size_t i = 0; sock == INVALID_SOCKET && i < addresses.size(); ++i) {
                // Logs the previous attempt's failure just before reason is overwritten. The last
                // failure is left for the MM_ERROR below, so no failure is reported twice.
                if (i && !silent)
                    mm_log(nullptr, reason, MM_WARN);
                sin.sin_addr = addresses[i];
                notify(BLOCK_TCPOPEN);
                sock = attempt(&sin, reason, hostname.c_str(), port);
                notify(BLOCK_NONE);
            }
            // Given back before the tcp_abort below, which could not clean up while this extra
            // count stood.
            --socketsOpen;
            // The loop made no attempt, so reason holds no failure text yet.
            if (addresses.empty())
                snprintf(reason, MAILTMPLEN, "Host not found (#%d): %s", WSANO_DATA, host);
        }
    }
    if (sock == INVALID_SOCKET) {
        if (!silent)
            mm_log(nullptr, reason, MM_ERROR);
        tcp_abort(&sock);  // cleans Windows Sockets up when nothing is open
        return nullptr;
    }
    TCPSTREAM* stream = static_cast<TCPSTREAM*>(fs_get(sizeof(TCPSTREAM)));
    if (!stream) {
        tcp_abort(&sock);
        return nullptr;
    }
    // The zeroes matter: tcp_remotehost and tcp_localhost compute their names when the pointers
    // are null, and tcp_close frees only the non-null ones.
    memset(stream, 0, sizeof *stream);
    stream->port = port;
    stream->tcpsi = stream->tcpso = sock;
    stream->ictr = 0;
    stream->iptr = stream->ibuf;
    // The stream owns this copy; hostname goes away when the function returns.
    stream->host = cpystr(hostname.c_str());
    trace("Stream open and ready for read");
    return stream;
}

TCPSTREAM* tcp_aopen(NETMBX*, const char*, char*) {
    return nullptr;
}

char* tcp_getline(TCPSTREAM* stream) {
    // The line so far, grown as blocks arrive: a line may be of any length.
    char* line = nullptr;
    // used counts the bytes held without the NUL, room the bytes allocated.
    size_t used = 0, room = 0;
    for (;;) {
        // Guarantees at least one unread byte, so reading *stream->iptr below is valid.
        if (!tcp_getdata(stream)) {
            if (line)
                fs_give(&line);
            return nullptr;
        }
        // A CR that ended the last block and an LF that begins this one.
        if (used && line[used - 1] == '\r' && *stream->iptr == '\n') {
            // The CR was stored with the previous block and is now cut off. For blocks "ab\r" and
            // "\ncd", the first pass stores three bytes; this one skips the LF, returns "ab" and
            // leaves "cd" unread.
            ++stream->iptr;
            --stream->ictr;
            line[--used] = '\0';
            return line;
        }
        // Unless a CR LF is found, the whole block belongs to the line, including a CR at its very
        // end.
        long n = stream->ictr;
        bool found = false;
        // Both the loop bound and the memchr length leave out the last byte, so p[1] stays inside
        // the data. A CR not followed by LF is ordinary text: in "a\rb\r\n" the search passes the
        // first CR and stops at the second, giving n = 3 and the line "a\rb".
        for (const char* p = stream->iptr; p + 1 < stream->iptr + stream->ictr; ++p) {
            p = static_cast<const char*>(memchr(p, '\r', stream->iptr + stream->ictr - 1 - p));
            if (!p)
                break;
            if (p[1] == '\n') {
                n = p - stream->iptr;
                found = true;
                break;
            }
        }
        // One more for the NUL. Doubling from 256 keeps copying cheap on long lines: 300 bytes
        // need 301 and get 512.
        size_t need = used + static_cast<size_t>(n) + 1;
        if (need > room) {
            size_t grown = room ? room : 256;
            while (grown < need)
                grown *= 2;
            if (!line) {
                line = static_cast<char*>(fs_get(grown));
                if (!line)
                    return nullptr;
            } else if (!fs_resize(&line, grown)) {
                fs_give(&line);
                return nullptr;
            }
            room = grown;
        }
        memcpy(line + used, stream->iptr, static_cast<size_t>(n));
        used += static_cast<size_t>(n);
        line[used] = '\0';
        if (found) {
            // Steps over the line and its CR LF; whatever follows stays buffered for the next
            // read.
            stream->iptr += n + 2;
            stream->ictr -= n + 2;
            return line;
        }
        stream->iptr += n;
        // An empty buffer makes the next tcp_getdata receive a new block and set iptr back to the
        // start of ibuf.
        stream->ictr = 0;
    }
}

long tcp_getbuffer(TCPSTREAM* stream, unsigned long size, char* s) {
    if (stream->tcpsi == INVALID_SOCKET)
        return 0;
    // Buffered bytes go first to keep the order of the stream. With 100 unread and 250 wanted, 100
    // are copied here and the other 150 are received below; ictr is not negative, so the cast
    // keeps its value.
    unsigned long n = size < static_cast<unsigned long>(stream->ictr)
                          ? size
                          : static_cast<unsigned long>(stream->ictr);
    if (n) {
        memcpy(s, stream->iptr, n);
        s += n;
        stream->iptr += n;
        stream->ictr -= static_cast<long>(n);
        size -= n;
    }
    if (size) {
        // The rest goes straight into the caller's buffer.
        notify(BLOCK_TCPREAD);
        // Taken once for the whole request, so the timeout handler sees the total time, while
        // readTimeout applies anew to each wait.
        time_t start = time(nullptr);
        while (size > 0) {
            trace("Reading TCP buffer");
            if (waitFor(stream->tcpsi, false, readTimeout, start) != kReady)
                return abortStream(stream);
            // recv takes an int, so a larger request is split. Asking for no more than size leaves
            // later data in the socket for the next read.
            int want =
                size > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(size);
            int got;
            do {
                got = ws::recv(stream->tcpsi, s, want, 0);
            } while (got == SOCKET_ERROR && ws::WSAGetLastError() == WSAEINTR);
            // 0 means the peer closed the connection and a negative result is an error. Either way
            // the request cannot be completed; bytes already copied stay in the caller's buffer
            // without a NUL.
            if (got < 1)
                return abortStream(stream);
            s += got;
            size -= static_cast<unsigned long>(got);
            trace("Successfully read TCP buffer");
        }
        notify(BLOCK_NONE);
    }
    *s = '\0';
    return 1;
}

long tcp_getdata(TCPSTREAM* stream) {
    // Checked before the buffer: once the connection is closed, bytes still unread in ibuf are no
    // longer handed out.
    if (stream->tcpsi == INVALID_SOCKET)
        return 0;
    notify(BLOCK_TCPREAD);
    time_t start = time(nullptr);
    // Does not touch the socket while unread bytes remain, so a receive, which overwrites ibuf
    // from its start, cannot destroy them.
    while (stream->ictr < 1) {
        trace("Reading TCP data");
        if (waitFor(stream->tcpsi, false, readTimeout, start) != kReady)
            return abortStream(stream);
        int got;
        do {
            got = ws::recv(stream->tcpsi, stream->ibuf, TCP_BUFLEN, 0);
        } while (got == SOCKET_ERROR && ws::WSAGetLastError() == WSAEINTR);
        if (got < 1)
            return abortStream(stream);
        stream->ictr = got;
        stream->iptr = stream->ibuf;
        trace("Successfully read TCP data");
    }
    notify(BLOCK_NONE);
    return 1;
}

long tcp_soutr(TCPSTREAM* stream, const char* string) {
    // The length ends at the first NUL; data that may contain one has to go through tcp_sout.
    return tcp_sout(stream, string, strlen(string));
}

long tcp_sout(TCPSTREAM* stream, const char* string, unsigned long size) {
    if (stream->tcpso == INVALID_SOCKET)
        return 0;
    notify(BLOCK_TCPWRITE);
    time_t start = time(nullptr);
    // send may accept only part of the data, so the loop moves string on by what was taken and
    // waits again. Of 1000 bytes with 600 accepted, the next pass offers 400. A size of 0 on an
    // open stream succeeds without sending.
    while (size > 0) {
        trace("Writing to TCP");
        if (waitFor(stream->tcpso, true, writeTimeout, start) != kReady)
            return abortStream(stream);
        int want = size > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        int sent;
        do {
            sent = ws::send(stream->tcpso, string, want, 0);
        } while (sent == SOCKET_ERROR && ws::WSAGetLastError() == WSAEINTR);
        // Closes reading as well as writing, because both directions share one socket.
        if (sent == SOCKET_ERROR)
            return abortStream(stream);
        trace("successfully wrote to TCP");
        string += sent;
        size -= static_cast<unsigned long>(sent);
    }
    notify(BLOCK_NONE);
    return 1;
}

long tcp_abort(ws::SOCKET* sock) {
    // An already closed socket skips this block, so repeated calls do not lower socketsOpen twice.
    if (*sock != INVALID_SOCKET) {
        notify(BLOCK_TCPCLOSE);
        ws::closesocket(*sock);
        *sock = INVALID_SOCKET;
        notify(BLOCK_NONE);
        --socketsOpen;
    }
    // Reached even with an invalid socket, which is how a failed tcp_open, or a start made by
    // mylocalhost, gets cleaned up. Zeroing the count makes the next startWinsock call WSAStartup
    // again.
    if (wsaStarted && !socketsOpen) {
        mm_log(nullptr, "Winsock cleanup", MM_INFO);
        wsaStarted = 0;
        ws::WSACleanup();
    }
    return 0;
}

void tcp_close(TCPSTREAM* stream) {
    // Harmless after an earlier failure has closed the socket: only the cleanup check is left to
    // run.
    abortStream(stream);
    if (stream->host)
        fs_give(&stream->host);
    if (stream->remotehost)
        fs_give(&stream->remotehost);
    if (stream->localhost)
        fs_give(&stream->localhost);
    // Last, since the names are reached through the stream. This clears the local pointer at most;
    // the caller's own copy must not be used again.
    fs_give(&stream);
}

char* tcp_host(TCPSTREAM* stream) {
    return stream->host;
}

unsigned long tcp_port(TCPSTREAM* stream) {
    return stream->port;
}
