// What the IMAP driver's operation files share among themselves (after the
// command layer's imap_private.h): the process-wide driver parameters, the
// temporary streams, login, fetching and sequences. Only the driver's files
// include this header.
#pragma once

#include <string>

#include "mail/imap/imap_driver.h"
#include "mail/access/mail_fetch.h"
#include "mail/imap/imap_private.h"

// Capability levels.
inline bool imap_level_imap4(MAILSTREAM* s) {
    return (IMAPLOCALOF(s)->cap.bits & (IMAPCAP_IMAP4 | IMAPCAP_IMAP4REV1)) != 0;
}
inline bool imap_level_imap4rev1(MAILSTREAM* s) {
    return (IMAPLOCALOF(s)->cap.bits & IMAPCAP_IMAP4REV1) != 0;
}
inline bool imap_level_imap2bis(MAILSTREAM* s) {
    return (IMAPLOCALOF(s)->cap.bits & IMAPCAP_IMAP2BIS) != 0;
}
inline bool imap_level_imap2(MAILSTREAM* s) {
    return (IMAPLOCALOF(s)->cap.bits & IMAPCAP_IMAP2) != 0;
}
inline bool imap_has(MAILSTREAM* s, unsigned long bit) {
    return (IMAPLOCALOF(s)->cap.bits & bit) != 0;
}
// True when the stream is an IMAP stream with a live connection.
inline bool imap_connected(MAILSTREAM* s) {
    return s && s->dtb == &imapdriver && s->local && IMAPLOCALOF(s)->netstream;
}

// The process-wide driver parameters (imap_driver.cpp).
struct ImapSettings {
    long maxlogintrials;
    long lookahead;
    long defaultport;
    long prefetch;
    long closeonerror;
    long uidlookahead;
    imapenvelope_t envelope;
    imapreferral_t referral;
    long sslport;
    char* extraheaders;
    long tryssl;
};
extern ImapSettings imap_settings;

// Referral reasons handed to the referral callback.
#define REFAUTHFAILED 0L
#define REFAUTH 1L
#define REFSELECT 2L
#define REFCREATE 3L
#define REFDELETE 4L
#define REFRENAME 5L
#define REFSUBSCRIBE 6L
#define REFUNSUBSCRIBE 7L
#define REFSTATUS 8L
#define REFCOPY 9L
#define REFAPPEND 10L

// A connected IMAP stream for name: stream itself when it is connected,
// else a new half-open, silent one (*temporary set), or null.
MAILSTREAM* imap_stream_for(MAILSTREAM* stream, const char* name, bool debug, bool* temporary);
// The name a referral callback returned, taken over; null when none.
char* imap_referral_name(MAILSTREAM* stream, long reason);

// Authentication (imap_login.cpp); each returns 1 when authenticated. pwd
// and usr hold MAILTMPLEN bytes.
long imap_anon(MAILSTREAM* stream, char* tmp);
long imap_auth(MAILSTREAM* stream, NETMBX* mb, char* tmp, char* usr);
long imap_login(MAILSTREAM* stream, NETMBX* mb, char* pwd, char* usr);
// The two callbacks an authenticator's client function is handed.
void* imap_challenge(void* stream, unsigned long* len);
long imap_response(void* stream, const char* s, unsigned long size);

// FETCH of the items the flags ask for (imap_fetch.cpp); the reply.
IMAPPARSEDREPLY* imap_fetch(MAILSTREAM* stream, const char* sequence, long flags);
// The header-line item fetched with envelopes, into buf (MAILTMPLEN bytes).
char* imap_header_item(MAILSTREAM* stream, char* buf);

// Under "/loser": the sequence with its ranges written low to high, kept in
// the driver state; the sequence itself otherwise.
const char* imap_reform_sequence(MAILSTREAM* stream, const char* sequence, long uid);

// The messages from `from` on for which want(i) holds, as ranges ("%lu" and
// ":%lu" joined by ","): at most count of them (count is lowered by those
// taken), in about limit characters.
template <typename Want>
std::string imap_ranges(MAILSTREAM* stream, unsigned long from, unsigned long& count, size_t limit,
                        Want want) {
    std::string s;
    for (unsigned long i = from; count && i <= stream->nmsgs && s.size() < limit; ++i) {
        if (!want(i))
            continue;
        if (!s.empty())
            s += ',';
        s += std::to_string(i);
        unsigned long j = i;
        --count;
        while (count && j < stream->nmsgs && want(j + 1)) {
            ++j;
            --count;
        }
        if (j != i)
            s += ":" + std::to_string(j);
        i = j;
    }
    return s;
}
