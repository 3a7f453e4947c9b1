// TCP streams over Windows Sockets: the plain network driver of the toolkit,
// under which the TLS driver runs its records, with the transport's
// process-wide parameters and the host-name answers of both ends.
#pragma once

#include "mail/access/mail.h"
#include "platform/Sockets.h"

#define TCP_BUFLEN 16384  // one stream's input buffer

// One open connection (tcp_open makes it, tcp_close frees it).
struct TCPSTREAM {
    char* host;             // the resolver's canonical name, or the bracketed literal
    char* remotehost;       // the peer's name, null until tcp_remotehost
    unsigned long port;     // the port connected to
    char* localhost;        // the local end's name, null until tcp_localhost
    winsock::SOCKET tcpsi;  // input socket; INVALID_SOCKET once closed
    winsock::SOCKET tcpso;  // output socket: the same socket
    long ictr;              // unread bytes in ibuf
    char* iptr;             // next unread byte
    char ibuf[TCP_BUFLEN];
};

// The TCP network driver, in the NETDRIVER's order.
extern NETDRIVER tcpdriver;

// A new stream connected to host (a name, or "[a.b.c.d]") at the low 16 bits
// of port, or at the service's port when the services database knows service;
// NET_SILENT in port keeps failed attempts out of the log. Null on failure.
TCPSTREAM* tcp_open(const char* host, const char* service, unsigned long port);
// Preauthenticated connections are not supported: always null.
TCPSTREAM* tcp_aopen(NETMBX* mb, const char* service, char* usrbuf);
// The next line without its CR LF, newly allocated (fs_give frees it), of any
// length; null when the connection fails (the partial line is dropped).
char* tcp_getline(TCPSTREAM* stream);
// Reads exactly size bytes into buffer (which holds size + 1) and puts a NUL
// after them; 1, or 0 when the connection is closed or fails.
long tcp_getbuffer(TCPSTREAM* stream, unsigned long size, char* buffer);
// Writes all size bytes; 1, or 0 when the connection fails (and is closed).
long tcp_sout(TCPSTREAM* stream, const char* string, unsigned long size);
long tcp_soutr(TCPSTREAM* stream, const char* string);
// Closes the connection and frees the stream and its names.
void tcp_close(TCPSTREAM* stream);
char* tcp_host(TCPSTREAM* stream);
// The peer's name, computed once and kept in the stream.
char* tcp_remotehost(TCPSTREAM* stream);
unsigned long tcp_port(TCPSTREAM* stream);
// The local end's name, computed once and kept in the stream.
char* tcp_localhost(TCPSTREAM* stream);

// Makes sure the stream's buffer holds an unread byte; 1, or 0 when the
// connection is closed or fails (it is then closed).
long tcp_getdata(TCPSTREAM* stream);
// Closes a live socket (it becomes INVALID_SOCKET) and cleans Windows Sockets
// up when no socket is open any more; returns 0.
long tcp_abort(winsock::SOCKET* sock);
// The text of an address, newly allocated: "[a.b.c.d]", or with reverse
// lookup on the host's name ("name [a.b.c.d]" when verbose).
char* tcp_name(const winsock::sockaddr* address, long verbose);
// The resolver's canonical name of host, else host itself. Not a copy: the
// text lasts until the next lookup.
const char* tcp_canonical(const char* host);
// The local host's name ("random-pc" when it cannot be had), kept for the
// process; the environment's local-host parameter reads and sets it.
const char* mylocalhost();
// The local host name setting (GET_LOCALHOST / SET_LOCALHOST), owned by
// this layer and set through the environment's parameters.
char*& tcp_localhost_setting();

// Server side: the two ends of the standard input socket, computed once.
const char* tcp_clientaddr();
const char* tcp_clienthost();
const char* tcp_serveraddr();
const char* tcp_serverhost();
long tcp_serverport();  // -1 when unknown
