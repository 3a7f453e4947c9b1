// What the message classes need of their session and folder, in one place.
// A null session (a message built without a server, as the tests do) gets a
// table of its own, no lock and empty defaults.
#pragma once

#include <string>

class IMAP;
class IMAPFolder;
class IMAPMessage;
class MIMETypeTable;

MIMETypeTable* SessionMimeTypes(IMAP* session);
void SessionRemoveQueued(IMAP* session, IMAPMessage* message);
// The header line or lines of name of a stored message ("" when none).
std::string SessionFetchHeaderField(IMAP* session, unsigned long uid, const std::string& section,
                                    const std::string& name);
