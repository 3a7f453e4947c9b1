// A throw-away Dovecot for network tests: its own configuration, users,
// mail and certificates in a temporary folder, listening on 127.0.0.1 (and
// 127.0.0.2 where LOGINDISABLED is wanted) at free ports, started and stopped
// by its own process id. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qbtest {

struct DovecotUser {
    std::string name;
    std::string password;
};

// Which server certificate the server shows, from the fixture's own test CA
// (tests/support/TestCA.h).
enum class DovecotCert {
    Good,        // for "localhost" and 127.0.0.1
    WrongName,   // for another name only
    Expired,     // for "localhost", past its end
    SelfSigned,  // for "localhost", signed by itself
};

struct DovecotOptions {
    std::vector<DovecotUser> users = {{"alice", "secret"}, {"bob", "hunter2"}};
    bool acl = false;       // ACL plugin (MYRIGHTS, GETACL, SETACL)
    bool quota = false;     // quota plugin (GETQUOTA, GETQUOTAROOT)
    bool metadata = false;  // METADATA through a file dictionary
    // Replaces the capability list ("imap_capability"), before and after
    // login; a leading "+" adds to it instead.
    std::string capability;
    // Plain-text logins refused on connections that are not secure; Dovecot
    // counts 127.0.0.1 as secure, so the fixture then also listens on
    // 127.0.0.2, where LOGINDISABLED is offered.
    bool disablePlaintextAuth = false;
    std::string authMechanisms = "plain login cram-md5";
    // TLS: STARTTLS and the TLS port; without it neither is offered.
    bool tls = true;
    DovecotCert cert = DovecotCert::Good;
    // Lines added at the end of the configuration.
    std::string extraConfig;
};

class DovecotServer {
  public:
    // True when Dovecot is installed.
    static bool Available();

    explicit DovecotServer(DovecotOptions options = DovecotOptions());
    // Stops the server and removes its folder.
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // Writes the folder and starts Dovecot; true once it greets on its plain
    // port, within a few seconds. On failure *error says why (with the log).
    bool Start(std::string* error);
    // Kills the server's process group; returns once none of its processes
    // lives (within a few seconds), so its ports are closed.
    void Stop();
    bool Running() const { return pid_ > 0; }
    // The master's process id (its process group's too); -1 when stopped.
    pid_t Pid() const { return pid_; }

    int Port() const { return port_; }
    int SslPort() const { return sslPort_; }
    const std::string& Dir() const { return dir_; }
    // The test CA's certificate (PEM file), to be trusted by clients.
    const std::string& CaFile() const { return caFile_; }
    const DovecotOptions& Options() const { return options_; }

    // Runs doveadm against this instance; *output gets its standard output
    // and error. True when it exited with 0.
    bool Doveadm(const std::vector<std::string>& args, std::string* output = nullptr) const;
    // Ends every session of user from the server side ("doveadm kick").
    bool Kick(const std::string& user) const;
    // The line the server greets with, after "* OK [CAPABILITY ...] ": its
    // own, unlike any other instance's.
    std::string Greeting() const;
    // The server's log so far.
    std::string Log() const;
    // True once the log holds text: the log process writes what the others
    // send it a moment after they answered the client.
    bool WaitForLog(const std::string& text, int timeoutMs = 10000) const;

  private:
    DovecotOptions options_;
    std::string dir_;
    int port_ = 0;
    int sslPort_ = 0;
    pid_t pid_ = -1;
    std::string caFile_, certFile_, keyFile_;

    bool WriteFolder(std::string* error);
    bool WriteCertificates(std::string* error);
    std::string Config() const;
    bool WaitForGreeting(int timeoutMs, std::string* error);
};

// Runs a program (argv[0] searched in PATH) with a time bound; *output gets
// its standard output and error. Returns the exit status, -1 when it could
// not run or was killed at the time bound.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               int timeoutMs = 20000);

// True while a process of the group lives (zombies aside).
bool ProcessGroupAlive(pid_t group);

// A port on 127.0.0.1 reserved for the rest of the process: bound, never
// listening, with SO_REUSEADDR. A connection to it is refused until a server
// that sets SO_REUSEADDR too (Dovecot, Cyrus, openssl s_server) listens on
// it, and no other test's server or client is given it in the meantime.
int FreeLoopbackPort();

}  // namespace qbtest

// Tests that need Dovecot skip with a clear message when it is not installed,
// and fail instead when CI is set, so CI never skips them silently.
#define QB_REQUIRE_DOVECOT()                                                               \
    do {                                                                                   \
        if (!qbtest::DovecotServer::Available()) {                                         \
            if (getenv("CI"))                                                              \
                FAIL() << "Dovecot (dovecot-imapd) missing under CI";                      \
            GTEST_SKIP() << "Dovecot is not installed (scripts/install-deps installs it)"; \
        }                                                                                  \
    } while (0)
