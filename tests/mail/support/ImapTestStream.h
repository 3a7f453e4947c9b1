// An IMAP stream's local state set up by hand, as the driver's open leaves it
// once connected (greeting not yet read): over TCP to a test server, or over
// bytes in memory. Header-only, so that the fuzz target uses it too.
#pragma once

#include <cstring>
#include <string>

#include "mail/imap/imap_private.h"
#include "mail/net/tcp.h"

namespace mailtest {

// A MAILSTREAM named mailbox whose driver state has the given connection
// (taken over); IMAP2 and IMAP2bis assumed until CAPABILITY data says more.
inline MAILSTREAM* ImapStreamOver(NETSTREAM* net, const char* mailbox) {
    MAILSTREAM* stream = static_cast<MAILSTREAM*>(fs_get(sizeof(MAILSTREAM)));
    memset(static_cast<void*>(stream), 0, sizeof(MAILSTREAM));
    mailcache_t mc = reinterpret_cast<mailcache_t>(mail_parameters(nullptr, GET_CACHE, nullptr));
    (*mc)(stream, 0, CH_INIT);
    stream->mailbox = cpystr(mailbox);
    stream->original_mailbox = cpystr(mailbox);
    IMAPLOCAL* local = static_cast<IMAPLOCAL*>(fs_get(sizeof(IMAPLOCAL)));
    memset(static_cast<void*>(local), 0, sizeof(IMAPLOCAL));
    local->netstream = net;
    local->cap.bits = IMAPCAP_IMAP2 | IMAPCAP_IMAP2BIS;
    stream->local = local;
    return stream;
}

// Connected over TCP to 127.0.0.1 at port; null when the connection fails.
inline MAILSTREAM* ImapTestStream(int port, const std::string& mailbox = "INBOX") {
    NETSTREAM* net =
        net_open_work(&tcpdriver, "[127.0.0.1]", nullptr, static_cast<unsigned long>(port), 0, 0);
    if (!net)
        return nullptr;
    std::string name = "{127.0.0.1:" + std::to_string(port) + "/imap/notls}" + mailbox;
    return ImapStreamOver(net, name.c_str());
}

// Frees the driver state (closing its connection) and the stream.
inline void ImapTestClose(MAILSTREAM** streamp) {
    MAILSTREAM* stream = *streamp;
    if (!stream)
        return;
    imap_free_local(stream);
    mail_free_cache(stream);
    mail_free_envelope(&stream->env);
    mail_free_body(&stream->body);
    fs_give(&stream->text.data);
    for (char*& f : stream->user_flags)
        fs_give(&f);
    fs_give(&stream->mailbox);
    fs_give(&stream->original_mailbox);
    fs_give(&stream);
    *streamp = nullptr;
}

// A transport over bytes in memory: lines end at LF (a CR before it is
// dropped), reads past the end fail, writes are taken and dropped.
struct MemoryNet {
    const char* data;
    size_t size;
    size_t pos;
};

inline char* MemoryGetline(void* s) {
    MemoryNet* m = static_cast<MemoryNet*>(s);
    if (m->pos >= m->size)
        return nullptr;
    size_t e = m->pos;
    while (e < m->size && m->data[e] != '\n')
        ++e;
    if (e == m->size)
        return nullptr;  // no line end: the connection ended inside the line
    size_t n = e - m->pos;
    if (n && m->data[e - 1] == '\r')
        --n;
    char* line = static_cast<char*>(fs_get(n + 1));
    memcpy(line, m->data + m->pos, n);
    line[n] = '\0';
    m->pos = e + 1;
    return line;
}
inline long MemoryGetbuffer(void* s, unsigned long size, char* buffer) {
    MemoryNet* m = static_cast<MemoryNet*>(s);
    if (size > m->size - m->pos)
        return 0;
    memcpy(buffer, m->data + m->pos, size);
    buffer[size] = '\0';
    m->pos += size;
    return 1;
}
inline long MemorySoutr(void*, const char*) {
    return 1;
}
inline long MemorySout(void*, const char*, unsigned long) {
    return 1;
}
inline void MemoryClose(void* s) {
    delete static_cast<MemoryNet*>(s);
}
inline char* MemoryHost(void*) {
    return const_cast<char*>("memory.example");
}
inline unsigned long MemoryPort(void*) {
    return 143;
}

inline NETDRIVER* MemoryNetDriver() {
    static NETDRIVER driver = {nullptr,     nullptr,    MemoryGetline, MemoryGetbuffer,
                               MemorySoutr, MemorySout, MemoryClose,   MemoryHost,
                               MemoryHost,  MemoryPort, MemoryHost};
    return &driver;
}

// A stream whose connection delivers data (which must outlive it).
inline MAILSTREAM* ImapMemoryStream(const char* data, size_t size) {
    NETSTREAM* net = static_cast<NETSTREAM*>(fs_get(sizeof(NETSTREAM)));
    net->stream = new MemoryNet{data, size, 0};
    net->dtb = MemoryNetDriver();
    return ImapStreamOver(net, "{memory.example:143/imap/notls}INBOX");
}

}  // namespace mailtest
