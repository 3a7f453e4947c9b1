// Entry points of the RFC 822 parser's fuzz targets, shared by the libFuzzer
// programs (fuzz_*.cpp, built by run-fuzz) and the test that replays the
// committed corpus in the normal build. Each entry parses one input, checks
// what came out against the records' invariants, frees it all, and returns
// the first broken invariant ("" when none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "mail/rfc822/rfc822.h"

namespace qbfuzz {

const char* const fuzzhost = "fuzz.example";

// A STRING over bytes in memory, in one chunk.
inline void MemorySetPos(STRING* s, unsigned long i) {
    if (i > s->size)
        i = s->size;
    s->offset = 0;
    s->chunk = static_cast<char*>(s->data);
    s->chunksize = s->size;
    s->curpos = s->chunk + i;
    s->cursize = s->size - i;
}
inline void MemoryInit(STRING* s, void* data, unsigned long size) {
    s->data = data;
    s->size = size;
    MemorySetPos(s, 0);
}
inline char MemoryNext(STRING* s) {
    if (!s->cursize)
        return '\0';
    --s->cursize;
    return *s->curpos++;
}

// Group starts and ends pair up, and every mailbox with a host has a name.
inline std::string CheckAddresses(const ADDRESS* a) {
    long groups = 0;
    for (; a; a = a->next) {
        if (a->host) {
            if (!a->mailbox)
                return "address with a host but no mailbox";
        } else if (a->mailbox) {
            ++groups;
        } else if (--groups < 0) {
            return "group end outside a group";
        }
    }
    return groups ? "group left open" : "";
}

inline std::string CheckEnvelope(const ENVELOPE* env) {
    if (!env)
        return "no envelope";
    for (const ADDRESS* list :
         {env->from, env->sender, env->reply_to, env->to, env->cc, env->bcc}) {
        std::string fault = CheckAddresses(list);
        if (!fault.empty())
            return fault;
    }
    for (const STRINGLIST* sl = env->other_headers; sl; sl = sl->next)
        if (!sl->text.data || strlen(reinterpret_cast<char*>(sl->text.data)) != sl->text.size)
            return "unrecognised header line with a wrong size";
    return "";
}

// Every range lies inside the source of size bytes; parts and encapsulated
// messages are in place and no deeper than the parser's limit.
inline std::string CheckBody(const BODY* body, unsigned long size, unsigned long depth) {
    if (!body)
        return "no body";
    if (depth > MAXMIMEDEPTH + 2)
        return "nesting deeper than the limit";
    if (!body->subtype)
        return "body without a subtype";
    if (body->type > TYPEMAX || body->encoding > ENCMAX)
        return "type or encoding out of range";
    if (body->contents.offset > size || body->contents.text.size > size - body->contents.offset)
        return "contents outside the source";
    if (body->mime.offset > size || body->mime.text.size > size - body->mime.offset)
        return "part header outside the source";
    if (body->size.bytes < body->contents.text.size)
        return "byte size below the contents' size";
    if (body->type == TYPETEXT && !body->parameter)
        return "text without a charset";
    if (body->type == TYPEMULTIPART) {
        if (!body->nested.part)
            return "multipart without parts";
        for (const PART* p = body->nested.part; p; p = p->next) {
            std::string fault = CheckBody(&p->body, size, depth + 1);
            if (!fault.empty())
                return fault;
        }
    } else if (body->type == TYPEMESSAGE && !compare_cstring(body->subtype, "RFC822")) {
        const MESSAGE* msg = body->nested.msg;
        if (!msg)
            return "message without its nested message";
        std::string fault = CheckEnvelope(msg->env);
        if (fault.empty())
            fault = CheckBody(msg->body, size, depth + 1);
        if (!fault.empty())
            return fault;
    }
    return "";
}

// RFC 822 headers and address lists: the input as a whole header (with and
// without a body, so that Content-* lines are parsed too), as an address
// list, an addr-spec and a parameter list.
inline std::string FuzzHeader(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    ENVELOPE* env = nullptr;
    BODY* body = nullptr;
    rfc822_parse_msg_full(&env, nullptr, text, size, nullptr, fuzzhost, 0, 0);
    std::string fault = CheckEnvelope(env);
    mail_free_envelope(&env);
    if (!fault.empty())
        return fault;
    rfc822_parse_msg_full(&env, &body, text, size, nullptr, nullptr, 0, 0);
    fault = CheckEnvelope(env);
    if (fault.empty())
        fault = CheckBody(body, 0, 0);
    mail_free_envelope(&env);
    mail_free_body(&body);
    if (!fault.empty())
        return fault;

    std::string line(text, size);  // a NUL ends the text, as in a header value
    ADDRESS* adr = nullptr;
    rfc822_parse_adrlist(&adr, line.c_str(), fuzzhost);
    rfc822_parse_adrlist(&adr, line.c_str(), nullptr);
    fault = CheckAddresses(adr);
    mail_free_address(&adr);
    if (!fault.empty())
        return fault;
    const char* end = nullptr;
    adr = rfc822_parse_addrspec(line.c_str(), &end, nullptr);
    if (adr && (!end || end < line.c_str() || end > line.c_str() + strlen(line.c_str())))
        fault = "addr-spec cursor outside the text";
    mail_free_address(&adr);
    PARAMETER* par = nullptr;
    rfc822_parse_parameter(&par, line.c_str());
    for (const PARAMETER* p = par; p && fault.empty(); p = p->next)
        if (!p->attribute || !p->value)
            fault = "parameter without attribute or value";
    mail_free_body_parameter(&par);
    return fault;
}

// MIME structures: the input as a whole message, split at its first empty
// line into header and content.
inline std::string FuzzMime(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t hlen = size;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] != '\n')
            continue;
        if (i + 1 < size && text[i + 1] == '\n') {
            hlen = i + 2;
            break;
        }
        if (i + 2 < size && text[i + 1] == '\r' && text[i + 2] == '\n') {
            hlen = i + 3;
            break;
        }
    }
    static STRINGDRIVER driver = {MemoryInit, MemoryNext, MemorySetPos};
    std::string fault;
    // Both line-end conventions: the byte sizes are computed differently.
    for (unsigned long flags : {0UL, static_cast<unsigned long>(RFC822_CRLF)}) {
        STRING bs;
        memset(static_cast<void*>(&bs), 0, sizeof bs);
        string_init(&bs, &driver, const_cast<char*>(text), size);
        string_setpos(&bs, hlen);
        ENVELOPE* env = nullptr;
        BODY* body = nullptr;
        rfc822_parse_msg_full(&env, &body, text, hlen, &bs, fuzzhost, 0, flags);
        fault = CheckEnvelope(env);
        if (fault.empty())
            fault = CheckBody(body, size, 0);
        mail_free_envelope(&env);
        mail_free_body(&body);
        if (!fault.empty())
            break;
    }
    return fault;
}

}  // namespace qbfuzz
