// Network streams over the TCP driver or the registered TLS driver.
#include <cstdio>
#include <cstring>

#include "mail/net/net.h"
#include "mail/net/tcp.h"

// Opens a mail connection over TLS or plain TCP and lets the protocol code use it without knowing
// which it got. net_open picks the transport and net_open_work calls its open function, then pairs
// the returned stream with its driver in a NETSTREAM. The read, write and query functions forward
// through that pair, so they need a stream that was opened successfully. net_close ends both
// halves.
NETSTREAM* net_open(NETMBX* mb, NETDRIVER* dv, unsigned long port, NETDRIVER* ss, const char* ssn,
                    unsigned long ssp) {
    char tmp[MAILTMPLEN];
    if (strlen(mb->host) >= NETMAXHOST) {
        snprintf(tmp, sizeof tmp, "Invalid host name: %.80s", mb->host);
        mm_log(nullptr, tmp, MM_ERROR);
        return nullptr;
    }
    unsigned long flags = mb->novalidate ? NET_NOVALIDATECERT : 0;
    if (dv)
        return net_open_work(dv, mb->host, mb->service, port, mb->port, flags);
    if (mb->sslflag) {
        // A name that asks for TLS never quietly becomes a plain connection.
        if (!ss) {
            snprintf(tmp, sizeof tmp, "Can't make a secure connection to %.80s: TLS unavailable",
                     mb->host);
            mm_log(nullptr, tmp, MM_ERROR);
            return nullptr;
        }
        return net_open_work(ss, mb->host, ssn, ssp, mb->port, flags);
    }
    // TLS is tried first here, and a null result falls through to the plain TCP open at the end.
    if ((mb->trysslflag || mail_parameters(nullptr, GET_TRYSSLFIRST, nullptr)) && ss) {
        if (NETSTREAM* stream =
                net_open_work(ss, mb->host, ssn, ssp, mb->port, flags | NET_SILENT | NET_TRYSSL)) {
            // A zero-length write sends nothing but tells the two kinds of TLS stream apart:
            // ssl_sout gives 1 on a live connection and 0 on the empty stream left by a
            // certificate failure. That failure ends the open here, with no TCP attempt.
            if (!net_sout(stream, "", 0)) {
                net_close(stream);
                return nullptr;
            }
            // Records in mb that the connection did end up on TLS.
            mb->sslflag = 1;
            return stream;
        }
    }
    return net_open_work(&tcpdriver, mb->host, mb->service, port, mb->port, flags);
}

NETSTREAM* net_open_work(NETDRIVER* dv, const char* host, const char* service, unsigned long port,
                         unsigned long portoverride, unsigned long flags) {
    if (service && *service == '*') {
        flags |= NET_NOOPENTIMEOUT;
        ++service;
    }
    if (portoverride) {
        service = nullptr;
        port = portoverride;
    }
    // Only the low 16 bits are a port; the bits above are the flags.
    void* tstream = dv->open(host, service, (port & 0xffff) | flags);
    if (!tstream)
        return nullptr;
    auto* stream = static_cast<NETSTREAM*>(fs_get(sizeof(NETSTREAM)));
    if (!stream) {
        // Nothing else holds tstream yet, so without this close the connection would leak.
        dv->close(tstream);
        return nullptr;
    }
    stream->stream = tstream;
    stream->dtb = dv;
    return stream;
}

NETSTREAM* net_aopen(NETDRIVER* dv, NETMBX* mb, const char* service, char* user) {
    if (!dv)
        dv = &tcpdriver;
    // A driver may leave aopen null, which gives the same null result as a failed open.
    void* tstream = dv->aopen ? dv->aopen(mb, service, user) : nullptr;
    if (!tstream)
        return nullptr;
    auto* stream = static_cast<NETSTREAM*>(fs_get(sizeof(NETSTREAM)));
    if (!stream) {
        dv->close(tstream);
        return nullptr;
    }
    stream->stream = tstream;
    stream->dtb = dv;
    return stream;
}

char* net_getline(NETSTREAM* stream) {
    return stream->dtb->getline(stream->stream);
}

long net_getbuffer(NETSTREAM* stream, unsigned long size, char* buffer) {
    return stream->dtb->getbuffer(stream->stream, size, buffer);
}

long net_soutr(NETSTREAM* stream, const char* string) {
    return stream->dtb->soutr(stream->stream, string);
}

long net_sout(NETSTREAM* stream, const char* string, unsigned long size) {
    return stream->dtb->sout(stream->stream, string, size);
}

char* net_host(NETSTREAM* stream) {
    return stream->dtb->host(stream->stream);
}

char* net_remotehost(NETSTREAM* stream) {
    return stream->dtb->remotehost(stream->stream);
}

unsigned long net_port(NETSTREAM* stream) {
    return stream->dtb->port(stream->stream);
}

char* net_localhost(NETSTREAM* stream) {
    return stream->dtb->localhost(stream->stream);
}

void net_close(NETSTREAM* stream) {
    if (stream->stream)
        stream->dtb->close(stream->stream);
    // Clears only this function's copy of the pointer; the caller's own copy is invalid from here
    // on.
    fs_give(&stream);
}
