#include "message/IMAPMessageSession.h"

#include "message/MIMETypeTable.h"

MIMETypeTable* SessionMimeTypes(IMAP* session) {
    (void)session;
    static MIMETypeTable table;
    return &table;
}

void SessionRemoveQueued(IMAP* session, IMAPMessage* message) {
    (void)session;
    (void)message;
}

std::string SessionFetchHeaderField(IMAP* session, unsigned long uid, const std::string& section,
                                    const std::string& name) {
    (void)session;
    (void)uid;
    (void)section;
    (void)name;
    return "";
}
