// The other extension commands the application calls directly: quota,
// annotation or metadata (METADATA preferred over ANNOTATEMORE), and ID.
// Their data arrives through the quota handlers and the mm_annotation and
// mm_id hooks.
#include "mail/imap/imap_driver_private.h"

namespace {

// Sends cmd when the server offers what it needs, else logs missing.
long extension_command(MAILSTREAM* stream, bool offered, const char* missing, const char* cmd,
                       IMAPARG* args[]) {
    if (!offered) {
        mm_log(stream, missing, MM_ERROR);
        return 0;
    }
    IMAPPARSEDREPLY* reply = imap_send(stream, cmd, args);
    if (!reply)
        return 0;
    if (imap_OK(stream, reply))
        return 1;
    mm_log(stream, reply->text, MM_ERROR);
    return 0;
}

bool offers(MAILSTREAM* stream, unsigned long bits) {
    return imap_connected(stream) && (IMAPLOCALOF(stream)->cap.bits & bits);
}

const char* const kNoQuota = "Quota not available on this IMAP server";

}  // namespace

long imap_getannotation(MAILSTREAM* stream, const char* mailbox, const char* entry,
                        STRINGLIST* attributes) {
    IMAPARG ambx = {IMAPARG_ASTRING, const_cast<char*>(mailbox)};
    IMAPARG aent = {IMAPARG_ANNOTATIONENTRY, const_cast<char*>(entry)};
    IMAPARG aatt = {IMAPARG_QUOTEDLIST, attributes};
    IMAPARG* args[] = {&ambx, &aent, &aatt, nullptr};
    bool metadata = offers(stream, IMAPCAP_METADATA);
    return extension_command(stream, offers(stream, IMAPCAP_METADATA | IMAPCAP_ANNOTATEMORE),
                             "GETANNOTATION or GETMETADATA not available on this IMAP server",
                             metadata ? "GETMETADATA" : "GETANNOTATION", args);
}

long imap_setannotation(MAILSTREAM* stream, const char* mailbox, const char* entry,
                        STRINGLIST* values) {
    IMAPARG ambx = {IMAPARG_ASTRING, const_cast<char*>(mailbox)};
    IMAPARG aent = {IMAPARG_ANNOTATIONENTRY, const_cast<char*>(entry)};
    IMAPARG aval = {IMAPARG_QUOTEDLIST, values};
    IMAPARG* args[] = {&ambx, &aent, &aval, nullptr};
    bool metadata = offers(stream, IMAPCAP_METADATA);
    return extension_command(stream, offers(stream, IMAPCAP_METADATA | IMAPCAP_ANNOTATEMORE),
                             "SETANNOTATION or SETMETADATA not available on this IMAP server",
                             metadata ? "SETMETADATA" : "SETANNOTATION", args);
}

long imap_id(MAILSTREAM* stream, STRINGLIST* fields) {
    IMAPARG alst = {IMAPARG_QUOTEDLIST, fields};
    IMAPARG* args[] = {&alst, nullptr};
    return extension_command(stream, offers(stream, IMAPCAP_ID),
                             "ID not available on this IMAP server", "ID", args);
}

long imap_setquota(MAILSTREAM* stream, const char* root, STRINGLIST* limits) {
    IMAPARG aroot = {IMAPARG_ASTRING, const_cast<char*>(root)};
    IMAPARG alim = {IMAPARG_NAMENUMBERLIST, limits};
    IMAPARG* args[] = {&aroot, &alim, nullptr};
    return extension_command(stream, offers(stream, IMAPCAP_QUOTA), kNoQuota, "SETQUOTA", args);
}

long imap_getquota(MAILSTREAM* stream, const char* root) {
    IMAPARG aroot = {IMAPARG_ASTRING, const_cast<char*>(root)};
    IMAPARG* args[] = {&aroot, nullptr};
    return extension_command(stream, offers(stream, IMAPCAP_QUOTA), kNoQuota, "GETQUOTA", args);
}

long imap_getquotaroot(MAILSTREAM* stream, const char* mailbox) {
    IMAPARG ambx = {IMAPARG_ASTRING, const_cast<char*>(mailbox)};
    IMAPARG* args[] = {&ambx, nullptr};
    return extension_command(stream, offers(stream, IMAPCAP_QUOTA), kNoQuota, "GETQUOTAROOT", args);
}
