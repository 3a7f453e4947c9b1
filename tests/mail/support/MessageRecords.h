// Builders for the toolkit's message records (addresses, envelopes, body
// trees), an output sink for the RFC 822 writer, an in-memory STRING for the
// parser, and Python's email package as an oracle.
#pragma once

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mail/access/mail.h"
#include "tests/support/TestSupport.h"

namespace mailtest {

struct EnvelopeFree {
    void operator()(ENVELOPE* e) const { mail_free_envelope(&e); }
};
struct BodyFree {
    void operator()(BODY* b) const { mail_free_body(&b); }
};
using EnvelopePtr = std::unique_ptr<ENVELOPE, EnvelopeFree>;
using BodyPtr = std::unique_ptr<BODY, BodyFree>;

inline ADDRESS* Mailbox(const char* personal, const char* mailbox, const char* host) {
    ADDRESS* a = mail_newaddr();
    a->personal = cpystr(personal);
    a->mailbox = cpystr(mailbox);
    a->host = cpystr(host);
    return a;
}
inline ADDRESS* GroupStart(const char* name) {
    return Mailbox(nullptr, name, nullptr);
}
inline ADDRESS* GroupEnd() {
    return mail_newaddr();
}
// Chains the entries in order; returns the head.
inline ADDRESS* Addresses(std::initializer_list<ADDRESS*> entries) {
    ADDRESS* head = nullptr;
    ADDRESS** tail = &head;
    for (ADDRESS* a : entries) {
        *tail = a;
        tail = &a->next;
    }
    return head;
}

inline PARAMETER* Parameters(std::initializer_list<std::pair<const char*, const char*>> items) {
    PARAMETER* head = nullptr;
    PARAMETER** tail = &head;
    for (const auto& item : items) {
        *tail = mail_newbody_parameter();
        (*tail)->attribute = cpystr(item.first);
        (*tail)->value = cpystr(item.second);
        tail = &(*tail)->next;
    }
    return head;
}

inline void SetContents(BODY* body, const std::string& data) {
    cpytxt(&body->contents.text, data.data(), data.size());
}

// Fills body as a single part.
inline BODY* Fill(BODY* body, unsigned short type, const char* subtype, unsigned short encoding,
                  const std::string& data) {
    body->type = type;
    body->subtype = cpystr(subtype);
    body->encoding = encoding;
    SetContents(body, data);
    return body;
}

// Appends a new part to a multipart body and returns its body.
inline BODY* AddPart(BODY* multipart) {
    PART** tail = &multipart->nested.part;
    while (*tail)
        tail = &(*tail)->next;
    *tail = mail_newbody_part();
    return &(*tail)->body;
}

// Collects what the writer hands out; refuses the piece numbered refuseAt
// (from 0) and counts every call.
struct Sink {
    std::string text;
    std::vector<std::string> pieces;
    long refuseAt = -1;
    long calls = 0;
};
inline long SinkWrite(void* s, const char* piece) {
    Sink* sink = static_cast<Sink*>(s);
    if (sink->calls++ == sink->refuseAt)
        return 0;
    sink->pieces.push_back(piece);
    sink->text += piece;
    return 1;
}

// A STRING over one text held in memory, in a single chunk.
inline void MemoryInit(STRING* s, void* data, unsigned long size) {
    s->data = data;
    s->data1 = 0;
    s->size = size;
    s->chunk = s->curpos = static_cast<char*>(data);
    s->chunksize = s->cursize = size;
    s->offset = 0;
}
// Called only when the one chunk is used up: nothing follows.
inline char MemoryNext(STRING*) {
    return '\0';
}
inline void MemorySetpos(STRING* s, unsigned long i) {
    if (i > s->size)
        i = s->size;
    s->curpos = s->chunk + i;
    s->cursize = s->size - i;
}
inline STRINGDRIVER* MemoryStringDriver() {
    static STRINGDRIVER driver = {MemoryInit, MemoryNext, MemorySetpos};
    return &driver;
}

// Runs python3 with script on input (written to files), returning what it
// printed; "" when it could not run.
inline std::string RunPython(const std::string& script, const std::string& input) {
    std::string dir = qbtest::TempDir();
    qbtest::WriteFile(dir + "/oracle.py", script);
    qbtest::WriteFile(dir + "/input", input);
    std::string command = "python3 '" + dir + "/oracle.py' '" + dir + "/input' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return "";
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace mailtest
