// Windows Sockets 2.2 over POSIX sockets: the calls the toolkit's TCP layer
// makes, with Windows types and WSA error numbers. Everything lives in the
// namespace winsock, since most names are also POSIX calls with other types;
// no source that includes this header may include a POSIX socket header.
#pragma once

#include <string>
#include <vector>

#include "platform/base/win32_types.h"

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

#define INVALID_SOCKET (~(winsock::SOCKET)0)
#define SOCKET_ERROR (-1)

// WSA error numbers (they appear in the toolkit's log texts).
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

namespace winsock {

typedef UINT_PTR SOCKET;
typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef ULONG u_long;

constexpr int AF_UNSPEC = 0;
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr u_long INADDR_ANY = 0x00000000;
constexpr u_long INADDR_NONE = 0xffffffff;
constexpr int AF_INET6 = 23;
// How many sockets one wait set holds (FD_SETSIZE on Windows; the POSIX macro
// of that name is another thing).
constexpr u_int WSA_FD_SETSIZE = 64;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

// An IPv4 address in network byte order.
struct in_addr {
    u_long s_addr;
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    short sin_family;
    u_short sin_port;  // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;  // null-terminated; each entry h_length bytes
};

struct servent {
    char* s_name;
    char** s_aliases;
    short s_port;  // network byte order
    char* s_proto;
};

struct protoent {
    char* p_name;
    char** p_aliases;
    short p_proto;
};

struct timeval {
    LONG tv_sec;
    LONG tv_usec;
};

// A wait set as Windows has it: a count and the sockets themselves, so a set is
// limited by how many sockets it holds, never by their numbers.
struct fd_set {
    u_int fd_count;
    SOCKET fd_array[WSA_FD_SETSIZE];
};

int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

SOCKET socket(int af, int type, int protocol);
// Blocking connect; WSAECONNREFUSED, WSAETIMEDOUT... on failure.
int connect(SOCKET s, const sockaddr* name, int namelen);
// Waits on the sets (nfds is ignored, as on Windows); a null timeout waits
// without limit. Returns the number of ready sockets, 0 on time-out, or
// SOCKET_ERROR; the sets keep only their ready sockets.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);
int recv(SOCKET s, char* buf, int len, int flags);
// Never raises SIGPIPE: a write to a closed peer fails with WSAECONNRESET.
int send(SOCKET s, const char* buf, int len, int flags);
int closesocket(SOCKET s);
int getpeername(SOCKET s, sockaddr* name, int* namelen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);

// Lookups. The returned records belong to the calling thread and stay valid
// until its next lookup of the same kind.
hostent* gethostbyname(const char* name);
hostent* gethostbyaddr(const char* addr, int len, int type);
int gethostname(char* name, int namelen);
servent* getservbyname(const char* name, const char* proto);
protoent* getprotobyname(const char* name);

u_long inet_addr(const char* cp);
// Dotted text in a buffer of the calling thread.
char* inet_ntoa(in_addr in);
u_short htons(u_short hostshort);
u_short ntohs(u_short netshort);
u_long htonl(u_long hostlong);
u_long ntohl(u_long netlong);

}  // namespace winsock

// Test switches of the sockets stand-in; all are cleared by platform::ResetForTests.
namespace platform {

// Host names that the lookups answer before the system resolver: a name gives
// its canonical name and dotted IPv4 addresses in order; each address answers a
// reverse lookup with the canonical name.
void AddHostForTests(const std::string& name, const std::string& canonical,
                     const std::vector<std::string>& addresses);
// A name whose lookup fails with WSAHOST_NOT_FOUND.
void AddUnknownHostForTests(const std::string& name);
// An address (dotted) whose reverse lookup finds no name.
void AddUnnamedAddressForTests(const std::string& address);
// The next failures of WSAStartup (with the given error), gethostname, or send
// (WSAECONNRESET, on every socket): count 0 clears, -1 fails every call.
void FailWSAStartupForTests(int count, int error = WSASYSNOTREADY);
void FailGethostnameForTests(int count);
void FailSendForTests(int count);
// How often WSAStartup and WSACleanup were called, and Winsock's own start count.
int WSAStartupCallsForTests();
int WSACleanupCallsForTests();
int WSAStartCountForTests();

}  // namespace platform
