// Starting TLS on a TCP stream: the SChannel handshake loop, the check of the
// server's certificate against the configured host name, and the reason
// texts of SSPI and certificate statuses.
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/net/ssl_private.h"
#include "platform/Win32.h"

using namespace sslstate;

namespace {

// Context requests: SChannel must leave the certificate to us.
const ULONG kRequests = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                        ISC_REQ_USE_SESSION_KEY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                        ISC_REQ_EXTENDED_ERROR | ISC_REQ_MANUAL_CRED_VALIDATION;

// Repeated requests for credentials we do not have end the handshake.
const int kMaxCredentialRetries = 8;

// The reason the server's certificate is refused, or null; certName receives
// its subject (256 bytes).
// A check call that failed: its reason, and never none, so a failure that
// left no error code cannot pass for a good certificate.
const char* FailedCheck(char* tmp) {
    // Read before any other call, which could overwrite the thread's error code.
    DWORD error = GetLastError();
    const char* reason = ssl_analyze_status(static_cast<SECURITY_STATUS>(error), tmp);
    // An error code of 0 equals SEC_E_OK, for which ssl_analyze_status gives null. The text then
    // becomes "*Certificate check failed (error 0)".
    if (!reason) {
        snprintf(tmp, MAILTMPLEN, "*Certificate check failed (error %lx)",
                 static_cast<unsigned long>(error));
        reason = tmp;
    }
    return reason;
}

// Null means the certificate passed. Otherwise the result is a literal or points into tmp, so tmp
// must outlive it. The chain is built first and then judged by the SSL policy together with the
// host name.
const char* CertificateProblem(SSLSTREAM* stream, const std::u16string& host, char* tmp,
                               char* certName) {
    // Set before the first return, because ssl_start tests certName whenever it gets a reason.
    certName[0] = '\0';
    if (!certificateFunctions())
        return "*Certificate functions unavailable, the certificate cannot be checked";
    PCCERT_CONTEXT cert = nullptr;
    if (sft->QueryContextAttributesA(&stream->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) !=
            SEC_E_OK ||
        !cert) {
        strcpy(certName, "<no certificate>");
        return "*Unable to get certificate";
    }
    const char* reason = nullptr;
    nameToStr(cert->dwCertEncodingType, &cert->pCertInfo->Subject, CERT_X500_NAME_STR, certName,
              256);
    LPSTR usages[] = {const_cast<char*>(szOID_PKIX_KP_SERVER_AUTH),
                      const_cast<char*>(szOID_SERVER_GATED_CRYPTO),
                      const_cast<char*>(szOID_SGC_NETSCAPE)};
    CERT_CHAIN_PARA para;
    memset(&para, 0, sizeof para);
    para.cbSize = sizeof para;
    // With OR, a certificate valid for one of the three listed usages is enough.
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = sizeof usages / sizeof usages[0];
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificate's own store supplies the intermediates the server sent. Success only means
    // that a chain was built; whether it is acceptable is decided by verifyPolicy below.
    if (!getChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain)) {
        reason = FailedCheck(tmp);
    } else {
        // A copy, because the policy structure takes a pointer to non-const characters.
        std::u16string name = host;
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA policy;
        memset(&policy, 0, sizeof policy);
        policy.cbSize = sizeof policy;
        policy.dwAuthType = AUTHTYPE_SERVER;
        policy.fdwChecks = 0;
        // Without a server name the policy would not compare the certificate with the host.
        policy.pwszServerName = &name[0];
        CERT_CHAIN_POLICY_PARA ppara = {sizeof ppara, 0, &policy};
        CERT_CHAIN_POLICY_STATUS status;
        memset(&status, 0, sizeof status);
        status.cbSize = sizeof status;
        // The return value only tells whether the check could run. The verdict is in
        // status.dwError, where 0 means accepted, so both must be tested.
        if (!verifyPolicy(CERT_CHAIN_POLICY_SSL, chain, &ppara, &status))
            reason = FailedCheck(tmp);
        else if (status.dwError)
            reason = ssl_analyze_status(static_cast<SECURITY_STATUS>(status.dwError), tmp);
        freeChain(chain);
    }
    // Reached on success and failure alike once a certificate was obtained. The reason text does
    // not depend on the certificate or the chain.
    freeCert(cert);
    return reason;
}

// The host name in UTF-16 through the ANSI code page; false when it cannot be
// converted.
bool WideHost(const char* host, std::u16string* wide) {
    // The length of -1 makes the count include the NUL: "mail" gives 5, five units are written,
    // and the resize below leaves 4.
    int n = MultiByteToWideChar(CP_ACP, 0, host, -1, nullptr, 0);
    if (n <= 0)
        return false;
    wide->assign(static_cast<size_t>(n), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, host, -1, &(*wide)[0], n) != n)
        return false;
    wide->resize(static_cast<size_t>(n - 1));
    return true;
}

// Handshake bytes the package did not use become the TCP stream's input, in
// front of what it still holds.
bool KeepLeftover(TCPSTREAM* tstream, const char* bytes, size_t size) {
    size_t held = tstream->ictr > 0 ? static_cast<size_t>(tstream->ictr) : 0;
    if (size + held > TCP_BUFLEN)
        return false;
    // Must precede the memcpy, which overwrites the start of ibuf. With 10 new bytes and 5 held,
    // the 5 move to ibuf + 10 and ictr becomes 15. The ranges may overlap, hence memmove.
    if (held)
        memmove(tstream->ibuf + size, tstream->iptr, held);
    memcpy(tstream->ibuf, bytes, size);
    tstream->iptr = tstream->ibuf;
    tstream->ictr = static_cast<long>(size + held);
    return true;
}

}  // namespace

SSLSTREAM* ssl_start(TCPSTREAM* tstream, const char* host, unsigned long flags) {
    if (!tstream)
        return nullptr;
    if (!host)
        host = "";
    char tmp[MAILTMPLEN], why[MAILTMPLEN];
    // Carries the outcome through every stage: null while all is well, a leading "*" for a
    // certificate failure, an empty text when the user's callback refused the certificate, and
    // other text for the remaining failures. Each later stage runs only while it is null.
    const char* reason = nullptr;
    bool reported = false;  // already reported through fatal: fail without a message
    sslcertificatequery_t certQuery = reinterpret_cast<sslcertificatequery_t>(
        mail_parameters(nullptr, GET_SSLCERTIFICATEQUERY, nullptr));
    sslfailure_t failure =
        reinterpret_cast<sslfailure_t>(mail_parameters(nullptr, GET_SSLFAILURE, nullptr));
    SSLSTREAM* stream = static_cast<SSLSTREAM*>(fs_get(sizeof(SSLSTREAM)));
    if (!stream) {
        // This function owns tstream from the call on, so it must close it even when it has no
        // stream to put it in.
        tcp_close(tstream);
        return nullptr;
    }
    // The zeroes tell ssl_abort which handles and buffers were never obtained, and start the
    // stream with no unread or extra bytes.
    memset(stream, 0, sizeof *stream);
    stream->tcpstream = tstream;
    char* buf = nullptr;  // the handshake bytes gathered so far
    ULONG n = 0;
    TimeStamp expiry;
    // The order matters: the credentials call further down goes through sft, so its absence must
    // be caught first.
    if (!sft) {
        reason = ssl_analyze_status(SEC_E_UNSUPPORTED_FUNCTION, tmp);
    } else if (tstream->ictr > 0) {
        // Bytes already waiting came after the server's answer to STARTTLS,
        // in the clear: anyone on the way may have put them there, and the
        // handshake is no place for them.
        reason = "Server sent unencrypted data before the TLS handshake";
    } else if (!(buf = static_cast<char*>(fs_get(maxToken ? maxToken : 1)))) {
        reported = true;
    } else if (sft->AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A),
                                              SECPKG_CRED_OUTBOUND, nullptr, nullptr, nullptr,
                                              nullptr, &stream->cred, &expiry) != SEC_E_OK) {
        // No credentials structure: the package's defaults (TLS 1.2 or
        // later) apply, for STARTTLS too.
        reason = "Acquire credentials handle failed";
    }

    bool started = false, done = false;
    int credentialRetries = 0;
    while (!reason && !reported && !done) {
        // When the package does not use all its input, it turns the empty second buffer into a
        // SECBUFFER_EXTRA whose cbBuffer counts the unused bytes at the end of buf.
        SecBuffer in[2] = {{n, SECBUFFER_TOKEN, buf}, {0, SECBUFFER_EMPTY, nullptr}};
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
        ULONG attrs = 0;
        // The first call has neither context nor input and produces the client's opening message.
        // Later calls pass the context back in together with the bytes gathered from the server.
        SECURITY_STATUS e = sft->InitializeSecurityContextA(
            &stream->cred, started ? &stream->context : nullptr, const_cast<char*>(host), kRequests,
            0, SECURITY_NATIVE_DREP, n ? &inDesc : nullptr, 0, &stream->context, &outDesc, &attrs,
            &expiry);
        started = true;
        // Sent before the status is looked at, so that an alert produced along with an error still
        // reaches the server. The package allocated the token (ISC_REQ_ALLOCATE_MEMORY), so it
        // goes back through FreeContextBuffer.
        if (out[0].pvBuffer) {
            if (out[0].cbBuffer &&
                !tcp_sout(tstream, static_cast<char*>(out[0].pvBuffer), out[0].cbBuffer))
                reason = "Unexpected TCP output disconnect";
            sft->FreeContextBuffer(out[0].pvBuffer);
        }
        if (reason)
            break;
        // The bound by n keeps buf + n - left inside buf.
        ULONG left =
            (n && in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer <= n) ? in[1].cbBuffer : 0;
        switch (e) {
            case SEC_I_INCOMPLETE_CREDENTIALS:
                // The next round repeats the call with the same input and credentials. The ninth
                // request exceeds the limit of 8 and ends the loop.
                if (++credentialRetries > kMaxCredentialRetries) {
                    snprintf(tmp, sizeof tmp,
                             "Unexpected SSPI or certificate error %lx - report this",
                             static_cast<unsigned long>(static_cast<DWORD>(e)));
                    reason = tmp;
                }
                break;
            case SEC_I_CONTINUE_NEEDED:
                // Part of the input was used. With n at 500 and left at 120, the last 120 bytes
                // move to the front and are tried again before more is read, as they may already
                // hold the next message.
                if (left && left < n) {
                    memmove(buf, buf + n - left, left);
                    n = left;
                    break;
                }
                if (!left)
                    n = 0;  // all used; a package that used none of it wants more
                [[fallthrough]];
            case SEC_E_INCOMPLETE_MESSAGE:
                if (!tcp_getdata(tstream)) {
                    reason = "Unexpected TCP input disconnect";
                } else if (n >= maxToken) {
                    // One handshake message larger than the package takes.
                    reason = "TLS handshake message exceeds the security package's maximum";
                } else {
                    // Input is appended after the n bytes held, up to maxToken in total. What does
                    // not fit stays in the TCP stream for the next round.
                    ULONG take = maxToken - n;
                    if (static_cast<unsigned long>(tstream->ictr) < take)
                        take = static_cast<ULONG>(tstream->ictr);
                    memcpy(buf + n, tstream->iptr, take);
                    n += take;
                    tstream->iptr += take;
                    tstream->ictr -= static_cast<long>(take);
                }
                break;
            case SEC_E_OK:
                done = true;
                // Bytes behind the last handshake message already belong to the encrypted stream.
                // ssl_getdata reads its records from the TCP stream, so they must go back there or
                // the first record would be damaged.
                if (left && !KeepLeftover(tstream, buf + n - left, left))
                    reason = "TLS handshake left more data than the TCP buffer holds";
                break;
            default:
                reason = ssl_analyze_status(e, tmp);
                // The loop ends only on a reason, a report or done, so a null left here would
                // repeat the call.
                if (!reason) {
                    snprintf(tmp, sizeof tmp,
                             "Unexpected SSPI or certificate error %lx - report this",
                             static_cast<unsigned long>(static_cast<DWORD>(e)));
                    reason = tmp;
                }
        }
    }
    fs_give(&buf);

    // The certificate, unless the user switched validation off for this mailbox.
    if (done && !reason && !(flags & NET_NOVALIDATECERT)) {
        std::u16string whost;
        if (!WideHost(host, &whost)) {
            fatal("Can't make wchar of host name!");
            reported = true;
        } else {
            char certName[256];
            reason = CertificateProblem(stream, whost, tmp, certName);
            if (reason) {
                // The star is an internal mark and is not shown to the user.
                const char* bare = *reason == '*' ? reason + 1 : reason;
                // The callback decides: non-zero accepts the certificate and the start goes on,
                // zero gives the empty reason, which fails without a further message because the
                // user has already been asked.
                if (certQuery) {
                    reason = certQuery(const_cast<char*>(bare), const_cast<char*>(host), certName)
                                 ? nullptr
                                 : "";
                } else {
                    // Always a certificate failure, so that a try-SSL caller
                    // never falls back to plain text over it.
                    if (*certName)
                        snprintf(why, sizeof why, "*%.128s: %.255s", bare, certName);
                    else
                        snprintf(why, sizeof why, "*%.512s", bare);
                    // The text is built in why because bare may point into tmp, and snprintf must
                    // not read from the buffer it writes.
                    reason = why;
                }
            }
        }
    }

    if (done && !reason && !reported) {
        // The sizes exist only once the handshake is complete, and ssl_sout and ssl_getdata depend
        // on them.
        SECURITY_STATUS e = sft->QueryContextAttributesA(&stream->context, SECPKG_ATTR_STREAM_SIZES,
                                                         &stream->sizes);
        if (e != SEC_E_OK) {
            reason = ssl_analyze_status(e, tmp);
            if (!reason)
                reason = "Unable to get the stream sizes";
        } else if (stream->sizes.cbMaximumMessage < SSLBUFLEN) {
            fatal("cbMaximumMessage is less than SSLBUFLEN!");
            reported = true;
        } else {
            if (stream->sizes.cbMaximumMessage < 16384) {
                snprintf(tmp, sizeof tmp, "WINDOWS BUG: cbMaximumMessage = %ld, should be 16384",
                         static_cast<long>(stream->sizes.cbMaximumMessage));
                mm_log(nullptr, tmp, MM_INFO);
            }
            // Room for one whole record: a header of 5, a message of 16384 and a trailer of 36
            // bytes, for example, would give 16425.
            stream->bufsize = static_cast<size_t>(stream->sizes.cbHeader) +
                              stream->sizes.cbMaximumMessage + stream->sizes.cbTrailer;
            stream->ibuf = static_cast<char*>(fs_get(stream->bufsize));
            stream->obuf = static_cast<char*>(fs_get(stream->bufsize));
            if (!stream->ibuf || !stream->obuf)
                reported = true;  // fs_get reported it
            else
                return stream;
        }
    }

    // Failure: the connection closes; an empty stream (no connection) is what
    // a try-SSL caller gets after a certificate failure.
    ssl_abort(stream);
    bool trySsl = (flags & NET_TRYSSL) != 0;
    if (!reported && reason && *reason == '*') {
        if (failure) {
            failure(const_cast<char*>(host), const_cast<char*>(reason + 1), flags);
        } else {
            // tmp is free for reuse here: a reason with a star is either a literal or lies in why.
            snprintf(tmp, sizeof tmp, "Certificate failure for %.80s: %.512s", host, reason + 1);
            mm_log(nullptr, tmp, MM_ERROR);
        }
        // The empty stream makes net_open's zero-length write fail, so it gives up instead of
        // going on to plain TCP.
        if (trySsl)
            return stream;
    } else if (!reported && reason && !*reason) {
        if (trySsl)
            return stream;
    } else if (!reported && reason && !trySsl) {
        if (failure) {
            failure(const_cast<char*>(host), const_cast<char*>(reason), flags);
        } else {
            // The other way round from the certificate message: this reason may lie in tmp, so the
            // text goes into why.
            snprintf(why, sizeof why, "TLS/SSL failure for %.80s: %.512s", host, reason);
            mm_log(nullptr, why, MM_ERROR);
        }
    }
    fs_give(&stream);
    return nullptr;
}

const char* ssl_analyze_status(SECURITY_STATUS err, char* buf) {
    switch (err) {
        // The handshake loop handles these four itself; they are not failures.
        case SEC_E_OK:
        case SEC_I_CONTINUE_NEEDED:
        case SEC_I_INCOMPLETE_CREDENTIALS:
        case SEC_E_INCOMPLETE_MESSAGE:
            return nullptr;
        case SEC_E_UNSUPPORTED_FUNCTION:
            return "SSL not supported on this machine - upgrade your system software";
        case SEC_E_INVALID_TOKEN:
            return "Invalid token, probably not an SSL server";
        // The SEC_E_* certificate statuses are logged as unexpected because the handshake asks for
        // manual validation, so such verdicts should come from the policy check as CERT_E_* codes.
        // Both kinds give the same text.
        case SEC_E_NO_AUTHENTICATING_AUTHORITY:
            mm_log(nullptr, "unexpected SEC_E_NO_AUTHENTICATING_AUTHORITY", MM_INFO);
            return "*No authority could be contacted for authentication";
        case SEC_E_WRONG_PRINCIPAL:
            mm_log(nullptr, "unexpected SEC_E_WRONG_PRINCIPAL", MM_INFO);
            return "*Server name does not match certificate";
        case CERT_E_CN_NO_MATCH:
            return "*Server name does not match certificate";
        case SEC_E_UNTRUSTED_ROOT:
            mm_log(nullptr, "unexpected SEC_E_UNTRUSTED_ROOT", MM_INFO);
            return "*Self-signed certificate or untrusted authority";
        case CERT_E_UNTRUSTEDROOT:
            return "*Self-signed certificate or untrusted authority";
        case SEC_E_CERT_EXPIRED:
            mm_log(nullptr, "unexpected SEC_E_CERT_EXPIRED", MM_INFO);
            return "*Certificate has expired";
        case CERT_E_EXPIRED:
            return "*Certificate has expired";
        case CERT_E_REVOKED:
            return "*Certificate revoked";
        default:
            // No star is added to an unknown status. When it comes from the certificate check,
            // ssl_start puts one in front, so it still counts as a certificate failure.
            snprintf(buf, MAILTMPLEN, "Unexpected SSPI or certificate error %lx - report this",
                     static_cast<unsigned long>(static_cast<DWORD>(err)));
            return buf;
    }
}
