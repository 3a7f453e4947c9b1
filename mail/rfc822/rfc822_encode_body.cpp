// Preparing a body tree for output: boundaries for multiparts that lack one,
// and 8-bit and binary contents turned into quoted-printable and base64.
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "mail/env/env.h"
#include "mail/rfc822/rfc822_output_private.h"

namespace rfc822out {

std::string make_boundary() {
    char tmp[4 * 24];
    snprintf(tmp, sizeof tmp, "%ld-%ld-%ld-%ld", static_cast<long>(clock()), mailtk::random(),
             static_cast<long>(time(nullptr)), static_cast<long>(getpid()));
    return tmp;
}

}  // namespace rfc822out

namespace {

// Replaces the contents of body by their coded form.
void recode(BODY* body, unsigned short encoding) {
    SIZEDTEXT& text = body->contents.text;
    if (!text.data)
        return;
    unsigned long len = 0;
    unsigned char* coded = encoding == ENCBASE64 ? rfc822_binary(text.data, text.size, &len)
                                                 : rfc822_8bit(text.data, text.size, &len);
    if (!coded)
        return;  // the coder has reported it; the contents stay as they were
    fs_give(&text.data);
    text.data = coded;
    text.size = len;
    body->encoding = encoding;
}

// Gives a multipart its boundary parameter when it has none. Any case
// counts: a second boundary beside one in lower case would make the
// Content-Type line ambiguous.
void ensure_boundary(BODY* body) {
    PARAMETER** tail = &body->parameter;
    for (; *tail; tail = &(*tail)->next)
        if ((*tail)->attribute && !compare_cstring((*tail)->attribute, "BOUNDARY"))
            return;
    PARAMETER* param = mail_newbody_parameter();
    if (!param)
        return;
    param->attribute = cpystr("BOUNDARY");
    param->value = cpystr(rfc822out::make_boundary().c_str());
    *tail = param;
}

void encode_body(BODY* body, bool ok8bit) {
    if (!body)
        return;
    switch (body->type) {
        case TYPEMULTIPART:
            ensure_boundary(body);
            for (PART* part = body->nested.part; part; part = part->next)
                encode_body(&part->body, ok8bit);
            break;
        case TYPEMESSAGE:  // written from its contents text as it stands
            switch (body->encoding) {
                case ENC7BIT:
                    break;
                case ENC8BIT:
                    if (!ok8bit)
                        mm_log(nullptr, "8-bit included message in 7-bit message body", MM_PARSE);
                    break;
                case ENCBINARY:
                    mm_log(nullptr,
                           ok8bit ? "Binary included message in 8-bit message body"
                                  : "Binary included message in 7-bit message body",
                           MM_PARSE);
                    break;
                default:
                    fatal("Invalid rfc822_encode_body_7bit message encoding");
                    break;
            }
            break;
        default:
            if (body->encoding == ENC8BIT && !ok8bit)
                recode(body, ENCQUOTEDPRINTABLE);
            else if (body->encoding == ENCBINARY)
                recode(body, ENCBASE64);
            break;
    }
}

}  // namespace

void rfc822_encode_body_7bit(ENVELOPE*, BODY* body) {
    encode_body(body, false);
}

void rfc822_encode_body_8bit(ENVELOPE*, BODY* body) {
    encode_body(body, true);
}
