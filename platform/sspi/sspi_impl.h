// What the SSPI and crypt32 stand-ins share behind their gateway: the OpenSSL
// objects behind a certificate context, and the test switches. Only the
// sspi_*.cpp files include this.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/Sspi.h"

namespace sspi_impl {

// Credentials and a security context of the package; a handle's dwLower
// points at one.
struct Credential {
    SSL_CTX* ctx;
    bool inbound;
    bool manual;  // the caller checks the server's certificate itself
};

struct Context {
    SSL* ssl;
    BIO* in;   // records from the peer (owned by ssl)
    BIO* out;  // records for the peer (owned by ssl)
    bool server;
    bool established;
    bool failed;
    bool validate;  // the package checks the server's certificate
};

// The live object behind a handle, or null.
Credential* FindCredential(const SecHandle* handle);
Context* FindContext(const SecHandle* handle);

// The sizes the package reports: a record header in front, room for a
// record's own overhead and a pending control record behind. A caller that
// receives into header + maximum message + trailer bytes must hold the
// longest record TLS 1.2 allows (a body of 16384 + 2048, CBC padding
// included), so the trailer covers that whole allowance.
const size_t kMaxRecordBody = 16384 + 2048;
const ULONG kHeader = 5;
const ULONG kTrailer = static_cast<ULONG>(kMaxRecordBody - 16384);

// A new certificate context over x509 (a reference is taken), with the
// certificates of chain (may be null; references are taken) as its store and
// key (may be null; a reference is taken) for a server's credentials.
PCCERT_CONTEXT NewCertContext(X509* x509, STACK_OF(X509) * chain, EVP_PKEY* key);
// True for a context that NewCertContext made and that was not freed.
bool IsLiveCertContext(PCCERT_CONTEXT cert);
// Borrowed: the certificate, its key (null when none) and its store's
// certificates (null when none).
X509* CertX509(PCCERT_CONTEXT cert);
EVP_PKEY* CertKey(PCCERT_CONTEXT cert);
STACK_OF(X509) * StoreCerts(HCERTSTORE store);

// True (with the status to return) when a test asked the named function to fail.
bool TakeFailure(const char* function, SECURITY_STATUS* status);
// The maximum message size to report.
ULONG MaximumMessage();
// Clears the test switches (sspi_modules.cpp).
void ClearSwitches();

// UTF-16 to UTF-8, for names OpenSSL compares.
std::string Utf8(const WCHAR* text);

}  // namespace sspi_impl

// The package's entry points, as the function table hands them out.
namespace sspi_package {

SECURITY_STATUS EnumerateSecurityPackagesA(ULONG* pcPackages, PSecPkgInfoA* ppPackageInfo);
SECURITY_STATUS AcquireCredentialsHandleA(LPSTR pszPrincipal, LPSTR pszPackage,
                                          ULONG fCredentialUse, void* pvLogonId, void* pAuthData,
                                          void* pGetKeyFn, void* pvGetKeyArgument,
                                          PCredHandle phCredential, PTimeStamp ptsExpiry);
SECURITY_STATUS FreeCredentialsHandle(PCredHandle phCredential);
SECURITY_STATUS InitializeSecurityContextA(PCredHandle phCredential, PCtxtHandle phContext,
                                           LPSTR pszTargetName, ULONG fContextReq, ULONG Reserved1,
                                           ULONG TargetDataRep, PSecBufferDesc pInput,
                                           ULONG Reserved2, PCtxtHandle phNewContext,
                                           PSecBufferDesc pOutput, ULONG* pfContextAttr,
                                           PTimeStamp ptsExpiry);
SECURITY_STATUS AcceptSecurityContext(PCredHandle phCredential, PCtxtHandle phContext,
                                      PSecBufferDesc pInput, ULONG fContextReq, ULONG TargetDataRep,
                                      PCtxtHandle phNewContext, PSecBufferDesc pOutput,
                                      ULONG* pfContextAttr, PTimeStamp ptsExpiry);
SECURITY_STATUS DeleteSecurityContext(PCtxtHandle phContext);
SECURITY_STATUS QueryContextAttributesA(PCtxtHandle phContext, ULONG ulAttribute, void* pBuffer);
SECURITY_STATUS FreeContextBuffer(void* pvContextBuffer);
SECURITY_STATUS EncryptMessage(PCtxtHandle phContext, ULONG fQOP, PSecBufferDesc pMessage,
                               ULONG MessageSeqNo);
SECURITY_STATUS DecryptMessage(PCtxtHandle phContext, PSecBufferDesc pMessage, ULONG MessageSeqNo,
                               ULONG* pfQOP);

}  // namespace sspi_package
