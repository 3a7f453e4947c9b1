// The mail layer's mailbox side: opening, recycling and closing streams,
// moving new mail in on ping, the re-entry lock, and the dispatch of every
// mailbox operation to the driver that serves the name.
//
// Refusals are logged at MM_ERROR and return null or 0 without changing
// anything.
#pragma once

#include "mail/access/mail.h"
#include "mail/access/mail_fetch.h"

// ---------------------------------------------------------------------------
// Listing and subscriptions (mail_list.cpp). A pattern or reference beginning
// with "{" makes the request remote, which local drivers do not answer.

void mail_list(MAILSTREAM* stream, const char* ref, const char* pat);
void mail_lsub(MAILSTREAM* stream, const char* ref, const char* pat);
// As mail_list, reporting only mailboxes whose text holds contents.
void mail_scan(MAILSTREAM* stream, const char* ref, const char* pat, const char* contents);
// Through the driver's own subscriptions, else the local subscription list.
long mail_subscribe(MAILSTREAM* stream, const char* mailbox);
long mail_unsubscribe(MAILSTREAM* stream, const char* mailbox);

// ---------------------------------------------------------------------------
// Mailbox management (mail_ops.cpp, mail_append.cpp)

long mail_create(MAILSTREAM* stream, const char* mailbox);
long mail_delete(MAILSTREAM* stream, const char* mailbox);
long mail_rename(MAILSTREAM* stream, const char* old, const char* newname);
// Status of mbx through mm_status (flags: the SA_ items wanted).
long mail_status(MAILSTREAM* stream, const char* mbx, long flags);
// The fall-back drivers use: opens mbx read-only and silent when no stream is
// given, reports through mm_status and closes what it opened.
long mail_status_default(MAILSTREAM* stream, const char* mbx, long flags);
// Appends one message (flags and date may be null).
long mail_append_full(MAILSTREAM* stream, const char* mailbox, const char* flags, const char* date,
                      STRING* message);
inline long mail_append(MAILSTREAM* stream, const char* mailbox, STRING* message) {
    return mail_append_full(stream, mailbox, nullptr, nullptr, message);
}
// Appends every message af supplies.
long mail_append_multiple(MAILSTREAM* stream, const char* mailbox, append_t af, void* data);
long mail_copy_full(MAILSTREAM* stream, const char* sequence, const char* mailbox, long options);
void mail_check(MAILSTREAM* stream);
long mail_expunge(MAILSTREAM* stream);

// ---------------------------------------------------------------------------
// Streams (mail_stream.cpp, mail_ping.cpp)

// Opens name (OP_* options), reusing stream when it is on the same server
// and its driver allows it, else closing it. Returns the open stream, the
// driver's prototype (OP_PROTOTYPE), the given stream when no driver serves
// the name, or null on failure.
MAILSTREAM* mail_open(MAILSTREAM* stream, const char* name, long options);
// Closes the stream (CL_EXPUNGE: expunge first) and frees it unless handles
// are held. Always null.
MAILSTREAM* mail_close_full(MAILSTREAM* stream, long options);
inline MAILSTREAM* mail_close(MAILSTREAM* stream) {
    return mail_close_full(stream, 0);
}
// True when stream may be reused for the network name.
long mail_usable_network_stream(MAILSTREAM* stream, const char* name);
// 1 while the connection is alive; moves new mail in from the snarf mailbox.
long mail_ping(MAILSTREAM* stream);

// Handles notice when their stream was closed. The caller frees a handle
// with mail_free_handle.
MAILHANDLE* mail_makehandle(MAILSTREAM* stream);
void mail_free_handle(MAILHANDLE** handle);
// The stream while it is open and was not closed since the handle was made.
MAILSTREAM* mail_stream(MAILHANDLE* handle);

// The re-entry guard; misuse goes through fatal and leaves the bit alone.
void mail_lock(MAILSTREAM* stream);
void mail_unlock(MAILSTREAM* stream);
void mail_debug(MAILSTREAM* stream);
void mail_nodebug(MAILSTREAM* stream);
// A protocol line to mm_dlog; a sensitive one arrives as "<suppressed>"
// unless the debug-sensitive switch is on.
void mail_dlog(const char* string, long flag);
