// The mail layer's per-message side: cache elements, message numbers and
// UIDs, the fetch family, seen marking, overviews, flags, sequences, internal
// dates, garbage collection, header filters and the in-memory STRING reader.
//
// Texts the fetch functions return belong to the toolkit (or, with a text
// reader registered through SET_GETS, are whatever the reader returned); they
// stay valid until the next fetch on the stream or garbage collection. A
// failed fetch returns an empty text and a length of 0; it logs nothing by
// itself, the driver reports its own failures.
#pragma once

#include "mail/access/mail.h"

// Most messages a stream may hold; a larger count is refused.
#define MAXMESSAGES 100000000UL

// ---------------------------------------------------------------------------
// The in-memory STRING driver (mail_string.cpp): a whole text as one chunk.

extern STRINGDRIVER mail_string;

// Reads size bytes from the STRING stream (a STRING*) into buffer, chunk by
// chunk; the readfn_t handed to a text reader. Always 1.
long mail_read(void* stream, unsigned long size, char* buffer);

// ---------------------------------------------------------------------------
// Elements and identifiers (mail_elt.cpp)

// The element of message msgno (1 .. nmsgs), made on demand; null after
// "Bad msgno %lu in mail_elt, nmsgs = %lu" through fatal.
MESSAGECACHE* mail_elt(MAILSTREAM* stream, unsigned long msgno);
// The message's UID: cached, else the driver's, else 0.
unsigned long mail_uid(MAILSTREAM* stream, unsigned long msgno);
// The message number of uid, 0 when no message has it.
unsigned long mail_msgno(MAILSTREAM* stream, unsigned long uid);
// The mailbox now holds nmsgs messages: sizes the cache, sets nmsgs and tells
// mm_exists (unless silent). Above MAXMESSAGES nothing changes.
void mail_exists(MAILSTREAM* stream, unsigned long nmsgs);
// recent messages of nmsgs are new.
void mail_recent(MAILSTREAM* stream, unsigned long recent);
// Message msgno is gone: mm_expunged (unless silent), its element and
// sort-cache entry freed, the cache renumbered, nmsgs lowered.
void mail_expunged(MAILSTREAM* stream, unsigned long msgno);

// ---------------------------------------------------------------------------
// Fetching (mail_fetch.cpp, mail_fetch_part.cpp). msgno is a UID with
// FT_UID; FT_PEEK keeps \Seen unset. *len (when given) receives the length.

void mail_fetch_fast(MAILSTREAM* stream, const char* sequence, long flags);
void mail_fetch_flags(MAILSTREAM* stream, const char* sequence, long flags);
// The envelope, and the body through *body when body is given; null when
// the message has none (or on failure).
ENVELOPE* mail_fetch_structure(MAILSTREAM* stream, unsigned long msgno, BODY** body, long flags);
// The whole message.
char* mail_fetch_message(MAILSTREAM* stream, unsigned long msgno, unsigned long* len, long flags);
// The header of the message, or of the message/rfc822 part section; with
// lines only the lines of those fields (FT_NOT: all other lines).
char* mail_fetch_header(MAILSTREAM* stream, unsigned long msgno, const char* section,
                        STRINGLIST* lines, unsigned long* len, long flags);
// The body text of the message, or of the message/rfc822 part section.
char* mail_fetch_text(MAILSTREAM* stream, unsigned long msgno, const char* section,
                      unsigned long* len, long flags);
// The MIME header of body part section (required).
char* mail_fetch_mime(MAILSTREAM* stream, unsigned long msgno, const char* section,
                      unsigned long* len, long flags);
// The contents of body part section: "" the whole message, "0" the message
// header, "n.0" the header of part n's nested message.
char* mail_fetch_body(MAILSTREAM* stream, unsigned long msgno, const char* section,
                      unsigned long* len, long flags);
// Hand a slice of the text (or of part section's contents) to the registered
// text reader: from byte first, at most last bytes when last is not 0.
// 0 without a reader (after a fatal report) or on failure.
long mail_partial_text(MAILSTREAM* stream, unsigned long msgno, const char* section,
                       unsigned long first, unsigned long last, long flags);
long mail_partial_body(MAILSTREAM* stream, unsigned long msgno, const char* section,
                       unsigned long first, unsigned long last, long flags);
// The body part that section ("1", "2.1", ...) names, or null.
BODY* mail_body(MAILSTREAM* stream, unsigned long msgno, const char* section);

// Overviews (mail_overview.cpp): ofn is called for every selected message.
void mail_fetch_overview(MAILSTREAM* stream, const char* uidsequence, overview_t ofn);
void mail_fetch_overview_sequence(MAILSTREAM* stream, const char* sequence, overview_t ofn);
// The walk drivers without an overview of their own fall back to: every
// message whose sequence bit is set.
void mail_fetch_overview_default(MAILSTREAM* stream, overview_t ofn);

// Into s (length + 1 bytes): length blanks over which the first sender's
// personal name, else mailbox@host, is copied.
void mail_fetchfrom(char* s, MAILSTREAM* stream, unsigned long msgno, long length);
// Into s (length + 1 bytes): the subject, cut at length, or one blank.
void mail_fetchsubject(char* s, MAILSTREAM* stream, unsigned long msgno, long length);

// ---------------------------------------------------------------------------
// Flags (mail_flags.cpp)

// The fSEEN ... fDRAFT bits of the flag text; *uf receives the keyword mask
// (new keywords are added to the stream while it allows it).
long mail_parse_flags(MAILSTREAM* stream, const char* flag, unsigned long* uf);
// Sets (ST_SET) or clears the flags of the messages of sequence (UIDs with
// ST_UID).
void mail_flag(MAILSTREAM* stream, const char* sequence, const char* flag, long flags);

// ---------------------------------------------------------------------------
// Sequences (mail_sequence.cpp): set the sequence bit of exactly the messages
// named; 1, or 0 after an error at MM_ERROR.

long mail_sequence(MAILSTREAM* stream, const char* sequence);
long mail_uid_sequence(MAILSTREAM* stream, const char* sequence);

// ---------------------------------------------------------------------------
// Internal dates (mail_date.cpp). Buffers hold MAILTMPLEN bytes.

// "dd-Mmm-yyyy hh:mm:ss +zzzz" (day padded with a blank). Returns string.
char* mail_date(char* string, MESSAGECACHE* elt);
// "Www Mmm dd hh:mm:ss yyyy +zzzz\n". Returns string.
char* mail_cdate(char* string, MESSAGECACHE* elt);
// Fills the element's date and zone from an RFC 822, IMAP or m/d/y date
// text; 0 (the fields cleared) when it is not a date.
long mail_parse_date(MESSAGECACHE* elt, const char* string);
// The internal date as seconds since 1970 UTC; 0 for a time before that.
unsigned long mail_longdate(MESSAGECACHE* elt);

// ---------------------------------------------------------------------------
// Garbage collection and header filters (mail_gc.cpp, mail_filter.cpp)

// GC_ENV: envelopes and bodies; GC_TEXTS: texts.
void mail_gc(MAILSTREAM* stream, long gcflags);
void mail_gc_uid(MAILSTREAM* stream, unsigned long uid, long gcflags);
void mail_gc_msg(MESSAGE* msg, long gcflags);
// Frees the MIME and contents texts of body and of every part below it;
// their offsets and sizes stay.
void mail_gc_body(BODY* body);

// True when a header cached as filtered by msglines (null: the whole header)
// can serve a request for lines (null: the whole header) with flags.
long mail_match_lines(STRINGLIST* lines, STRINGLIST* msglines, long flags);
// Keeps, in place, the header lines of text (len bytes) whose field names
// are in lines (FT_NOT: are not); returns the new length.
unsigned long mail_filter(char* text, unsigned long len, STRINGLIST* lines, long flags);
