// Overviews: per selected message, the envelope's summary fields handed to
// the caller's callback, through the driver's own overview when it has one.
#include "mail/access/mail_layer_private.h"
#include "mail/access/mail_stream.h"

namespace {

// Hands the caller's callback one summary for each selected message. The public calls first
// resolve the sequence, and an invalid one ends the request. The driver's own overview is tried
// next; if it is absent or returns false, mail_ping must succeed before the default walks the
// messages whose sequence mark is set.
void overview(MAILSTREAM* stream, overview_t ofn, bool selected) {
    if (selected && !(stream->dtb->overview && stream->dtb->overview(stream, ofn)) &&
        mail_ping(stream))
        mail_fetch_overview_default(stream, ofn);
}

}  // namespace

void mail_fetch_overview(MAILSTREAM* stream, const char* uidsequence, overview_t ofn) {
    if (stream->dtb)
        overview(stream, ofn, mail_uid_sequence(stream, uidsequence));
}

void mail_fetch_overview_sequence(MAILSTREAM* stream, const char* sequence, overview_t ofn) {
    if (stream->dtb)
        overview(stream, ofn, mail_sequence(stream, sequence));
}

void mail_fetch_overview_default(MAILSTREAM* stream, overview_t ofn) {
    for (unsigned long i = 1; i <= stream->nmsgs; ++i) {
        MESSAGECACHE* elt = mail_elt(stream, i);
        if (!elt || !elt->sequence)
            continue;
        ENVELOPE* env = mail_fetch_structure(stream, i, nullptr, 0);
        // Tested after the fetch, so a null callback still has the structures fetched.
        if (!env || !ofn)
            continue;
        // Lives for one callback only and borrows its pointers from the envelope, so the callback
        // must copy what it keeps.
        OVERVIEW ov;
        ov.subject = env->subject;
        ov.from = env->from;
        ov.reserved = nullptr;
        ov.date = env->date;
        ov.message_id = env->message_id;
        ov.references = env->references;
        ov.envelope = env;
        ov.octets = elt->rfc822_size;
        ov.lines = 0;
        ov.xref = nullptr;
        ofn(stream, mail_uid(stream, i), &ov, i);
    }
}
