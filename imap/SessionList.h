// The process-wide registry of live sessions, through which a toolkit
// callback (which carries only a stream or a parsed mailbox name) finds the
// session it belongs to, and the error state every session call reports
// through. Unguarded: the library serves one operation at a time.
#pragma once

#include <string>

#include "mail/access/mail.h"

class IMAP;

// Error-level toolkit texts since it was last cleared, "\r\n" between them.
extern std::string LastErrorText;
// The code of the last classified error-level text.
extern int LastErrorCode;

// New sessions go to the head; 0, or -1 when no node could be allocated.
int AddSession(IMAP* session);
void RemoveSession(IMAP* session);
// The session whose stream this is; a null stream, or one not recorded yet,
// finds the session that is opening (binding the stream to it).
IMAP* FindSessionByStream(MAILSTREAM* stream);
// The opening session a login request is for (host and user, or the SMTP
// host and user for service "smtp"); null when none.
IMAP* FindSessionForLogin(NETMBX* mb);

// The error code of an error-level text: an RFC 5530 response code first,
// then the table of known server and toolkit texts; 2 for any other.
int ClassifyErrorText(const char* text);
