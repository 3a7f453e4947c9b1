// The SASL mechanisms of the toolkit: CRAM-MD5, PLAIN and LOGIN, client and
// server roles, the CRAM-MD5 secrets file and the APOP check. The
// application links them once, in the order CRAM-MD5, PLAIN, LOGIN
// (auth_link), which is the order of preference.
//
// Client functions take (challenge reader, response writer, service, parsed
// name, stream, trial counter, user buffer of MAILTMPLEN) and return 1 when
// the exchange completed (the server's reply decides) or 0 when it broke
// down. They ask mm_login for the credentials; an empty password is the user
// cancelling: a cancel is sent and the trial counter becomes 0. A completed
// exchange adds one to the counter, a breakdown sets it to 65535 so that no
// retry follows. Passwords never reach a log and are wiped after use.
//
// Server functions (no operation of the system calls them) take (responder,
// argument count, arguments) and return the logged-in user name (the
// environment's text) or null.
#pragma once

#include "mail/access/mail.h"

extern AUTHENTICATOR auth_md5;  // "CRAM-MD5", secure
extern AUTHENTICATOR auth_pla;  // "PLAIN", allows an authentication user
extern AUTHENTICATOR auth_log;  // "LOGIN"

// CRAM-MD5 (auth_md5.cpp). Without a secrets file the mechanism loses its
// server part; always 1.
long auth_md5_valid();
long auth_md5_client(authchallenge_t challenger, authrespond_t responder, const char* service,
                     NETMBX* mb, void* stream, unsigned long* trial, char* user);
char* auth_md5_server(authresponse_t responder, int argc, char* argv[]);
// The secret of user from the secrets file "\cram-md5.pwd" at the root of the
// current drive: a new copy (fs_give frees it), or null.
char* auth_md5_pwd(const char* user);
// The APOP check of POP3 (RFC 1939): digest must be the MD5 of the challenge
// and the user's secret.
char* apop_login(const char* chal, const char* user, const char* md5, int argc, char* argv[]);

// PLAIN (auth_pla.cpp); its server part is not in the record.
long auth_plain_valid();
long auth_plain_client(authchallenge_t challenger, authrespond_t responder, const char* service,
                       NETMBX* mb, void* stream, unsigned long* trial, char* user);
char* auth_plain_server(authresponse_t responder, int argc, char* argv[]);

// LOGIN (auth_log.cpp).
long auth_login_client(authchallenge_t challenger, authrespond_t responder, const char* service,
                       NETMBX* mb, void* stream, unsigned long* trial, char* user);
char* auth_login_server(authresponse_t responder, int argc, char* argv[]);

// Test hook: seconds a failed CRAM-MD5 or APOP check waits (3 unless set).
void auth_set_failure_delay(unsigned int seconds);
