// crypt32's certificate contexts, chain building and chain policy, over
// OpenSSL. The trust store is OpenSSL's default one, which honours
// SSL_CERT_FILE and SSL_CERT_DIR. The system's code finds these functions by
// name in "crypt32.dll" (platform/Sspi.h registers it).
#pragma once

#include "platform/base/win32_base.h"
#include "platform/base/win32_time.h"

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

// CertNameToStrA formats.
#define CERT_SIMPLE_NAME_STR 1
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000

// Usages a chain may be asked for.
#define USAGE_MATCH_TYPE_AND 0x00000000
#define USAGE_MATCH_TYPE_OR 0x00000001
#define szOID_PKIX_KP_SERVER_AUTH "1.3.6.1.5.5.7.3.1"
#define szOID_SERVER_GATED_CRYPTO "1.3.6.1.4.1.311.10.3.3"
#define szOID_SGC_NETSCAPE "2.16.840.1.113730.4.1"

// Trust error bits of a chain.
#define CERT_TRUST_NO_ERROR 0x00000000
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001
#define CERT_TRUST_IS_REVOKED 0x00000004
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000

// Chain policies and their checks.
#define CERT_CHAIN_POLICY_SSL ((LPCSTR)4)
#define AUTHTYPE_CLIENT 1
#define AUTHTYPE_SERVER 2
#define SECURITY_FLAG_IGNORE_UNKNOWN_CA 0x00000100
#define SECURITY_FLAG_IGNORE_CERT_DATE_INVALID 0x00002000
#define SECURITY_FLAG_IGNORE_CERT_CN_INVALID 0x00001000

// Certificate and trust results (HRESULT values, kept as DWORD by the policy).
#define CERT_E_EXPIRED ((HRESULT)0x800B0101)
#define CERT_E_UNTRUSTEDROOT ((HRESULT)0x800B0109)
#define CERT_E_CHAINING ((HRESULT)0x800B010A)
#define CERT_E_REVOKED ((HRESULT)0x800B010C)
#define CERT_E_CN_NO_MATCH ((HRESULT)0x800B010F)
#define CERT_E_WRONG_USAGE ((HRESULT)0x800B0110)
#define TRUST_E_CERT_SIGNATURE ((HRESULT)0x80096004)
#define CRYPT_E_ASN1_BADTAG ((HRESULT)0x8009310B)

typedef void* HCERTSTORE;
typedef void* HCERTCHAINENGINE;

struct CRYPT_DATA_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
typedef CRYPT_DATA_BLOB CERT_NAME_BLOB;
typedef CERT_NAME_BLOB* PCERT_NAME_BLOB;

// Only the names: the rest of a certificate is reached through the chain
// functions.
struct CERT_INFO {
    CERT_NAME_BLOB Issuer;
    CERT_NAME_BLOB Subject;
};
typedef CERT_INFO* PCERT_INFO;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;  // the certificates that came with it (a peer's chain)
};
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

struct CERT_ENHKEY_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
};

struct CERT_USAGE_MATCH {
    DWORD dwType;  // USAGE_MATCH_TYPE_AND or _OR
    CERT_ENHKEY_USAGE Usage;
};

struct CERT_CHAIN_PARA {
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
};
typedef CERT_CHAIN_PARA* PCERT_CHAIN_PARA;

struct CERT_TRUST_STATUS {
    DWORD dwErrorStatus;  // CERT_TRUST_* error bits
    DWORD dwInfoStatus;
};

// What the policy check needs of a chain is kept behind it.
struct CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
};
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;

struct SSL_EXTRA_CERT_CHAIN_POLICY_PARA {
    DWORD cbSize;
    DWORD dwAuthType;  // AUTHTYPE_SERVER: the name is a server's
    DWORD fdwChecks;   // SECURITY_FLAG_IGNORE_* checks switched off
    WCHAR* pwszServerName;
};
typedef SSL_EXTRA_CERT_CHAIN_POLICY_PARA HTTPSPolicyCallbackData;

struct CERT_CHAIN_POLICY_PARA {
    DWORD cbSize;
    DWORD dwFlags;
    void* pvExtraPolicyPara;
};
typedef CERT_CHAIN_POLICY_PARA* PCERT_CHAIN_POLICY_PARA;

struct CERT_CHAIN_POLICY_STATUS {
    DWORD cbSize;
    DWORD dwError;  // 0 when the chain passes the policy
    LONG lChainIndex;
    LONG lElementIndex;
    void* pvExtraPolicyStatus;
};
typedef CERT_CHAIN_POLICY_STATUS* PCERT_CHAIN_POLICY_STATUS;

// A context of a DER certificate (X509_ASN_ENCODING); null with the error set
// when the bytes are no certificate. Freed with CertFreeCertificateContext.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

// The name as text; returns the characters written with the terminator (the
// size needed when psz is null or csz 0). A text that does not fit is cut.
DWORD CertNameToStrA(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPSTR psz,
                     DWORD csz);

// Builds the chain of a certificate to a trusted root at pTime (null: now),
// taking intermediates from hAdditionalStore; what is wrong with it goes to
// its TrustStatus. FALSE (with the error) only when no chain could be made.
BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
                             LPFILETIME pTime, HCERTSTORE hAdditionalStore,
                             PCERT_CHAIN_PARA pChainPara, DWORD dwFlags, LPVOID pvReserved,
                             PCCERT_CHAIN_CONTEXT* ppChainContext);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);

// Checks a chain against a policy (CERT_CHAIN_POLICY_SSL with a server name
// in SSL_EXTRA_CERT_CHAIN_POLICY_PARA). TRUE when the check ran; its verdict
// is pPolicyStatus->dwError.
BOOL CertVerifyCertificateChainPolicy(LPCSTR pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                      PCERT_CHAIN_POLICY_PARA pPolicyPara,
                                      PCERT_CHAIN_POLICY_STATUS pPolicyStatus);

namespace platform {

// A certificate with its private key, for a server's credentials (the
// stand-in's way to what a certificate store with keys gives on Windows).
// PEM files; null when either cannot be read or they do not match.
PCCERT_CONTEXT CertContextFromPemFiles(const std::string& certFile, const std::string& keyFile);

}  // namespace platform
