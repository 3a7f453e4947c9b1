// The IMAP driver as the rest of the system sees it: the server's capabilities
// and the functions that the application and the mail layer call directly.
// The driver's own state and its internal functions are in imap_private.h.
#pragma once

#include "mail/access/mail.h"

// Capability bits of IMAPCAP.bits (one capability word each).
#define IMAPCAP_IMAP2 0x1UL  // also set by IMAP2bis, IMAP4, IMAP4rev1
#define IMAPCAP_IMAP2BIS 0x2UL
#define IMAPCAP_IMAP4 0x4UL
#define IMAPCAP_IMAP4REV1 0x8UL
#define IMAPCAP_ACL 0x10UL
#define IMAPCAP_ANNOTATEMORE 0x20UL
#define IMAPCAP_METADATA 0x40UL
#define IMAPCAP_QUOTA 0x80UL
#define IMAPCAP_LITERALPLUS 0x100UL  // recorded; literals stay synchronizing
#define IMAPCAP_IDLE 0x200UL
#define IMAPCAP_MBXREFERRALS 0x400UL
#define IMAPCAP_LOGINREFERRALS 0x800UL
#define IMAPCAP_AUTHANON 0x1000UL
#define IMAPCAP_NAMESPACE 0x2000UL
#define IMAPCAP_UIDPLUS 0x4000UL
#define IMAPCAP_STARTTLS 0x8000UL
#define IMAPCAP_LOGINDISABLED 0x10000UL
#define IMAPCAP_ID 0x20000UL
#define IMAPCAP_CHILDREN 0x40000UL
#define IMAPCAP_MULTIAPPEND 0x80000UL
#define IMAPCAP_BINARY 0x100000UL
#define IMAPCAP_UNSELECT 0x200000UL
#define IMAPCAP_SASLIR 0x400000UL
#define IMAPCAP_SORT 0x800000UL  // any word beginning with SORT
#define IMAPCAP_SCAN 0x1000000UL

// What the server offers, as its CAPABILITY data said.
struct IMAPCAP {
    unsigned long bits;      // IMAPCAP_*
    unsigned long extlevel;  // body extension data level seen in BODYSTRUCTURE replies
    unsigned long auth;      // bit i: the authenticator registered i+1-th is offered
    THREADER* threader;      // one per THREAD= word, newest first; owned
};

// The capabilities of an IMAP stream (which must hold driver state); null
// after "imap_cap called on non-IMAP stream!" for another driver's stream.
IMAPCAP* imap_cap(MAILSTREAM* stream);
