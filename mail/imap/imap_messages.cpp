// Message operations of the selected mailbox: COPY, STORE, the flag and fast
// fetches, overviews, UIDs and message numbers, sequence reform under
// "/loser", and garbage collection of cached texts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail/imap/imap_driver_private.h"
#include "mail/access/mail_fetch.h"

// Rewrites the ranges of a sequence in ascending order, so "9:3,12" becomes "3:9,12". Streams
// without the IMAPF_LOSER flag, and empty mailboxes, get the caller's pointer back. Otherwise the
// result belongs to the stream and lasts only until the next rewrite, so callers must neither free
// it nor keep it.
const char* imap_reform_sequence(MAILSTREAM* stream, const char* sequence, long uid) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    if (!(local->flags & IMAPF_LOSER) || !stream->nmsgs)
        return sequence;
    // "*" means the last message, which is its UID in a UID sequence and the message count
    // otherwise. It serves only for comparing: with 8 messages "*:5" compares 8 with 5 and becomes
    // "5:*", still with the star in it.
    unsigned long star = uid ? mail_uid(stream, stream->nmsgs) : stream->nmsgs;
    std::string out;
    const char* s = sequence;
    while (*s) {
        size_t n = strcspn(s, ",");
        std::string item(s, n);
        size_t colon = item.find(':');
        if (colon != std::string::npos) {
            std::string a = item.substr(0, colon), b = item.substr(colon + 1);
            auto value = [&](const std::string& t) {
                return t == "*" ? star : strtoul(t.c_str(), nullptr, 10);
            };
            // Some servers refuse ranges written high to low.
            if (value(a) > value(b))
                item = b + ":" + a;
        }
        out += item;
        s += n;
        if (*s == ',') {
            out += ',';
            ++s;
        }
    }
    // The sequence may be the copy made last time (a move stores flags on
    // the copy's reformed sequence): it goes only once the new one is made.
    char* reform = cpystr(out.c_str());
    // Without memory for the copy the caller's sequence is used as it stands, and the previous
    // copy is kept.
    if (!reform)
        return sequence;
    fs_give(&local->reform);
    local->reform = reform;
    return reform;
}

// Returns 1 once the server has accepted the copy, or whatever the proxy copy callback returns
// when a referral is handed to it, and 0 otherwise.
long imap_copy(MAILSTREAM* stream, const char* sequence, const char* mailbox, long flags) {
    bool uid = imap_level_imap4(stream) && (flags & CP_UID);
    sequence = imap_reform_sequence(stream, sequence, flags & CP_UID);
    IMAPARG aseq = {IMAPARG_SEQUENCE, const_cast<char*>(sequence)};
    IMAPARG ambx = {IMAPARG_ASTRING, const_cast<char*>(mailbox)};
    IMAPARG* args[] = {&aseq, &ambx, nullptr};
    IMAPPARSEDREPLY* reply = imap_send(stream, uid ? "UID COPY" : "COPY", args);
    if (!reply)
        return 0;
    if (imap_OK(stream, reply)) {
        // A move is a copy followed by marking the originals deleted; nothing is expunged here.
        // The marking waits for the OK, so a refused copy leaves the originals unmarked. If the
        // marking itself fails, imap_flag logs it and the result is still 1.
        if (flags & CP_MOVE)
            imap_flag(stream, sequence, "\\Deleted", ST_SET | ((flags & CP_UID) ? ST_UID : 0));
        return 1;
    }
    auto pc =
        reinterpret_cast<mailproxycopy_t>(mail_parameters(stream, GET_MAILPROXYCOPY, nullptr));
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    // The callback gets the original flags, CP_MOVE included, and this function marks nothing
    // deleted on that path. If any condition fails, or no referred name can be had, the server's
    // refusal is logged instead.
    if (imap_settings.referral && pc && local->referral && mail_sequence(stream, sequence)) {
        if (char* referred = imap_referral_name(stream, REFCOPY)) {
            long ret = (*pc)(stream, const_cast<char*>(sequence), referred, flags);
            fs_give(&referred);
            return ret;
        }
    }
    mm_log(stream, reply->text, MM_ERROR);
    return 0;
}

void imap_flag(MAILSTREAM* stream, const char* sequence, const char* flag, long flags) {
    bool imap4 = imap_level_imap4(stream);
    sequence = imap_reform_sequence(stream, sequence, flags & ST_UID);
    // The silent form and the UID form are used only at IMAP4 level; below it both flags are
    // ignored and a plain STORE is sent. ST_SET with ST_SILENT gives "+Flags.silent" on IMAP4 and
    // "+Flags" on an older server.
    bool silent = imap4 && (flags & ST_SILENT);
    const char* item = (flags & ST_SET) ? (silent ? "+Flags.silent" : "+Flags")
                                        : (silent ? "-Flags.silent" : "-Flags");
    IMAPARG aseq = {IMAPARG_SEQUENCE, const_cast<char*>(sequence)};
    IMAPARG aitem = {IMAPARG_ATOM, const_cast<char*>(item)};
    IMAPARG aflg = {IMAPARG_FLAGS, const_cast<char*>(flag)};
    IMAPARG* args[] = {&aseq, &aitem, &aflg, nullptr};
    IMAPPARSEDREPLY* reply =
        imap_send(stream, (imap4 && (flags & ST_UID)) ? "UID STORE" : "STORE", args);
    if (reply && !imap_OK(stream, reply))
        mm_log(stream, reply->text, MM_ERROR);
}

void imap_fast(MAILSTREAM* stream, const char* sequence, long flags) {
    // Only FT_UID is passed on, so a caller's FT_NEEDENV or FT_NEEDBODY does not turn this into a
    // larger fetch.
    IMAPPARSEDREPLY* reply = imap_fetch(stream, sequence, flags & FT_UID);
    if (reply && !imap_OK(stream, reply))
        mm_log(stream, reply->text, MM_ERROR);
}

void imap_flags(MAILSTREAM* stream, const char* sequence, long flags) {
    bool uid = imap_level_imap4(stream) && (flags & FT_UID);
    sequence = imap_reform_sequence(stream, sequence, flags & FT_UID);
    IMAPARG aseq = {IMAPARG_SEQUENCE, const_cast<char*>(sequence)};
    IMAPARG aatt = {IMAPARG_ATOM, const_cast<char*>("FLAGS")};
    IMAPARG* args[] = {&aseq, &aatt, nullptr};
    IMAPPARSEDREPLY* reply = imap_send(stream, uid ? "UID FETCH" : "FETCH", args);
    if (reply && !imap_OK(stream, reply))
        mm_log(stream, reply->text, MM_ERROR);
}

// Works on the messages whose sequence mark is already set; the caller must have set it. The
// missing envelopes are requested together first, so that the loop after it need not ask for them
// one at a time. With a null callback only this advance fetch is done.
long imap_overview(MAILSTREAM* stream, overview_t ofn) {
    if (!imap_connected(stream))
        return 0;
    unsigned long all = stream->nmsgs;
    std::string seq = imap_ranges(stream, 1, all, static_cast<size_t>(-1), [&](unsigned long i) {
        MESSAGECACHE* elt = mail_elt(stream, i);
        return elt->sequence && !elt->private_.msg.env;
    });
    if (!seq.empty())
        imap_fetch(stream, seq.c_str(), FT_NEEDENV | FT_NEEDBODY);
    if (!ofn)
        return 1;
    // The count is read from the stream again rather than taken from all, since the fetch may have
    // changed it.
    for (unsigned long i = 1; i <= stream->nmsgs; ++i) {
        MESSAGECACHE* elt = mail_elt(stream, i);
        if (!elt->sequence)
            continue;
        ENVELOPE* env = mail_fetch_structure(stream, i, nullptr, 0);
        // A message without an envelope is left out, and the result is still 1.
        if (!env)
            continue;
        OVERVIEW ov;
        // The overview is a local variable that borrows its strings from the envelope, so a
        // callback must copy whatever it wants to keep. Clearing it leaves no field undefined.
        memset(&ov, 0, sizeof ov);
        ov.subject = env->subject;
        ov.from = env->from;
        ov.date = env->date;
        ov.message_id = env->message_id;
        ov.references = env->references;
        ov.envelope = env;
        ov.octets = elt->rfc822_size;
        (*ofn)(stream, mail_uid(stream, i), &ov, i);
    }
    return 1;
}

// Below IMAP4 the message number itself serves as the UID, and imap_msgno makes the same
// assumption the other way round. On IMAP4 a result of 0 means that the UID could not be learned.
unsigned long imap_uid(MAILSTREAM* stream, unsigned long msgno) {
    if (!imap_level_imap4(stream))
        return msgno;
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    if (!elt)
        return 0;
    // A UID already held is returned without asking the server. The wanted number always comes
    // first in the request, followed by later messages still lacking a UID, so that a walk through
    // the mailbox does not cost one command per message.
    if (!elt->private_.uid) {
        // The message, and the following ones that lack a UID too.
        std::string seq = std::to_string(msgno);
        unsigned long k = static_cast<unsigned long>(imap_settings.uidlookahead);
        std::string more = imap_ranges(stream, msgno + 1, k, MAILTMPLEN - 20, [&](unsigned long i) {
            return !mail_elt(stream, i)->private_.uid;
        });
        if (!more.empty())
            seq += "," + more;
        IMAPARG aseq = {IMAPARG_SEQUENCE, const_cast<char*>(seq.c_str())};
        IMAPARG aatt = {IMAPARG_ATOM, const_cast<char*>("UID")};
        IMAPARG* args[] = {&aseq, &aatt, nullptr};
        IMAPPARSEDREPLY* reply = imap_send(stream, "FETCH", args);
        if (reply && !imap_OK(stream, reply))
            mm_log(stream, reply->text, MM_ERROR);
        if (!(elt = mail_elt(stream, msgno)))  // an expunge may have come in between
            return 0;
    }
    return elt->private_.uid;
}

// Searches the UIDs already held and asks the server only if some message has none. With held UIDs
// 100, unknown and 140, looking for 140 gives 3 at once, while 120 could be message 2 and must be
// asked for.
unsigned long imap_msgno(MAILSTREAM* stream, unsigned long uid) {
    if (!imap_level_imap4(stream))
        return uid;
    bool holes = false;
    for (unsigned long i = 1; i <= stream->nmsgs; ++i) {
        unsigned long u = mail_elt(stream, i)->private_.uid;
        if (!u)
            holes = true;
        else if (u == uid)
            return i;
    }
    // When every message has a known UID and none matched, the UID is not in this mailbox, so no
    // command is needed.
    if (!holes)
        return 0;
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    std::string seq = std::to_string(uid);
    IMAPARG aseq = {IMAPARG_SEQUENCE, const_cast<char*>(seq.c_str())};
    IMAPARG aatt = {IMAPARG_ATOM, const_cast<char*>("UID")};
    IMAPARG* args[] = {&aseq, &aatt, nullptr};
    IMAPPARSEDREPLY* reply = imap_send(stream, "UID FETCH", args);
    // lastuid may still describe an earlier fetch, so it counts only if it names this very UID and
    // a message number within the current mailbox.
    if (reply && imap_OK(stream, reply) && local->lastuid.uid == uid && local->lastuid.msgno >= 1 &&
        local->lastuid.msgno <= stream->nmsgs)
        return local->lastuid.msgno;
    // The fetch may have filled in the UID of the message even when lastuid does not point to it,
    // so the held UIDs are searched once more.
    for (unsigned long i = 1; i <= stream->nmsgs; ++i)
        if (mail_elt(stream, i)->private_.uid == uid)
            return i;
    return 0;
}

// Frees the cached texts of a body and of everything nested in it, but keeps the structure, so
// types and part lists remain usable. Sizes are zeroed along with the pointers so that the two
// agree. A null body is allowed, which spares the callers and the recursion a test.
void imap_gc_body(BODY* body) {
    if (!body)
        return;
    fs_give(&body->mime.text.data);
    fs_give(&body->contents.text.data);
    body->mime.text.size = body->contents.text.size = 0;
    // The type decides whether nested is read as a part list or as a message, so it must be tested
    // first. For an enclosed message the header, text and full copies go as well as its body's
    // texts.
    if (body->type == TYPEMULTIPART) {
        for (PART* part = body->nested.part; part; part = part->next)
            imap_gc_body(&part->body);
    } else if (body->type == TYPEMESSAGE && body->subtype && !strcmp(body->subtype, "RFC822") &&
               body->nested.msg) {
        MESSAGE* msg = body->nested.msg;
        imap_gc_body(msg->body);
        fs_give(&msg->full.text.data);
        fs_give(&msg->header.text.data);
        fs_give(&msg->text.text.data);
        msg->full.text.size = msg->header.text.size = msg->text.text.size = 0;
    }
}

void imap_gc(MAILSTREAM* stream, long gcflags) {
    // The cache is reached through its handler, and elements are asked for with CH_ELT and tested
    // for null, so messages without one are passed over.
    auto mc = reinterpret_cast<mailcache_t>(mail_parameters(nullptr, GET_CACHE, nullptr));
    (*mc)(stream, stream->nmsgs, CH_SIZE);
    if (gcflags & GC_TEXTS) {
        // With scache set the messages do not keep bodies of their own, and only the stream's
        // current body has texts to drop. That body is cleared in both cases.
        if (!stream->scache)
            for (unsigned long i = 1; i <= stream->nmsgs; ++i)
                if (auto* elt = static_cast<MESSAGECACHE*>((*mc)(stream, i, CH_ELT)))
                    imap_gc_body(elt->private_.msg.body);
        imap_gc_body(stream->body);
    }
    // A lock count of 1 means that the cache alone holds the element. One with a higher count is
    // still in use elsewhere and stays. A UID stored in a freed element goes with it and has to be
    // fetched again.
    if (gcflags & GC_ELT)
        for (unsigned long i = 1; i <= stream->nmsgs; ++i)
            if (auto* elt = static_cast<MESSAGECACHE*>((*mc)(stream, i, CH_ELT)))
                if (elt->lockcount == 1)
                    (*mc)(stream, i, CH_FREE);
}
