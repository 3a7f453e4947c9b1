// Entry point of the IMAP reply parser's fuzz target, shared by the libFuzzer
// program (fuzz_imap_reply.cpp, built by run-fuzz-imap) and the test that
// replays the committed corpus. The input is what a server sends, literals
// included: a few commands are sent on a stream whose connection delivers
// it, so that every reply kind, response code and server data item goes
// through the driver. Returns the first broken invariant ("" when none).
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/mail/support/ImapTestStream.h"

namespace qbfuzz {

// The mail layer sizes the message cache to an EXISTS count (up to 10^8, as
// it should); such counts only cost the fuzzer memory, so inputs with counts
// above this are left out.
const unsigned long kMaxFuzzMessages = 100000;

inline bool HasHugeCount(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 6 <= size; ++i) {
        if (strncasecmp(reinterpret_cast<const char*>(data) + i, "EXISTS", 6))
            continue;
        size_t e = i;
        while (e > 0 && data[e - 1] == ' ')
            --e;
        size_t b = e;
        while (b > 0 && isdigit(data[b - 1]))
            --b;
        if (e - b > 6 || (e > b && std::stoul(std::string(data + b, data + e)) > kMaxFuzzMessages))
            return true;
    }
    return false;
}

// A string reader that keeps a copy, as an application's would.
inline char* FuzzGets(readfn_t f, void* stream, unsigned long size, GETS_DATA*) {
    if (size > (1UL << 24))
        return nullptr;
    char* s = static_cast<char*>(fs_get(size + 1));
    if (!(*f)(stream, size, s)) {
        fs_give(&s);
        return nullptr;
    }
    s[size] = '\0';
    return s;
}

inline std::string CheckStream(MAILSTREAM* stream) {
    if (stream->lock)
        return "stream left locked";
    if (stream->nmsgs > stream->cachesize)
        return "more messages than cache slots";
    for (unsigned long i = 0; i < stream->nmsgs; ++i) {
        MESSAGECACHE* elt = stream->cache[i];
        if (elt && elt->msgno != i + 1)
            return "cache element with a wrong number";
    }
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    if (local->sortdata && local->sortdata[local->sortsize] != 0)
        return "sort results not ended by 0";
    return "";
}

inline std::string FuzzImapReply(const uint8_t* data, size_t size) {
    if (!size || HasHugeCount(data, size))
        return "";
    // The first byte chooses the stream's settings; the rest is the server.
    uint8_t mode = data[0];
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    MAILSTREAM* stream = mailtest::ImapMemoryStream(input.data(), input.size());
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    stream->debug = (mode & 1) != 0;
    stream->scache = (mode & 2) != 0;
    if (mode & 4)
        mail_parameters(nullptr, SET_GETS, reinterpret_cast<void*>(FuzzGets));
    if (mode & 8)
        local->flags |= IMAPF_FILTERING;
    if (mode & 16)
        local->flags |= IMAPF_UIDSEARCH;
    mail_exists(stream, 4);

    std::string fault;
    SIZEDTEXT box = {reinterpret_cast<unsigned char*>(const_cast<char*>("a\"b")), 3};
    for (int i = 0; i < 64 && local->netstream && fault.empty(); ++i) {
        IMAPPARSEDREPLY* reply;
        if (i % 4 == 1) {
            // a literal argument: the server's continuation decides
            IMAPARG arg = {IMAPARG_ASTRING, box.data};
            IMAPARG* args[] = {&arg, nullptr};
            reply = imap_send(stream, "SELECT", args);
        } else {
            reply = imap_send(stream, "NOOP", nullptr);
        }
        if (!reply) {
            fault = "no reply";
            break;
        }
        if (!reply->tag || !reply->key || !reply->text)
            fault = "reply without tag, key or text";
        else
            imap_OK(stream, reply);
        if (fault.empty())
            fault = CheckStream(stream);
    }
    mail_parameters(nullptr, SET_GETS, nullptr);
    mailtest::ImapTestClose(&stream);
    return fault;
}

}  // namespace qbfuzz
