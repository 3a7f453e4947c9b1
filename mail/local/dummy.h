// The dummy driver, which answers for local names that are not network names
// (directories and files under the home directory, an empty or absent
// INBOX), and the local subscription list "MAILBOX.LST" in the home
// directory.
//
// Local names keep their case: the file system below may tell case apart,
// while listing patterns match without regard to case.
#pragma once

#include "mail/access/mail.h"

extern DRIVER dummydriver;
extern MAILSTREAM dummyproto;  // the prototype stream, naming the driver

DRIVER* dummy_valid(const char* name);
void* dummy_parameters(long function, void* value);
void dummy_scan(MAILSTREAM* stream, const char* ref, const char* pat, const char* contents);
void dummy_list(MAILSTREAM* stream, const char* ref, const char* pat);
void dummy_lsub(MAILSTREAM* stream, const char* ref, const char* pat);
long dummy_subscribe(MAILSTREAM* stream, const char* mailbox);
long dummy_create(MAILSTREAM* stream, const char* mailbox);
long dummy_delete(MAILSTREAM* stream, const char* mailbox);
long dummy_rename(MAILSTREAM* stream, const char* old, const char* newname);
MAILSTREAM* dummy_open(MAILSTREAM* stream);
void dummy_close(MAILSTREAM* stream, long options);
long dummy_ping(MAILSTREAM* stream);
void dummy_check(MAILSTREAM* stream);
long dummy_expunge(MAILSTREAM* stream);
long dummy_copy(MAILSTREAM* stream, const char* sequence, const char* mailbox, long options);
long dummy_append(MAILSTREAM* stream, const char* mailbox, append_t af, void* data);

// The canonical form of reference and pattern into tmp (MAILTMPLEN bytes);
// 0 for a remote or unknown name.
long dummy_canonicalize(char* tmp, const char* ref, const char* pat);
// The file of a local name into dst (MAILTMPLEN bytes), the system INBOX for
// INBOX; null for a name that maps to no file.
char* dummy_file(char* dst, const char* name);

// ---------------------------------------------------------------------------
// The subscription list (sm.cpp): one name per line ended by LF, in the order
// of subscription; rewritten through "MAILBOX.TMP" beside it.

// 1, or 0 after a message at MM_ERROR.
long sm_subscribe(const char* mailbox);
long sm_unsubscribe(const char* mailbox);
// The next subscribed name, starting with *sdb null; null at the end (the
// list is then closed and *sdb null again). The text belongs to the module
// and the next call overwrites it.
char* sm_read(void** sdb);
