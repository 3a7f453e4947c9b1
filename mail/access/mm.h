// How the mail toolkit calls the application back.
//
// 1. The mm_ functions below have fixed names: the application defines them
//    once (imap/); the toolkit's own tests link a recording set instead. The
//    toolkit never defines them.
// 2. Registered callbacks live in process-wide slots set through
//    mail_parameters (the SET_ code of each type below); they stay until
//    replaced.
// 3. Four hooks of the IMAP driver (mm_imap_opened, mm_imap_reply,
//    mm_annotation, mm_id), also defined by the application.
//
// Every callback runs synchronously on the caller's thread inside the toolkit
// call that triggered it; the texts handed over are valid only during the call.
#pragma once

#include "mail/access/mail.h"

// ---------------------------------------------------------------------------
// Fixed-name callbacks

// Every report of the toolkit, at MM_INFO ... MM_TCPDEBUG; stream is null
// where the reporting code has none.
void mm_log(MAILSTREAM* stream, const char* string, long errflg);
// One protocol line while the stream's debug bit is set.
void mm_dlog(const char* string);
// Internal inconsistency or exhausted memory; must return.
void mm_fatal(const char* string);
// Fills user and pwd (MAILTMPLEN bytes each, NUL-terminated); an empty
// password abandons the login. trial counts from 0.
void mm_login(NETMBX* mb, char* user, char* pwd, long trial);
void mm_list(MAILSTREAM* stream, int delimiter, const char* name, long attributes);
void mm_lsub(MAILSTREAM* stream, int delimiter, const char* name, long attributes);
void mm_status(MAILSTREAM* stream, const char* mailbox, MAILSTATUS* status);
void mm_exists(MAILSTREAM* stream, unsigned long number);
void mm_expunged(MAILSTREAM* stream, unsigned long number);
void mm_flags(MAILSTREAM* stream, unsigned long number);
void mm_searched(MAILSTREAM* stream, unsigned long number);
void mm_notify(MAILSTREAM* stream, const char* string, long errflg);
void mm_critical(MAILSTREAM* stream);
void mm_nocritical(MAILSTREAM* stream);
// A write to a local mailbox failed; non-zero abandons the write.
long mm_diskerror(MAILSTREAM* stream, long errcode, long serious);

// ---------------------------------------------------------------------------
// IMAP driver hooks

// Connection authenticated and the mailbox name built, before SELECT.
void mm_imap_opened(MAILSTREAM* stream);
// After every tagged reply to a command the driver sent.
void mm_imap_reply(MAILSTREAM* stream, const char* key, const char* text);
// Annotation or metadata data; the node is borrowed.
void mm_annotation(MAILSTREAM* stream, const char* mailbox, ANNOTATION* node);
// ID data; the list is borrowed.
void mm_id(MAILSTREAM* stream, PARAMETER* list);

// ---------------------------------------------------------------------------
// Callbacks registered through mail_parameters (set code / get code)

// Reads size bytes of a text into buffer.
typedef long (*readfn_t)(void* stream, unsigned long size, char* buffer);
// SET_GETS / GET_GETS: message text reader; returns the text it keeps (or null).
typedef char* (*mailgets_t)(readfn_t f, void* stream, unsigned long size, GETS_DATA* md);
// SET_READPROGRESS / GET_READPROGRESS: bytes read so far of a literal.
typedef void (*readprogress_t)(GETS_DATA* md, unsigned long count);
// SET_CACHE / GET_CACHE: the cache manager.
typedef void* (*mailcache_t)(MAILSTREAM* stream, unsigned long msgno, long op);
// Output callback of the RFC 822 writer: non-zero when the text was taken.
typedef long (*soutr_t)(void* stream, const char* string);
// SET_RFC822OUTPUT / GET_RFC822OUTPUT: replaces the whole RFC 822 writer.
typedef long (*rfc822out_t)(char* t, ENVELOPE* env, BODY* body, soutr_t f, void* s, long ok8bit);
// SET_SMTPVERBOSE / GET_SMTPVERBOSE: SMTP protocol-trace output.
typedef void (*smtpverbose_t)(const char* buffer);
// SET_SORTRESULTS / GET_SORTRESULTS.
typedef void (*sortresults_t)(MAILSTREAM* stream, unsigned long* list, unsigned long size);
// SET_THREADRESULTS / GET_THREADRESULTS.
typedef void (*threadresults_t)(MAILSTREAM* stream, THREADNODE* tree);
// SET_PARSELINE / GET_PARSELINE: header-line hook of the RFC 822 parser.
typedef void (*parseline_t)(ENVELOPE* env, char* name, char* data, char* host);
// SET_PARSEPHRASE / GET_PARSEPHRASE: phrase parser of the address parser.
typedef char* (*parsephrase_t)(char* phrase, char* end, char* host);
// SET_FREE*SPAREP / GET_FREE*SPAREP: given the address of a sparep word.
typedef void (*freeenvelopesparep_t)(void** sparep);
typedef void (*freeeltsparep_t)(void** sparep);
typedef void (*freestreamsparep_t)(void** sparep);
typedef void (*freebodysparep_t)(void** sparep);
// SET_ACL / GET_ACL: ACL data.
typedef void (*getacl_t)(MAILSTREAM* stream, char* mailbox, ACLLIST* acl);
// SET_LISTRIGHTS / GET_LISTRIGHTS.
typedef void (*listrights_t)(MAILSTREAM* stream, char* mailbox, char* id, char* alwaysrights,
                             STRINGLIST* possiblerights);
// SET_MYRIGHTS / GET_MYRIGHTS.
typedef void (*myrights_t)(MAILSTREAM* stream, char* mailbox, char* rights);
// SET_QUOTA / GET_QUOTA, SET_QUOTAROOT / GET_QUOTAROOT.
typedef void (*quota_t)(MAILSTREAM* stream, char* qroot, QUOTALIST* qlist);
typedef void (*quotaroot_t)(MAILSTREAM* stream, char* mbx, STRINGLIST* qroot);
// SET_SENDCOMMAND / GET_SENDCOMMAND: before each IMAP command.
typedef void (*sendcommand_t)(MAILSTREAM* stream, char* cmd, long flags);
// SET_MAILPROXYCOPY / GET_MAILPROXYCOPY: copy to another server.
typedef long (*mailproxycopy_t)(MAILSTREAM* stream, char* sequence, char* mailbox, long options);
// SET_SSLSTART / GET_SSLSTART: start TLS on an open TCP stream.
typedef void* (*sslstart_t)(void* tstream, char* host, unsigned long flags);
// SET_SSLCERTIFICATEQUERY / GET_SSLCERTIFICATEQUERY: non-zero accepts.
typedef long (*sslcertificatequery_t)(char* reason, char* host, char* cert);
// SET_SSLFAILURE / GET_SSLFAILURE.
typedef void (*sslfailure_t)(char* host, char* reason, unsigned long flags);
// SET_BLOCKNOTIFY / GET_BLOCKNOTIFY (environment): around blocking work.
typedef void* (*blocknotify_t)(int reason, void* data);
// SET_USERNAMEFN / GET_USERNAMEFN (environment).
typedef char* (*mailusername_t)();
// SET_TIMEOUTHANDLER / GET_TIMEOUTHANDLER (TCP): non-zero keeps waiting.
typedef long (*tcptimeout_t)(long overall, long last);
// SET_IMAPENVELOPE / GET_IMAPENVELOPE (IMAP driver).
typedef void (*imapenvelope_t)(MAILSTREAM* stream, unsigned long msgno, ENVELOPE* env);
// SET_IMAPREFERRAL / GET_IMAPREFERRAL (IMAP driver): a new mailbox name or null.
typedef char* (*imapreferral_t)(MAILSTREAM* stream, char* url, long code);
