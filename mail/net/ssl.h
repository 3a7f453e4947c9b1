// TLS streams through the security package (SSPI with SChannel), server
// certificates checked with crypt32's chain functions. A network driver of
// the TCP driver's shape that runs its records over a TCP stream; also the
// server-side answers of a toolkit that offers no TLS as a server, and the
// standard-input shims of a server process.
#pragma once

#include "mail/access/mail.h"
#include "mail/net/tcp.h"
#include "platform/Sspi.h"

#define SSLBUFLEN 8192  // records are written in chunks of at most this much

// One encrypted connection (ssl_start makes it, ssl_close frees it).
struct SSLSTREAM {
    TCPSTREAM* tcpstream;  // owned; null once aborted
    CredHandle cred;
    CtxtHandle context;
    SecPkgContext_StreamSizes sizes;
    size_t bufsize;    // header + maximum message + trailer
    long ictr;         // unread decrypted bytes
    char* iptr;        // next unread decrypted byte
    size_t extrasize;  // encrypted bytes after the last decrypted record...
    char* extra;       // ...kept in ibuf for the next decryption
    char* ibuf;        // receive buffer of bufsize
    char* obuf;        // send buffer of bufsize
};

// The TLS network driver, in the NETDRIVER's order.
extern NETDRIVER ssldriver;

// Finds the security package and crypt32 and registers the TLS driver and
// ssl_start with the mail layer (SET_SSLDRIVER, SET_SSLSTART). Works on the
// first call only; TLS stays unavailable when the package is missing.
void ssl_onceonlyinit();

// tcp_open, then ssl_start on the new stream; port carries the NET_* flags.
SSLSTREAM* ssl_open(const char* host, const char* service, unsigned long port);
// Preauthenticated connections are not supported: always null.
SSLSTREAM* ssl_aopen(NETMBX* mb, const char* service, char* usrbuf);
// Starts TLS on an open TCP stream, which the result then owns; the
// certificate is checked against host, the name the user configured. On
// failure the TCP stream is closed and freed and null is returned, or, with
// NET_TRYSSL after a certificate failure, an empty stream (no connection) so
// that the caller does not fall back to plain text. Honours NET_SILENT,
// NET_NOVALIDATECERT, NET_TLSCLIENT and NET_TRYSSL in flags.
SSLSTREAM* ssl_start(TCPSTREAM* tstream, const char* host, unsigned long flags);
// The next CR LF line of decrypted data, as tcp_getline gives it; null when
// the connection fails.
char* ssl_getline(SSLSTREAM* stream);
// Reads exactly size decrypted bytes into buffer (size + 1 bytes) and puts a
// NUL after them; 1, or 0 when the connection fails.
long ssl_getbuffer(SSLSTREAM* stream, unsigned long size, char* buffer);
// Makes sure a decrypted byte is unread; 1, or 0 when the connection fails
// (it is then aborted).
long ssl_getdata(SSLSTREAM* stream);
// Encrypts and sends, in records of at most SSLBUFLEN bytes; 1, or 0 when the
// connection fails (it is then aborted).
long ssl_sout(SSLSTREAM* stream, const char* string, unsigned long size);
long ssl_soutr(SSLSTREAM* stream, const char* string);
// Aborts the stream and frees it.
void ssl_close(SSLSTREAM* stream);
// Ends the security context, closes the TCP stream and frees the buffers;
// reads and writes then fail at once. Returns 0.
long ssl_abort(SSLSTREAM* stream);
// Answers of the underlying TCP stream ("" and 0 once it is gone).
char* ssl_host(SSLSTREAM* stream);
char* ssl_remotehost(SSLSTREAM* stream);
unsigned long ssl_port(SSLSTREAM* stream);
char* ssl_localhost(SSLSTREAM* stream);

// The reason text of an SSPI or certificate status: null for the statuses of
// a handshake in progress; a reason that begins with "*" is a certificate
// failure. Unknown statuses are written into buf (MAILTMPLEN bytes).
const char* ssl_analyze_status(SECURITY_STATUS err, char* buf);

// ---------------------------------------------------------------------------
// Server side (ssl_server.cpp); no operation of the system reaches it.

// Logs "This server does not support SSL" to the system log and ends the
// process with exit code 1.
void ssl_server_init(const char* server);
// A new copy of "This server does not support TLS" (fs_give frees it).
char* ssl_start_tls(const char* server);

// The standard input and output of a server process; reads are retried when
// interrupted.
int ssl_stdin_getc();                                   // a byte, or EOF
char* ssl_stdin_gets(char* s, int n);                   // a line as fgets reads it, or null
long ssl_stdin_read(char* s, unsigned long n);          // exactly n bytes: 1, or 0 at the end
long ssl_stdin_wait(long seconds);                      // non-zero when input is waiting
int ssl_stdout_putc(int c);                             // the byte, or EOF
int ssl_stdout_puts(const char* s);                     // non-negative, or EOF
long ssl_stdout_write(const char* s, unsigned long n);  // 0 when all was written, else EOF
int ssl_stdout_flush();                                 // 0, or EOF
