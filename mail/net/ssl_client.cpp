// The TLS network driver: opening, reading decrypted lines and blocks,
// writing records, aborting and closing, and the host answers of the TCP
// stream underneath.
#include <cstring>

#include "mail/net/ssl_private.h"

using namespace sslstate;

namespace {

// These adapters give the TLS functions the untyped signatures of a NETDRIVER: each casts the void
// pointer back to the SSLSTREAM that drvOpen handed out. Reads all pass through ssl_getdata, which
// decrypts TCP input into ibuf, and writes through ssl_sout, which builds records in obuf. A
// failure in either leads to ssl_abort, after which tcpstream is null and that null marks the
// stream as dead.
void* drvOpen(const char* host, const char* service, unsigned long port) {
    return ssl_open(host, service, port);
}
void* drvAopen(NETMBX* mb, const char* service, char* usrbuf) {
    return ssl_aopen(mb, service, usrbuf);
}
char* drvGetline(void* s) {
    return ssl_getline(static_cast<SSLSTREAM*>(s));
}
long drvGetbuffer(void* s, unsigned long size, char* buffer) {
    return ssl_getbuffer(static_cast<SSLSTREAM*>(s), size, buffer);
}
long drvSoutr(void* s, const char* string) {
    return ssl_soutr(static_cast<SSLSTREAM*>(s), string);
}
long drvSout(void* s, const char* string, unsigned long size) {
    return ssl_sout(static_cast<SSLSTREAM*>(s), string, size);
}
void drvClose(void* s) {
    ssl_close(static_cast<SSLSTREAM*>(s));
}
char* drvHost(void* s) {
    return ssl_host(static_cast<SSLSTREAM*>(s));
}
char* drvRemotehost(void* s) {
    return ssl_remotehost(static_cast<SSLSTREAM*>(s));
}
unsigned long drvPort(void* s) {
    return ssl_port(static_cast<SSLSTREAM*>(s));
}
char* drvLocalhost(void* s) {
    return ssl_localhost(static_cast<SSLSTREAM*>(s));
}

// ssl_start zeroes the whole stream first, so a handle with both halves zero was never obtained
// and must not be released.
bool HandleSet(const SecHandle& h) {
    return h.dwLower || h.dwUpper;
}

// An array and not a literal, because the host functions return a plain char pointer. It is static
// storage, so callers must not free it.
char kNoHost[] = "";

}  // namespace

// Filled by position. Several entries share one signature, such as the three host functions, so a
// swapped pair would still compile.
NETDRIVER ssldriver = {drvOpen,  drvAopen, drvGetline,    drvGetbuffer, drvSoutr,    drvSout,
                       drvClose, drvHost,  drvRemotehost, drvPort,      drvLocalhost};

SSLSTREAM* ssl_open(const char* host, const char* service, unsigned long port) {
    TCPSTREAM* tstream = tcp_open(host, service, port);
    // The same word serves both calls: ssl_start tests only the NET_* bits in it. It also takes
    // over tstream, even when it fails, so nothing is closed here.
    return tstream ? ssl_start(tstream, host, port) : nullptr;
}

SSLSTREAM* ssl_aopen(NETMBX*, const char*, char*) {
    return nullptr;
}

// Loops until a record yields data. Decryption works in place, so iptr points into ibuf, and ibuf
// may be refilled only once ictr has dropped to 0.
long ssl_getdata(SSLSTREAM* stream) {
    if (!stream->tcpstream)
        return 0;
    size_t n = 0;  // encrypted bytes gathered at the start of ibuf
    while (stream->ictr < 1) {
        // Leftover bytes are tried before TCP is read, since they may already hold a complete
        // record and a read could then wait for data that never comes. They lie inside ibuf
        // itself, hence memmove.
        if (stream->extrasize) {
            memmove(stream->ibuf, stream->extra, stream->extrasize);
            n = stream->extrasize;
            stream->extrasize = 0;
            stream->extra = nullptr;
        } else {
            TCPSTREAM* t = stream->tcpstream;
            if (!tcp_getdata(t))
                return ssl_abort(stream);
            size_t room = stream->bufsize - n;
            // The buffer is full and the package still calls the record incomplete, so reading
            // more cannot help.
            if (!room) {
                fatal("incomplete SecBuffer exceeds maximum buffer size");
                return ssl_abort(stream);
            }
            // Takes no more than fits; the rest stays in the TCP stream for a later round.
            size_t take = static_cast<size_t>(t->ictr) < room ? static_cast<size_t>(t->ictr) : room;
            memcpy(stream->ibuf + n, t->iptr, take);
            n += take;
            t->iptr += take;
            t->ictr -= static_cast<long>(take);
        }
        SecBuffer buf[4] = {{static_cast<ULONG>(n), SECBUFFER_DATA, stream->ibuf},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc msg = {SECBUFFER_VERSION, 4, buf};
        switch (sft->DecryptMessage(&stream->context, &msg, 0, nullptr)) {
            case SEC_E_OK:
            case SEC_I_RENEGOTIATE:
                // The gathered bytes are used up. What follows the record is described by extra
                // and extrasize and moves to the front of ibuf when the next record is needed.
                n = 0;
                for (const SecBuffer& b : buf) {
                    if (b.BufferType == SECBUFFER_DATA && b.cbBuffer) {
                        stream->iptr = static_cast<char*>(b.pvBuffer);
                        stream->ictr = static_cast<long>(b.cbBuffer);
                    } else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer) {
                        stream->extra = static_cast<char*>(b.pvBuffer);
                        stream->extrasize = b.cbBuffer;
                    }
                }
                break;  // a record without data: round again
            case SEC_E_INCOMPLETE_MESSAGE:
                // n is kept, so the next read appends: with 3000 bytes of a 5000-byte record
                // gathered, new input lands at ibuf + 3000.
                break;  // read more
            default:
                return ssl_abort(stream);
        }
    }
    return 1;
}

char* ssl_getline(SSLSTREAM* stream) {
    // The line so far, grown as records arrive: a line may be of any length.
    char* line = nullptr;
    size_t used = 0, room = 0;
    for (;;) {
        // Success guarantees at least one unread byte, which the look at *iptr below relies on. On
        // failure the partial line is dropped, not returned.
        if (!ssl_getdata(stream)) {
            if (line)
                fs_give(&line);
            return nullptr;
        }
        // A CR that ended the last record and an LF that begins this one.
        if (used && line[used - 1] == '\r' && *stream->iptr == '\n') {
            // With "abc\r" in one record and "\nxyz" in the next, line holds "abc\r" by now: the
            // LF is skipped, the CR is cut off and "abc" is returned, leaving "xyz" unread.
            ++stream->iptr;
            --stream->ictr;
            line[--used] = '\0';
            return line;
        }
        long n = 0;
        bool found = false;
        // Stops one byte short of the end so that the look at n + 1 stays inside the decrypted
        // data. A CR or LF on its own does not end the line.
        for (; n + 1 < stream->ictr; ++n)
            if (stream->iptr[n] == '\r' && stream->iptr[n + 1] == '\n') {
                found = true;
                break;
            }
        if (!found)
            n = stream->ictr;
        // The extra byte is for the NUL. Room doubles from 256: a first piece of 300 bytes needs
        // 301 and gets 512.
        size_t need = used + static_cast<size_t>(n) + 1;
        if (need > room) {
            size_t grown = room ? room : 256;
            while (grown < need)
                grown *= 2;
            if (!line) {
                if (!(line = static_cast<char*>(fs_get(grown))))
                    return nullptr;
            } else if (!fs_resize(&line, grown)) {
                fs_give(&line);
                return nullptr;
            }
            room = grown;
        }
        memcpy(line + used, stream->iptr, static_cast<size_t>(n));
        used += static_cast<size_t>(n);
        line[used] = '\0';
        stream->iptr += n;
        stream->ictr -= n;
        if (found) {
            // Steps over the CR LF, which is not part of the returned line.
            stream->iptr += 2;
            stream->ictr -= 2;
            return line;
        }
    }
}

long ssl_getbuffer(SSLSTREAM* stream, unsigned long size, char* buffer) {
    // A size of 0 skips the loop, so it only writes the NUL and succeeds.
    while (size > 0) {
        if (!ssl_getdata(stream))
            return 0;
        unsigned long n = static_cast<unsigned long>(stream->ictr) < size
                              ? static_cast<unsigned long>(stream->ictr)
                              : size;
        memcpy(buffer, stream->iptr, n);
        buffer += n;
        size -= n;
        stream->iptr += n;
        stream->ictr -= static_cast<long>(n);
    }
    *buffer = '\0';
    return 1;
}

long ssl_soutr(SSLSTREAM* stream, const char* string) {
    return ssl_sout(stream, string, strlen(string));
}

long ssl_sout(SSLSTREAM* stream, const char* string, unsigned long size) {
    if (!stream->tcpstream)
        return 0;
    const ULONG header = stream->sizes.cbHeader, trailer = stream->sizes.cbTrailer;
    while (size) {
        // A 20000-byte string goes out as records of 8192, 8192 and 3616 bytes. Each fits obuf
        // because ssl_start refuses a connection whose maximum message is below SSLBUFLEN.
        ULONG n = size < SSLBUFLEN ? static_cast<ULONG>(size) : SSLBUFLEN;
        memset(stream->obuf, 0, header);
        memcpy(stream->obuf + header, string, n);
        memset(stream->obuf + header + n, 0, trailer);
        SecBuffer buf[4] = {{header, SECBUFFER_STREAM_HEADER, stream->obuf},
                            {n, SECBUFFER_DATA, stream->obuf + header},
                            {trailer, SECBUFFER_STREAM_TRAILER, stream->obuf + header + n},
                            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc msg = {SECBUFFER_VERSION, 4, buf};
        // The three buffers lie one after the other: the record is their sum.
        if (sft->EncryptMessage(&stream->context, 0, &msg, 0) != SEC_E_OK ||
            !tcp_sout(
                stream->tcpstream, stream->obuf,
                static_cast<unsigned long>(buf[0].cbBuffer) + buf[1].cbBuffer + buf[2].cbBuffer))
            return ssl_abort(stream);
        string += n;
        size -= n;
    }
    return 1;
}

long ssl_abort(SSLSTREAM* stream) {
    if (!stream)
        return 0;
    // Also called by ssl_start on a half-built stream, so each part is released only if it exists.
    // The handles are zeroed and the pointer cleared afterwards, which makes a second call
    // harmless.
    if (stream->tcpstream) {
        if (sft && HandleSet(stream->context))
            sft->DeleteSecurityContext(&stream->context);
        if (sft && HandleSet(stream->cred))
            sft->FreeCredentialsHandle(&stream->cred);
        memset(&stream->context, 0, sizeof stream->context);
        memset(&stream->cred, 0, sizeof stream->cred);
        tcp_close(stream->tcpstream);
        stream->tcpstream = nullptr;
    }
    if (stream->ibuf)
        fs_give(&stream->ibuf);
    if (stream->obuf)
        fs_give(&stream->obuf);
    stream->ictr = 0;
    stream->extrasize = 0;
    // Both pointers led into ibuf, which is gone.
    stream->iptr = stream->extra = nullptr;
    return 0;
}

void ssl_close(SSLSTREAM* stream) {
    if (!stream)
        return;
    // The abort must come first, as it needs the stream's fields to find what to release.
    ssl_abort(stream);
    fs_give(&stream);
}

char* ssl_host(SSLSTREAM* stream) {
    return stream->tcpstream ? tcp_host(stream->tcpstream) : kNoHost;
}

char* ssl_remotehost(SSLSTREAM* stream) {
    return stream->tcpstream ? tcp_remotehost(stream->tcpstream) : kNoHost;
}

unsigned long ssl_port(SSLSTREAM* stream) {
    return stream->tcpstream ? tcp_port(stream->tcpstream) : 0;
}

char* ssl_localhost(SSLSTREAM* stream) {
    return stream->tcpstream ? tcp_localhost(stream->tcpstream) : kNoHost;
}
