// A certificate authority and server certificates made at test time with
// OpenSSL, written as PEM files to a folder of the running test: one valid
// for localhost and 127.0.0.1, one for another name, an expired one and a
// self-signed one. Reusable by any TLS peer (the in-process server,
// `openssl s_server`, Dovecot).
#pragma once

#include <string>
#include <vector>

namespace qbtest {

struct TestCertificate {
    std::string certFile;   // the certificate alone (PEM)
    std::string chainFile;  // the certificate followed by its issuer's (PEM)
    std::string keyFile;    // its private key (PEM, unencrypted)
    std::string subject;    // the subject in X.500 text form, e.g. "CN=localhost, O=Quickbind Test"
};

class TestCA {
  public:
    // Makes the CA and the four certificates in a new folder (TempDir()).
    TestCA();
    // The same in a folder the caller chose (created when missing).
    explicit TestCA(const std::string& dir);

    const std::string& Dir() const { return dir_; }
    // The CA's certificate (PEM), to be trusted by clients.
    const std::string& CaFile() const { return caFile_; }

    const TestCertificate& Good() const { return good_; }              // localhost, 127.0.0.1
    const TestCertificate& WrongName() const { return wrongName_; }    // wrong.example
    const TestCertificate& Expired() const { return expired_; }        // localhost, ended yesterday
    const TestCertificate& SelfSigned() const { return selfSigned_; }  // localhost, its own issuer

    // A further certificate named file in the folder, for the DNS names and IP
    // addresses given (the first DNS name, else the first address, is its
    // common name), valid from `fromDays` to `toDays` days from now; signed by
    // the CA unless selfSigned.
    TestCertificate Issue(const std::string& file, const std::vector<std::string>& dnsNames,
                          const std::vector<std::string>& ipAddresses, long fromDays, long toDays,
                          bool selfSigned = false) const;

    // Makes OpenSSL's default trust store this CA alone, for this process
    // (SSL_CERT_FILE, and SSL_CERT_DIR pointed at an empty folder).
    void Trust() const;

  private:
    void Make();
    std::string dir_;
    std::string caFile_;
    std::string caKeyFile_;
    TestCertificate good_, wrongName_, expired_, selfSigned_;
};

}  // namespace qbtest
