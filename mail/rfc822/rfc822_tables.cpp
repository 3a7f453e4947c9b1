// The MIME name tables and quoting sets that the parser and the writer share.
// The tables are process-wide: names the parser registers stay for the life
// of the process, as the writer prints whatever a slot holds.
#include "mail/rfc822/rfc822.h"

const char* body_types[TYPEMAX + 1] = {"text",  "multipart", "message", "application", "audio",
                                       "image", "video",     "model",   "x-unknown"};

const char* body_encodings[ENCMAX + 1] = {
    "7bit", "8bit", "binary", "base64", "quoted-printable", "x-unknown"};

const char* wspecials = " ()<>@,;:\\\"[]";
const char* ptspecials = "()<>@,;:\\\"[].";
const char* tspecials = " ()<>@,;:\\\"[]./?=";
const char* mimespecials = " ()<>@,;:\\\"[]/?=";

namespace {

// Finds name in table (any case) or registers an upper-case copy of it in the
// first free slot; fallback when the table is full or memory ran out.
unsigned short lookup_or_register(const char** table, unsigned short slots, const char* name,
                                  unsigned short fallback) {
    if (!name)
        return fallback;
    unsigned short i = 0;
    for (; i < slots && table[i]; ++i)
        if (!compare_cstring(table[i], name))
            return i;
    if (i == slots)
        return fallback;
    char* copy = ucase(cpystr(name));
    if (!copy)
        return fallback;
    table[i] = copy;
    return i;
}

}  // namespace

unsigned short rfc822_type_code(const char* name) {
    return lookup_or_register(body_types, TYPEMAX + 1, name, TYPEOTHER);
}

unsigned short rfc822_encoding_code(const char* name) {
    return lookup_or_register(body_encodings, ENCMAX + 1, name, ENCOTHER);
}

const char* rfc822_default_subtype(unsigned short type) {
    switch (type) {
        case TYPETEXT:
            return "PLAIN";
        case TYPEMULTIPART:
            return "MIXED";
        case TYPEMESSAGE:
            return "RFC822";
        case TYPEAPPLICATION:
            return "OCTET-STREAM";
        case TYPEAUDIO:
            return "BASIC";
        default:
            return "UNKNOWN";
    }
}
