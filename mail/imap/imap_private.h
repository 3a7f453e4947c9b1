// The IMAP driver's own state and the functions its files share: the command
// layer (imap_commands.cpp, imap_reply.cpp, imap_search_program.cpp) and the
// server-data parsers (imap_parse*.cpp, imap_capability.cpp). Only the
// driver's files include this header.
#pragma once

#include "mail/imap/imap.h"
#include "mail/access/mail.h"
#include "mail/access/mail_fetch.h"
#include "mail/access/mail_stream.h"
#include "mail/access/mm.h"
#include "mail/net/net.h"

#include <cstring>

#define IMAPTMPLEN 32768    // the command line under construction
#define IMAPLINELIMIT 1000  // bytes an astring may reach on one line, characters a sequence may

// Argument types of imap_send (IMAPARG.type) and what IMAPARG.text holds.
#define IMAPARG_ATOM 0              // text, sent unchanged
#define IMAPARG_NUMBER 1            // unsigned long (in the pointer), decimal
#define IMAPARG_FLAGS 2             // text, in parentheses unless it begins with "("
#define IMAPARG_ASTRING 3           // text: atom, quoted string or literal
#define IMAPARG_LITERAL 4           // STRING*: a synchronizing literal
#define IMAPARG_LIST 5              // STRINGLIST*: parenthesised astrings
#define IMAPARG_SEARCHPROGRAM 6     // SEARCHPGM*
#define IMAPARG_SORTPROGRAM 7       // SORTPGM*
#define IMAPARG_BODYTEXT 8          // section text after "BODY["
#define IMAPARG_BODYPEEK 9          // section text after "BODY.PEEK["
#define IMAPARG_BODYCLOSE 10        // text after "]" (the blank before it is dropped)
#define IMAPARG_SEQUENCE 11         // text; over 1000 characters splits the command
#define IMAPARG_LISTMAILBOX 12      // text: astring in which "*" and "%" may stand
#define IMAPARG_MULTIAPPEND 13      // APPENDPACKAGE*
#define IMAPARG_NAMENUMBERLIST 14   // STRINGLIST*: name and size pairs (QUOTA)
#define IMAPARG_MULTIAPPENDREDO 15  // APPENDPACKAGE*, its first message already taken
#define IMAPARG_ANNOTATIONENTRY 16  // text: "/" prefixed quoted string
#define IMAPARG_QUOTEDLIST 17       // STRINGLIST*: parenthesised quoted strings

// One command argument, built on the caller's stack for one call.
struct IMAPARG {
    int type;  // IMAPARG_*
    void* text;
};

// One parsed server reply; the three pointers point into `line` (the made-up
// replies aside), which the driver state owns.
struct IMAPPARSEDREPLY {
    char* line;
    char* tag;   // "*" untagged, "+" continuation, else the command tag
    char* key;   // upper-cased; "BAD" for a continuation, "NO" when made up
    char* text;  // the rest of the line, "" when nothing follows the key
};

// The messages of a (multi-)append: the callback fills the three slots for
// each message and leaves `message` null at the end.
struct APPENDPACKAGE {
    append_t af;
    void* data;
    char* flags;
    char* date;
    STRING* message;
};

// Driver flags (IMAPLOCAL.flags).
#define IMAPF_UIDSEARCH 0x1     // a UID search is running
#define IMAPF_BYE 0x2           // a BYE was seen
#define IMAPF_GOTCAP 0x4        // capabilities received
#define IMAPF_SENSITIVE 0x8     // password or SASL exchange in progress
#define IMAPF_TLS 0x10          // TLS negotiated
#define IMAPF_NOTLS 0x20        // "/notls" given
#define IMAPF_SSL 0x40          // SSL connection
#define IMAPF_NOVALIDATE 0x80   // certificates not validated
#define IMAPF_FILTERING 0x100   // filter search, sort and thread results
#define IMAPF_LOSER 0x200       // "/loser": always quote
#define IMAPF_SASLCANCEL 0x400  // SASL cancelled by the protocol

// The driver's private state of one stream (MAILSTREAM.local).
struct IMAPLOCAL {
    NETSTREAM* netstream;  // null once the connection is closed or lost
    IMAPPARSEDREPLY reply;
    MAILSTATUS* stat;  // reserved
    IMAPCAP cap;
    unsigned long flags;      // IMAPF_*
    unsigned long authflags;  // 1 "/secure", 2 "/authuser"
    unsigned long sortsize;
    unsigned long* sortdata;  // SORT results ended by 0; owned
    struct {
        unsigned long uid;
        unsigned long msgno;
    } lastuid;               // the last UID item received
    NAMESPACE** namespaces;  // personal, other users', shared; owned
    THREADNODE* threaddata;  // owned
    char* referral;          // owned; cleared at the start of every command
    char* prefix;            // put in front of names in LIST, LSUB and MAILBOX data
    char* user;              // owned
    char* reform;            // owned
    char tmp[IMAPTMPLEN];
    SEARCHSET* lookahead;  // the fetch-lookahead set (driver parameter 444)
    // Traces of the command on the wire hide its arguments: 1 while its
    // first piece is still to be traced, 2 after (LOGIN, AUTHENTICATE).
    long tracemask;
    // Literals of the command in progress already on the wire: once there
    // is one, refusing the rest can no longer leave the connection as it was.
    long linesent;
    // Lines of the reply in hand that a literal replaced: the reply's tag,
    // key and text still point into the first; freed with the reply.
    STRINGLIST* spent;
    // NAMESPACE was sent on this connection (answered or not).
    long namespaceAsked;
    // The length of the reply's current line as received, before the
    // parsers cut it into pieces in place.
    size_t linelen;
};

#define IMAPLOCALOF(stream) (static_cast<IMAPLOCAL*>((stream)->local))

// ---------------------------------------------------------------------------
// Commands and replies (imap_commands.cpp, imap_reply.cpp)

// Sends command with its arguments (a null-ended array, or null) and returns
// the tagged completion or a made-up one; null for an internal error.
IMAPPARSEDREPLY* imap_send(MAILSTREAM* stream, const char* cmd, IMAPARG* args[]);
// 1 when the reply's key is "OK"; passes its text to the response-code parser.
long imap_OK(MAILSTREAM* stream, IMAPPARSEDREPLY* reply);
// Reads replies until the one carrying tag (any case), a continuation, or,
// for a null tag, the first untagged one.
IMAPPARSEDREPLY* imap_reply(MAILSTREAM* stream, const char* tag);
// Splits a received line (taking it over) into the stream's reply; null when
// it does not parse or the line is null (the connection is then closed).
IMAPPARSEDREPLY* imap_parse_reply(MAILSTREAM* stream, char* text);
// Makes up a NO reply with text, tells the application at MM_BYE and drops
// the connection.
IMAPPARSEDREPLY* imap_fake(MAILSTREAM* stream, const char* tag, const char* text);
// Makes up a reply (key "NO" or "BAD") for a command that was refused before
// it could harm the connection, which stays as it is.
IMAPPARSEDREPLY* imap_refuse(MAILSTREAM* stream, const char* tag, const char* key,
                             const char* text);
// Ends the line at cursor with CR LF, sends it from base and reads the reply.
IMAPPARSEDREPLY* imap_sout(MAILSTREAM* stream, const char* tag, char* base, char** s);
// Sends one raw line (text plus CR LF); non-zero when the network took it.
long imap_soutr(MAILSTREAM* stream, const char* string);
// One astring argument at *s; null when written, else the reply that ends the
// command. wildok lets "*" and "%" stand; limit is where the line must end.
IMAPPARSEDREPLY* imap_send_astring(MAILSTREAM* stream, const char* tag, char** s, SIZEDTEXT* as,
                                   long wildok, char* limit);
// One synchronizing literal at *s: null when the data went, else the reply.
IMAPPARSEDREPLY* imap_send_literal(MAILSTREAM* stream, const char* tag, char** s, STRING* st);
// Appends n bytes at *s when they fit the command buffer (room for CR LF
// stays); false otherwise.
bool imap_put(MAILSTREAM* stream, char** s, const char* text, size_t n);
inline bool imap_puts(MAILSTREAM* stream, char** s, const char* text) {
    return imap_put(stream, s, text, strlen(text));
}
// The reply for a command whose argument does not fit the command buffer or
// may not be sent: refused while nothing is on the wire, else the connection
// is dropped (the server is inside the command).
IMAPPARSEDREPLY* imap_refuse_argument(MAILSTREAM* stream, const char* tag, const char* text);
// The search program as search keys at *s (imap_search_program.cpp); null
// when written, else the reply that ended the command.
IMAPPARSEDREPLY* imap_send_spgm(MAILSTREAM* stream, const char* tag, char* base, char** s,
                                SEARCHPGM* pgm, char* limit);
// The driver's protocol trace of one line sent (masked while tracemask is set).
void imap_trace_sent(MAILSTREAM* stream, const char* line);
// Frees the driver state (its connection closed) and clears stream->local.
void imap_free_local(MAILSTREAM* stream);

// ---------------------------------------------------------------------------
// Server data (imap_parse*.cpp, imap_capability.cpp)

// One untagged reply.
void imap_parse_unsolicited(MAILSTREAM* stream, IMAPPARSEDREPLY* reply);
// The text of an OK, NO, BAD, BYE or PREAUTH reply: response codes; notify
// forces the text to the application.
void imap_parse_response(MAILSTREAM* stream, char* text, long errflg, long ntfy);
// Fills the stream's IMAPCAP from a capability list.
void imap_parse_capabilities(MAILSTREAM* stream, char* t);
// Reports a protocol problem in server data (MM_WARN) and marks the stream
// unhealthy.
void imap_parse_warn(MAILSTREAM* stream, const char* text);
// Reads and drops what is left of a reply whose parse gave up: while the
// reply's current line ends with a literal count, the literal and the line
// after it.
void imap_parse_skip_rest(MAILSTREAM* stream, IMAPPARSEDREPLY* reply);

// Item parsers: each reads at *txtptr and leaves it past what it consumed. A
// literal replaces the reply's line with the rest of the reply.
//
// A quoted string, literal or NIL: an owned copy (null for NIL or on error);
// md hands it to the string reader (and a literal's progress to the
// read-progress handler), len receives its length, flags IMAP_STRING_BLANKS
// turns CR, LF and TAB into blanks, IMAP_STRING_NOREADER keeps the string
// reader out.
#define IMAP_STRING_BLANKS 0x1
#define IMAP_STRING_NOREADER 0x2
char* imap_parse_string(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply, GETS_DATA* md,
                        unsigned long* len, long flags);
char* imap_parse_astring(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply,
                         unsigned long* len);
void imap_parse_envelope(MAILSTREAM* stream, ENVELOPE** env, char** txtptr, IMAPPARSEDREPLY* reply);
ADDRESS* imap_parse_adrlist(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply);
ADDRESS* imap_parse_address(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply);
void imap_parse_flags(MAILSTREAM* stream, MESSAGECACHE* elt, char** txtptr);
unsigned long imap_parse_user_flag(MAILSTREAM* stream, char* flag);
void imap_parse_body_structure(MAILSTREAM* stream, BODY* body, char** txtptr,
                               IMAPPARSEDREPLY* reply);
PARAMETER* imap_parse_body_parameter(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply);
void imap_parse_disposition(MAILSTREAM* stream, BODY* body, char** txtptr, IMAPPARSEDREPLY* reply);
STRINGLIST* imap_parse_language(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply);
STRINGLIST* imap_parse_stringlist(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply);
void imap_parse_extension(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply);
NAMESPACE* imap_parse_namespace(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply);
THREADNODE* imap_parse_thread(MAILSTREAM* stream, char** txtptr);
// Header text into the envelope slot (hdr is not taken over).
void imap_parse_header(MAILSTREAM* stream, ENVELOPE** env, SIZEDTEXT* hdr, STRINGLIST* stl);
// A fetched section (upper-cased in place) into the message cache; text and
// stl are taken over. True when the slot now holds the text.
long imap_parse_body(MAILSTREAM* stream, unsigned long msgno, char* section, STRINGLIST* stl,
                     SIZEDTEXT* text);
// Annotation or metadata data, ID data.
void imap_parse_annotation(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply);
void imap_parse_id(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply);

// ---------------------------------------------------------------------------
// Parser internals shared by the imap_parse*.cpp files

// Frees a cached message's texts (full, header with its name list, text and
// every body part's MIME header and contents).
void imap_gc_message_texts(MESSAGE* msg);
// The FETCH (or STORE) data of message msgno at text.
void imap_parse_fetch(MAILSTREAM* stream, unsigned long msgno, char* text, IMAPPARSEDREPLY* reply);
void imap_parse_search(MAILSTREAM* stream, char* text);
void imap_parse_sort(MAILSTREAM* stream, char* text);
void imap_parse_status(MAILSTREAM* stream, char* text, IMAPPARSEDREPLY* reply);
// LIST or LSUB data (key says which).
void imap_parse_list(MAILSTREAM* stream, const char* key, char* text, IMAPPARSEDREPLY* reply);
// A listed name to mm_list or mm_lsub, with the driver's prefix in front.
void imap_list_name(MAILSTREAM* stream, bool lsub, int delimiter, const char* name,
                    long attributes);
void imap_parse_namespace_data(MAILSTREAM* stream, char* text, IMAPPARSEDREPLY* reply);
// ACL, LISTRIGHTS, MYRIGHTS, QUOTA and QUOTAROOT data (key says which).
void imap_parse_rights(MAILSTREAM* stream, const char* key, char* text, IMAPPARSEDREPLY* reply);
// The list of a PERMANENTFLAGS response code.
void imap_parse_permanent_flags(MAILSTREAM* stream, char* list);
// How deep nested lists in server data (body parts, extensions, threads)
// are followed: hostile nesting must not exhaust the stack.
#define IMAPMAXDEPTH 50
