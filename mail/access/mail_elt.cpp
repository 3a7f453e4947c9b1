// Cache elements, message numbers and UIDs, and the changes of the message
// count that drivers report (exists, recent, expunged).
#include <cstdio>

#include "mail/access/mail_layer_private.h"

MESSAGECACHE* mail_elt(MAILSTREAM* stream, unsigned long msgno) {
    if (msgno < 1 || msgno > stream->nmsgs) {
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "Bad msgno %lu in mail_elt, nmsgs = %lu", msgno, stream->nmsgs);
        fatal(tmp);
        return nullptr;
    }
    return static_cast<MESSAGECACHE*>(mail_cache_fn()(stream, msgno, CH_MAKEELT));
}

unsigned long mail_uid(MAILSTREAM* stream, unsigned long msgno) {
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    if (!elt)
        return 0;
    if (elt->private_.uid)
        return elt->private_.uid;
    return (stream->dtb && stream->dtb->uid) ? stream->dtb->uid(stream, msgno) : 0;
}

unsigned long mail_msgno(MAILSTREAM* stream, unsigned long uid) {
    if (!stream->dtb) {  // a closed stream: whatever the cache still knows
        mailcache_t cache = mail_cache_fn();
        for (unsigned long msgno = 1; msgno <= stream->nmsgs; ++msgno) {
            auto* elt = static_cast<MESSAGECACHE*>(cache(stream, msgno, CH_ELT));
            if (elt && elt->private_.uid == uid)
                return msgno;
        }
        return 0;
    }
    if (stream->dtb->msgno)
        return stream->dtb->msgno(stream, uid);
    if (stream->dtb->uid) {  // the driver knows UIDs the cache may not hold
        for (unsigned long msgno = 1; msgno <= stream->nmsgs; ++msgno)
            if (stream->dtb->uid(stream, msgno) == uid)
                return msgno;
        return 0;
    }
    // Cached UIDs ascend with the message numbers.
    unsigned long first = 1, last = stream->nmsgs;
    while (first <= last) {
        MESSAGECACHE* f = mail_elt(stream, first);
        MESSAGECACHE* l = mail_elt(stream, last);
        if (!f || !l || uid < f->private_.uid || uid > l->private_.uid)
            return 0;
        if (uid == f->private_.uid)
            return first;
        if (uid == l->private_.uid)
            return last;
        unsigned long delta = (last - first) / 2;
        if (!delta)
            return 0;
        unsigned long middle = first + delta;
        MESSAGECACHE* m = mail_elt(stream, middle);
        if (!m)
            return 0;
        if (uid == m->private_.uid)
            return middle;
        if (uid < m->private_.uid)
            last = middle - 1;
        else
            first = middle + 1;
    }
    return 0;
}

void mail_exists(MAILSTREAM* stream, unsigned long nmsgs) {
    if (nmsgs > MAXMESSAGES) {
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "Mailbox has more messages (%lu) exist than maximum (%lu)", nmsgs,
                 MAXMESSAGES);
        mm_log(stream, tmp, MM_ERROR);
        return;
    }
    mailcache_t cache = mail_cache_fn();
    cache(stream, nmsgs, CH_SIZE);
    // The default cache could not grow (fatal has said so): keep the count
    // the cache can hold rather than one that indexes past it.
    if (cache == mail_cache_manager && nmsgs > stream->cachesize)
        return;
    stream->nmsgs = nmsgs;
    if (!stream->silent)
        mm_exists(stream, nmsgs);
}

void mail_recent(MAILSTREAM* stream, unsigned long recent) {
    if (recent > stream->nmsgs) {
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "Non-existent recent message(s) %lu, nmsgs=%lu", recent,
                 stream->nmsgs);
        mm_log(stream, tmp, MM_ERROR);
        return;
    }
    stream->recent = recent;
}

void mail_expunged(MAILSTREAM* stream, unsigned long msgno) {
    if (!msgno || msgno > stream->nmsgs) {
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "Expunge of non-existent message %lu, nmsgs=%lu", msgno,
                 stream->nmsgs);
        mm_log(stream, tmp, MM_ERROR);
        return;
    }
    mailcache_t cache = mail_cache_fn();
    auto* elt = static_cast<MESSAGECACHE*>(cache(stream, msgno, CH_ELT));
    if (!stream->silent)
        mm_expunged(stream, msgno);
    if (elt) {
        elt->msgno = 0;  // a holder of another reference sees it is gone
        cache(stream, msgno, CH_FREE);
    }
    cache(stream, msgno, CH_FREESORTCACHE);  // the gap closes over its slot
    cache(stream, msgno, CH_EXPUNGE);
    --stream->nmsgs;
    if (stream->msgno) {
        if (stream->scache)
            mail_gc(stream, GC_ENV | GC_TEXTS);
        else
            stream->msgno = 0;
    }
}
