// Managing mailboxes: Create, Delete, Rename, Subscribe and Unsubscribe, and
// the status of a mailbox (STATUS, or EXAMINE on servers before IMAP4rev1).
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/imap/imap_driver_private.h"
#include "mail/access/mail_fetch.h"
#include "mail/access/mail_stream.h"

namespace {

// One management command on the mailbox parts of the names (second may be
// null); the reply's text is logged either way. Follows a referral.
long manage(MAILSTREAM* stream, const char* mailbox, const char* command, const char* second,
            long reason) {
    char mbx[NETMAXMBX], mbx2[NETMAXMBX];
    // Both names are checked before a stream is sought, so a bad name returns 0 without any
    // connection being made. mbx and mbx2 receive the mailbox parts, and only these go to the
    // server. mbx2 stays unset when second is null.
    if (!mail_valid_net(mailbox, &imapdriver, nullptr, mbx) ||
        (second && !mail_valid_net(second, &imapdriver, nullptr, mbx2)))
        return 0;
    bool temporary;
    if (!(stream = imap_stream_for(stream, mailbox, false, &temporary)))
        return 0;
    IMAPARG ambx = {IMAPARG_ASTRING, mbx};
    IMAPARG amb2 = {IMAPARG_ASTRING, mbx2};
    // The argument list ends at its first null entry, so without a second name the command goes
    // out with one argument and the unset mbx2 is never read.
    IMAPARG* args[] = {&ambx, second ? &amb2 : nullptr, nullptr};
    long ret = 0;
    IMAPPARSEDREPLY* reply = imap_send(stream, command, args);
    if (reply) {
        if (imap_OK(stream, reply)) {
            ret = 1;
        } else if (char* referred = imap_referral_name(stream, reason)) {
            // The referred name may be on another server, so no stream is passed and the nested
            // call finds its own. The result of that call becomes the result of this one. The
            // referred name belongs to this function and is freed once the call is back.
            ret = manage(nullptr, referred, command, second, reason);
            fs_give(&referred);
        }
        // The level follows the final result, not this server's answer: a refusal whose referral
        // then succeeded is logged as information, and it becomes an error only when nothing
        // worked.
        mm_log(stream, reply->text, ret ? MM_INFO : MM_ERROR);
    }
    if (temporary)
        mail_close(stream);
    return ret;
}

// Subscribe and Unsubscribe are named by the server's level, known only
// once connected.
long subscription(MAILSTREAM* stream, const char* mailbox, bool subscribe) {
    if (!imap_valid(mailbox))
        return 0;
    bool temporary;
    // The stream is needed before the command can be chosen, since the wording depends on the
    // level of the connected server. It is then handed on to manage, and closed here only if it
    // was opened for this call.
    if (!(stream = imap_stream_for(stream, mailbox, false, &temporary)))
        return 0;
    const char* cmd = imap_level_imap4(stream)
                          ? (subscribe ? "Subscribe" : "Unsubscribe")
                          : (subscribe ? "Subscribe Mailbox" : "Unsubscribe Mailbox");
    long ret = manage(stream, mailbox, cmd, nullptr, subscribe ? REFSUBSCRIBE : REFUNSUBSCRIBE);
    if (temporary)
        mail_close(stream);
    return ret;
}

}  // namespace

long imap_create(MAILSTREAM* stream, const char* mailbox) {
    return manage(stream, mailbox, "Create", nullptr, REFCREATE);
}

long imap_delete(MAILSTREAM* stream, const char* mailbox) {
    return manage(stream, mailbox, "Delete", nullptr, REFDELETE);
}

// The stream is chosen by the old name alone. The new name must also be a valid IMAP name, but
// only its mailbox part is sent.
long imap_rename(MAILSTREAM* stream, const char* old, const char* newname) {
    return manage(stream, old, "Rename", newname, REFRENAME);
}

long imap_subscribe(MAILSTREAM* stream, const char* mailbox) {
    return subscription(stream, mailbox, true);
}

long imap_unsubscribe(MAILSTREAM* stream, const char* mailbox) {
    return subscription(stream, mailbox, false);
}

// Returns 1 when the server answered OK, here or after a referral, and 0 for a bad name, no stream
// or a refusal. In the STATUS branch nothing is reported from this function itself, while the
// EXAMINE branch fills a MAILSTATUS and calls mm_status.
long imap_status(MAILSTREAM* stream, const char* mbx, long flags) {
    NETMBX mb;
    if (!mail_valid_net_parse(mbx, &mb))
        return 0;
    // A stream serves only when it can speak STATUS or is half-open anyway,
    // and is on the server the name names.
    if (stream && (!imap_connected(stream) || !(imap_level_imap4rev1(stream) || stream->halfopen) ||
                   !mail_usable_network_stream(stream, mbx)))
        stream = nullptr;
    // EXAMINE selects a mailbox, so on a stream in use it would replace the one the application
    // has open. That is why a stream below IMAP4rev1 got this far only if it was half-open.
    bool temporary;
    if (!(stream = imap_stream_for(stream, mbx, false, &temporary)))
        return 0;
    IMAPARG ambx = {IMAPARG_ASTRING, mb.mailbox};
    long ret = 0;
    if (imap_level_imap4rev1(stream)) {
        static const struct {
            long bit;
            const char* name;
        } items[] = {{SA_MESSAGES, " MESSAGES"},
                     {SA_RECENT, " RECENT"},
                     {SA_UNSEEN, " UNSEEN"},
                     {SA_UIDNEXT, " UIDNEXT"},
                     {SA_UIDVALIDITY, " UIDVALIDITY"}};
        std::string list;
        for (const auto& item : items)
            if (flags & item.bit)
                list += item.name;
        // Each item name begins with a space, and the first of these is cut off: SA_MESSAGES and
        // SA_UNSEEN build " MESSAGES UNSEEN", which becomes "(MESSAGES UNSEEN)". Cutting an empty
        // string at position 1 would throw, hence the separate case when no known flag is set.
        list = list.empty() ? "()" : "(" + list.substr(1) + ")";
        // The argument points into list, which therefore must not change or go away until
        // imap_send is done.
        IMAPARG aflg = {IMAPARG_FLAGS, const_cast<char*>(list.c_str())};
        IMAPARG* args[] = {&ambx, &aflg, nullptr};
        IMAPPARSEDREPLY* reply = imap_send(stream, "STATUS", args);
        if (reply && imap_OK(stream, reply)) {
            ret = 1;
        } else if (char* referred = imap_referral_name(stream, REFSTATUS)) {
            ret = imap_status(nullptr, referred, flags);
            fs_give(&referred);
        } else if (reply) {
            mm_log(stream, reply->text, MM_ERROR);
        }
    } else {
        IMAPARG* args[] = {&ambx, nullptr};
        IMAPPARSEDREPLY* reply = imap_send(stream, "EXAMINE", args);
        if (reply && imap_OK(stream, reply)) {
            MAILSTATUS status;
            memset(&status, 0, sizeof status);
            // This branch has no values for these two items, so their bits are cleared and the
            // receiver does not take the zeroes left by memset for answers.
            status.flags = flags & ~(SA_UIDNEXT | SA_UIDVALIDITY);
            status.messages = stream->nmsgs;
            status.recent = stream->recent;
            if (flags & SA_UNSEEN) {
                // The count below relies on the searched marks, so marks left by an earlier search
                // must go first or they would be counted as unseen.
                for (unsigned long i = 1; i <= stream->nmsgs; ++i)
                    mail_elt(stream, i)->searched = 0;
                reply = imap_send(stream, "SEARCH UNSEEN", nullptr);
                if (reply && imap_OK(stream, reply))
                    for (unsigned long i = 1; i <= stream->nmsgs; ++i)
                        if (mail_elt(stream, i)->searched)
                            ++status.unseen;
            }
            // The stream's server part with the mailbox asked for.
            std::string name = stream->mailbox;
            // With a stream on "{host}INBOX" and "work" asked for, the name reported is
            // "{host}work". A stream name without a closing brace gives the bare mailbox name.
            size_t close = name.find('}');
            name = (close == std::string::npos ? std::string() : name.substr(0, close + 1)) +
                   mb.mailbox;
            mm_status(stream, name.c_str(), &status);
            ret = 1;
        } else if (reply) {
            mm_log(stream, reply->text, MM_ERROR);
        }
    }
    if (temporary)
        mail_close(stream);
    return ret;
}
