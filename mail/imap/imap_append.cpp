// APPEND: every message of the supplier in one MULTIAPPEND command, or one
// command each; referrals are followed to the server they name.
#include <cstdio>
#include <cstring>

#include "mail/imap/imap_driver_private.h"
#include "mail/access/mail_fetch.h"
#include "mail/access/mail_stream.h"

namespace {

// One APPEND; a date the parser refuses makes up a BAD reply and sends
// nothing.
IMAPPARSEDREPLY* append_single(MAILSTREAM* stream, char* mailbox, char* flags, char* date,
                               STRING* message) {
    IMAPARG ambx = {IMAPARG_ASTRING, mailbox};
    IMAPARG aflg = {IMAPARG_FLAGS, flags};
    IMAPARG adat = {IMAPARG_ASTRING, nullptr};
    IMAPARG amsg = {IMAPARG_LITERAL, message};
    IMAPARG* args[5];
    int i = 0;
    args[i++] = &ambx;
    if (flags)
        args[i++] = &aflg;
    char tmp[MAILTMPLEN];
    if (date) {
        MESSAGECACHE elt;
        memset(&elt, 0, sizeof elt);
        if (!mail_parse_date(&elt, date))
            return imap_refuse(stream, "*", "BAD", "Bad date in append");
        adat.text = mail_date(tmp, &elt);
        args[i++] = &adat;
    }
    args[i++] = &amsg;
    args[i] = nullptr;
    return imap_send(stream, "APPEND", args);
}

// The rest of an append on the servers a chain of referrals names; the
// package holds the message the refused command was at.
long append_referral(char* mailbox, char* tmp, append_t af, void* data, APPENDPACKAGE* map,
                     bool debug) {
    while (mailbox && mail_valid_net(mailbox, &imapdriver, nullptr, tmp)) {
        MAILSTREAM* stream =
            mail_open(nullptr, mailbox, OP_HALFOPEN | OP_SILENT | (debug ? OP_DEBUG : 0));
        if (!stream || stream->dtb != &imapdriver) {
            char msg[MAILTMPLEN];
            snprintf(msg, sizeof msg, "Can't access referral server: %.80s", mailbox);
            mm_log(nullptr, msg, MM_ERROR);
            mail_close(stream);
            fs_give(&mailbox);
            return 0;
        }
        fs_give(&mailbox);
        IMAPPARSEDREPLY* reply = nullptr;
        if (imap_has(stream, IMAPCAP_MULTIAPPEND)) {
            IMAPARG ambx = {IMAPARG_ASTRING, tmp};
            IMAPARG amap = {IMAPARG_MULTIAPPENDREDO, map};
            IMAPARG* args[] = {&ambx, &amap, nullptr};
            if ((reply = imap_send(stream, "APPEND", args)) && imap_OK(stream, reply)) {
                mail_close(stream);
                return 1;
            }
        } else {
            while ((reply = append_single(stream, tmp, map->flags, map->date, map->message)) &&
                   imap_OK(stream, reply)) {
                // A supplier that fails has not handed over all its messages.
                long more = (*af)(stream, data, &map->flags, &map->date, &map->message);
                if (!more || !map->message) {
                    mail_close(stream);
                    return more ? 1 : 0;
                }
            }
        }
        if (!(mailbox = imap_referral_name(stream, REFAPPEND)) && reply)
            mm_log(stream, reply->text, MM_ERROR);
        mail_close(stream);
    }
    fs_give(&mailbox);
    return 0;
}

}  // namespace

long imap_append(MAILSTREAM* stream, const char* mailbox, append_t af, void* data) {
    char tmp[MAILTMPLEN];
    if (!mail_valid_net(mailbox, &imapdriver, nullptr, tmp))
        return 0;
    bool debug = stream && stream->debug;
    bool temporary;
    if (!(stream = imap_stream_for(stream, mailbox, debug, &temporary))) {
        mm_log(nullptr, "Can't access server for append", MM_ERROR);
        return 0;
    }
    APPENDPACKAGE map;
    memset(&map, 0, sizeof map);
    map.af = af;
    map.data = data;
    IMAPPARSEDREPLY* reply = nullptr;
    long ret = 0;
    if (imap_has(stream, IMAPCAP_MULTIAPPEND)) {
        IMAPARG ambx = {IMAPARG_ASTRING, tmp};
        IMAPARG amap = {IMAPARG_MULTIAPPEND, &map};
        IMAPARG* args[] = {&ambx, &amap, nullptr};
        ret = (reply = imap_send(stream, "APPEND", args)) && imap_OK(stream, reply);
    } else {
        for (;;) {
            if (!(*af)(stream, data, &map.flags, &map.date, &map.message)) {
                // Not every message was supplied: the append has failed,
                // whatever the server took before.
                ret = 0;
                reply = nullptr;
                break;
            }
            if (!map.message ||
                !(ret = (reply = append_single(stream, tmp, map.flags, map.date, map.message)) &&
                        imap_OK(stream, reply)))
                break;
        }
    }
    char* referred = nullptr;
    if (!ret && reply && !(referred = imap_referral_name(stream, REFAPPEND)))
        mm_log(stream, reply->text, MM_ERROR);
    if (temporary)
        mail_close(stream);
    if (referred)
        ret = append_referral(referred, tmp, af, data, &map, debug);
    return ret;
}
