/*
 * Builds a small certificate authority in a folder and issues server certificates from it. Each
 * constructor settles on the folder and runs Make, which writes the CA's certificate and key and
 * then calls Issue for the four ready-made certificates. Issue reads the CA back from those files
 * each time instead of keeping it in memory, so they must stay in place as long as further
 * certificates are wanted. Failures caught by Check leave as std::runtime_error.
 */
#include "tests/support/TestCA.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/support/TestSupport.h"

namespace qbtest {

namespace {

const char kOrganization[] = "Quickbind Test";

// Owns a certificate and its key for one scope, so a throw from Check later in that scope still
// frees them. Either may stay null, which OpenSSL's free functions accept.
struct Issued {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    ~Issued() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

void Check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    Check(key != nullptr, "key generation");
    return key;
}

// The value uses OpenSSL's configuration syntax, e.g. "critical,CA:TRUE". The context names issuer
// and subject because some extensions are computed from a certificate: the key identifier's "hash"
// comes from the public key, so cert must have its key by then.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr, "extension");
    // The certificate takes a copy, so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for commonName with the key given; signed by issuer (with
// issuerKey), or by itself when issuer is null.
X509* NewCert(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
              long fromDays, long toDays, bool ca, const std::string& altNames) {
    X509* cert = X509_new();
    Check(cert != nullptr, "certificate");
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clears the top bit (0xFF becomes 0x7F), so the DER integer is positive without an extra
    // leading zero byte.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Offsets are seconds from now: -2 days gives -172800.
    X509_gmtime_adj(X509_getm_notBefore(cert), fromDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), toDays * 86400L);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(kOrganization), -1, -1, 0);
    // The subject must be complete by here, since a self-signed certificate takes its own name as
    // issuer.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert, key);
    X509* signer = issuer ? issuer : cert;
    AddExtension(cert, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    AddExtension(cert, signer, NID_key_usage,
                 ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    AddExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (!ca) {
        AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        if (!altNames.empty())
            AddExtension(cert, signer, NID_subject_alt_name, altNames);
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    // X509_sign returns the signature's length, hence the test for more than 0.
    Check(X509_sign(cert, issuer ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

void WritePem(const std::string& path, X509* cert, X509* more = nullptr) {
    FILE* f = fopen(path.c_str(), "wb");
    Check(f != nullptr, "writing a certificate");
    bool ok = PEM_write_X509(f, cert) == 1 && (!more || PEM_write_X509(f, more) == 1);
    // fclose stands first so that the file is closed even after a failed write; its result also
    // shows whether the buffered bytes could be written out.
    Check(fclose(f) == 0 && ok, "writing a certificate");
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
    FILE* f = fopen(path.c_str(), "wb");
    Check(f != nullptr, "writing a key");
    bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    Check(fclose(f) == 0 && ok, "writing a key");
}

X509* ReadCert(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    Check(f != nullptr, "reading the CA");
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    Check(cert != nullptr, "reading the CA");
    return cert;
}

EVP_PKEY* ReadKey(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    Check(f != nullptr, "reading the CA key");
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    Check(key != nullptr, "reading the CA key");
    return key;
}

}  // namespace

TestCA::TestCA() : dir_(TempDir()) {
    Make();
}

TestCA::TestCA(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    Make();
}

void TestCA::Make() {
    caFile_ = dir_ + "/ca.pem";
    caKeyFile_ = dir_ + "/ca.key";
    Issued ca;
    ca.key = NewKey();
    // A name of its own, so that two CAs of one test never pass for each other.
    unsigned char tag[4];
    RAND_bytes(tag, sizeof tag);
    char name[64];
    snprintf(name, sizeof name, "Quickbind Test CA %02x%02x%02x%02x", tag[0], tag[1], tag[2],
             tag[3]);
    // Starts two days back and lasts a year, so certificates that run from yesterday to 30 days
    // ahead fall inside the CA's own validity.
    ca.cert = NewCert(name, ca.key, nullptr, nullptr, -2, 365, true, "");
    // Both files must exist before the first CA-signed Issue below, which reads them.
    WritePem(caFile_, ca.cert);
    WriteKey(caKeyFile_, ca.key);
    good_ = Issue("good", {"localhost"}, {"127.0.0.1"}, -1, 30);
    wrongName_ = Issue("wrongname", {"wrong.example"}, {}, -1, 30);
    expired_ = Issue("expired", {"localhost"}, {"127.0.0.1"}, -30, -1);
    selfSigned_ = Issue("selfsigned", {"localhost"}, {"127.0.0.1"}, -1, 30, true);
}

TestCertificate TestCA::Issue(const std::string& file, const std::vector<std::string>& dnsNames,
                              const std::vector<std::string>& ipAddresses, long fromDays,
                              long toDays, bool selfSigned) const {
    std::string alt;
    for (const std::string& n : dnsNames)
        alt += (alt.empty() ? "DNS:" : ",DNS:") + n;
    for (const std::string& a : ipAddresses)
        alt += (alt.empty() ? "IP:" : ",IP:") + a;
    std::string commonName = !dnsNames.empty()      ? dnsNames[0]
                             : !ipAddresses.empty() ? ipAddresses[0]
                                                    : file;
    Issued ca, leaf;
    // For a self-signed certificate ca stays null: NewCert then signs with the leaf's own key, and
    // the chain file holds the leaf alone.
    if (!selfSigned) {
        ca.cert = ReadCert(caFile_);
        ca.key = ReadKey(caKeyFile_);
    }
    leaf.key = NewKey();
    leaf.cert = NewCert(commonName, leaf.key, ca.cert, ca.key, fromDays, toDays, false, alt);
    TestCertificate out;
    out.certFile = dir_ + "/" + file + ".pem";
    out.chainFile = dir_ + "/" + file + "-chain.pem";
    out.keyFile = dir_ + "/" + file + ".key";
    out.subject = "CN=" + commonName + ", O=" + kOrganization;
    WritePem(out.certFile, leaf.cert);
    WritePem(out.chainFile, leaf.cert, ca.cert);
    WriteKey(out.keyFile, leaf.key);
    return out;
}

void TestCA::Trust() const {
    std::string none = dir_ + "/no-certificates";
    std::filesystem::create_directories(none);
    // OpenSSL looks at these variables when a context loads its default verify paths, so call
    // Trust before that. The empty folder takes the place of the system's certificate directory,
    // whose roots would otherwise count as well.
    setenv("SSL_CERT_FILE", caFile_.c_str(), 1);
    setenv("SSL_CERT_DIR", none.c_str(), 1);
}

}  // namespace qbtest
