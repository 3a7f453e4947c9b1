// The SMTP client: a session to the first reachable server of a host list
// (plain, SSL, or upgraded by STARTTLS), EHLO with HELO as fall-back, the
// server's extensions, SASL through the linked authenticators, and one
// message at a time by MAIL FROM, RCPT TO and DATA through the RFC 822
// writer, dot-stuffed.
//
// Every protocol failure is left in the stream's reply (the server's, or one
// made up here as "%ld %s"), and a recipient's in its address's error text.
#pragma once

#include "mail/access/mail.h"

// Options of smtp_open_full.
#define SOP_DEBUG 0x1  // protocol tracing
#define SOP_DSN 0x2    // delivery status notifications wanted
#define SOP_DSN_NOTIFY_FAILURE 0x4
#define SOP_DSN_NOTIFY_DELAY 0x8
#define SOP_DSN_NOTIFY_SUCCESS 0x10
#define SOP_DSN_RETURN_FULL 0x20
#define SOP_8BITMIME 0x40
#define SOP_SECURE 0x100  // authenticate only with secure authenticators
#define SOP_TRYSSL 0x200

// Reply codes.
#define SMTPSOFTFATAL 421L  // also made up here for a lost connection
#define SMTPOK 250L
#define SMTPAUTHED 235L
#define SMTPAUTHREADY 334L
#define SMTPREADY 354L
#define SMTPGREET 220L
#define SMTPWANTAUTH 505L
#define SMTPWANTAUTH2 530L
#define SMTPHARDERROR 554L  // also made up here for recipient failures

struct SENDSTREAM {
    NETSTREAM* netstream;
    char* host;   // the server's name (the network stream's when DNS is trusted)
    char* reply;  // the last reply line
    long replycode;
    unsigned int debug : 1;
    unsigned int sensitive : 1;   // hide the next command from tracing
    unsigned int saslcancel : 1;  // the client cancelled the SASL exchange
    unsigned int loser : 1;       // the server is known to mishandle EHLO
    struct {
        unsigned int ok : 1;  // EHLO succeeded
        unsigned int service_send : 1;
        unsigned int service_soml : 1;
        unsigned int service_saml : 1;
        unsigned int service_expn : 1;
        unsigned int service_help : 1;
        unsigned int service_turn : 1;
        unsigned int service_etrn : 1;
        unsigned int service_starttls : 1;
        unsigned int service_relay : 1;
        unsigned int service_pipe : 1;
        unsigned int service_ensc : 1;
        struct {
            unsigned int ok : 1;
            unsigned int want : 1;
        } eightbit;
        struct {
            unsigned int ok : 1;
            unsigned int want : 1;
            struct {
                unsigned int failure : 1;
                unsigned int delay : 1;
                unsigned int success : 1;
            } notify;
            unsigned int full : 1;
            char* envid;  // owned
        } dsn;
        struct {
            unsigned int ok : 1;
            unsigned long limit;
        } size;
        unsigned long auth;  // bit i-1: linked authenticator i offered and usable
    } protocol;
};

// The module's parameters (through mail_parameters): maximum login trials,
// the SSL port and the plain port.
void* smtp_parameters(long function, void* value);

// Opens a session to the first host of hostlist that answers; dv forces a
// transport. Null when none could be had (reported at MM_ERROR).
SENDSTREAM* smtp_open_full(NETDRIVER* dv, char** hostlist, const char* service, unsigned long port,
                           long options);
inline SENDSTREAM* smtp_open(char** hostlist, long options) {
    return smtp_open_full(nullptr, hostlist, "smtp", 0, options);
}
// Sends one message: 1 when the server accepted it, else 0 with the reason
// in the stream's reply (and in each failed recipient's error text).
long smtp_mail(SENDSTREAM* stream, const char* type, ENVELOPE* env, BODY* body);
// Says QUIT when connected, closes and frees; always null.
SENDSTREAM* smtp_close(SENDSTREAM* stream);

// The protocol steps, for the pieces above and the authenticators.
long smtp_send(SENDSTREAM* stream, const char* command, const char* args);
long smtp_reply(SENDSTREAM* stream);
long smtp_ehlo(SENDSTREAM* stream, const char* host, NETMBX* mb);
long smtp_auth(SENDSTREAM* stream, NETMBX* mb, char* tmp);
long smtp_fake(SENDSTREAM* stream, long code, const char* text);
void* smtp_challenge(void* stream, unsigned long* len);
long smtp_response(void* stream, const char* s, unsigned long size);

// The writer's output callback during DATA: s is an SMTPDATA, which follows
// line starts across the pieces so that every line beginning with "." is
// sent with one more.
struct SMTPDATA {
    NETSTREAM* netstream;
    int state;  // 0 at a line start, 1 after CR, 2 inside a line
};
long smtp_soutr(void* s, const char* text);
