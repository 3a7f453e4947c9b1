// Records of an established SChannel context over OpenSSL: EncryptMessage
// and DecryptMessage in the caller's buffers, and the context's attributes.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <vector>

#include "platform/sspi/sspi_impl.h"

using sspi_impl::Context;
using sspi_impl::kHeader;
using sspi_impl::kMaxRecordBody;
using sspi_impl::kTrailer;

namespace {

// Picks the first buffer of the type, so a second one of the same type is ignored. Null stands for
// a null descriptor, a null array or no match, which leaves callers one test for all three.
SecBuffer* FindBuffer(PSecBufferDesc message, ULONG type) {
    if (!message || !message->pBuffers)
        return nullptr;
    for (ULONG i = 0; i < message->cBuffers; ++i)
        if (message->pBuffers[i].BufferType == type)
            return &message->pBuffers[i];
    return nullptr;
}

// A size of 0 stores a null pointer whatever data is, so an empty part never leaves a pointer to
// the end of the caller's memory.
void SetBuffer(SecBuffer* b, ULONG type, void* data, size_t size) {
    b->BufferType = type;
    b->pvBuffer = size ? data : nullptr;
    b->cbBuffer = static_cast<ULONG>(size);
}

// An established context that has not failed, or the status to return.
SECURITY_STATUS Usable(PCtxtHandle h, Context** c) {
    *c = sspi_impl::FindContext(h);
    if (!*c)
        return SEC_E_INVALID_HANDLE;
    if (!(*c)->established || (*c)->failed)
        return SEC_E_CONTEXT_EXPIRED;
    return SEC_E_OK;
}

}  // namespace

namespace sspi_package {

// The record goes out as header, data and trailer in the caller's three
// buffers; sent one after the other they are the record on the wire.
SECURITY_STATUS EncryptMessage(PCtxtHandle phContext, ULONG, PSecBufferDesc pMessage, ULONG) {
    // Usable sets c before anything else can read it; after SEC_E_OK it is a live, established
    // context.
    Context* c;
    SECURITY_STATUS status = Usable(phContext, &c);
    if (status != SEC_E_OK)
        return status;
    if (sspi_impl::TakeFailure("EncryptMessage", &status))
        return status;
    SecBuffer* header = FindBuffer(pMessage, SECBUFFER_STREAM_HEADER);
    SecBuffer* data = FindBuffer(pMessage, SECBUFFER_DATA);
    SecBuffer* trailer = FindBuffer(pMessage, SECBUFFER_STREAM_TRAILER);
    // An empty message may come with a null data pointer, but header and trailer need memory even
    // then.
    if (!header || !data || !trailer || !header->pvBuffer || !trailer->pvBuffer ||
        (data->cbBuffer && !data->pvBuffer))
        return SEC_E_INVALID_TOKEN;
    // The trailer is not measured here because the cipher's overhead is known only once the record
    // exists.
    if (data->cbBuffer > sspi_impl::MaximumMessage() || header->cbBuffer < kHeader)
        return SEC_E_BUFFER_TOO_SMALL;
    size_t n = data->cbBuffer;
    // No bytes means no record: both outer lengths become 0 and OpenSSL is not called.
    if (!n) {
        header->cbBuffer = trailer->cbBuffer = 0;
        return SEC_E_OK;
    }
    ERR_clear_error();
    // SSL_write leaves the encrypted record in the memory BIO c->out. By default n is at most
    // 16384, the plaintext limit of one TLS record.
    if (SSL_write(c->ssl, data->pvBuffer, static_cast<int>(n)) != static_cast<int>(n)) {
        c->failed = true;
        ERR_clear_error();
        return SEC_E_INTERNAL_ERROR;
    }
    // Takes all that is pending, which may include control bytes queued earlier. The split below
    // goes by position only, so the order on the wire is kept.
    std::vector<unsigned char> record(BIO_ctrl_pending(c->out));
    if (!record.empty())
        BIO_read(c->out, record.data(), static_cast<int>(record.size()));
    // The first test keeps the unsigned subtraction in the second from wrapping. With n = 100 and
    // a record of 129 bytes, 129 - 5 - 100 = 24 bytes must fit the trailer.
    if (record.size() < kHeader + n || record.size() - kHeader - n > trailer->cbBuffer) {
        c->failed = true;  // the record is gone; the stream cannot go on
        return SEC_E_INTERNAL_ERROR;
    }
    size_t rest = record.size() - kHeader - n;
    memcpy(header->pvBuffer, record.data(), kHeader);
    header->cbBuffer = kHeader;
    // Ciphertext replaces the caller's plaintext at the same length, so data->cbBuffer stays n.
    memcpy(data->pvBuffer, record.data() + kHeader, n);
    memcpy(trailer->pvBuffer, record.data() + kHeader + n, rest);
    trailer->cbBuffer = static_cast<ULONG>(rest);
    return SEC_E_OK;
}

// Decrypts the first record of the data buffer in place: header, data and
// trailer buffers then describe it, and an extra buffer what follows it.
SECURITY_STATUS DecryptMessage(PCtxtHandle phContext, PSecBufferDesc pMessage, ULONG, ULONG*) {
    Context* c;
    SECURITY_STATUS status = Usable(phContext, &c);
    if (status != SEC_E_OK)
        return status;
    if (sspi_impl::TakeFailure("DecryptMessage", &status))
        return status;
    // Success rewrites four entries, hence the minimum. Only the first must have its type set
    // beforehand.
    if (!pMessage || !pMessage->pBuffers || pMessage->cBuffers < 4 ||
        pMessage->pBuffers[0].BufferType != SECBUFFER_DATA || !pMessage->pBuffers[0].pvBuffer)
        return SEC_E_INVALID_TOKEN;
    SecBuffer* b = pMessage->pBuffers;
    unsigned char* p = static_cast<unsigned char*>(b[0].pvBuffer);
    size_t len = b[0].cbBuffer;
    // Until the header is complete its own length is the goal: with 3 bytes present, 2 are
    // reported missing.
    size_t need = 5;
    // Record types run from 20 to 23 and the major version is 3. Testing the bytes as they arrive
    // rejects foreign data at once instead of asking for more of it.
    if (len >= 1 && (p[0] < 20 || p[0] > 23 || (len > 1 && p[1] != 3)))
        return SEC_E_DECRYPT_FAILURE;
    if (len >= 5) {
        // The length is big-endian: bytes 0x01 0x2C give a body of 300 and need = 305.
        size_t body = (static_cast<size_t>(p[3]) << 8) | p[4];
        if (body > kMaxRecordBody)
            return SEC_E_DECRYPT_FAILURE;
        need = 5 + body;
    }
    // The data buffer and the context stay unchanged, so the caller can append bytes and call
    // again. With len = 100 and need = 305, b[1] reports 205.
    if (len < need) {
        SetBuffer(&b[1], SECBUFFER_MISSING, nullptr, 0);
        b[1].cbBuffer = static_cast<ULONG>(need - len);
        return SEC_E_INCOMPLETE_MESSAGE;
    }
    // Feeds exactly one record; bytes after it stay with the caller and come back as the extra
    // buffer.
    BIO_write(c->in, p, static_cast<int>(need));
    std::vector<unsigned char> plain;
    unsigned char chunk[16384];
    int r;
    ERR_clear_error();
    // Reads until OpenSSL has nothing more to give. The record was copied into the BIO, so its
    // place in the caller's buffer can be overwritten later.
    while ((r = SSL_read(c->ssl, chunk, sizeof chunk)) > 0)
        plain.insert(plain.end(), chunk, chunk + r);
    int error = SSL_get_error(c->ssl, r);
    ERR_clear_error();
    // Unread input means the record was not fully consumed. The size test also guarantees that the
    // copy below fits the record's body and that the trailer length cannot wrap.
    if (BIO_ctrl_pending(c->in) || plain.size() > need - 5) {
        c->failed = true;
        return SEC_E_DECRYPT_FAILURE;
    }
    if (error == SSL_ERROR_ZERO_RETURN && plain.empty())
        return SEC_I_CONTEXT_EXPIRED;  // the peer's close_notify
    // WANT_READ is the normal end, as the BIO has run dry. A record without application data also
    // ends so, and succeeds with an empty data buffer.
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_ZERO_RETURN) {
        c->failed = true;
        return SEC_E_DECRYPT_FAILURE;
    }
    if (!plain.empty())
        memcpy(p + 5, plain.data(), plain.size());
    // For need = 305 and 276 plaintext bytes: header 5, data 276 at p + 5, trailer 24 at p + 281.
    // The types change too, so the caller must set up the buffers again before the next call.
    SetBuffer(&b[0], SECBUFFER_STREAM_HEADER, p, 5);
    SetBuffer(&b[1], SECBUFFER_DATA, p + 5, plain.size());
    SetBuffer(&b[2], SECBUFFER_STREAM_TRAILER, p + 5 + plain.size(), need - 5 - plain.size());
    // With len = 400 and need = 305 the extra buffer is the 95 bytes at p + 305, still in the
    // caller's memory and to be decrypted by another call.
    SetBuffer(&b[3], len > need ? SECBUFFER_EXTRA : SECBUFFER_EMPTY, p + need, len - need);
    return SEC_E_OK;
}

// Looks the context up directly instead of through Usable, so a failed context can still be asked
// for its peer's certificate.
SECURITY_STATUS QueryContextAttributesA(PCtxtHandle phContext, ULONG ulAttribute, void* pBuffer) {
    Context* c = sspi_impl::FindContext(phContext);
    if (!c)
        return SEC_E_INVALID_HANDLE;
    SECURITY_STATUS failure;
    if (sspi_impl::TakeFailure("QueryContextAttributesA", &failure))
        return failure;
    if (!pBuffer)
        return SEC_E_INTERNAL_ERROR;
    switch (ulAttribute) {
        case SECPKG_ATTR_STREAM_SIZES: {
            if (!c->established)
                return SEC_E_CONTEXT_EXPIRED;
            SecPkgContext_StreamSizes* sizes = static_cast<SecPkgContext_StreamSizes*>(pBuffer);
            sizes->cbHeader = kHeader;
            sizes->cbTrailer = kTrailer;
            sizes->cbMaximumMessage = sspi_impl::MaximumMessage();
            // Matches the four buffers DecryptMessage insists on.
            sizes->cBuffers = 4;
            sizes->cbBlockSize = 16;
            return SEC_E_OK;
        }
        case SECPKG_ATTR_REMOTE_CERT_CONTEXT: {
            PCCERT_CONTEXT* out = static_cast<PCCERT_CONTEXT*>(pBuffer);
            *out = nullptr;
            // This call adds a reference, released below once NewCertContext holds its own. The
            // chain from SSL_get_peer_cert_chain is borrowed and must not be freed here.
            X509* peer = SSL_get1_peer_certificate(c->ssl);
            if (!peer)
                return SEC_E_NO_CREDENTIALS;
            *out = sspi_impl::NewCertContext(peer, SSL_get_peer_cert_chain(c->ssl), nullptr);
            X509_free(peer);
            return *out ? SEC_E_OK : SEC_E_INSUFFICIENT_MEMORY;
        }
        default:
            return SEC_E_UNSUPPORTED_FUNCTION;
    }
}

}  // namespace sspi_package
