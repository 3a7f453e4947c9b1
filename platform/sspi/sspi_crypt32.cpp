// crypt32's certificate functions over OpenSSL: contexts, names as text,
// chain building against OpenSSL's default trust store, and the SSL policy.
#include "platform/sspi/sspi_crypt32.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/sspi/sspi_impl.h"
#include "platform/codepage/win32_codepage.h"

// Hands out certificate and chain contexts in Windows' layout whose real content is OpenSSL
// objects held behind the public part. A certificate context is built from DER or PEM, passed to
// chain building, which records what OpenSSL found as trust bits, and the policy call then turns
// those bits and the server name into one error code. Contexts of both kinds are entered in sets
// of live addresses under one mutex, and entry points look a pointer up there before casting it
// back. Each context must be released through its own free function, which drops the OpenSSL
// references it holds.
#define TRUST_E_BASIC_CONSTRAINTS ((HRESULT)0x80096019)

namespace {

// What hCertStore points to: the certificates that came along with a leaf, usable as
// intermediates. It belongs to its certificate context and is freed with it, so the handle must
// not outlive that context.
struct CertStoreImpl {
    STACK_OF(X509) * certs;
};

// Every member is plain, so the public part at the front stands for the whole.
struct CertContextImpl {
    // Must stay the first member: callers hold a pointer to this part, and it is cast back to
    // CertContextImpl and looked up in the live set by the same address.
    CERT_CONTEXT pub;
    // pub.pCertInfo points here, so the structure cannot be copied or moved without fixing that
    // pointer.
    CERT_INFO info;
    X509* x509;
    EVP_PKEY* key;
    CertStoreImpl* store;
    // This buffer and the two names below are allocated by OpenSSL and owned here; pub and info
    // only point into them.
    unsigned char* der;
    unsigned char* subject;
    unsigned char* issuer;
};

// A finished chain result. As with certificates, pub must stay first because its address is the
// chain's identity.
struct ChainImpl {
    CERT_CHAIN_CONTEXT pub;
    // An own reference, so the policy check can still read the leaf's names after the caller has
    // freed the certificate context.
    X509* leaf;
};

// Guards both live sets below. It is not recursive, so IsLive must not be called while it is held.
// As a function-local static it is built on first use, whatever the order of static
// initialization.
std::mutex& LiveMutex() {
    static std::mutex m;
    return m;
}
std::set<const void*>& LiveCerts() {
    static std::set<const void*> s;
    return s;
}
std::set<const void*>& LiveChains() {
    static std::set<const void*> s;
    return s;
}

// Tests the address without reading through it, so a stale or foreign pointer can be asked about.
// Null is never live.
bool IsLive(std::set<const void*>& set, const void* p) {
    std::lock_guard<std::mutex> g(LiveMutex());
    return p && set.count(p);
}

// The DER form of a name, allocated by OpenSSL.
unsigned char* NameDer(const X509_NAME* name, DWORD* size) {
    unsigned char* out = nullptr;
    // With out null, OpenSSL allocates the buffer itself; the caller releases it with
    // OPENSSL_free.
    int n = i2d_X509_NAME(name, &out);
    *size = n > 0 ? static_cast<DWORD>(n) : 0;
    return n > 0 ? out : nullptr;
}

// Windows' short names of the attributes of the X.500 form.
const char* X500Key(int nid) {
    switch (nid) {
        case NID_commonName:
            return "CN";
        case NID_localityName:
            return "L";
        case NID_organizationName:
            return "O";
        case NID_organizationalUnitName:
            return "OU";
        case NID_pkcs9_emailAddress:
            return "E";
        case NID_countryName:
            return "C";
        case NID_stateOrProvinceName:
            return "S";
        case NID_streetAddress:
            return "STREET";
        case NID_title:
            return "T";
        case NID_givenName:
            return "G";
        case NID_initials:
            return "I";
        case NID_surname:
            return "SN";
        case NID_domainComponent:
            return "DC";
        case NID_serialNumber:
            return "SERIALNUMBER";
        default:
            // Tells NameText to fall back to the dotted number, written as "OID." and the digits.
            return nullptr;
    }
}

std::string Oid(const ASN1_OBJECT* object) {
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, object, 1);
    // OBJ_obj2txt returns the full length even when the buffer was too short, so the length is
    // capped at the 127 characters that fit before the terminator.
    return n > 0 ? std::string(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1) : "";
}

// A value in the ANSI code page; characters it lacks become '?'.
std::string AnsiValue(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    // Brings whichever string type the certificate used to UTF-8. A value that cannot be converted
    // becomes empty, which Quoted then shows as a pair of quotes.
    int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0)
        return "";
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80)
            ascii = false;
    // ASCII needs no conversion, and leaving here on empty text means the buffers below have a
    // first element to point at.
    if (ascii || text.empty())
        return text;
    // UTF-8 goes to the ANSI code page by way of UTF-16. Each conversion runs twice, first with no
    // buffer to learn the length and then to fill it.
    int wn =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(wn), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], wn);
    int an = WideCharToMultiByte(CP_ACP, 0, wide.data(), wn, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(an), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), wn, &ansi[0], an, nullptr, nullptr);
    return ansi;
}

// Quoted as Windows quotes a value that holds a separator or outer blanks.
std::string Quoted(const std::string& value) {
    // The empty test comes first because front() and back() need at least one character.
    bool quote = value.empty() || value.front() == ' ' || value.back() == ' ';
    for (char c : value)
        if (c == ',' || c == '+' || c == '=' || c == '"' || c == '\n' || c == '<' || c == '>' ||
            c == '#' || c == ';')
            quote = true;
    if (!quote)
        return value;
    std::string out = "\"";
    for (char c : value) {
        // A quote inside the value is doubled, so a"b comes out as "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// Writes the name's entries in their encoded order, parted by ", ", in the form the low byte of
// type selects. A country, an organization and a common name give "C=US, O=Org, CN=host", and the
// reverse flag gives "CN=host, O=Org, C=US".
std::string NameText(const X509_NAME* name, DWORD type) {
    std::vector<std::string> rdns;
    int lastSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(e);
        std::string value = Quoted(AnsiValue(X509_NAME_ENTRY_get_data(e)));
        std::string part;
        // The flags sit above the low byte and must be masked off before the form is compared.
        // Forms other than the simple and OID ones are written as X.500.
        switch (type & 0xFF) {
            case CERT_SIMPLE_NAME_STR:
                part = value;
                break;
            case CERT_OID_NAME_STR:
                part = Oid(object) + "=" + value;
                break;
            default: {
                const char* key = X500Key(OBJ_obj2nid(object));
                part = (key ? std::string(key) : "OID." + Oid(object)) + "=" + value;
            }
        }
        // Entries with the same set number belong to one relative name and are joined with " + ".
        // They are merged before any reversal, so their order within the group stays as encoded.
        int set = X509_NAME_ENTRY_set(e);
        if (set == lastSet && !rdns.empty())
            rdns.back() += " + " + part;
        else
            rdns.push_back(part);
        lastSet = set;
    }
    if (type & CERT_NAME_STR_REVERSE_FLAG)
        rdns = std::vector<std::string>(rdns.rbegin(), rdns.rend());
    std::string out;
    for (const std::string& r : rdns)
        out += (out.empty() ? "" : ", ") + r;
    return out;
}

// Trust errors found while a chain is verified, collected instead of stopping
// at the first.
thread_local DWORD t_trustErrors;

// Maps an OpenSSL verification error to Windows' trust status bits. Errors not listed fall to the
// basic constraints bit, so an unknown error still marks the chain as bad.
DWORD TrustBits(int error) {
    switch (error) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return CERT_TRUST_IS_NOT_TIME_VALID;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return CERT_TRUST_IS_UNTRUSTED_ROOT;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            // A missing issuer sets both bits, since the chain is incomplete and therefore reaches
            // no trusted root.
            return CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
        case X509_V_ERR_CERT_REVOKED:
            return CERT_TRUST_IS_REVOKED;
        case X509_V_ERR_INVALID_PURPOSE:
            return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        default:
            return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    }
}

// OpenSSL calls this for each certificate that passes and for each problem, with ok at 0 for a
// problem. Returning 1 lets verification go on, so an expired certificate under an unknown root
// yields both bits.
int CollectTrustError(int ok, X509_STORE_CTX* ctx) {
    if (!ok)
        t_trustErrors |= TrustBits(X509_STORE_CTX_get_error(ctx));
    return 1;
}

// Whether the leaf may serve the requested usages (a certificate without the
// extended key usage extension serves every usage).
bool UsageOk(X509* leaf, const CERT_CHAIN_PARA* para) {
    // The size is checked before RequestedUsage is read, as a caller may pass a shorter structure.
    // Asking for no usage is met by every certificate.
    if (!para || para->cbSize < sizeof(CERT_CHAIN_PARA) ||
        !para->RequestedUsage.Usage.cUsageIdentifier)
        return true;
    EXTENDED_KEY_USAGE* eku = static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(leaf, NID_ext_key_usage, nullptr, nullptr));
    if (!eku)
        return true;
    std::set<std::string> held;
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i)
        held.insert(Oid(sk_ASN1_OBJECT_value(eku, i)));
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
    if (held.count("2.5.29.37.0"))  // any extended key usage
        return true;
    const CERT_ENHKEY_USAGE& u = para->RequestedUsage.Usage;
    // With server authentication held and both server and client authentication requested, any
    // ends true and all ends false. A null identifier counts as not held.
    bool any = false, all = true;
    for (DWORD i = 0; i < u.cUsageIdentifier; ++i) {
        bool has = u.rgpszUsageIdentifier[i] && held.count(u.rgpszUsageIdentifier[i]);
        any = any || has;
        all = all && has;
    }
    // Types other than OR are treated as AND.
    return para->RequestedUsage.dwType == USAGE_MATCH_TYPE_OR ? any : all;
}

// FILETIME counts 100-nanosecond steps from 1601, time_t seconds from 1970, and 11644473600
// seconds lie between. 116444736000000000 steps thus give 0. The subtraction is done on signed
// values so that earlier dates come out negative.
time_t UnixTime(const FILETIME* ft) {
    ULONGLONG t = (static_cast<ULONGLONG>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    return static_cast<time_t>(t / 10000000ULL) - static_cast<time_t>(11644473600LL);
}

// Checks the leaf against a server name that may be a host name or an address literal. Brackets
// are stripped first, so "[::1]" is tested as "::1".
bool NameMatches(X509* leaf, std::string name) {
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    unsigned char addr[16];
    // inet_pton only decides whether the text is an address; addr itself is not used further.
    // Addresses are compared with the certificate's IP entries and other names with its host
    // names, wildcards included.
    if (inet_pton(AF_INET, name.c_str(), addr) == 1 || inet_pton(AF_INET6, name.c_str(), addr) == 1)
        return X509_check_ip_asc(leaf, name.c_str(), 0) == 1;
    return X509_check_host(leaf, name.data(), name.size(), 0, nullptr) == 1;
}

}  // namespace

namespace sspi_impl {

// Takes its own references to the certificate, the key and the chain's members, so the caller
// still has to release what it passed in. Chain and key may be null; x509 may not. Returns null if
// the context cannot be allocated.
PCCERT_CONTEXT NewCertContext(X509* x509, STACK_OF(X509) * chain, EVP_PKEY* key) {
    // Zeroed memory matters here: i2d_X509 allocates a buffer only if der starts out null, and
    // freeing skips members that were never set.
    CertContextImpl* c = static_cast<CertContextImpl*>(OPENSSL_zalloc(sizeof(CertContextImpl)));
    if (!c)
        return nullptr;
    X509_up_ref(x509);
    c->x509 = x509;
    if (key && EVP_PKEY_up_ref(key))
        c->key = key;
    c->store = static_cast<CertStoreImpl*>(OPENSSL_zalloc(sizeof(CertStoreImpl)));
    // The stack is copied as well as its members' counts raised, so later changes to the caller's
    // stack do not show here.
    if (c->store)
        c->store->certs = chain ? X509_chain_up_ref(chain) : sk_X509_new_null();
    int n = i2d_X509(x509, &c->der);
    c->pub.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    c->pub.pbCertEncoded = c->der;
    c->pub.cbCertEncoded = n > 0 ? static_cast<DWORD>(n) : 0;
    c->subject = NameDer(X509_get_subject_name(x509), &c->info.Subject.cbData);
    c->info.Subject.pbData = c->subject;
    c->issuer = NameDer(X509_get_issuer_name(x509), &c->info.Issuer.cbData);
    c->info.Issuer.pbData = c->issuer;
    c->pub.pCertInfo = &c->info;
    c->pub.hCertStore = c->store;
    // Registered last, once each field is filled in, because from then on lookups accept the
    // address.
    std::lock_guard<std::mutex> g(LiveMutex());
    LiveCerts().insert(c);
    return &c->pub;
}

bool IsLiveCertContext(PCCERT_CONTEXT cert) {
    return IsLive(LiveCerts(), cert);
}

// The pointer is borrowed: it lasts as long as the context unless the caller takes a reference.
// Null for a context that is not live.
X509* CertX509(PCCERT_CONTEXT cert) {
    return IsLiveCertContext(cert) ? reinterpret_cast<const CertContextImpl*>(cert)->x509 : nullptr;
}

// Borrowed like the certificate. Null also for a live context without a private key, such as one
// made from DER alone.
EVP_PKEY* CertKey(PCCERT_CONTEXT cert) {
    return IsLiveCertContext(cert) ? reinterpret_cast<const CertContextImpl*>(cert)->key : nullptr;
}

// The handle must be the hCertStore of a context that still exists, since it is cast directly. The
// stack stays owned by the store.
STACK_OF(X509) * StoreCerts(HCERTSTORE store) {
    return store ? static_cast<CertStoreImpl*>(store)->certs : nullptr;
}

}  // namespace sspi_impl

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded) {
    if (!(dwCertEncodingType & X509_ASN_ENCODING) || !pbCertEncoded) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    // d2i_X509 advances the pointer it is given, so it works on a copy.
    const unsigned char* p = pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(cbCertEncoded));
    if (!x509) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    PCCERT_CONTEXT c = sspi_impl::NewCertContext(x509, nullptr, nullptr);
    // The context holds its own reference by now; this drops the one from parsing.
    X509_free(x509);
    return c;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (!pCertContext)
        return TRUE;
    {
        std::lock_guard<std::mutex> g(LiveMutex());
        // Leaving the set comes before any freeing. Of two threads releasing the same context,
        // only one finds it here, and the other gets FALSE.
        if (!LiveCerts().erase(pCertContext)) {
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            return FALSE;
        }
    }
    CertContextImpl* c =
        reinterpret_cast<CertContextImpl*>(const_cast<CERT_CONTEXT*>(pCertContext));
    X509_free(c->x509);
    EVP_PKEY_free(c->key);
    if (c->store) {
        // Drops the references on the members and then the stack itself.
        sk_X509_pop_free(c->store->certs, X509_free);
        OPENSSL_free(c->store);
    }
    OPENSSL_free(c->der);
    OPENSSL_free(c->subject);
    OPENSSL_free(c->issuer);
    OPENSSL_free(c);
    return TRUE;
}

DWORD CertNameToStrA(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPSTR psz,
                     DWORD csz) {
    std::string text;
    if ((dwCertEncodingType & X509_ASN_ENCODING) && pName && pName->pbData) {
        const unsigned char* p = pName->pbData;
        X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(pName->cbData));
        if (name) {
            text = NameText(name, dwStrType);
            X509_NAME_free(name);
        }
    }
    // Without a buffer this reports the size needed: 8 for "CN=host".
    if (!psz || !csz)
        return static_cast<DWORD>(text.size() + 1);
    // Text that does not fit is cut to leave room for the terminator. "CN=host" in a buffer of 5
    // becomes "CN=h" and the result is 5.
    size_t n = text.size() < csz - 1 ? text.size() : csz - 1;
    text.copy(psz, n);
    psz[n] = '\0';
    return static_cast<DWORD>(n + 1);
}

BOOL CertGetCertificateChain(HCERTCHAINENGINE, PCCERT_CONTEXT pCertContext, LPFILETIME pTime,
                             HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD,
                             LPVOID, PCCERT_CHAIN_CONTEXT* ppChainContext) {
    // TakeFailure is asked first, so a failure it supplies for this function name is reported
    // before any argument is looked at.
    SECURITY_STATUS failure;
    if (sspi_impl::TakeFailure("CertGetCertificateChain", &failure)) {
        SetLastError(static_cast<DWORD>(failure));
        return FALSE;
    }
    X509* leaf = sspi_impl::CertX509(pCertContext);
    // TRUE means only that a chain context was produced; whether the chain is trusted stands in
    // its error status.
    if (!leaf || !ppChainContext) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    *ppChainContext = nullptr;
    // OpenSSL's default trust store, read anew so that SSL_CERT_FILE and
    // SSL_CERT_DIR as they stand now decide.
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // Certificates from the additional store help to find issuers but are not trusted as roots;
    // trust comes from the default paths alone.
    if (!store || !ctx || !X509_STORE_set_default_paths(store) ||
        !X509_STORE_CTX_init(ctx, store, leaf, sspi_impl::StoreCerts(hAdditionalStore))) {
        // The context refers to the store, so it goes first. Both calls accept null.
        X509_STORE_CTX_free(ctx);
        X509_STORE_free(store);
        SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
        return FALSE;
    }
    // Without a time, OpenSSL checks validity against the current clock.
    if (pTime)
        X509_STORE_CTX_set_time(ctx, 0, UnixTime(pTime));
    X509_STORE_CTX_set_verify_cb(ctx, CollectTrustError);
    // The callback has no other way to hand back its findings, so the bits are cleared just before
    // verification and read right after it, on the same thread.
    t_trustErrors = 0;
    int verified = X509_verify_cert(ctx);
    DWORD errors = t_trustErrors;
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    // Trust problems do not end up here, since the callback lets them pass and records them. A
    // negative result means that verification itself could not be carried out.
    if (verified < 0) {
        SetLastError(static_cast<DWORD>(E_FAIL));
        return FALSE;
    }
    // No purpose was set on the OpenSSL context, so the requested usages are checked separately
    // and added to the same bits.
    if (!UsageOk(leaf, pChainPara))
        errors |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    // The parentheses zero the structure, leaving the public fields not set below at 0.
    ChainImpl* chain = new ChainImpl();
    chain->pub.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    chain->pub.TrustStatus.dwErrorStatus = errors;
    X509_up_ref(leaf);
    chain->leaf = leaf;
    {
        std::lock_guard<std::mutex> g(LiveMutex());
        LiveChains().insert(chain);
    }
    *ppChainContext = &chain->pub;
    return TRUE;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
    {
        std::lock_guard<std::mutex> g(LiveMutex());
        // Null and unknown or already released chains are ignored without an error.
        if (!pChainContext || !LiveChains().erase(pChainContext))
            return;
    }
    ChainImpl* chain = reinterpret_cast<ChainImpl*>(const_cast<CERT_CHAIN_CONTEXT*>(pChainContext));
    X509_free(chain->leaf);
    delete chain;
}

// TRUE means the policy could be evaluated; the verdict is in pPolicyStatus->dwError, where 0
// means accepted.
BOOL CertVerifyCertificateChainPolicy(LPCSTR pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                      PCERT_CHAIN_POLICY_PARA pPolicyPara,
                                      PCERT_CHAIN_POLICY_STATUS pPolicyStatus) {
    SECURITY_STATUS failure;
    if (sspi_impl::TakeFailure("CertVerifyCertificateChainPolicy", &failure)) {
        SetLastError(static_cast<DWORD>(failure));
        return FALSE;
    }
    // Compared as a pointer value, not as text, so the caller must pass the constant itself.
    if (pszPolicyOID != CERT_CHAIN_POLICY_SSL) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!IsLive(LiveChains(), pChainContext) || !pPolicyStatus) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    const ChainImpl* chain = reinterpret_cast<const ChainImpl*>(pChainContext);
    const SSL_EXTRA_CERT_CHAIN_POLICY_PARA* ssl =
        pPolicyPara
            ? static_cast<const SSL_EXTRA_CERT_CHAIN_POLICY_PARA*>(pPolicyPara->pvExtraPolicyPara)
            : nullptr;
    // Each ignore flag waives just the checks tied to it below. Without the extra parameters
    // nothing is waived and no name is compared.
    DWORD ignore = ssl ? ssl->fdwChecks : 0;
    DWORD trust = chain->pub.TrustStatus.dwErrorStatus;
    HRESULT error = 0;
    // Only the first match is reported, so the order sets which problem wins. An expired
    // certificate under an unknown root gives CERT_E_UNTRUSTEDROOT, or CERT_E_EXPIRED once unknown
    // CAs are ignored. The name is compared only when no earlier branch matched.
    if (trust & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        error = TRUST_E_CERT_SIGNATURE;
    else if ((trust & CERT_TRUST_IS_UNTRUSTED_ROOT) && !(ignore & SECURITY_FLAG_IGNORE_UNKNOWN_CA))
        error = CERT_E_UNTRUSTEDROOT;
    else if ((trust & CERT_TRUST_IS_PARTIAL_CHAIN) && !(ignore & SECURITY_FLAG_IGNORE_UNKNOWN_CA))
        error = CERT_E_CHAINING;
    else if ((trust & CERT_TRUST_IS_NOT_TIME_VALID) &&
             !(ignore & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID))
        error = CERT_E_EXPIRED;
    else if (trust & CERT_TRUST_INVALID_BASIC_CONSTRAINTS)
        error = TRUST_E_BASIC_CONSTRAINTS;
    else if (trust & CERT_TRUST_IS_REVOKED)
        error = CERT_E_REVOKED;
    else if (trust & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        error = CERT_E_WRONG_USAGE;
    else if (ssl && ssl->dwAuthType == AUTHTYPE_SERVER && ssl->pwszServerName &&
             !(ignore & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) &&
             !NameMatches(chain->leaf, sspi_impl::Utf8(ssl->pwszServerName)))
        error = CERT_E_CN_NO_MATCH;
    pPolicyStatus->dwError = static_cast<DWORD>(error);
    // -1 says that no chain or element is to blame; with an error, the first chain and its first
    // element are named.
    pPolicyStatus->lChainIndex = error ? 0 : -1;
    pPolicyStatus->lElementIndex = error ? 0 : -1;
    return TRUE;
}

namespace platform {

// The first certificate in the file is the leaf and the rest become its chain, so the order in the
// file matters. Returns null if a file cannot be opened or parsed, or if the key does not belong
// to the leaf.
PCCERT_CONTEXT CertContextFromPemFiles(const std::string& certFile, const std::string& keyFile) {
    FILE* f = fopen(certFile.c_str(), "rb");
    if (!f)
        return nullptr;
    X509* leaf = PEM_read_X509(f, nullptr, nullptr, nullptr);
    STACK_OF(X509)* chain = sk_X509_new_null();
    // Reading goes on until no further certificate is found. That last attempt leaves an error in
    // OpenSSL's queue, which is cleared below so later calls do not take it for their own.
    while (X509* more = PEM_read_X509(f, nullptr, nullptr, nullptr))
        sk_X509_push(chain, more);
    fclose(f);
    ERR_clear_error();
    EVP_PKEY* key = nullptr;
    if ((f = fopen(keyFile.c_str(), "rb"))) {
        key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        fclose(f);
    }
    PCCERT_CONTEXT c = nullptr;
    // The key must match the leaf's public key, otherwise no context is made.
    if (leaf && key && X509_check_private_key(leaf, key) == 1)
        c = sspi_impl::NewCertContext(leaf, chain, key);
    ERR_clear_error();
    // Reached on success and failure alike: the new context has its own references, and the free
    // calls accept null.
    X509_free(leaf);
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
    return c;
}

}  // namespace platform
