// aiosmtpd on 127.0.0.1 as a receiving SMTP server (tests/mail/smtp/smtp_peer.py):
// STARTTLS with the given certificate and AUTH for one user, both required.
// Each accepted message lands in Dir() as <n>.eml (the content as delivered)
// and <n>.env (login, sender, recipients, one a line).
#pragma once

#include <sys/types.h>

#include <string>

namespace qbtest {

class SmtpPeer {
  public:
    // True when python3-aiosmtpd is installed.
    static bool Available();
    SmtpPeer(const std::string& certChain, const std::string& key, const std::string& user,
             const std::string& password);
    // Ends the server and waits for it.
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    // 0 when it did not start.
    int Port() const { return port_; }
    const std::string& Dir() const { return dir_; }
    // The n-th message (from 1) and its envelope, "" when none arrived.
    std::string Message(int n) const;
    std::string Envelope(int n) const;

  private:
    std::string dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

}  // namespace qbtest

// Skips the test when aiosmtpd is absent, and fails instead under CI.
#define QB_REQUIRE_AIOSMTPD()                                                        \
    do {                                                                             \
        if (!qbtest::SmtpPeer::Available()) {                                        \
            if (getenv("CI"))                                                        \
                FAIL() << "python3-aiosmtpd missing under CI";                       \
            GTEST_SKIP() << "python3-aiosmtpd not installed (scripts/install-deps)"; \
        }                                                                            \
    } while (0)
