// The MBX driver: a local mailbox in one file, a 2048-byte header (UID state
// and keyword names) followed by the messages, each after an internal header
// line with its date, size, flags and UID. Flags are rewritten in place;
// expunged space is reclaimed by compaction while the driver holds the file
// alone, else deleted messages are marked expunged in place.
//
// The system links no local driver, but this one's prototype is the
// environment's default for creating and appending to local mailboxes.
#pragma once

#include "mail/access/mail.h"

// mbx_parameters codes (given the stream as value): the stream's reclaim
// switch, and setting it when some message awaits reclaiming.
#ifndef GET_ONETIMEEXPUNGEATPING
#define GET_ONETIMEEXPUNGEATPING 534L
#define SET_ONETIMEEXPUNGEATPING 535L
#endif

extern DRIVER mbxdriver;
extern MAILSTREAM mbxproto;  // the prototype stream, naming the driver

DRIVER* mbx_valid(const char* name);
void* mbx_parameters(long function, void* value);
void mbx_scan(MAILSTREAM* stream, const char* ref, const char* pat, const char* contents);
void mbx_list(MAILSTREAM* stream, const char* ref, const char* pat);
void mbx_lsub(MAILSTREAM* stream, const char* ref, const char* pat);
// 1, or 0 after a message at MM_ERROR; a name ending in a separator makes a
// directory.
long mbx_create(MAILSTREAM* stream, const char* mailbox);
long mbx_delete(MAILSTREAM* stream, const char* mailbox);
long mbx_rename(MAILSTREAM* stream, const char* old, const char* newname);
MAILSTREAM* mbx_open(MAILSTREAM* stream);
void mbx_close(MAILSTREAM* stream, long options);
void mbx_flags(MAILSTREAM* stream, const char* sequence, long flags);
char* mbx_header(MAILSTREAM* stream, unsigned long msgno, unsigned long* length, long flags);
long mbx_text(MAILSTREAM* stream, unsigned long msgno, STRING* bs, long flags);
void mbx_flag(MAILSTREAM* stream, const char* sequence, const char* flag, long flags);
void mbx_flagmsg(MAILSTREAM* stream, MESSAGECACHE* elt);
long mbx_ping(MAILSTREAM* stream);
void mbx_check(MAILSTREAM* stream);
long mbx_expunge(MAILSTREAM* stream);
long mbx_copy(MAILSTREAM* stream, const char* sequence, const char* mailbox, long options);
long mbx_append(MAILSTREAM* stream, const char* mailbox, append_t af, void* data);
