// Body headers (the Content-* lines of one part) and the MIME body: parts
// between their delimiters, contents texts as they stand.
#include <cstring>

#include "mail/rfc822/rfc822_output_private.h"

namespace rfc822out {

// Builds each part's header as one string and sends bodies through the callback, recursing through
// nested multiparts. For every part rfc822_output_body sends the delimiter and header first, then
// calls itself for the contents. It does not write the header of the body it is given, so the
// caller must have sent that before. Run the rfc822_encode_body pass first, so that the boundary
// is settled before a header naming it goes out.
const char* type_name(unsigned short type) {
    return (type <= TYPEMAX && body_types[type]) ? body_types[type] : "x-unknown";
}

// Covers both a number beyond the table and an empty slot within it.
const char* encoding_name(unsigned short encoding) {
    return (encoding <= ENCMAX && body_encodings[encoding]) ? body_encodings[encoding]
                                                            : "x-unknown";
}

}  // namespace rfc822out

void rfc822_write_body_header(std::string& dst, BODY* body) {
    if (!body)
        return;
    dst += "Content-Type: ";
    dst += rfc822out::type_name(body->type);
    dst += '/';
    dst += body->subtype ? lcase(body->subtype) : rfc822_default_subtype(body->type);
    if (body->parameter) {
        for (PARAMETER* p = body->parameter; p; p = p->next) {
            dst += "; ";
            dst += p->attribute ? lcase(p->attribute) : "";
            dst += '=';
            // Values are quoted only where needed: a b.txt comes out as "a b.txt" in quotes, and a
            // null value as a pair of quotes.
            rfc822_cat(dst, p->value, tspecials);
        }
    } else if (body->type == TYPETEXT) {
        dst += "; charset=us-ascii";
    }
    dst += "\r\n";
    // 7-bit is what MIME assumes when the line is absent.
    if (body->encoding != ENC7BIT) {
        dst += "Content-Transfer-Encoding: ";
        dst += rfc822out::encoding_name(body->encoding);
        dst += "\r\n";
    }
    // Description and location are written as they stand: the one is free
    // text, the other a URI whose path is case-sensitive.
    const struct {
        const char* name;
        const char* value;
    } plain[] = {{"Content-ID: ", body->id},
                 {"Content-Description: ", body->description},
                 {"Content-MD5: ", body->md5}};
    for (const auto& line : plain) {
        if (line.value) {
            dst += line.name;
            dst += line.value;
            dst += "\r\n";
        }
    }
    if (body->language) {
        dst += "Content-Language: ";
        for (STRINGLIST* l = body->language; l; l = l->next) {
            const char* data = l->text.data ? reinterpret_cast<const char*>(l->text.data) : "";
            // The text is counted, so its size is used instead of relying on a terminator.
            std::string word(data, l->text.data ? l->text.size : 0);
            rfc822_cat(dst, word.c_str(), tspecials);
            if (l->next)
                dst += ", ";
        }
        dst += "\r\n";
    }
    if (body->location) {
        dst += "Content-Location: ";
        dst += body->location;
        dst += "\r\n";
    }
    // Disposition parameters are written only when there is a type to attach them to.
    if (body->disposition.type) {
        dst += "Content-Disposition: ";
        dst += lcase(body->disposition.type);
        for (PARAMETER* p = body->disposition.parameter; p; p = p->next) {
            dst += "; ";
            dst += p->attribute ? p->attribute : "";
            dst += '=';
            rfc822_cat(dst, p->value, tspecials);
        }
        dst += "\r\n";
    }
}

namespace {

// Empty text counts as taken and does not reach the callback.
bool put(soutr_t f, void* s, const std::string& text) {
    return text.empty() || f(s, text.c_str());
}

// The first parameter named boundary (any case), or null.
PARAMETER* boundary_parameter(BODY* body) {
    for (PARAMETER* p = body->parameter; p; p = p->next)
        if (p->attribute && !compare_cstring(p->attribute, "BOUNDARY"))
            return p;
    return nullptr;
}

}  // namespace

long rfc822_output_body(BODY* body, soutr_t f, void* s) {
    if (!body)
        return 1;
    std::string text;
    if (body->type == TYPEMULTIPART) {
        PARAMETER* param = boundary_parameter(body);
        if (!param || !param->value) {
            if (!param) {
                param = mail_newbody_parameter();
                if (!param)
                    return 0;
                param->attribute = cpystr("boundary");
                param->next = body->parameter;
                body->parameter = param;
            }
            // Also fills in a boundary parameter that exists but has no value.
            param->value = cpystr(rfc822out::make_boundary().c_str());
            if (!param->attribute || !param->value)
                return 0;
        }
        const std::string boundary = param->value;
        // A multipart without parts comes out as its closing delimiter alone.
        for (PART* part = body->nested.part; part; part = part->next) {
            // With boundary "b" and one text part "hi", the output is "--b", the part's header
            // lines, an empty line, "hi", then "--b--", each ended by CR LF.
            std::string head = "--" + boundary + "\r\n";
            rfc822_write_body_header(head, &part->body);
            head += "\r\n";
            // Stops at the first refusal, so the contents are not sent after a refused header.
            if (!put(f, s, head) || !rfc822_output_body(&part->body, f, s))
                return 0;
        }
        text = "--" + boundary + "--";
    } else if (body->contents.text.data) {
        // The callback takes NUL-terminated texts: the contents end at their
        // size or at a NUL inside, whichever comes first.
        const char* data = reinterpret_cast<const char*>(body->contents.text.data);
        text.assign(data, strnlen(data, body->contents.text.size));
    }
    // Empty contents send nothing, not even a line end; the empty line after the header already
    // puts the next delimiter at a line start.
    if (text.empty())
        return 1;
    // This line end is what lets the following delimiter begin on its own line.
    return put(f, s, text) && put(f, s, "\r\n");
}
