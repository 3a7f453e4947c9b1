// Windows Sockets over POSIX sockets. The Windows declarations come first; the
// POSIX headers after them, so that inside namespace winsock the Windows names
// win and the POSIX calls are reached as ::name.
#include "platform/sockets/winsock.h"

// The Windows family numbers, taken before the POSIX macros of the same names exist.
namespace {
// Once the POSIX headers are in, AF_INET and its relatives are macros with the platform's numbers,
// and the Windows values can no longer be written by name. Code below compares callers' families
// with these constants and gives plain AF_INET to POSIX calls.
constexpr int kWinAfUnspec = winsock::AF_UNSPEC;
constexpr int kWinAfInet = winsock::AF_INET;
constexpr int kWinAfInet6 = winsock::AF_INET6;
}  // namespace

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/base/win32_base.h"

// glibc may define these as macros, which would rename the functions below.
#undef htons
#undef ntohs
#undef htonl
#undef ntohl

namespace {

// One canned answer for gethostbyname, put in by AddHostForTests so that tests need no resolver.
struct TestHost {
    std::string canonical;
    std::vector<uint32_t> addresses;  // network order
};

// Process-wide: the start count, call counters, failure switches and canned lookups. All members
// but the two atomics need mu for reading as well as writing.
struct State {
    std::mutex mu;
    // Changed under mu; read without it by every call, which only asks
    // whether Winsock is started.
    std::atomic<int> startCount{0};
    int startupCalls = 0;
    int cleanupCalls = 0;
    int failStartup = 0;
    int failStartupError = WSASYSNOTREADY;
    int failGethostname = 0;
    std::atomic<int> failSend{0};           // changed under mu; read alone while 0
    std::map<std::string, TestHost> hosts;  // key folded to lower case
    std::set<std::string> unknownHosts;
    std::map<uint32_t, std::string> reverse;
    std::set<uint32_t> unnamed;
};

// Built on first use, so it is ready even for code that runs during static initialisation, and C++
// makes that first construction thread-safe.
State& S() {
    static State s;
    return s;
}

// Each thread has its own last error, as on Windows. Successful calls do not clear it, so it means
// something only right after a call that failed.
thread_local int t_wsaError = 0;

// The lookups hand out records that stay valid until the thread's next lookup.
struct HostRecord {
    // These members own the storage and h merely points into it. FillHost rebuilds all of them on
    // each lookup, which is what ends the validity of an earlier result on the same thread.
    std::string name;
    std::vector<std::string> aliases;
    std::vector<std::vector<char>> addresses;
    std::vector<char*> aliasPtrs;
    std::vector<char*> addressPtrs;
    winsock::hostent h{};
};
thread_local HostRecord t_host;

struct ServRecord {
    std::string name;
    std::string proto;
    std::vector<std::string> aliases;
    std::vector<char*> aliasPtrs;
    winsock::servent s{};
};
thread_local ServRecord t_serv;

struct ProtoRecord {
    std::string name;
    std::vector<std::string> aliases;
    std::vector<char*> aliasPtrs;
    winsock::protoent p{};
};
thread_local ProtoRecord t_proto;

thread_local char t_ntoa[16];

// Folds ASCII letters only, independent of the locale. Both the stored test names and the names
// looked up pass through here, so they meet in the same form.
std::string Lower(const char* s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return r;
}

// Consumes one failure of a test switch: count > 0 counts down, -1 always fails.
bool TakeFailure(int& count) {
    if (count == 0)
        return false;
    if (count > 0)
        --count;
    return true;
}
// The load and the store are separate steps, so this also counts on the caller holding mu: two
// unlocked callers could both use up the same failure.
bool TakeFailure(std::atomic<int>& count) {
    int n = count.load();
    if (n == 0)
        return false;
    if (n > 0)
        count.store(n - 1);
    return true;
}

// Turns an errno into the Windows code that callers compare against. An errno without an entry
// becomes WSAEINVAL.
int ErrnoToWsa(int e) {
    switch (e) {
        case EINTR:
            return WSAEINTR;
        // A number that is not an open descriptor is, to a Windows caller, simply not a socket.
        case EBADF:
            return WSAENOTSOCK;
        case EACCES:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        case EAGAIN:
            return WSAEWOULDBLOCK;
        case EINPROGRESS:
            return WSAEINPROGRESS;
        case EALREADY:
            return WSAEALREADY;
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EDESTADDRREQ:
            return WSAEDESTADDRREQ;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EPROTOTYPE:
            return WSAEPROTOTYPE;
        case ENOPROTOOPT:
            return WSAENOPROTOOPT;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT:
            return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP:
            return WSAEOPNOTSUPP;
        case EPFNOSUPPORT:
            return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ENETRESET:
            return WSAENETRESET;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ECONNRESET:
        // A write after the peer has gone gives EPIPE here; it is reported in the same way as a
        // reset connection.
        case EPIPE:
            return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case ENAMETOOLONG:
            return WSAENAMETOOLONG;
        case EHOSTDOWN:
            return WSAEHOSTDOWN;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        default:
            return WSAEINVAL;
    }
}

// Sets the thread's error and returns SOCKET_ERROR, so a failing call can be written as one return
// statement. Functions that return a pointer or a SOCKET set the error themselves.
int Fail(int wsaError) {
    t_wsaError = wsaError;
    return SOCKET_ERROR;
}

// Must directly follow the failed call, as any library call in between may change errno.
int FailErrno() {
    return Fail(ErrnoToWsa(errno));
}

// Windows refuses every socket call until WSAStartup has been made.
bool Started() {
    // Relaxed order is enough: the count is only compared with zero, and no other data is read on
    // the strength of it.
    if (S().startCount.load(std::memory_order_relaxed) > 0)
        return true;
    t_wsaError = WSANOTINITIALISED;
    return false;
}

// The descriptors known to be sockets: those socket() made and those found
// to be sockets once, until closesocket. Every call checks its socket, so the
// check is a bit here rather than an fstat per call. Descriptors beyond the
// map are checked each time.
const int kKnownSockets = 65536;
// One bit per descriptor, 64 to a word: descriptor 70 is bit 6 of word 1. Being a global, the
// array starts out all zero, so nothing is known at first.
std::atomic<uint64_t> g_known[kKnownSockets / 64];

// Descriptors outside the map are silently ignored and are looked up with fstat on each call. The
// atomic or/and changes one bit without disturbing others that threads set in the same word at the
// same time.
void Know(int fd, bool known) {
    if (fd < 0 || fd >= kKnownSockets)
        return;
    uint64_t bit = uint64_t{1} << (fd % 64);
    if (known)
        g_known[fd / 64].fetch_or(bit, std::memory_order_relaxed);
    else
        g_known[fd / 64].fetch_and(~bit, std::memory_order_relaxed);
}

// A SOCKET is a descriptor here; only descriptors that are sockets are served.
bool AsSocket(winsock::SOCKET s, int* fd) {
    // Rejects values that would not fit an int, so the cast below cannot produce a negative or a
    // different descriptor.
    if (s == INVALID_SOCKET || s > static_cast<winsock::SOCKET>(0x7fffffff)) {
        t_wsaError = WSAENOTSOCK;
        return false;
    }
    int d = static_cast<int>(s);
    // The fast path: a set bit saves the fstat. The size test comes first, since it guards the
    // array index.
    if (d < kKnownSockets && (g_known[d / 64].load(std::memory_order_relaxed) >> (d % 64)) & 1) {
        *fd = d;
        return true;
    }
    // Also serves sockets that were not made by socket() here, such as inherited ones: once fstat
    // confirms them they are remembered. A file or a pipe is refused with WSAENOTSOCK.
    struct stat st;
    if (fstat(d, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        t_wsaError = WSAENOTSOCK;
        return false;
    }
    Know(d, true);
    *fd = d;
    return true;
}

// Accepts what inet_aton accepts, minus text with white space in it and the empty string. The
// address comes out in network order, and *out is left alone on failure.
bool ParseDotted(const char* text, uint32_t* out) {
    for (const char* p = text; *p; ++p)
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v')
            return false;  // inet_aton would accept "1.2.3.4 anything"
    ::in_addr a;
    if (!*text || inet_aton(text, &a) == 0)
        return false;
    *out = a.s_addr;
    return true;
}

// Fills the thread's record and returns a pointer into it, so the caller must not free it, and the
// thread's next host lookup overwrites it.
winsock::hostent* FillHost(const std::string& name, const std::vector<uint32_t>& addresses) {
    HostRecord& r = t_host;
    r.name = name;
    r.aliases.clear();
    // There are no aliases, but callers walk the list up to a null pointer, so it holds just that
    // terminator.
    r.aliasPtrs.assign(1, nullptr);
    r.addresses.clear();
    for (uint32_t a : addresses) {
        std::vector<char> bytes(4);
        // The address is already in network order, so a plain copy of its four bytes gives the
        // layout that h_addr_list promises.
        memcpy(bytes.data(), &a, 4);
        r.addresses.push_back(std::move(bytes));
    }
    // Pointers are collected only after all addresses are stored, and the list is closed with a
    // null pointer.
    r.addressPtrs.clear();
    for (auto& b : r.addresses)
        r.addressPtrs.push_back(b.data());
    r.addressPtrs.push_back(nullptr);
    r.h.h_name = &r.name[0];
    r.h.h_aliases = r.aliasPtrs.data();
    r.h.h_addrtype = static_cast<short>(kWinAfInet);
    r.h.h_length = 4;
    r.h.h_addr_list = r.addressPtrs.data();
    return &r.h;
}

// The resolver has its own error numbers, separate from errno, so they need a map of their own.
// Codes without an entry count as unrecoverable.
int AddrInfoToWsa(int e) {
    switch (e) {
        case EAI_NONAME:
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return WSATRY_AGAIN;
        case EAI_FAIL:
            return WSANO_RECOVERY;
#ifdef EAI_NODATA
        // Guarded because not every set of headers defines this code, and one that lacks it would
        // not compile.
        case EAI_NODATA:
            return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
            return WSANO_DATA;
#endif
        case EAI_MEMORY:
            return WSAENOBUFS;
        default:
            return WSANO_RECOVERY;
    }
}

void ToPosix(const winsock::sockaddr_in& in, ::sockaddr_in* out) {
    memset(out, 0, sizeof *out);
    // The family is set to the POSIX constant, not copied from the Windows structure. Port and
    // address are in network order on both sides and pass through unchanged.
    out->sin_family = AF_INET;
    out->sin_port = in.sin_port;
    out->sin_addr.s_addr = in.sin_addr.s_addr;
}

// The POSIX address as Windows hands it out; IPv4 only keeps its contents.
int FromPosix(const ::sockaddr_storage& ss, winsock::sockaddr* name, int* namelen) {
    // The caller's buffer size is checked before anything is written, and *namelen is changed only
    // on success, to the size actually filled.
    if (!name || !namelen || *namelen < static_cast<int>(sizeof(winsock::sockaddr)))
        return Fail(WSAEFAULT);
    if (ss.ss_family == AF_INET) {
        if (*namelen < static_cast<int>(sizeof(winsock::sockaddr_in)))
            return Fail(WSAEFAULT);
        const ::sockaddr_in* p = reinterpret_cast<const ::sockaddr_in*>(&ss);
        winsock::sockaddr_in w{};
        w.sin_family = static_cast<short>(kWinAfInet);
        w.sin_port = p->sin_port;
        w.sin_addr.s_addr = p->sin_addr.s_addr;
        memcpy(name, &w, sizeof w);
        *namelen = sizeof w;
        return 0;
    }
    // Other families get a zeroed address with just the family set: IPv6 is named as such,
    // anything else becomes unspecified.
    winsock::sockaddr w{};
    w.sa_family =
        static_cast<winsock::u_short>(ss.ss_family == AF_INET6 ? kWinAfInet6 : kWinAfUnspec);
    memcpy(name, &w, sizeof w);
    *namelen = sizeof w;
    return 0;
}

// Registered during static initialisation. The hook puts switches, counters and canned lookups
// back to their starting values, so one test's settings do not reach the next. The map of known
// sockets and the threads' last errors are not touched.
const bool g_resetRegistered = [] {
    platform::RegisterResetHook([] {
        State& s = S();
        std::lock_guard<std::mutex> g(s.mu);
        s.startCount = 0;
        s.startupCalls = 0;
        s.cleanupCalls = 0;
        s.failStartup = 0;
        s.failStartupError = WSASYSNOTREADY;
        s.failGethostname = 0;
        s.failSend = 0;
        s.hosts.clear();
        s.unknownHosts.clear();
        s.reverse.clear();
        s.unnamed.clear();
    });
    return true;
}();

}  // namespace

namespace winsock {

int WSAStartup(WORD versionRequested, LPWSADATA data) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    // Counted before any check, so the counter includes calls that are refused.
    ++s.startupCalls;
    if (TakeFailure(s.failStartup))
        return s.failStartupError;
    if (!data)
        return WSAEFAULT;
    // The major version is in the low byte: 0x0101 is 1.1 and 0x0202 is 2.2. Anything below 1.1 is
    // refused.
    BYTE major = static_cast<BYTE>(versionRequested & 0xff);
    BYTE minor = static_cast<BYTE>(versionRequested >> 8);
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    memset(data, 0, sizeof *data);
    // The caller gets the version asked for, capped at 2.2: 0x0101 stays 0x0101, while 0x0003,
    // version 3.0, is answered with 0x0202.
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? 0x0202 : versionRequested;
    data->wHighVersion = 0x0202;
    snprintf(data->szDescription, sizeof data->szDescription, "WinSock 2.0");
    snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    // Only a successful startup counts, and each needs its own WSACleanup.
    ++s.startCount;
    return 0;
}

int WSACleanup() {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    // Like startups, cleanups are counted even when they fail.
    ++s.cleanupCalls;
    if (s.startCount == 0) {
        t_wsaError = WSANOTINITIALISED;
        return SOCKET_ERROR;
    }
    // Sockets calls keep working until the last matching cleanup brings this to zero. Sockets
    // still open are not closed here.
    --s.startCount;
    return 0;
}

int WSAGetLastError() {
    return t_wsaError;
}
void WSASetLastError(int error) {
    t_wsaError = error;
}

SOCKET socket(int af, int type, int protocol) {
    if (!Started())
        return INVALID_SOCKET;
    // Compared with the Windows number, which is what callers pass; the POSIX constant is used for
    // the actual call.
    if (af != kWinAfInet) {
        t_wsaError = WSAEAFNOSUPPORT;  // IPv4 is all the toolkit speaks
        return INVALID_SOCKET;
    }
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        FailErrno();
        return INVALID_SOCKET;
    }
    // Marked at once, so the first call on the new socket already skips the fstat.
    Know(fd, true);
    return static_cast<SOCKET>(fd);
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
    if (!Started())
        return SOCKET_ERROR;
    int fd;
    if (!AsSocket(s, &fd))
        return SOCKET_ERROR;
    if (!name || namelen < static_cast<int>(sizeof(sockaddr_in)))
        return Fail(WSAEFAULT);
    sockaddr_in in;
    // Copied out of the caller's buffer because a sockaddr pointer need not be aligned or typed as
    // sockaddr_in.
    memcpy(&in, name, sizeof in);
    if (in.sin_family != kWinAfInet)
        return Fail(WSAEAFNOSUPPORT);
    ::sockaddr_in p;
    ToPosix(in, &p);
    if (::connect(fd, reinterpret_cast<::sockaddr*>(&p), sizeof p) == 0)
        return 0;
    if (errno != EINTR)
        return FailErrno();
    // An interrupted connect goes on in the background; a blocking connect waits for it.
    for (;;) {
        // Calling connect again would fail with EALREADY or EISCONN, so the code waits until the
        // socket turns writable, which marks the end of the attempt, successful or not.
        pollfd pfd{fd, POLLOUT, 0};
        int r = ::poll(&pfd, 1, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return FailErrno();
        int err = 0;
        socklen_t len = sizeof err;
        // Writability alone does not tell success from failure; SO_ERROR holds the outcome, with 0
        // for a connection made. The value is an errno and is mapped like any other.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            return FailErrno();
        if (err != 0)
            return Fail(ErrnoToWsa(err));
        return 0;
    }
}

// Gathers the three sets into one poll array with a single entry per descriptor, waits, then cuts
// each set down to its ready sockets. The first parameter is unused, as on Windows. The sets are
// rewritten only after a successful wait, so on an error the caller still has them whole.
int select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
    if (!Started())
        return SOCKET_ERROR;
    fd_set* sets[3] = {readfds, writefds, exceptfds};
    const short wants[3] = {POLLIN, POLLOUT, POLLPRI};
    // On the stack: a wait is made for every read and write of a stream.
    pollfd pfds[3 * WSA_FD_SETSIZE];
    // Stored as a byte, which holds as long as 3 * WSA_FD_SETSIZE does not exceed 256.
    unsigned char slot[3][WSA_FD_SETSIZE];  // each set entry's place in pfds
    nfds_t count = 0;
    for (int k = 0; k < 3; ++k) {
        if (!sets[k])
            continue;
        // Checked before the loop because fd_count comes from the caller and sets the bounds for
        // reading fd_array and for filling slot and pfds.
        if (sets[k]->fd_count > WSA_FD_SETSIZE)
            return Fail(WSAEINVAL);
        for (u_int i = 0; i < sets[k]->fd_count; ++i) {
            int fd;
            if (!AsSocket(sets[k]->fd_array[i], &fd))
                return SOCKET_ERROR;
            // A socket in several sets shares one entry with the wanted events combined. Reading
            // {5, 7} and writing {5} gives two entries, 5 for input and output and 7 for input,
            // with slots {0, 1} and {0}.
            nfds_t j = 0;
            while (j < count && pfds[j].fd != fd)
                ++j;
            if (j == count)
                pfds[count++] = pollfd{fd, wants[k], 0};
            else
                pfds[j].events = static_cast<short>(pfds[j].events | wants[k]);
            slot[k][i] = static_cast<unsigned char>(j);
        }
    }
    if (!count)
        return Fail(WSAEINVAL);  // Windows refuses a wait on nothing
    timespec ts{};
    if (timeout) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0)
            return Fail(WSAEINVAL);
        // Carries whole seconds out of tv_usec, since ppoll rejects a nanosecond part of a full
        // second or more: 1 s and 2500000 us become 3 s and 500000000 ns.
        ts.tv_sec = timeout->tv_sec + timeout->tv_usec / 1000000;
        ts.tv_nsec = static_cast<long>(timeout->tv_usec % 1000000) * 1000;
    }
    // A null timeout waits without limit and a zero one returns at once. ppoll takes nanoseconds,
    // so waits shorter than a millisecond are not rounded as poll would round them.
    int r = ::ppoll(pfds, count, timeout ? &ts : nullptr, nullptr);
    if (r < 0)
        return FailErrno();
    // Counts set entries, not sockets: one that is both readable and writable adds 2. After a
    // timeout no events are set, so all sets become empty and the result is 0.
    int ready = 0;
    for (int k = 0; k < 3; ++k) {
        if (!sets[k])
            continue;
        u_int kept = 0;
        for (u_int i = 0; i < sets[k]->fd_count; ++i) {
            short got = pfds[slot[k][i]].revents;
            bool isReady;
            // Hang-up and error count as readable and writable, because the next recv or send will
            // then return at once and report the condition.
            if (k == 0)
                isReady = got & (POLLIN | POLLHUP | POLLERR);  // readable, closed or failed
            else if (k == 1)
                isReady = got & (POLLOUT | POLLHUP | POLLERR);
            else
                isReady = got & POLLPRI;
            // Compacts the array in place. kept never passes i, so no entry is overwritten before
            // it has been read.
            if (isReady)
                sets[k]->fd_array[kept++] = sets[k]->fd_array[i];
        }
        sets[k]->fd_count = kept;
        ready += static_cast<int>(kept);
    }
    return ready;
}

int recv(SOCKET s, char* buf, int len, int flags) {
    if (!Started())
        return SOCKET_ERROR;
    int fd;
    if (!AsSocket(s, &fd))
        return SOCKET_ERROR;
    // Rejects a negative length before the cast to size_t would turn it into a huge one. A null
    // buffer is accepted with length 0.
    if (len < 0 || (!buf && len > 0))
        return Fail(WSAEFAULT);
    ssize_t n = ::recv(fd, buf, static_cast<size_t>(len), flags);
    if (n < 0)
        return FailErrno();
    // 0 is passed on as it is: for a stream socket it means the peer has closed its side, and it
    // is not an error.
    return static_cast<int>(n);
}

int send(SOCKET s, const char* buf, int len, int flags) {
    if (!Started())
        return SOCKET_ERROR;
    int fd;
    if (!AsSocket(s, &fd))
        return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0))
        return Fail(WSAEFAULT);
    // The first look is lock-free, so ordinary sends never wait on mu. The switch is tested again
    // under the lock because another thread may have used the last failure in between.
    if (S().failSend.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> g(S().mu);
        if (TakeFailure(S().failSend))
            return Fail(WSAECONNRESET);
    }
    // MSG_NOSIGNAL stops a write to a closed connection from raising SIGPIPE, which would end the
    // process by default; the call returns EPIPE instead. Fewer bytes than asked may be sent, and
    // the caller gets that number.
    ssize_t n = ::send(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    if (n < 0)
        return FailErrno();
    return static_cast<int>(n);
}

int closesocket(SOCKET s) {
    if (!Started())
        return SOCKET_ERROR;
    int fd;
    if (!AsSocket(s, &fd))
        return SOCKET_ERROR;
    // Were the bit cleared after close, another thread could already have received the same number
    // from socket() and would lose its mark; left set, the bit would pass off a later file as a
    // socket.
    Know(fd, false);  // before the number can be handed out again
    // An interrupted close counts as done: Linux has released the descriptor by then, and closing
    // again could hit one that another thread has just opened.
    if (::close(fd) != 0 && errno != EINTR)
        return FailErrno();
    return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
    if (!Started())
        return SOCKET_ERROR;
    int fd;
    if (!AsSocket(s, &fd))
        return SOCKET_ERROR;
    ::sockaddr_storage ss;
    // The system call gets a buffer large enough for any family, and FromPosix then checks the
    // caller's own size.
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<::sockaddr*>(&ss), &len) != 0)
        return FailErrno();
    return FromPosix(ss, name, namelen);
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    if (!Started())
        return SOCKET_ERROR;
    int fd;
    if (!AsSocket(s, &fd))
        return SOCKET_ERROR;
    ::sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<::sockaddr*>(&ss), &len) != 0)
        return FailErrno();
    return FromPosix(ss, name, namelen);
}

hostent* gethostbyname(const char* name) {
    if (!Started())
        return nullptr;
    if (!name) {
        t_wsaError = WSAEFAULT;
        return nullptr;
    }
    std::string key = Lower(name);
    {
        State& s = S();
        std::lock_guard<std::mutex> g(s.mu);
        // Names declared unknown win over canned hosts, and both are consulted before the real
        // resolver.
        if (s.unknownHosts.count(key)) {
            t_wsaError = WSAHOST_NOT_FOUND;
            return nullptr;
        }
        auto it = s.hosts.find(key);
        if (it != s.hosts.end())
            return FillHost(it->second.canonical, it->second.addresses);
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Fixing one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    int e = ::getaddrinfo(name, nullptr, &hints, &res);
    if (e != 0) {
        t_wsaError = AddrInfoToWsa(e);
        return nullptr;
    }
    // The canonical name is given on the first result only. It is copied here, before freeaddrinfo
    // releases the list.
    std::string canonical = res->ai_canonname ? res->ai_canonname : name;
    std::vector<uint32_t> addresses;
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_family != AF_INET)
            continue;
        uint32_t v = reinterpret_cast<::sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        // Drops repeated addresses but keeps the resolver's order, so the first address remains
        // the one it prefers.
        if (std::find(addresses.begin(), addresses.end(), v) == addresses.end())
            addresses.push_back(v);
    }
    ::freeaddrinfo(res);
    if (addresses.empty()) {
        t_wsaError = WSANO_DATA;
        return nullptr;
    }
    return FillHost(canonical, addresses);
}

hostent* gethostbyaddr(const char* addr, int len, int type) {
    if (!Started())
        return nullptr;
    if (!addr) {
        t_wsaError = WSAEFAULT;
        return nullptr;
    }
    // The family is the Windows number, and the length must be the four bytes of an IPv4 address;
    // both are settled before addr is read.
    if (type != kWinAfInet) {
        t_wsaError = WSAEAFNOSUPPORT;
        return nullptr;
    }
    if (len != 4) {
        t_wsaError = WSAEFAULT;
        return nullptr;
    }
    uint32_t v;
    memcpy(&v, addr, 4);
    {
        State& s = S();
        std::lock_guard<std::mutex> g(s.mu);
        // Same order as for names: addresses declared nameless first, then canned names, then the
        // real lookup.
        if (s.unnamed.count(v)) {
            t_wsaError = WSAHOST_NOT_FOUND;
            return nullptr;
        }
        auto it = s.reverse.find(v);
        if (it != s.reverse.end())
            return FillHost(it->second, {v});
    }
    ::sockaddr_in p{};
    p.sin_family = AF_INET;
    p.sin_addr.s_addr = v;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name an error. Without it, getnameinfo would return
    // the dotted address as if it were a host name.
    int e = ::getnameinfo(reinterpret_cast<::sockaddr*>(&p), sizeof p, host, sizeof host, nullptr,
                          0, NI_NAMEREQD);
    if (e != 0) {
        t_wsaError = AddrInfoToWsa(e);
        return nullptr;
    }
    return FillHost(host, {v});
}

int gethostname(char* name, int namelen) {
    if (!Started())
        return SOCKET_ERROR;
    {
        std::lock_guard<std::mutex> g(S().mu);
        // The test switch is used up before the arguments are checked, so a call with a bad buffer
        // also consumes one failure.
        if (TakeFailure(S().failGethostname))
            return Fail(WSAENETDOWN);
    }
    if (!name || namelen <= 0)
        return Fail(WSAEFAULT);
    char buf[256];
    if (::gethostname(buf, sizeof buf) != 0)
        return FailErrno();
    // POSIX does not promise a terminator when a name is cut off to fit, and strlen below needs
    // one.
    buf[sizeof buf - 1] = '\0';
    size_t n = strlen(buf);
    // The name is never shortened: "mail" needs a namelen of at least 5, and with 4 the call fails
    // and leaves the buffer untouched.
    if (n + 1 > static_cast<size_t>(namelen))
        return Fail(WSAEFAULT);
    memcpy(name, buf, n + 1);
    return 0;
}

servent* getservbyname(const char* name, const char* proto) {
    if (!Started())
        return nullptr;
    if (!name) {
        t_wsaError = WSAEFAULT;
        return nullptr;
    }
    ::servent se;
    ::servent* found = nullptr;
    char buf[4096];
    // The _r form works in the local buffer, so threads do not disturb each other. It can return 0
    // and still find nothing, hence the test of found. A null proto matches any protocol.
    if (::getservbyname_r(name, proto, &se, buf, sizeof buf, &found) != 0 || !found) {
        t_wsaError = WSANO_DATA;
        return nullptr;
    }
    ServRecord& r = t_serv;
    // All strings are copied out of buf, which ends with this call, into the thread's record.
    r.name = found->s_name ? found->s_name : "";
    r.proto = found->s_proto ? found->s_proto : "";
    r.aliases.clear();
    for (char** a = found->s_aliases; a && *a; ++a)
        r.aliases.push_back(*a);
    r.aliasPtrs.clear();
    // Pointers are taken once all aliases are stored: a growing vector moves its strings, and
    // short ones keep their characters inside the object that moves.
    for (auto& a : r.aliases)
        r.aliasPtrs.push_back(&a[0]);
    r.aliasPtrs.push_back(nullptr);
    r.s.s_name = &r.name[0];
    r.s.s_aliases = r.aliasPtrs.data();
    // The port stays in network order. Ports whose bits make the short negative still carry the
    // right 16 bits, so callers should treat it as unsigned.
    r.s.s_port = static_cast<short>(found->s_port);
    r.s.s_proto = &r.proto[0];
    return &r.s;
}

protoent* getprotobyname(const char* name) {
    if (!Started())
        return nullptr;
    if (!name) {
        t_wsaError = WSAEFAULT;
        return nullptr;
    }
    ::protoent pe;
    ::protoent* found = nullptr;
    char buf[4096];
    // As with services, a zero return with no entry found means the name is unknown.
    if (::getprotobyname_r(name, &pe, buf, sizeof buf, &found) != 0 || !found) {
        t_wsaError = WSANO_DATA;
        return nullptr;
    }
    ProtoRecord& r = t_proto;
    // Copied into the thread's record for the same reason as a service entry; the result lasts
    // until this thread asks for another protocol.
    r.name = found->p_name ? found->p_name : "";
    r.aliases.clear();
    for (char** a = found->p_aliases; a && *a; ++a)
        r.aliases.push_back(*a);
    r.aliasPtrs.clear();
    for (auto& a : r.aliases)
        r.aliasPtrs.push_back(&a[0]);
    r.aliasPtrs.push_back(nullptr);
    r.p.p_name = &r.name[0];
    r.p.p_aliases = r.aliasPtrs.data();
    r.p.p_proto = static_cast<short>(found->p_proto);
    return &r.p;
}

u_long inet_addr(const char* cp) {
    uint32_t v;
    if (!cp || !ParseDotted(cp, &v))
        return INADDR_NONE;
    return v;
}

char* inet_ntoa(in_addr in) {
    // Reading the bytes in memory order prints a network-order address correctly on any host.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&in.s_addr);
    snprintf(t_ntoa, sizeof t_ntoa, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return t_ntoa;
}

u_short htons(u_short hostshort) {
    // The leading :: matters: inside this namespace a plain htons would be this very function and
    // would call itself without end.
    return ::htons(hostshort);
}
u_short ntohs(u_short netshort) {
    return ::ntohs(netshort);
}
u_long htonl(u_long hostlong) {
    return ::htonl(hostlong);
}
u_long ntohl(u_long netlong) {
    return ::ntohl(netlong);
}

}  // namespace winsock

namespace platform {

void AddHostForTests(const std::string& name, const std::string& canonical,
                     const std::vector<std::string>& addresses) {
    TestHost h;
    h.canonical = canonical;
    for (const std::string& a : addresses) {
        uint32_t v;
        // Addresses that do not parse are left out without notice; the host is still added with
        // the remaining ones.
        if (ParseDotted(a.c_str(), &v))
            h.addresses.push_back(v);
    }
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    // The reverse entries are made before h is moved into the map, as its address list is empty
    // afterwards. They lead to the canonical name, not to the name being added.
    for (uint32_t v : h.addresses)
        s.reverse[v] = canonical;
    s.hosts[Lower(name.c_str())] = std::move(h);
}

void AddUnknownHostForTests(const std::string& name) {
    std::lock_guard<std::mutex> g(S().mu);
    // Stored in lower case, the form in which gethostbyname looks names up.
    S().unknownHosts.insert(Lower(name.c_str()));
}

void AddUnnamedAddressForTests(const std::string& address) {
    uint32_t v;
    if (!ParseDotted(address.c_str(), &v))
        return;
    std::lock_guard<std::mutex> g(S().mu);
    S().unnamed.insert(v);
}

// count works as in TakeFailure: 0 switches the failure off, a positive number fails that many
// calls, and a negative one fails all. error is what WSAStartup then returns.
void FailWSAStartupForTests(int count, int error) {
    std::lock_guard<std::mutex> g(S().mu);
    S().failStartup = count;
    S().failStartupError = error;
}

void FailGethostnameForTests(int count) {
    std::lock_guard<std::mutex> g(S().mu);
    S().failGethostname = count;
}

// Takes the lock although failSend is atomic, so that the value set here cannot be overwritten by
// a send that is just counting down.
void FailSendForTests(int count) {
    std::lock_guard<std::mutex> g(S().mu);
    S().failSend = count;
}

int WSAStartupCallsForTests() {
    std::lock_guard<std::mutex> g(S().mu);
    return S().startupCalls;
}

int WSACleanupCallsForTests() {
    std::lock_guard<std::mutex> g(S().mu);
    return S().cleanupCalls;
}

// The number of successful startups not yet matched by a cleanup, which tests can compare with 0
// to find an unbalanced pair.
int WSAStartCountForTests() {
    std::lock_guard<std::mutex> g(S().mu);
    return S().startCount;
}

}  // namespace platform
