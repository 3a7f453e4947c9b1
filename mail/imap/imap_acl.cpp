// The ACL extension: SETACL, DELETEACL, GETACL, LISTRIGHTS and MYRIGHTS. The
// data arrives through the application's ACL, list-rights and my-rights
// handlers.
#include "mail/imap/imap_driver_private.h"

namespace {

// Sends one ACL command and returns 1 for an OK reply, 0 otherwise. Being unconnected or lacking
// the ACL capability is logged and sends nothing.
long acl_command(MAILSTREAM* stream, const char* cmd, const char* a, const char* b, const char* c) {
    if (!imap_connected(stream) || !imap_has(stream, IMAPCAP_ACL)) {
        mm_log(stream, "ACL not available on this IMAP server", MM_ERROR);
        return 0;
    }
    IMAPARG aa = {IMAPARG_ASTRING, const_cast<char*>(a)};
    IMAPARG ab = {IMAPARG_ASTRING, const_cast<char*>(b)};
    IMAPARG ac = {IMAPARG_ASTRING, const_cast<char*>(c)};
    // A null b or c ends the list at its place, so c counts only when b is given: DELETEACL passes
    // mailbox and id, GETACL the mailbox alone.
    IMAPARG* args[] = {&aa, b ? &ab : nullptr, c ? &ac : nullptr, nullptr};
    IMAPPARSEDREPLY* reply = imap_send(stream, cmd, args);
    // Without a reply there is no text to log, so this failure returns quietly.
    if (!reply)
        return 0;
    if (imap_OK(stream, reply))
        return 1;
    // The text of a refusal, the server's or one made up locally, goes to the application as the
    // error.
    mm_log(stream, reply->text, MM_ERROR);
    return 0;
}

}  // namespace

long imap_setacl(MAILSTREAM* stream, const char* mailbox, const char* id, const char* rights) {
    return acl_command(stream, "SETACL", mailbox, id, rights);
}

long imap_deleteacl(MAILSTREAM* stream, const char* mailbox, const char* id) {
    return acl_command(stream, "DELETEACL", mailbox, id, nullptr);
}

long imap_getacl(MAILSTREAM* stream, const char* mailbox) {
    return acl_command(stream, "GETACL", mailbox, nullptr, nullptr);
}

long imap_listrights(MAILSTREAM* stream, const char* mailbox, const char* id) {
    return acl_command(stream, "LISTRIGHTS", mailbox, id, nullptr);
}

long imap_myrights(MAILSTREAM* stream, const char* mailbox) {
    return acl_command(stream, "MYRIGHTS", mailbox, nullptr, nullptr);
}
