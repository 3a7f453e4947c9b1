// The IMAP driver's dispatch record and its operations: opening, login and
// the session commands (imap_open.cpp, imap_login.cpp, imap_session.cpp),
// mailbox operations (imap_list.cpp, imap_manage.cpp, imap_append.cpp),
// message operations (imap_messages.cpp, imap_fetch.cpp, imap_search.cpp),
// and the extension commands the application calls directly
// (imap_acl.cpp, imap_extensions.cpp).
//
// Operations log the server's text of a failed command at MM_ERROR through
// mm_log; those that return long answer 1 for success and 0 for failure.
#pragma once

#include "mail/imap/imap.h"
#include "mail/access/mail.h"

extern DRIVER imapdriver;
extern MAILSTREAM imapproto;  // the prototype stream: its dtb is imapdriver

// The driver when name is a network name whose service is "imap", else null.
DRIVER* imap_valid(const char* name);
// The driver's parameters (GET_/SET_ codes 113 ... 452); null for others.
void* imap_parameters(long function, void* value);

// Streams. imap_open with a null stream returns the prototype.
MAILSTREAM* imap_open(MAILSTREAM* stream);
void imap_close(MAILSTREAM* stream, long options);  // CL_EXPUNGE expunges first
long imap_ping(MAILSTREAM* stream);                 // 1 while connected and NOOP is OK
void imap_check(MAILSTREAM* stream);
long imap_expunge(MAILSTREAM* stream);
// "UID EXPUNGE <uidSet>": removes those messages only. 0, with an MM_ERROR
// text, when the server does not offer UIDPLUS or the set is not a UID set.
long imap_uid_expunge(MAILSTREAM* stream, const char* uidSet);
// Forgets the capabilities and asks the server for them again.
void imap_capability(MAILSTREAM* stream);
// The connection's host name; ".NO-IMAP-CONNECTION." without a connection;
// null (after a fatal report) on another driver's stream.
char* imap_host(MAILSTREAM* stream);

// Mailboxes. Names are full network names ("{host...}mailbox"); a stream
// that is null or not connected is replaced by a temporary half-open one.
void imap_scan(MAILSTREAM* stream, const char* ref, const char* pat, const char* contents);
void imap_list(MAILSTREAM* stream, const char* ref, const char* pat);
// LSUB, then the matching IMAP names of the local subscription list.
void imap_lsub(MAILSTREAM* stream, const char* ref, const char* pat);
long imap_subscribe(MAILSTREAM* stream, const char* mailbox);
long imap_unsubscribe(MAILSTREAM* stream, const char* mailbox);
long imap_create(MAILSTREAM* stream, const char* mailbox);
long imap_delete(MAILSTREAM* stream, const char* mailbox);
long imap_rename(MAILSTREAM* stream, const char* old, const char* newname);
long imap_status(MAILSTREAM* stream, const char* mbx, long flags);  // SA_* items
// Every message af supplies, with MULTIAPPEND in one command; 1 when all
// went in.
long imap_append(MAILSTREAM* stream, const char* mailbox, append_t af, void* data);

// Messages of the selected mailbox.
void imap_fast(MAILSTREAM* stream, const char* sequence, long flags);
void imap_flags(MAILSTREAM* stream, const char* sequence, long flags);
long imap_overview(MAILSTREAM* stream, overview_t ofn);
ENVELOPE* imap_structure(MAILSTREAM* stream, unsigned long msgno, BODY** body, long flags);
long imap_msgdata(MAILSTREAM* stream, unsigned long msgno, const char* section, unsigned long first,
                  unsigned long last, STRINGLIST* lines, long flags);
unsigned long imap_uid(MAILSTREAM* stream, unsigned long msgno);
unsigned long imap_msgno(MAILSTREAM* stream, unsigned long uid);
void imap_flag(MAILSTREAM* stream, const char* sequence, const char* flag, long flags);
long imap_search(MAILSTREAM* stream, const char* charset, SEARCHPGM* pgm, long flags);
// The sorted numbers, ended by 0 and owned by the caller (fs_give); null
// when nothing was sorted.
unsigned long* imap_sort(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg, SORTPGM* pgm,
                         long flags);
// The thread tree, owned by the caller (mail_free_threadnode).
THREADNODE* imap_thread(MAILSTREAM* stream, const char* type, const char* charset, SEARCHPGM* spg,
                        long flags);
long imap_copy(MAILSTREAM* stream, const char* sequence, const char* mailbox, long flags);
void imap_gc(MAILSTREAM* stream, long gcflags);
// Frees the cached texts of body and of every part below it.
void imap_gc_body(BODY* body);

// Extension commands: 1 on OK; 0 after the server's text, or the fixed text
// of a missing capability, at MM_ERROR.
long imap_setacl(MAILSTREAM* stream, const char* mailbox, const char* id, const char* rights);
long imap_deleteacl(MAILSTREAM* stream, const char* mailbox, const char* id);
long imap_getacl(MAILSTREAM* stream, const char* mailbox);
long imap_listrights(MAILSTREAM* stream, const char* mailbox, const char* id);
long imap_myrights(MAILSTREAM* stream, const char* mailbox);
long imap_getannotation(MAILSTREAM* stream, const char* mailbox, const char* entry,
                        STRINGLIST* attributes);
long imap_setannotation(MAILSTREAM* stream, const char* mailbox, const char* entry,
                        STRINGLIST* values);
long imap_id(MAILSTREAM* stream, STRINGLIST* fields);
// limits: resource names with their limits in the entries' sizes.
long imap_setquota(MAILSTREAM* stream, const char* root, STRINGLIST* limits);
long imap_getquota(MAILSTREAM* stream, const char* root);
long imap_getquotaroot(MAILSTREAM* stream, const char* mailbox);
