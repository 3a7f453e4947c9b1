// Appending messages, one or many, to the mailbox a driver serves.
#include <cstdio>
#include <cstring>

#include "mail/env/env.h"
#include "mail/access/mail_layer_private.h"
#include "mail/access/mail_stream.h"

namespace {

// The three values of a single append, handed out once.
struct AppendPackage {
    const char* flags;
    const char* date;
    STRING* message;
};

// Returns 1 on every call, so the end of the append shows in a null message, not in the result;
// flags and date are still filled in then.
long append_single(MAILSTREAM*, void* data, char** flags, char** date, STRING** message) {
    auto* ap = static_cast<AppendPackage*>(data);
    *flags = const_cast<char*>(ap->flags);
    *date = const_cast<char*>(ap->date);
    *message = ap->message;
    ap->message = nullptr;  // the next call ends the append
    return 1;
}

// The constant 0 lets a caller log the error and fail in a single return statement.
long refuse(MAILSTREAM* stream, const char* text) {
    mm_log(stream, text, MM_ERROR);
    return 0;
}

}  // namespace

long mail_append_full(MAILSTREAM* stream, const char* mailbox, const char* flags, const char* date,
                      STRING* message) {
    // Lives in this stack frame, so the pointer handed on is good only until mail_append_multiple
    // returns.
    AppendPackage ap = {flags, date, message};
    return mail_append_multiple(stream, mailbox, append_single, &ap);
}

long mail_append_multiple(MAILSTREAM* stream, const char* mailbox, append_t af, void* data) {
    char tmp[MAILTMPLEN];
    // The null test has to come first, since strpbrk and the strlen below both read the name.
    if (!mailbox || strpbrk(mailbox, "\r\n"))
        return refuse(stream, "Can't append to mailbox with such a name");
    // A name of exactly MAXMAILNAME characters is refused too; one less is the longest that
    // passes.
    if (strlen(mailbox) >= MAXMAILNAME) {
        // At most 80 bytes of the name are printed, so an overlong one can't crowd the reason out
        // of tmp.
        snprintf(tmp, sizeof tmp, "Can't append %.80s: %s", mailbox,
                 *mailbox == '{' ? "invalid remote specification" : "no such mailbox");
        return refuse(stream, tmp);
    }
    char driver[MAILTMPLEN];
    const char* rest;
    DRIVER* d;
    // A result other than -1 or 1 falls through to the lookup by name below.
    switch (mail_driver_prefix(mailbox, driver, &rest)) {
        case -1:
            snprintf(tmp, sizeof tmp, "Can't append to mailbox %.80s: bad driver syntax", mailbox);
            return refuse(stream, tmp);
        case 1:
            if (!(d = static_cast<DRIVER*>(mail_parameters(nullptr, GET_DRIVER, driver)))) {
                snprintf(tmp, sizeof tmp, "Can't append to mailbox %.80s: unknown driver", mailbox);
                return refuse(stream, tmp);
            }
            // The named driver gets rest instead of the full name, and mail_valid isn't consulted
            // on this path. A driver with no append yields 0.
            return d->append ? d->append(stream, rest, af, data) : 0;
        default:
            break;
    }
    if ((d = mail_valid(stream, mailbox, nullptr)))
        return d->append ? d->append(stream, mailbox, af, data) : 0;
    MAILSTREAM* proto = stream ? nullptr : default_proto();
    if (proto && proto->dtb && proto->dtb->append && proto->dtb->append(proto, mailbox, af, data))
        // The name was refused a moment ago, yet the append went through.
        mm_notify(proto, "Append validity confusion", MM_WARN);
    else
        mail_valid(stream, mailbox, "append to mailbox");
    return 0;
}
