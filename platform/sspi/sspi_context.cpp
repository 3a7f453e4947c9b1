// The SChannel package over OpenSSL with memory BIOs: credentials, the
// handshake of both roles with SChannel's statuses and leftover bytes, record
// encryption and decryption in the caller's buffers, and context attributes.
//
// SChannel takes whole TLS records and hands back what it did not use, so the
// caller can offer the same bytes again; OpenSSL would swallow a partial
// record instead. The records are therefore framed here and only whole ones
// reach OpenSSL.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/codepage/codepage_impl.h"
#include "platform/sspi/sspi_impl.h"

using sspi_impl::Context;
using sspi_impl::Credential;
using sspi_impl::kMaxRecordBody;

namespace {

// One lock guards both live sets below. As function-local statics, the mutex and the sets are
// built on first use, so a call made during static initialization already finds them ready.
std::mutex& HandleMutex() {
    static std::mutex m;
    return m;
}
std::set<void*>& LiveCredentials() {
    static std::set<void*> s;
    return s;
}
std::set<void*>& LiveContexts() {
    static std::set<void*> s;
    return s;
}

// Looks the handle's pointer value up in the live set before casting it, so a stale or made-up
// handle gives null and is not dereferenced. The lock covers just the lookup: the caller has to
// make sure that no other thread frees the object while the returned pointer is in use.
template <typename T>
T* Find(std::set<void*>& live, const SecHandle* h) {
    std::lock_guard<std::mutex> g(HandleMutex());
    if (!h)
        return nullptr;
    void* p = reinterpret_cast<void*>(h->dwLower);
    return live.count(p) ? static_cast<T*>(p) : nullptr;
}

// Both sides of the handle are filled, but Find and Forget go by dwLower alone; dwUpper merely
// records which set the object was put in.
void SetHandle(std::set<void*>& live, SecHandle* h, void* p) {
    std::lock_guard<std::mutex> g(HandleMutex());
    live.insert(p);
    h->dwLower = reinterpret_cast<ULONG_PTR>(p);
    h->dwUpper = reinterpret_cast<ULONG_PTR>(&live);
}

// The erase decides who may free the object: when two threads release the same handle, one gets
// true and the other false. Only the handle passed in is zeroed. Other copies of it keep the old
// value and fail in Find, because the pointer has left the set.
bool Forget(std::set<void*>& live, SecHandle* h) {
    std::lock_guard<std::mutex> g(HandleMutex());
    if (!h || !live.erase(reinterpret_cast<void*>(h->dwLower)))
        return false;
    h->dwLower = h->dwUpper = 0;
    return true;
}

// Lowest and highest protocol of the SP_PROT_* bits for one direction; false
// when none of them is a protocol the package offers.
bool ProtocolRange(DWORD bits, bool inbound, int* low, int* high) {
    // The rows must stay in ascending version order, since the loop takes the first match as the
    // lowest and the last match as the highest.
    struct {
        DWORD server, client;
        int version;
    } const table[] = {{SP_PROT_TLS1_SERVER, SP_PROT_TLS1_CLIENT, TLS1_VERSION},
                       {SP_PROT_TLS1_1_SERVER, SP_PROT_TLS1_1_CLIENT, TLS1_1_VERSION},
                       {SP_PROT_TLS1_2_SERVER, SP_PROT_TLS1_2_CLIENT, TLS1_2_VERSION},
                       {SP_PROT_TLS1_3_SERVER, SP_PROT_TLS1_3_CLIENT, TLS1_3_VERSION}};
    *low = *high = 0;
    for (const auto& row : table) {
        if (!(bits & (inbound ? row.server : row.client)))
            continue;
        // The result is a range, not a set: with the TLS 1.0 and TLS 1.2 bits given, low is
        // TLS1_VERSION and high is TLS1_2_VERSION, so TLS 1.1 is enabled as well.
        if (!*low)
            *low = row.version;
        *high = row.version;
    }
    return *low != 0;
}

// How far the whole records at the start of data reach. SEC_E_INVALID_TOKEN
// when the bytes are no TLS records at all; *missing receives what the first
// incomplete record still lacks.
SECURITY_STATUS FrameRecords(const unsigned char* data, size_t len, size_t* whole, ULONG* missing) {
    // Start of the record being examined; it moves forward by whole records only. *whole is
    // written on success alone, so a caller must not read it after SEC_E_INVALID_TOKEN.
    size_t off = 0;
    *missing = 0;
    while (off < len) {
        const unsigned char* p = data + off;
        size_t have = len - off;
        // A record starts with a content type from 20 to 23, then major version 3 and a minor
        // version up to 4. Each byte is tested as soon as it is there, so input that is not TLS is
        // refused from its first byte on and not reported as incomplete.
        if (p[0] < 20 || p[0] > 23 || (have > 1 && p[1] != 3) || (have > 2 && p[2] > 4))
            return SEC_E_INVALID_TOKEN;
        // The body length is unknown until the five header bytes are there, so only the rest of
        // the header is reported: with 3 bytes at hand, 2 are missing. The caller may be told of
        // more missing bytes on its next try.
        if (have < 5) {
            *missing = static_cast<ULONG>(5 - have);
            break;
        }
        // The length is big-endian: bytes 01 2C give 256 + 44 = 300.
        size_t body = (static_cast<size_t>(p[3]) << 8) | p[4];
        if (body > kMaxRecordBody)
            return SEC_E_INVALID_TOKEN;
        // With a body of 300 and 105 bytes at hand, 5 + 300 - 105 = 200 are missing. Whole records
        // before this one still count, as off already stands behind them.
        if (have < 5 + body) {
            *missing = static_cast<ULONG>(5 + body - have);
            break;
        }
        off += 5 + body;
    }
    *whole = off;
    return SEC_E_OK;
}

// Translates OpenSSL's certificate verdict. A certificate that is not valid yet shares the status
// of an expired one, the various forms of a chain without a trusted root become one status, and a
// code not listed ends as SEC_E_CERT_UNKNOWN.
SECURITY_STATUS VerifyStatus(long result) {
    switch (result) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return SEC_E_CERT_EXPIRED;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return SEC_E_WRONG_PRINCIPAL;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            return SEC_E_UNTRUSTED_ROOT;
        default:
            return SEC_E_CERT_UNKNOWN;
    }
}

// SChannel's status for a handshake that OpenSSL gave up.
SECURITY_STATUS HandshakeStatus(Context* c) {
    // The code is copied before the queue is emptied. The queue belongs to the thread, so entries
    // left in it could be taken for errors of a later OpenSSL call.
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    // The verify result is asked first because the error queue would only say that verification
    // failed, not why.
    if (c->validate && SSL_get_verify_result(c->ssl) != X509_V_OK)
        return VerifyStatus(SSL_get_verify_result(c->ssl));
    // An empty queue leaves e at 0, which belongs to no library and so ends here too.
    if (ERR_GET_LIB(e) != ERR_LIB_SSL)
        return SEC_E_INTERNAL_ERROR;
    int reason = ERR_GET_REASON(e);
    switch (reason) {
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
        case SSL_R_RECORD_LENGTH_MISMATCH:
        case SSL_R_HTTP_REQUEST:
        case SSL_R_HTTPS_PROXY_REQUEST:
        case SSL_R_LENGTH_MISMATCH:
            return SEC_E_INVALID_TOKEN;
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_NO_SHARED_CIPHER:
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        case SSL_R_VERSION_TOO_LOW:
            return SEC_E_ALGORITHM_MISMATCH;
        default:
            // OpenSSL reports an alert received from the peer as SSL_AD_REASON_OFFSET (1000) plus
            // the alert number: unknown_ca, alert 48, arrives as 1048 and becomes
            // SEC_E_ILLEGAL_MESSAGE. Alerts 40 and 70 have their own cases above and do not get
            // this far.
            return reason >= SSL_AD_REASON_OFFSET ? SEC_E_ILLEGAL_MESSAGE : SEC_E_INTERNAL_ERROR;
    }
}

// Hands what OpenSSL wrote for the peer to the output token.
SECURITY_STATUS GiveOutput(Context* c, PSecBufferDesc out, bool allocate) {
    size_t n = BIO_ctrl_pending(c->out);
    SecBuffer* token = (out && out->cBuffers && out->pBuffers) ? &out->pBuffers[0] : nullptr;
    // Having no place for a token is an error only if there are bytes to send.
    if (!token)
        return n ? SEC_E_INTERNAL_ERROR : SEC_E_OK;
    // Cleared before anything can fail, so a caller that frees the token afterwards does not free
    // a pointer left from an earlier round.
    if (allocate)
        token->pvBuffer = nullptr;
    token->BufferType = SECBUFFER_TOKEN;
    if (!n) {
        token->cbBuffer = 0;
        return SEC_E_OK;
    }
    // The allocated token passes to the caller, who releases it with FreeContextBuffer; malloc
    // here has to match free there.
    if (allocate) {
        token->pvBuffer = malloc(n);
        if (!token->pvBuffer)
            return SEC_E_INSUFFICIENT_MEMORY;
    } else if (!token->pvBuffer || token->cbBuffer < n) {
        return SEC_E_BUFFER_TOO_SMALL;
    }
    // The size was checked before this read, so on SEC_E_BUFFER_TOO_SMALL the bytes are still
    // waiting in c->out.
    BIO_read(c->out, token->pvBuffer, static_cast<int>(n));
    token->cbBuffer = static_cast<ULONG>(n);
    return SEC_E_OK;
}

// One round of the handshake over the caller's input token.
SECURITY_STATUS HandshakeStep(Context* c, PSecBufferDesc in, PSecBufferDesc out, bool allocate) {
    // A failure is final: once the flag is set, further rounds are refused without touching
    // OpenSSL.
    if (c->failed)
        return SEC_E_INTERNAL_ERROR;
    const unsigned char* data = nullptr;
    size_t len = 0, tail = 0;
    SecBuffer* slot = nullptr;  // where leftover or missing bytes are reported
    if (in && in->pBuffers && in->cBuffers) {
        if (in->pBuffers[0].BufferType == SECBUFFER_TOKEN && in->pBuffers[0].pvBuffer) {
            data = static_cast<const unsigned char*>(in->pBuffers[0].pvBuffer);
            len = in->pBuffers[0].cbBuffer;
        }
        // The second input buffer is used for the report whatever type the caller gave it. With a
        // single buffer the statuses are the same, but the byte counts are lost.
        if (in->cBuffers > 1)
            slot = &in->pBuffers[1];
    }
    // Without input this part is skipped and the handshake simply runs, which is how a client
    // produces its first message.
    if (len) {
        size_t whole = 0;
        ULONG missing = 0;
        SECURITY_STATUS framed = FrameRecords(data, len, &whole, &missing);
        if (framed != SEC_E_OK) {
            c->failed = true;
            return framed;
        }
        // Nothing has reached OpenSSL yet, so the context is unchanged and the caller can come
        // back with the same bytes and more behind them.
        if (!whole) {
            if (slot) {
                slot->BufferType = SECBUFFER_MISSING;
                slot->cbBuffer = missing;
            }
            return SEC_E_INCOMPLETE_MESSAGE;
        }
        // Only whole records go in; the cut-off rest is just counted. Of 500 bytes with 300 in
        // whole records, tail is 200.
        BIO_write(c->in, data, static_cast<int>(whole));
        tail = len - whole;
    }
    // SSL_get_error also looks at the thread's error queue, so an old entry would make a plain
    // wait for more data look like a failure.
    ERR_clear_error();
    int r = SSL_do_handshake(c->ssl);
    SECURITY_STATUS status;
    if (r == 1) {
        c->established = true;
        status = SEC_E_OK;
    } else if (SSL_get_error(c->ssl, r) == SSL_ERROR_WANT_READ) {
        // The memory BIO ran dry: the handshake is sound so far and needs the peer's next message.
        status = SEC_I_CONTINUE_NEEDED;
    } else {
        c->failed = true;
        status = HandshakeStatus(c);
    }
    // An alert for the peer goes out even when the handshake failed.
    SECURITY_STATUS given = GiveOutput(c, out, allocate);
    // A failed handshake keeps its own status, even if its alert could not be handed over.
    if (given != SEC_E_OK && !c->failed)
        status = given;
    // Counts what OpenSSL left unread plus the cut-off tail. If the handshake ends with 200 bytes
    // of later records still in the BIO and the tail is 40, the caller is told of 240. Without the
    // reset below, those 200 bytes would be in the BIO twice once the caller offers them again.
    size_t left = BIO_ctrl_pending(c->in) + tail;
    (void)BIO_reset(c->in);  // the caller offers the unused bytes again
    if (slot) {
        // Leftover bytes are reported only while the context is still usable; after a failure the
        // slot is marked empty.
        bool extra = left && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED);
        slot->BufferType = extra ? SECBUFFER_EXTRA : SECBUFFER_EMPTY;
        slot->cbBuffer = extra ? static_cast<ULONG>(left) : 0;
        slot->pvBuffer = nullptr;  // as SChannel: the last cbBuffer bytes of the input
    }
    return status;
}

// Makes the TLS object with one memory BIO for each direction and sets its role from the
// credential. The caller owns the result and must either register it with SetHandle or free both
// the SSL object and the Context.
Context* NewContext(Credential* cred, const char* target, bool validate) {
    Context* c = new Context();
    c->validate = validate;
    c->ssl = SSL_new(cred->ctx);
    c->in = BIO_new(BIO_s_mem());
    c->out = BIO_new(BIO_s_mem());
    // The BIOs do not belong to the SSL object yet, so each part is freed by itself. The free
    // functions accept null, which covers whichever of the three could not be made.
    if (!c->ssl || !c->in || !c->out) {
        BIO_free(c->in);
        BIO_free(c->out);
        SSL_free(c->ssl);
        delete c;
        return nullptr;
    }
    // From here on the SSL object owns both BIOs; c->in and c->out are borrowed pointers and must
    // not be freed on their own.
    SSL_set_bio(c->ssl, c->in, c->out);
    c->server = cred->inbound;
    if (c->server) {
        SSL_set_accept_state(c->ssl);
        return c;
    }
    SSL_set_connect_state(c->ssl);
    std::string name = target ? target : "";
    // A bracketed IPv6 address such as [::1] becomes ::1, the form that inet_pton and the
    // certificate check understand.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    // Sixteen bytes hold either address family. The parsed address is not used, only whether
    // parsing succeeded.
    unsigned char addr[16];
    bool literal =
        inet_pton(AF_INET, name.c_str(), addr) == 1 || inet_pton(AF_INET6, name.c_str(), addr) == 1;
    // The server name extension carries DNS names only, so an address literal is not sent.
    if (!name.empty() && !literal)
        SSL_set_tlsext_host_name(c->ssl, name.c_str());
    if (c->validate) {
        X509_VERIFY_PARAM* param = SSL_get0_param(c->ssl);
        // An address has to match an IP entry of the certificate and a host name a name entry,
        // hence the two different calls.
        if (literal)
            X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
        else if (!name.empty())
            X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
        // Overrides the SSL_VERIFY_NONE of the credential's SSL_CTX for this connection, so a bad
        // certificate ends the handshake.
        SSL_set_verify(c->ssl, SSL_VERIFY_PEER, nullptr);
    }
    return c;
}

}  // namespace

namespace sspi_impl {

// A null text gives an empty string; otherwise the text is read up to its terminating zero.
std::string Utf8(const WCHAR* text) {
    std::string out;
    if (text)
        platform::codepage::EncodeUtf8(text, std::char_traits<char16_t>::length(text), out,
                                       nullptr);
    return out;
}

}  // namespace sspi_impl

namespace sspi_package {

SECURITY_STATUS AcquireCredentialsHandleA(LPSTR, LPSTR pszPackage, ULONG fCredentialUse, void*,
                                          void* pAuthData, void*, void*, PCredHandle phCredential,
                                          PTimeStamp ptsExpiry) {
    SECURITY_STATUS failure;
    // Comes before the argument checks, so an arranged failure is returned whatever was passed and
    // leaves the outputs untouched.
    if (sspi_impl::TakeFailure("AcquireCredentialsHandleA", &failure))
        return failure;
    if (!pszPackage ||
        (_stricmp(pszPackage, UNISP_NAME_A) != 0 && _stricmp(pszPackage, SCHANNEL_NAME_A) != 0))
        return SEC_E_SECPKG_NOT_FOUND;
    if (!phCredential ||
        (fCredentialUse != SECPKG_CRED_INBOUND && fCredentialUse != SECPKG_CRED_OUTBOUND))
        return SEC_E_NO_CREDENTIALS;
    bool inbound = fCredentialUse == SECPKG_CRED_INBOUND;
    const SCHANNEL_CRED* sc = static_cast<const SCHANNEL_CRED*>(pAuthData);
    if (sc && sc->dwVersion != SCHANNEL_CRED_VERSION)
        return SEC_E_INTERNAL_ERROR;
    // To OpenSSL a maximum of 0 means the highest version it supports. These values stay when no
    // SCHANNEL_CRED is given or its protocol mask is 0; otherwise ProtocolRange replaces both.
    int low = TLS1_2_VERSION, high = 0;  // the package's defaults
    if (sc && sc->grbitEnabledProtocols &&
        !ProtocolRange(sc->grbitEnabledProtocols, inbound, &low, &high))
        return SEC_E_ALGORITHM_MISMATCH;
    // Only the first certificate of the array is considered.
    PCCERT_CONTEXT cert = (sc && sc->cCreds && sc->paCred) ? sc->paCred[0] : nullptr;
    if (inbound && (!sspi_impl::CertX509(cert) || !sspi_impl::CertKey(cert)))
        return SEC_E_NO_CREDENTIALS;

    SSL_CTX* ctx = SSL_CTX_new(inbound ? TLS_server_method() : TLS_client_method());
    if (!ctx)
        return SEC_E_INSUFFICIENT_MEMORY;
    SSL_CTX_set_min_proto_version(ctx, low);
    SSL_CTX_set_max_proto_version(ctx, high);
    // Renegotiation would need a handshake the caller does not run.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    if (inbound) {
        // The certificate goes in before the key because OpenSSL then checks that the two match.
        // The SSL_CTX takes its own references, so it does not depend on the caller keeping the
        // certificate.
        bool ok = SSL_CTX_use_certificate(ctx, sspi_impl::CertX509(cert)) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx, sspi_impl::CertKey(cert)) == 1;
        STACK_OF(X509)* chain = sspi_impl::StoreCerts(cert->hCertStore);
        for (int i = 0; ok && chain && i < sk_X509_num(chain); ++i)
            ok = SSL_CTX_add1_chain_cert(ctx, sk_X509_value(chain, i)) == 1;
        if (!ok) {
            ERR_clear_error();
            SSL_CTX_free(ctx);
            return SEC_E_NO_CREDENTIALS;
        }
    } else {
        // Verification is off at this level and turned on for each connection by NewContext where
        // wanted; the system's root certificates are loaded here for that case.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_default_verify_paths(ctx);
    }
    // Without a SCHANNEL_CRED the manual flag is false, so outbound contexts validate the server
    // unless the single call asks for manual validation.
    Credential* cred =
        new Credential{ctx, inbound, sc && (sc->dwFlags & SCH_CRED_MANUAL_CRED_VALIDATION) != 0};
    SetHandle(LiveCredentials(), phCredential, cred);
    // The largest positive 64-bit value stands for a credential that does not expire.
    if (ptsExpiry)
        ptsExpiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    return SEC_E_OK;
}

// Find yields the object and Forget then claims it. If another thread released the handle in
// between, Forget fails and nothing is freed twice.
SECURITY_STATUS FreeCredentialsHandle(PCredHandle phCredential) {
    Credential* cred = Find<Credential>(LiveCredentials(), phCredential);
    if (!cred || !Forget(LiveCredentials(), phCredential))
        return SEC_E_INVALID_HANDLE;
    SSL_CTX_free(cred->ctx);  // contexts made from it keep their own reference
    delete cred;
    return SEC_E_OK;
}

SECURITY_STATUS InitializeSecurityContextA(PCredHandle phCredential, PCtxtHandle phContext,
                                           LPSTR pszTargetName, ULONG fContextReq, ULONG, ULONG,
                                           PSecBufferDesc pInput, ULONG, PCtxtHandle phNewContext,
                                           PSecBufferDesc pOutput, ULONG* pfContextAttr,
                                           PTimeStamp ptsExpiry) {
    SECURITY_STATUS failure;
    if (sspi_impl::TakeFailure("InitializeSecurityContextA", &failure))
        return failure;
    Context* c;
    if (phContext) {
        c = Find<Context>(LiveContexts(), phContext);
        // A context made by AcceptSecurityContext cannot be continued here, nor a client context
        // there.
        if (!c || c->server)
            return SEC_E_INVALID_HANDLE;
        // Both handles now name the same object, so deleting it through one makes the other stale.
        if (phNewContext && phNewContext != phContext)
            *phNewContext = *phContext;
    } else {
        Credential* cred = Find<Credential>(LiveCredentials(), phCredential);
        if (!cred || cred->inbound)
            return SEC_E_INVALID_HANDLE;
        if (!phNewContext)
            return SEC_E_INTERNAL_ERROR;
        // Either the credential or the request flag is enough to leave validation to the caller.
        c = NewContext(cred, pszTargetName,
                       !cred->manual && !(fContextReq & ISC_REQ_MANUAL_CRED_VALIDATION));
        if (!c)
            return SEC_E_INSUFFICIENT_MEMORY;
        // Registered before the first handshake step, so even if that step fails the caller holds
        // a live handle and has to release it with DeleteSecurityContext. AcceptSecurityContext
        // registers only afterwards.
        SetHandle(LiveContexts(), phNewContext, c);
    }
    // The requested flags are echoed as they came, not worked out from the connection.
    if (pfContextAttr)
        *pfContextAttr = fContextReq;
    if (ptsExpiry)
        ptsExpiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    // The client speaks first, so input offered with the opening call is ignored.
    return HandshakeStep(c, phContext ? pInput : nullptr, pOutput,
                         (fContextReq & ISC_REQ_ALLOCATE_MEMORY) != 0);
}

}  // namespace sspi_package

namespace sspi_impl {

// Gives null for a handle that was freed or never issued. The caller borrows the object and leaves
// its release to FreeCredentialsHandle.
Credential* FindCredential(const SecHandle* handle) {
    return Find<Credential>(LiveCredentials(), handle);
}

Context* FindContext(const SecHandle* handle) {
    return Find<Context>(LiveContexts(), handle);
}

}  // namespace sspi_impl

namespace sspi_package {

SECURITY_STATUS AcceptSecurityContext(PCredHandle phCredential, PCtxtHandle phContext,
                                      PSecBufferDesc pInput, ULONG fContextReq, ULONG,
                                      PCtxtHandle phNewContext, PSecBufferDesc pOutput,
                                      ULONG* pfContextAttr, PTimeStamp ptsExpiry) {
    SECURITY_STATUS failure;
    if (sspi_impl::TakeFailure("AcceptSecurityContext", &failure))
        return failure;
    Context* c;
    bool made = false;
    if (phContext) {
        c = Find<Context>(LiveContexts(), phContext);
        if (!c || !c->server)
            return SEC_E_INVALID_HANDLE;
        if (phNewContext && phNewContext != phContext)
            *phNewContext = *phContext;
    } else {
        Credential* cred = Find<Credential>(LiveCredentials(), phCredential);
        if (!cred || !cred->inbound)
            return SEC_E_INVALID_HANDLE;
        if (!phNewContext)
            return SEC_E_INTERNAL_ERROR;
        // The server role needs no target name and does not validate its peer.
        c = NewContext(cred, nullptr, false);
        if (!c)
            return SEC_E_INSUFFICIENT_MEMORY;
        made = true;
    }
    if (pfContextAttr)
        *pfContextAttr = fContextReq;
    if (ptsExpiry)
        ptsExpiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    SECURITY_STATUS status =
        HandshakeStep(c, pInput, pOutput, (fContextReq & ASC_REQ_ALLOCATE_MEMORY) != 0);
    // After an incomplete first message the caller still has no context and calls again without
    // one, with the longer input. Nothing is lost, since no bytes had reached OpenSSL.
    if (made) {
        // A first call that could not even start leaves no context behind.
        if (status == SEC_E_INCOMPLETE_MESSAGE || c->failed) {
            SSL_free(c->ssl);
            delete c;
        } else {
            // Other outcomes, such as an output buffer that is too small, keep the context, so the
            // caller must delete it later.
            SetHandle(LiveContexts(), phNewContext, c);
        }
    }
    return status;
}

// Works whether or not the handshake was finished. The handle is claimed through Forget first, so
// a second call with it gets SEC_E_INVALID_HANDLE.
SECURITY_STATUS DeleteSecurityContext(PCtxtHandle phContext) {
    Context* c = Find<Context>(LiveContexts(), phContext);
    if (!c || !Forget(LiveContexts(), phContext))
        return SEC_E_INVALID_HANDLE;
    SSL_free(c->ssl);  // and its two BIOs
    delete c;
    return SEC_E_OK;
}

// Meant for tokens allocated by GiveOutput; null is accepted, as free ignores it.
SECURITY_STATUS FreeContextBuffer(void* pvContextBuffer) {
    free(pvContextBuffer);
    return SEC_E_OK;
}

}  // namespace sspi_package
