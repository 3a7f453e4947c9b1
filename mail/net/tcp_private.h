// State of the TCP module shared by its files (tcp_streams.cpp, tcp_names.cpp)
// and, for the local host name, the environment's parameters.
#pragma once

#include "mail/net/tcp.h"

namespace tcpstate {

// Winsock start count: 0 means Windows Sockets is not started.
extern long wsaStarted;
// Sockets made and not yet closed, plus one while tcp_open walks an address list.
extern long socketsOpen;
extern long debug;         // tracing at MM_TCPDEBUG
extern long readTimeout;   // seconds, 0 without limit
extern long writeTimeout;  // seconds, 0 without limit
extern tcptimeout_t timeoutHandler;
extern long reverseDns;
// The local host name (mylocalhost, GET_LOCALHOST / SET_LOCALHOST); owned.
extern char* localHost;

// Tells the environment's block-notify handler (when there is one).
void notify(int reason);
// Logs text at MM_TCPDEBUG while tracing is on.
void trace(const char* text);
// Takes the Winsock start count and increments it, starting Windows Sockets
// 2.2 when it was 0; on failure the count goes back to 0 and the start-up's
// result is returned, else 0.
int startWinsock();

// Forgets the server side's cached names, for tests (tcp_names.cpp).
void resetNames();

}  // namespace tcpstate
