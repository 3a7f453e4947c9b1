// SSPI with the SChannel package, over OpenSSL with memory BIOs: security
// statuses, buffers, credentials and contexts, and the function table that
// InitSecurityInterfaceA hands out. The system's code reaches the functions
// only through that table, found by name in "schannel.dll" or "security.dll".
#pragma once

#include "platform/sspi/sspi_crypt32.h"
#include "platform/base/win32_base.h"

// Signed, so the SEC_E_ codes with the top bit set are negative while the SEC_I_ codes are
// positive. A test for >= 0 therefore accepts the SEC_I_ codes, and a test for SEC_E_OK does not.
typedef LONG SECURITY_STATUS;

// Statuses.
#define SEC_E_OK ((SECURITY_STATUS)0x00000000)
// The handshake needs another token from the peer before the context is complete.
#define SEC_I_CONTINUE_NEEDED ((SECURITY_STATUS)0x00090312)
// DecryptMessage returns this when the peer has closed the stream in order. SEC_E_CONTEXT_EXPIRED
// is the error for a context that is not established or has failed.
#define SEC_I_CONTEXT_EXPIRED ((SECURITY_STATUS)0x00090317)
#define SEC_I_INCOMPLETE_CREDENTIALS ((SECURITY_STATUS)0x00090320)
#define SEC_I_RENEGOTIATE ((SECURITY_STATUS)0x00090321)
#define SEC_E_INSUFFICIENT_MEMORY ((SECURITY_STATUS)0x80090300)
#define SEC_E_INVALID_HANDLE ((SECURITY_STATUS)0x80090301)
#define SEC_E_UNSUPPORTED_FUNCTION ((SECURITY_STATUS)0x80090302)
#define SEC_E_TARGET_UNKNOWN ((SECURITY_STATUS)0x80090303)
#define SEC_E_INTERNAL_ERROR ((SECURITY_STATUS)0x80090304)
#define SEC_E_SECPKG_NOT_FOUND ((SECURITY_STATUS)0x80090305)
// EncryptMessage and DecryptMessage also give this for a descriptor with missing, null or wrongly
// typed buffers.
#define SEC_E_INVALID_TOKEN ((SECURITY_STATUS)0x80090308)
#define SEC_E_NO_CREDENTIALS ((SECURITY_STATUS)0x8009030E)
#define SEC_E_MESSAGE_ALTERED ((SECURITY_STATUS)0x8009030F)
#define SEC_E_NO_AUTHENTICATING_AUTHORITY ((SECURITY_STATUS)0x80090311)
#define SEC_E_CONTEXT_EXPIRED ((SECURITY_STATUS)0x80090317)
// Not fatal: DecryptMessage needs more bytes of the record and leaves the context usable.
#define SEC_E_INCOMPLETE_MESSAGE ((SECURITY_STATUS)0x80090318)
#define SEC_E_BUFFER_TOO_SMALL ((SECURITY_STATUS)0x80090321)
#define SEC_E_WRONG_PRINCIPAL ((SECURITY_STATUS)0x80090322)
#define SEC_E_UNTRUSTED_ROOT ((SECURITY_STATUS)0x80090325)
#define SEC_E_ILLEGAL_MESSAGE ((SECURITY_STATUS)0x80090326)
#define SEC_E_CERT_UNKNOWN ((SECURITY_STATUS)0x80090327)
#define SEC_E_CERT_EXPIRED ((SECURITY_STATUS)0x80090328)
// Covers bytes that are no TLS record, refused before OpenSSL sees them, as well as records
// OpenSSL rejects. Only the second kind marks the context as failed.
#define SEC_E_DECRYPT_FAILURE ((SECURITY_STATUS)0x80090330)
#define SEC_E_ALGORITHM_MISMATCH ((SECURITY_STATUS)0x80090331)

// Buffers.
#define SECBUFFER_VERSION 0
#define SECBUFFER_EMPTY 0
#define SECBUFFER_DATA 1
#define SECBUFFER_TOKEN 2
// Set by DecryptMessage with a null pointer; cbBuffer is the number of bytes still to receive.
#define SECBUFFER_MISSING 4
// Input behind the first record, which the caller must keep for the next call.
#define SECBUFFER_EXTRA 5
#define SECBUFFER_STREAM_TRAILER 6
#define SECBUFFER_STREAM_HEADER 7

#define SECURITY_NATIVE_DREP 0x00000010
#define SECPKG_CRED_INBOUND 0x00000001
#define SECPKG_CRED_OUTBOUND 0x00000002

// Context requests (and what InitializeSecurityContextA returns in
// pfContextAttr, with the same bits).
#define ISC_REQ_REPLAY_DETECT 0x00000004
#define ISC_REQ_SEQUENCE_DETECT 0x00000008
#define ISC_REQ_CONFIDENTIALITY 0x00000010
#define ISC_REQ_USE_SESSION_KEY 0x00000020
#define ISC_REQ_ALLOCATE_MEMORY 0x00000100
#define ISC_REQ_EXTENDED_ERROR 0x00004000
#define ISC_REQ_STREAM 0x00008000
#define ISC_REQ_MANUAL_CRED_VALIDATION 0x00080000
// The server's bits are not all the client's: 0x00008000 asks for a stream in an ISC_ request but
// for extended errors in an ASC_ one. Use each set only with its own function.
#define ASC_REQ_REPLAY_DETECT 0x00000004
#define ASC_REQ_SEQUENCE_DETECT 0x00000008
#define ASC_REQ_CONFIDENTIALITY 0x00000010
#define ASC_REQ_ALLOCATE_MEMORY 0x00000100
#define ASC_REQ_EXTENDED_ERROR 0x00008000
#define ASC_REQ_STREAM 0x00010000

// Context attributes.
#define SECPKG_ATTR_STREAM_SIZES 4
// Hands the caller a new certificate context, to be released with CertFreeCertificateContext.
#define SECPKG_ATTR_REMOTE_CERT_CONTEXT 0x53

// The SChannel package.
#define UNISP_NAME_A "Microsoft Unified Security Protocol Provider"
// The package list carries both names with equal capabilities and token size.
#define SCHANNEL_NAME_A "Schannel"
#define SCHANNEL_CRED_VERSION 0x00000004
// Each version has a server bit and, one position higher, its client bit. TLS 1.2 and 1.3 for a
// client are 0x0800 | 0x2000 = 0x2800.
#define SP_PROT_TLS1_SERVER 0x00000040
#define SP_PROT_TLS1_CLIENT 0x00000080
#define SP_PROT_TLS1_1_SERVER 0x00000100
#define SP_PROT_TLS1_1_CLIENT 0x00000200
#define SP_PROT_TLS1_2_SERVER 0x00000400
#define SP_PROT_TLS1_2_CLIENT 0x00000800
#define SP_PROT_TLS1_3_SERVER 0x00001000
#define SP_PROT_TLS1_3_CLIENT 0x00002000
// With this flag the caller has to check the server's certificate itself, for example with the
// crypt32 chain functions.
#define SCH_CRED_MANUAL_CRED_VALIDATION 0x00000008
#define SCH_CRED_NO_DEFAULT_CREDS 0x00000010
#define SCH_CRED_AUTO_CRED_VALIDATION 0x00000020

// The name to look up in either security module; its address is called as
// INIT_SECURITY_INTERFACE_A.
#define SECURITY_ENTRYPOINT_ANSIA "InitSecurityInterfaceA"
#define SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION 1

// Credentials and contexts share this type under two names, so the compiler does not notice when
// one is passed for the other.
struct SecHandle {
    ULONG_PTR dwLower;
    ULONG_PTR dwUpper;
};
typedef SecHandle* PSecHandle;
typedef SecHandle CredHandle;
typedef PSecHandle PCredHandle;
typedef SecHandle CtxtHandle;
typedef PSecHandle PCtxtHandle;
typedef LARGE_INTEGER TimeStamp;
typedef TimeStamp* PTimeStamp;

// Goes in and comes out: the functions change type, pointer and length in place. EncryptMessage,
// for one, lowers the trailer's cbBuffer from its capacity to the bytes used, so the capacity must
// be set again before the next message.
struct SecBuffer {
    ULONG cbBuffer;
    ULONG BufferType;  // SECBUFFER_*
    void* pvBuffer;
};
typedef SecBuffer* PSecBuffer;

// Only refers to the caller's array, which must outlive the call and hold at least cBuffers
// entries.
struct SecBufferDesc {
    ULONG ulVersion;
    ULONG cBuffers;
    PSecBuffer pBuffers;
};
typedef SecBufferDesc* PSecBufferDesc;

// Name and Comment point into the same block as the array of rows. One FreeContextBuffer call on
// the first row releases everything, and the texts are invalid afterwards.
struct SecPkgInfoA {
    ULONG fCapabilities;
    USHORT wVersion;
    USHORT wRPCID;
    ULONG cbMaxToken;  // the largest handshake token the package takes or gives
    char* Name;
    char* Comment;
};
typedef SecPkgInfoA* PSecPkgInfoA;

// What a caller needs to size its buffers: by default 5 + 16384 + 2048 = 18437 bytes hold the
// longest record.
struct SecPkgContext_StreamSizes {
    ULONG cbHeader;
    ULONG cbTrailer;
    // The most plaintext one EncryptMessage call takes. Longer data must be split by the caller:
    // 40000 bytes go out as 16384, 16384 and 7232.
    ULONG cbMaximumMessage;
    ULONG cBuffers;
    ULONG cbBlockSize;
};

// Credentials of the SChannel package. paCred names a server's certificate
// (with its key); grbitEnabledProtocols 0 takes the package's defaults
// (TLS 1.2 or later).
struct SCHANNEL_CRED {
    // Reaches AcquireCredentialsHandleA as the untyped pAuthData, so the compiler cannot check
    // that this structure was passed.
    DWORD dwVersion;  // SCHANNEL_CRED_VERSION
    // The number of entries in paCred; a client without a certificate of its own leaves it 0.
    DWORD cCreds;
    PCCERT_CONTEXT* paCred;
    HCERTSTORE hRootStore;
    DWORD grbitEnabledProtocols;  // SP_PROT_*
    DWORD dwFlags;                // SCH_CRED_*
};

// The table is filled without casts, so each of these pointer types must agree with its function
// in sspi_package or the build fails.
typedef SECURITY_STATUS (*ENUMERATE_SECURITY_PACKAGES_FN_A)(ULONG* pcPackages,
                                                            PSecPkgInfoA* ppPackageInfo);
typedef SECURITY_STATUS (*ACQUIRE_CREDENTIALS_HANDLE_FN_A)(
    LPSTR pszPrincipal, LPSTR pszPackage, ULONG fCredentialUse, void* pvLogonId, void* pAuthData,
    void* pGetKeyFn, void* pvGetKeyArgument, PCredHandle phCredential, PTimeStamp ptsExpiry);
typedef SECURITY_STATUS (*FREE_CREDENTIALS_HANDLE_FN)(PCredHandle phCredential);
// By SSPI convention the first call passes a null phContext and receives the new handle; later
// calls pass that handle back with the peer's next token.
typedef SECURITY_STATUS (*INITIALIZE_SECURITY_CONTEXT_FN_A)(
    PCredHandle phCredential, PCtxtHandle phContext, LPSTR pszTargetName, ULONG fContextReq,
    ULONG Reserved1, ULONG TargetDataRep, PSecBufferDesc pInput, ULONG Reserved2,
    PCtxtHandle phNewContext, PSecBufferDesc pOutput, ULONG* pfContextAttr, PTimeStamp ptsExpiry);
typedef SECURITY_STATUS (*ACCEPT_SECURITY_CONTEXT_FN)(PCredHandle phCredential,
                                                      PCtxtHandle phContext, PSecBufferDesc pInput,
                                                      ULONG fContextReq, ULONG TargetDataRep,
                                                      PCtxtHandle phNewContext,
                                                      PSecBufferDesc pOutput, ULONG* pfContextAttr,
                                                      PTimeStamp ptsExpiry);
typedef SECURITY_STATUS (*DELETE_SECURITY_CONTEXT_FN)(PCtxtHandle phContext);
typedef SECURITY_STATUS (*QUERY_CONTEXT_ATTRIBUTES_FN_A)(PCtxtHandle phContext, ULONG ulAttribute,
                                                         void* pBuffer);
typedef SECURITY_STATUS (*FREE_CONTEXT_BUFFER_FN)(void* pvContextBuffer);
typedef SECURITY_STATUS (*ENCRYPT_MESSAGE_FN)(PCtxtHandle phContext, ULONG fQOP,
                                              PSecBufferDesc pMessage, ULONG MessageSeqNo);
typedef SECURITY_STATUS (*DECRYPT_MESSAGE_FN)(PCtxtHandle phContext, PSecBufferDesc pMessage,
                                              ULONG MessageSeqNo, ULONG* pfQOP);

// The entry points of the security package, as InitSecurityInterfaceA gives them.
struct SecurityFunctionTableA {
    // The members stand in this header's own order and are fewer than in the Windows table, so
    // code must reach them by name and not by the offsets of the system's structure.
    ULONG dwVersion;
    ENUMERATE_SECURITY_PACKAGES_FN_A EnumerateSecurityPackagesA;
    ACQUIRE_CREDENTIALS_HANDLE_FN_A AcquireCredentialsHandleA;
    FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
    INITIALIZE_SECURITY_CONTEXT_FN_A InitializeSecurityContextA;
    ACCEPT_SECURITY_CONTEXT_FN AcceptSecurityContext;
    DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
    QUERY_CONTEXT_ATTRIBUTES_FN_A QueryContextAttributesA;
    FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
    ENCRYPT_MESSAGE_FN EncryptMessage;
    DECRYPT_MESSAGE_FN DecryptMessage;
};
typedef SecurityFunctionTableA* PSecurityFunctionTableA;
// The type to give the address found by name before calling it.
typedef PSecurityFunctionTableA (*INIT_SECURITY_INTERFACE_A)();

PSecurityFunctionTableA InitSecurityInterfaceA();
