// Garbage collection of what streams cache: envelopes and bodies (GC_ENV)
// and texts (GC_TEXTS). Flags, UIDs and the part offsets stay.
#include "mail/access/mail_layer_private.h"

namespace {

// Frees a text's bytes; its size stays, since a part's size and offset are
// what later fetches use to find it in the message again.
void drop(SIZEDTEXT* t) {
    fs_give(&t->data);
}

void drop_short_cache(MAILSTREAM* stream) {
    mail_free_envelope(&stream->env);
    mail_free_body(&stream->body);
}

}  // namespace

void mail_gc(MAILSTREAM* stream, long gcflags) {
    if (stream->dtb && stream->dtb->gc)
        stream->dtb->gc(stream, gcflags);
    stream->msgno = 0;
    if (gcflags & GC_ENV)
        drop_short_cache(stream);
    if (gcflags & GC_TEXTS) {
        fs_give(&stream->text.data);
        stream->text.size = 0;
    }
    mailcache_t cache = mail_cache_fn();
    for (unsigned long i = 1; i <= stream->nmsgs; ++i)
        if (auto* elt = static_cast<MESSAGECACHE*>(cache(stream, i, CH_ELT)))
            mail_gc_msg(&elt->private_.msg, gcflags);
}

void mail_gc_uid(MAILSTREAM* stream, unsigned long uid, long gcflags) {
    unsigned long msgno = mail_msgno(stream, uid);
    if (!msgno)
        return;
    if (gcflags & GC_ENV)
        drop_short_cache(stream);
    if (gcflags & GC_TEXTS)
        if (MESSAGECACHE* elt = mail_elt(stream, msgno))
            mail_gc_msg(&elt->private_.msg, GC_TEXTS);
}

void mail_gc_msg(MESSAGE* msg, long gcflags) {
    if (gcflags & GC_ENV) {
        mail_free_envelope(&msg->env);
        mail_free_body(&msg->body);
    }
    if (gcflags & GC_TEXTS) {
        drop(&msg->full.text);
        drop(&msg->header.text);
        mail_free_stringlist(&msg->lines);
        drop(&msg->text.text);
        if (msg->body)
            mail_gc_body(msg->body);
    }
}

void mail_gc_body(BODY* body) {
    switch (body->type) {
        case TYPEMESSAGE:
            if (body->nested.msg && body->subtype && !compare_cstring(body->subtype, "RFC822"))
                mail_gc_msg(body->nested.msg, GC_TEXTS);
            break;
        case TYPEMULTIPART:
            for (PART* part = body->nested.part; part; part = part->next)
                mail_gc_body(&part->body);
            break;
        default:
            break;
    }
    drop(&body->mime.text);
    drop(&body->contents.text);
}
