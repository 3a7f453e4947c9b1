// A throw-away Cyrus IMAP for the tests that need what Dovecot refuses (ACL
// rights with digits): its own configuration, sasldb users and spool in a
// temporary folder under /tmp, on 127.0.0.1 at a free port, the master in a
// process group of its own, started and stopped by its process id. It runs
// beside Dovecot: the imapd binary is unpacked from the cyrus-imapd package
// (which conflicts with dovecot-imapd), the rest comes from cyrus-common.
// Users: alice/alicepw, bob/bobpw and the administrator admin/adminpw;
// INBOX is made at the first login.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <string>

namespace qbtest {

class CyrusServer {
  public:
    // True when master, imapd and saslpasswd2 are there and we may start
    // them (root: the master drops to the cyrus user).
    static bool Available();
    // The imapd binary: $CYRUS_IMAPD, /opt/cyrus-imapd/usr/lib/cyrus/bin/imapd
    // or /usr/lib/cyrus/bin/imapd; "" when none.
    static std::string Imapd();

    CyrusServer() = default;
    ~CyrusServer();
    CyrusServer(const CyrusServer&) = delete;
    CyrusServer& operator=(const CyrusServer&) = delete;

    // True once this instance greets, within about ten seconds; *error says
    // why not (with the master's log).
    bool Start(std::string* error);
    void Stop();
    int Port() const { return port_; }
    const std::string& Dir() const { return dir_; }

  private:
    bool WaitForGreeting(int timeoutMs, std::string* error);

    std::string dir_, name_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace qbtest

// Skips without Cyrus, and fails instead when CI is set.
#define QB_REQUIRE_CYRUS()                                                               \
    do {                                                                                 \
        if (!qbtest::CyrusServer::Available()) {                                         \
            if (getenv("CI"))                                                            \
                FAIL() << "Cyrus (cyrus-common, cyrus-imapd's imapd) missing under CI";  \
            GTEST_SKIP() << "Cyrus is not installed (scripts/install-deps installs it)"; \
        }                                                                                \
    } while (0)
