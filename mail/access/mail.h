// The mail toolkit's shared records and declarations.
//
// Every record here is a plain structure allocated zeroed on the library's one
// heap (fs_get) and released only through the free function named for it.
// Text fields are NUL-terminated heap strings owned by the record unless a
// comment says otherwise; a null pointer marks an absent value. Lists are
// singly linked through a trailing `next` and owned by their head.
//
// Counts, numbers and UIDs are `unsigned long`: the protocols keep them within
// 32 bits, and the toolkit's "%lu" texts print them as they stand.
//
// Field names that are C++ keywords carry a trailing underscore (`delete_`,
// `or_`, `not_`).
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

// ---------------------------------------------------------------------------
// Sizes and shared constants

#define MAILTMPLEN 2048   // every temporary text of the toolkit
#define NETMAXHOST 256    // NETMBX host, orighost
#define NETMAXUSER 65     // NETMBX user, authuser
#define NETMAXMBX 512     // NETMBX mailbox
#define NETMAXSRV 21      // NETMBX service
#define MAXMAILNAME 969   // mailbox names this long or longer find no driver
#define NUSERFLAGS 30     // keyword slots of a stream
#define MAXUSERFLAG 64    // longest keyword the toolkit creates
#define MAXLOGINTRIALS 3  // default login trials

// Levels of mm_log and mm_notify.
#define MM_INFO 0L
#define MM_WARN 1L
#define MM_ERROR 2L
#define MM_PARSE 3L
#define MM_BYE 4L
#define MM_TCPDEBUG 5L

// Body type codes.
#define TYPETEXT 0
#define TYPEMULTIPART 1
#define TYPEMESSAGE 2
#define TYPEAPPLICATION 3
#define TYPEAUDIO 4
#define TYPEIMAGE 5
#define TYPEVIDEO 6
#define TYPEMODEL 7
#define TYPEOTHER 8
#define TYPEMAX 15  // last slot of the type-name table

// Body encoding codes.
#define ENC7BIT 0
#define ENC8BIT 1
#define ENCBINARY 2
#define ENCBASE64 3
#define ENCQUOTEDPRINTABLE 4
#define ENCOTHER 5
#define ENCMAX 10  // last slot of the encoding-name table

// ENVELOPE flags.
#define ENV_INCOMPLETE 0x1  // the envelope may be incomplete
#define ENV_IMAPONLY 0x2    // holds only what an IMAP ENVELOPE item gives

// DRIVER flags that the mail layer tests.
#define DR_DISABLE 0x1
#define DR_LOCAL 0x2  // serves only names that do not begin with "{"
#define DR_LOWMEM 0x80
#define DR_CRLF 0x200  // texts already have CR LF line ends
#define DR_NOSTICKY 0x400
#define DR_RECYCLE 0x800
#define DR_XPOINT 0x1000
#define DR_NOINTDATE 0x2000
#define DR_HALFOPEN 0x10000

// AUTHENTICATOR flags.
#define AU_SECURE 0x1    // sends no plain password
#define AU_AUTHUSER 0x2  // allows an authorization identity distinct from the login

// Open options of mail_open.
#define OP_DEBUG 0x1
#define OP_READONLY 0x2
#define OP_ANONYMOUS 0x4
#define OP_SHORTCACHE 0x8
#define OP_SILENT 0x10
#define OP_PROTOTYPE 0x20
#define OP_HALFOPEN 0x40
#define OP_SECURE 0x100
#define OP_TRYSSL 0x200
#define OP_MULNEWSRC 0x400

// Close options.
#define CL_EXPUNGE 0x1

// Fetch flags.
#define FT_UID 0x1
#define FT_PEEK 0x2
#define FT_NOT 0x4
#define FT_INTERNAL 0x8
#define FT_PREFETCHTEXT 0x20
#define FT_NOHDRS 0x40
#define FT_NEEDENV 0x80
#define FT_NEEDBODY 0x100
#define FT_NOLOOKAHEAD 0x200
#define FT_SEARCHLOOKAHEAD 0x400

// Flag-store options.
#define ST_UID 0x1
#define ST_SILENT 0x2
#define ST_SET 0x4

// Copy options.
#define CP_UID 0x1
#define CP_MOVE 0x2

// Search options.
#define SE_UID 0x1
#define SE_FREE 0x2
#define SE_NOPREFETCH 0x4
#define SE_NOSERVER 0x10
#define SE_RETAIN 0x20
#define SE_NEEDBODY 0x80
#define SE_NOHDRS 0x100
#define SE_NOLOCAL 0x200
#define SE_NOLOCALSHORTCUT 0x400

// Sort options.
#define SO_UID 0x1
#define SO_FREE 0x2
#define SO_FREESORTPGM 0x8

// Sort keys.
#define SORTDATE 0
#define SORTARRIVAL 1
#define SORTFROM 2
#define SORTSUBJECT 3
#define SORTTO 4
#define SORTCC 5
#define SORTSIZE 6

// Garbage-collection kinds.
#define GC_ELT 0x1
#define GC_ENV 0x2
#define GC_TEXTS 0x4

// Status items (MAILSTATUS flags).
#define SA_MESSAGES 0x1
#define SA_RECENT 0x2
#define SA_UNSEEN 0x4
#define SA_UIDNEXT 0x8
#define SA_UIDVALIDITY 0x10

// Mailbox attributes handed to mm_list and mm_lsub.
#define LATT_NOINFERIORS 0x1
#define LATT_NOSELECT 0x2
#define LATT_MARKED 0x4
#define LATT_UNMARKED 0x8
#define LATT_REFERRAL 0x10
#define LATT_HASCHILDREN 0x20
#define LATT_HASNOCHILDREN 0x40

// System flag bits of mail_parse_flags.
#define fSEEN 0x1
#define fDELETED 0x2
#define fFLAGGED 0x4
#define fANSWERED 0x8
#define fOLD 0x10
#define fDRAFT 0x20

// Cache manager operations.
#define CH_INIT 10
#define CH_SIZE 11
#define CH_MAKEELT 30
#define CH_ELT 31
#define CH_SORTCACHE 35
#define CH_FREE 40
#define CH_FREESORTCACHE 43
#define CH_EXPUNGE 45

// Reasons handed to the block-notify handler.
#define BLOCK_NONE 0
#define BLOCK_SENSITIVE 1
#define BLOCK_NONSENSITIVE 2
#define BLOCK_DNSLOOKUP 10
#define BLOCK_TCPOPEN 11
#define BLOCK_TCPREAD 12
#define BLOCK_TCPWRITE 13
#define BLOCK_TCPCLOSE 14
#define BLOCK_FILELOCK 20

// Flags the network layer passes in the high bits of a port argument.
#define NET_SILENT 0x80000000UL
#define NET_NOVALIDATECERT 0x40000000UL
#define NET_NOOPENTIMEOUT 0x20000000UL
#define NET_TLSCLIENT 0x10000000UL
#define NET_TRYSSL 0x08000000UL

// Operations of the toolkit's flock.
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

// Codes of mail_parameters.
#include "mail/access/mail_parameters.h"

// ---------------------------------------------------------------------------
// Shared small types

struct MAILSTREAM;
struct MESSAGECACHE;
struct ENVELOPE;
struct BODY;
struct PART;
struct MESSAGE;
struct ADDRESS;
struct STRING;
struct STRINGDRIVER;
struct NETMBX;
struct DRIVER;
struct SEARCHPGM;
struct SORTPGM;
struct SORTCACHE;
struct THREADNODE;
struct OVERVIEW;

// Sized text: the toolkit keeps a NUL after the last byte of a copy it made.
struct SIZEDTEXT {
    unsigned char* data;
    unsigned long size;
};

// Where a part's text begins inside the whole message text, and the text.
struct PARTTEXT {
    unsigned long offset;
    SIZEDTEXT text;
};

struct STRINGLIST {
    SIZEDTEXT text;
    STRINGLIST* next;
};

struct PARAMETER {
    char* attribute;
    char* value;
    PARAMETER* next;
};

// One mailbox, or a group marker: a group start has a mailbox (the group's
// name) and no host, a group end neither.
struct ADDRESS {
    char* personal;
    char* adl;
    char* mailbox;
    char* host;
    char* error;
    struct {
        char* type;
        char* addr;
    } orcpt;
    ADDRESS* next;
};

// The parsed RFC 822 header of one message, with the extended headers.
struct ENVELOPE {
    unsigned long flags;  // ENV_INCOMPLETE, ENV_IMAPONLY
    char* remail;
    ADDRESS* return_path;
    char* date;
    ADDRESS* from;
    ADDRESS* sender;
    ADDRESS* reply_to;
    char* subject;
    ADDRESS* to;
    ADDRESS* cc;
    ADDRESS* bcc;
    long write_bcc;  // non-zero: the header writer emits Bcc
    char* in_reply_to;
    char* message_id;
    char* newsgroups;
    char* followup_to;
    char* references;
    char* x_priority;
    char* x_message_flag;
    char* x_message_followup_color;
    char* x_message_completed;
    char* organization;
    char* x_ms_tnef_correlator;
    char* disposition_notification_to;
    char* return_receipt_to;
    char* extra_headers;  // raw header text, written unchanged
    char* x_mailer;
    STRINGLIST* other_headers;  // unrecognised header lines, each kept whole
    void* sparep;               // the application's; freed through its callback
};

// One MIME body part.
struct BODY {
    unsigned short type;
    unsigned short encoding;
    char* subtype;
    PARAMETER* parameter;
    char* id;
    char* description;
    struct {
        char* type;
        PARAMETER* parameter;
    } disposition;
    STRINGLIST* language;
    char* location;
    PARTTEXT mime;      // the part's own MIME header
    PARTTEXT contents;  // the part's body
    union {
        PART* part;    // multipart: the first part
        MESSAGE* msg;  // message/RFC822: the encapsulated message
    } nested;
    struct {
        unsigned long lines;
        unsigned long bytes;
    } size;
    char* md5;
    void* sparep;  // the application's; freed through its callback
};

// A body part of a multipart.
struct PART {
    BODY body;
    PART* next;
};

// An encapsulated or cached message.
struct MESSAGE {
    ENVELOPE* env;
    BODY* body;
    PARTTEXT full;
    STRINGLIST* lines;  // header names that `header` was filtered by
    PARTTEXT header;
    PARTTEXT text;
};

// One element of a stream's message cache.
struct MESSAGECACHE {
    unsigned long msgno;
    unsigned int lockcount : 8;  // references held; made with 1
    unsigned long rfc822_size;
    struct {
        unsigned long uid;
        PARTTEXT special;        // for a driver's own use
        MESSAGE msg;             // the cached envelope, body and texts
        unsigned int ghost : 1;  // saved `sequence` while seen is set implicitly
        unsigned long data;      // a word for the driver
    } private_;
    // Internal date; day 0 means none.
    unsigned int day : 5;
    unsigned int month : 4;
    unsigned int year : 7;  // years since 1970
    unsigned int hours : 5;
    unsigned int minutes : 6;
    unsigned int : 0;
    unsigned int seconds : 6;
    unsigned int zoccident : 1;  // zone is west of UTC
    unsigned int zhours : 4;
    unsigned int zminutes : 6;
    unsigned int seen : 1;
    unsigned int deleted : 1;
    unsigned int flagged : 1;
    unsigned int answered : 1;
    unsigned int draft : 1;
    unsigned int recent : 1;
    unsigned int valid : 1;     // flags are known
    unsigned int searched : 1;  // matched the last search
    unsigned int sequence : 1;  // selected by the last sequence
    unsigned int spare : 1;
    unsigned int spare2 : 1;
    unsigned int spare3 : 1;
    unsigned int : 0;
    unsigned int spare4 : 1;
    unsigned int spare5 : 1;
    unsigned int spare6 : 1;
    unsigned int spare7 : 1;
    unsigned int spare8 : 1;
    unsigned int spare9 : 1;
    unsigned int spare10 : 1;
    unsigned int spare11 : 1;
    void* sparep;              // the application's; freed through its callback
    unsigned long user_flags;  // bit i: keyword i of the stream is set
};

// What a driver hands to the overview callback for one message. All pointers
// borrow from the cached envelope; the callback must not free them.
struct OVERVIEW {
    char* subject;
    ADDRESS* from;
    void* reserved;  // always null
    char* date;
    char* message_id;
    char* references;
    ENVELOPE* envelope;
    unsigned long octets;
    unsigned long lines;  // 0 when unknown
    char* xref;           // null when unknown
};

// A parsed network mailbox name ({host:port/switch...}mailbox).
struct NETMBX {
    char host[NETMAXHOST];
    char orighost[NETMAXHOST];  // the host as written
    char user[NETMAXUSER];
    char authuser[NETMAXUSER];
    char mailbox[NETMAXMBX];
    char service[NETMAXSRV];
    unsigned long port;  // 0: the service's default
    unsigned int anonymous : 1;
    unsigned int dbg : 1;
    unsigned int secure : 1;
    unsigned int sslflag : 1;
    unsigned int trysslflag : 1;
    unsigned int novalidate : 1;
    unsigned int tlsflag : 1;
    unsigned int notlsflag : 1;
    unsigned int readonlyflag : 1;
    unsigned int norsh : 1;
    unsigned int loser : 1;
};

// Status of a mailbox, handed to mm_status; `flags` says which items are valid.
struct MAILSTATUS {
    long flags;
    unsigned long messages;
    unsigned long recent;
    unsigned long unseen;
    unsigned long uidnext;
    unsigned long uidvalidity;
};

// ---------------------------------------------------------------------------
// Sequential readers over message texts that may arrive in chunks

struct STRINGDRIVER {
    void (*init)(STRING* s, void* data, unsigned long size);
    char (*next)(STRING* s);  // refills when the chunk is used up; returns the next byte
    void (*setpos)(STRING* s, unsigned long i);
};

struct STRING {
    void* data;
    unsigned long data1;
    unsigned long size;  // total bytes
    char* chunk;         // current chunk start
    unsigned long chunksize;
    unsigned long offset;   // offset of the current chunk in the whole
    char* curpos;           // next byte
    unsigned long cursize;  // bytes left in the chunk
    STRINGDRIVER* dtb;
};

inline void string_init(STRING* s, STRINGDRIVER* d, void* data, unsigned long size) {
    s->dtb = d;
    d->init(s, data, size);
}
inline unsigned long string_getpos(const STRING* s) {
    return s->offset + static_cast<unsigned long>(s->curpos - s->chunk);
}
inline unsigned long string_size(const STRING* s) {
    return s->size - string_getpos(s);
}
inline void string_setpos(STRING* s, unsigned long i) {
    s->dtb->setpos(s, i);
}
inline char string_next(STRING* s) {
    if (s->cursize) {
        --s->cursize;
        return *s->curpos++;
    }
    return s->dtb->next(s);
}

// ---------------------------------------------------------------------------
// Search, sort and thread records

struct SEARCHSET {
    unsigned long first;
    unsigned long last;  // 0: a single number
    SEARCHSET* next;
};

struct SEARCHHEADER {
    SIZEDTEXT line;  // header name
    SIZEDTEXT text;  // wanted contents
    SEARCHHEADER* next;
};

struct SEARCHOR {
    SEARCHPGM* first;
    SEARCHPGM* second;
    SEARCHOR* next;
};

struct SEARCHPGMLIST {
    SEARCHPGM* pgm;
    SEARCHPGMLIST* next;
};

// A day number packs a date as (years since 1970) * 512 + month * 32 + day.
struct SEARCHPGM {
    SEARCHSET* msgno;
    SEARCHSET* uid;
    SEARCHOR* or_;
    SEARCHPGMLIST* not_;
    SEARCHHEADER* header;
    STRINGLIST* bcc;
    STRINGLIST* body;
    STRINGLIST* cc;
    STRINGLIST* from;
    STRINGLIST* keyword;
    STRINGLIST* unkeyword;
    STRINGLIST* subject;
    STRINGLIST* text;
    STRINGLIST* to;
    unsigned long larger;
    unsigned long smaller;
    unsigned short sentbefore;
    unsigned short senton;
    unsigned short sentsince;
    unsigned short before;
    unsigned short on;
    unsigned short since;
    unsigned int answered : 1;
    unsigned int unanswered : 1;
    unsigned int deleted : 1;
    unsigned int undeleted : 1;
    unsigned int draft : 1;
    unsigned int undraft : 1;
    unsigned int flagged : 1;
    unsigned int unflagged : 1;
    unsigned int recent : 1;
    unsigned int old : 1;
    unsigned int seen : 1;
    unsigned int unseen : 1;
    STRINGLIST* return_path;
    STRINGLIST* sender;
    STRINGLIST* reply_to;
    STRINGLIST* in_reply_to;
    STRINGLIST* message_id;
    STRINGLIST* newsgroups;
    STRINGLIST* followup_to;
    STRINGLIST* references;
};

typedef void (*postsort_t)(void** sc);

struct SORTPGM {
    unsigned int reverse : 1;
    unsigned int abort : 1;
    short function;       // SORTDATE ... SORTSIZE
    unsigned long nmsgs;  // messages being sorted
    struct {
        unsigned long cached;
        unsigned long sorted;
        unsigned long postsorted;
    } progress;
    postsort_t postsort;  // given the sorted array
    SORTPGM* next;        // the next key
};

struct SORTCACHE {
    unsigned int sorted : 1;
    unsigned int postsorted : 1;
    unsigned int refwd : 1;  // subject was a reply or forward
    unsigned int dirty : 1;
    SORTPGM* pgm;  // the program it was loaded for
    unsigned long num;
    unsigned long date;
    unsigned long arrival;
    unsigned long size;
    char* from;
    char* to;
    char* cc;
    char* subject;  // base subject
    char* original_subject;
    char* message_id;
    char* unique;  // `message_id` itself or an owned generated identifier
    STRINGLIST* references;
};

struct THREADNODE {
    unsigned long num;   // message number or UID; 0 for a placeholder
    SORTCACHE* sc;       // null for a placeholder
    THREADNODE* branch;  // next sibling
    THREADNODE* next;    // first child
};

typedef unsigned long* (*sorter_t)(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg,
                                   SORTPGM* pgm, long flags);
typedef THREADNODE* (*threader_t)(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg,
                                  long flags, sorter_t sorter);

struct THREADER {
    char* name;
    threader_t dispatch;
    THREADER* next;
};

// ---------------------------------------------------------------------------
// Server data records

struct NAMESPACE {
    char* name;
    int delimiter;
    PARAMETER* param;
    NAMESPACE* next;
};

struct ACLLIST {
    char* identifier;
    char* rights;
    ACLLIST* next;
};

struct QUOTALIST {
    char* name;
    unsigned long usage;
    unsigned long limit;
    QUOTALIST* next;
};

// One annotation or metadata entry handed to mm_annotation (borrowed).
struct ANNOTATION {
    char* entry;
    char* value1;
    char* value2;
    ANNOTATION* next;  // always null as delivered
};

// What the string reader is fetching into (the IMAP string parser's fetch
// descriptor).
struct GETS_DATA {
    MAILSTREAM* stream;
    unsigned long msgno;
    char* what;  // section
    STRINGLIST* stl;
    unsigned long first;
    unsigned long last;
    long flags;
};

// ---------------------------------------------------------------------------
// The open mailbox

struct MAILSTREAM {
    DRIVER* dtb;              // null for a stream whose driver was never set
    void* local;              // the driver's private state
    char* mailbox;            // the name as the driver canonicalised it
    char* original_mailbox;   // the name as opened
    unsigned short use;       // handles on the stream
    unsigned short sequence;  // grows at close, invalidating handles
    unsigned int inbox : 1;
    unsigned int lock : 1;  // a call is in progress
    unsigned int debug : 1;
    unsigned int silent : 1;
    unsigned int rdonly : 1;
    unsigned int anonymous : 1;
    unsigned int scache : 1;  // short cache: only the last message is kept
    unsigned int halfopen : 1;
    unsigned int secure : 1;
    unsigned int tryssl : 1;
    unsigned int mulnewsrc : 1;
    unsigned int perm_seen : 1;
    unsigned int perm_deleted : 1;
    unsigned int perm_flagged : 1;
    unsigned int perm_answered : 1;
    unsigned int perm_draft : 1;
    unsigned int kwd_create : 1;  // new keywords may be created
    unsigned int uid_nosticky : 1;
    unsigned int unhealthy : 1;  // the driver saw a protocol oddity in this command
    unsigned long perm_user_flags;
    unsigned long gensym;  // counter for generated names (command tags)
    unsigned long nmsgs;
    unsigned long recent;
    unsigned long uid_validity;
    unsigned long uid_last;
    char* user_flags[NUSERFLAGS];  // slot i names bit i of an element's user_flags
    unsigned long cachesize;
    MESSAGECACHE** cache;
    SORTCACHE** sc;
    unsigned long msgno;  // short cache: its message, envelope and body
    ENVELOPE* env;
    BODY* body;
    SIZEDTEXT text;  // scratch text handed out by fetches
    struct {
        char* name;   // mailbox to move new mail from
        time_t time;  // when that was last done
        long options;
    } snarf;
    struct {
        STRINGLIST* string;  // strings still to be found
        long result;
        char* text;  // the text being searched, when reachable in one piece
    } private_search;
    void* sparep;  // the application's; freed through its callback
    void* reserved;
};

// A handle on a stream that notices when the stream was closed.
struct MAILHANDLE {
    MAILSTREAM* stream;
    unsigned short sequence;
};

// ---------------------------------------------------------------------------
// Drivers, transports and authenticators

typedef void (*overview_t)(MAILSTREAM* stream, unsigned long uid, OVERVIEW* ov,
                           unsigned long msgno);
// Supplies one message of an append after another: fills the three slots and
// returns non-zero, or leaves the message null at the end.
typedef long (*append_t)(MAILSTREAM* stream, void* data, char** flags, char** date,
                         STRING** message);

// The dispatch record of one mailbox driver. A null operation means the
// driver lacks it.
struct DRIVER {
    const char* name;
    unsigned long flags;  // DR_*
    DRIVER* next;         // the registered drivers, in link order
    DRIVER* (*valid)(const char* name);
    void* (*parameters)(long function, void* value);
    void (*scan)(MAILSTREAM* stream, const char* ref, const char* pat, const char* contents);
    void (*list)(MAILSTREAM* stream, const char* ref, const char* pat);
    void (*lsub)(MAILSTREAM* stream, const char* ref, const char* pat);
    long (*subscribe)(MAILSTREAM* stream, const char* mailbox);
    long (*unsubscribe)(MAILSTREAM* stream, const char* mailbox);
    long (*create)(MAILSTREAM* stream, const char* mailbox);
    long (*delete_)(MAILSTREAM* stream, const char* mailbox);
    long (*rename)(MAILSTREAM* stream, const char* old, const char* newname);
    long (*status)(MAILSTREAM* stream, const char* mbx, long flags);
    MAILSTREAM* (*open)(MAILSTREAM* stream);
    void (*close)(MAILSTREAM* stream, long options);
    void (*fast)(MAILSTREAM* stream, const char* sequence, long flags);
    void (*msgflags)(MAILSTREAM* stream, const char* sequence, long flags);
    long (*overview)(MAILSTREAM* stream, overview_t ofn);
    ENVELOPE* (*structure)(MAILSTREAM* stream, unsigned long msgno, BODY** body, long flags);
    char* (*header)(MAILSTREAM* stream, unsigned long msgno, unsigned long* length, long flags);
    long (*text)(MAILSTREAM* stream, unsigned long msgno, STRING* bs, long flags);
    long (*msgdata)(MAILSTREAM* stream, unsigned long msgno, const char* section,
                    unsigned long first, unsigned long last, STRINGLIST* lines, long flags);
    unsigned long (*uid)(MAILSTREAM* stream, unsigned long msgno);
    unsigned long (*msgno)(MAILSTREAM* stream, unsigned long uid);
    void (*flag)(MAILSTREAM* stream, const char* sequence, const char* flag, long flags);
    void (*flagmsg)(MAILSTREAM* stream, MESSAGECACHE* elt);  // per-message flag hook
    long (*search)(MAILSTREAM* stream, const char* charset, SEARCHPGM* pgm, long flags);
    unsigned long* (*sort)(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg, SORTPGM* pgm,
                           long flags);
    THREADNODE* (*thread)(MAILSTREAM* stream, const char* type, const char* charset, SEARCHPGM* spg,
                          long flags);
    long (*ping)(MAILSTREAM* stream);
    void (*check)(MAILSTREAM* stream);
    long (*expunge)(MAILSTREAM* stream);
    long (*copy)(MAILSTREAM* stream, const char* sequence, const char* mailbox, long options);
    long (*append)(MAILSTREAM* stream, const char* mailbox, append_t af, void* data);
    void (*gc)(MAILSTREAM* stream, long gcflags);
};

// A network transport (TCP, TLS). The streams are the transport's own.
struct NETDRIVER {
    void* (*open)(const char* host, const char* service, unsigned long port);
    void* (*aopen)(NETMBX* mb, const char* service, char* usrbuf);
    char* (*getline)(void* stream);  // a new line without its CR LF, or null
    long (*getbuffer)(void* stream, unsigned long size, char* buffer);
    long (*soutr)(void* stream, const char* string);
    long (*sout)(void* stream, const char* string, unsigned long size);
    void (*close)(void* stream);
    char* (*host)(void* stream);
    char* (*remotehost)(void* stream);
    unsigned long (*port)(void* stream);
    char* (*localhost)(void* stream);
};

struct NETSTREAM {
    void* stream;
    NETDRIVER* dtb;
};

// Challenge reader handed to an authenticator's client: an owned decoded
// challenge and its length, or null.
typedef void* (*authchallenge_t)(void* stream, unsigned long* len);
// Response writer: null cancels, size 0 sends an empty response.
typedef long (*authrespond_t)(void* stream, const char* s, unsigned long size);
typedef long (*authclient_t)(authchallenge_t challenger, authrespond_t responder,
                             const char* service, NETMBX* mb, void* stream, unsigned long* trial,
                             char* user);
// Server side: sends a challenge, returns the client's answer (owned) and its length.
typedef char* (*authresponse_t)(void* challenge, unsigned long clen, unsigned long* rlen);
typedef char* (*authserver_t)(authresponse_t responder, int argc, char* argv[]);
typedef long (*authcheck_t)();

struct AUTHENTICATOR {
    long flags;  // AU_SECURE, AU_AUTHUSER
    const char* name;
    authcheck_t valid;  // null, or decides at link time whether to offer it
    authclient_t client;
    authserver_t server;
    AUTHENTICATOR* next;
};

// ---------------------------------------------------------------------------
// Memory (mail_memory.cpp). One heap for the whole library.

// A new block of size bytes (1 byte for 0); null after "Out of memory"
// through fatal.
void* fs_get(size_t size);
// Resizes *block in place (1 byte for 0). When it cannot grow, *block keeps
// the old block, "Can't resize memory" goes through fatal, and 0 is returned;
// 1 on success.
long fs_resize(void** block, size_t size);
// Frees *block and leaves it null.
void fs_give(void** block);
// Passes the text to mm_fatal and returns to the caller, which gives up.
void fatal(const char* string);

// Typed conveniences over fs_give and fs_resize for typed pointer owners.
template <typename T>
inline void fs_give(T** block) {
    void* p = *block;
    fs_give(&p);
    *block = nullptr;
}
template <typename T>
inline long fs_resize(T** block, size_t size) {
    void* p = *block;
    long ok = fs_resize(&p, size);
    *block = static_cast<T*>(p);
    return ok;
}

// ---------------------------------------------------------------------------
// Records (mail_records.cpp): allocators return zeroed records (null when
// memory runs out); free functions take the owner's address, do nothing for
// null and leave the owner null.

ENVELOPE* mail_newenvelope();
ADDRESS* mail_newaddr();
BODY* mail_newbody();
BODY* mail_initbody(BODY* body);  // clears it: type text, encoding 7bit
PART* mail_newbody_part();
PARAMETER* mail_newbody_parameter();
MESSAGE* mail_newmsg();
STRINGLIST* mail_newstringlist();
SEARCHPGM* mail_newsearchpgm();
// Holds copies of both texts with their lengths.
SEARCHHEADER* mail_newsearchheader(const char* line, const char* text);
SEARCHSET* mail_newsearchset();
SEARCHOR* mail_newsearchor();            // with two new empty programs
SEARCHPGMLIST* mail_newsearchpgmlist();  // with one new empty program
SORTPGM* mail_newsortpgm();
THREADNODE* mail_newthreadnode(SORTCACHE* sc);
ACLLIST* mail_newacllist();
QUOTALIST* mail_newquotalist();
MESSAGECACHE* mail_new_cache_elt(unsigned long msgno);  // lockcount 1

void mail_free_envelope(ENVELOPE** env);
void mail_free_address(ADDRESS** address);
void mail_free_body(BODY** body);
void mail_free_body_data(BODY* body);
void mail_free_body_part(PART** part);
void mail_free_body_parameter(PARAMETER** parameter);
void mail_free_stringlist(STRINGLIST** string);
void mail_free_searchpgm(SEARCHPGM** pgm);
void mail_free_searchheader(SEARCHHEADER** hdr);
void mail_free_searchset(SEARCHSET** set);
void mail_free_searchor(SEARCHOR** orl);
void mail_free_searchpgmlist(SEARCHPGMLIST** pgl);
void mail_free_sortpgm(SORTPGM** pgm);
void mail_free_threadnode(THREADNODE** thr);
void mail_free_namespace(NAMESPACE** n);
void mail_free_acllist(ACLLIST** al);
void mail_free_quotalist(QUOTALIST** ql);
// Drops one reference; the element goes when none is left. *elt is cleared
// either way.
void mail_free_elt(MESSAGECACHE** elt);
// Collects the stream's envelopes, bodies and texts, then resets its cache
// through the cache manager.
void mail_free_cache(MAILSTREAM* stream);

// The default cache manager (mail_cache.cpp): (stream, message number,
// CH_* operation); returns an element, a sort-cache entry or null.
void* mail_cache_manager(MAILSTREAM* stream, unsigned long msgno, long op);

// ---------------------------------------------------------------------------
// Drivers, parameters and names (mail_drivers.cpp, mail_parameters.cpp,
// mail_names.cpp)

void mail_link(DRIVER* driver);
void auth_link(AUTHENTICATOR* auth);
// The n-th linked authenticator, from 1; null past the end.
AUTHENTICATOR* mail_lookup_auth(unsigned long i);
// 1-based position of the first client authenticator named mechanism (any
// case) whose flags hold every bit of flags; 0 when none.
unsigned int mail_lookup_auth_name(const char* mechanism, long flags);
// Server side: the logged-in user, or null.
char* mail_auth(const char* mechanism, authresponse_t resp, int argc, char* argv[]);

// Process-wide settings by code; set codes answer like their get code.
void* mail_parameters(MAILSTREAM* stream, long function, void* value);

// The driver that serves name, or null (logged at MM_ERROR when a purpose is
// given).
DRIVER* mail_valid(MAILSTREAM* stream, const char* mailbox, const char* purpose);
// True when name is a network name whose service is drv's name; host and
// mailbox (when given) receive NETMAXHOST and NETMAXMBX bytes.
DRIVER* mail_valid_net(const char* name, DRIVER* drv, char* host, char* mailbox);
// Parse a network name into *mb (cleared first); 0 for an invalid name.
long mail_valid_net_parse(const char* name, NETMBX* mb);
long mail_valid_net_parse_work(const char* name, NETMBX* mb, const char* service);

// Parameter functions of the other modules, asked for codes the mail layer
// does not handle (env_*.cpp, tcp*.cpp, smtp*.cpp).
void* env_parameters(long function, void* value);
void* tcp_parameters(long function, void* value);
void* smtp_parameters(long function, void* value);

// String utilities and system services.
#include "mail/env/misc.h"

#include "mail/access/mm.h"
