/*
 * Runs a private Dovecot for a test, and offers the process and port helpers it is built on. Start
 * writes the folder once, then for each attempt picks ports, writes the configuration, spawns the
 * master and waits for a greeting that carries this instance's mark. Config and Greeting are
 * computed from the members, so the folder, certificates and ports must be set before they are
 * used. The master leads its own process group, which lets Stop kill the server as a whole and
 * wait until the group is gone.
 */
#include "tests/support/DovecotServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/TestCA.h"

extern char** environ;

namespace qbtest {

namespace {

const char* const kDovecot = "/usr/sbin/dovecot";
const char* const kDoveadm = "/usr/bin/doveadm";

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Closes the stream before testing it, so a write error that shows only at the final flush is
// caught. The chmod sets the mode exactly, whatever the umask took away.
bool WriteAll(const std::string& path, const std::string& data, mode_t mode = 0644) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    out.close();
    return out.good() && chmod(path.c_str(), mode) == 0;
}

// Waits for the child with a bound; true when it ended (status in *status).
bool WaitChild(pid_t pid, int timeoutMs, int* status) {
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        // An error such as ECHILD means there is no child left to wait for, so it counts as ended.
        // *status is then left as the caller set it.
        if (r < 0 && errno != EINTR)
            return true;
        if (NowMs() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The pointers borrow from the strings in argv, so that vector must outlive the result and stay
// unchanged. The closing null pointer is what the spawn functions need to find the end.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
    std::vector<char*> v;
    for (const std::string& a : argv)
        v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// Reads the first line the server sends on 127.0.0.1:port; "" when none.
std::string FirstLine(const char* address, int port, int timeoutMs) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    std::string line;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // The bound covers reading and starts once the connection is made. Bytes are taken one at
        // a time to stop right at the newline; on a timeout or a closed connection the part read
        // so far is returned.
        int64_t end = NowMs() + timeoutMs;
        char c;
        while (line.find('\n') == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            int left = static_cast<int>(end - NowMs());
            if (left <= 0 || poll(&p, 1, left) <= 0 || read(fd, &c, 1) != 1)
                break;
            line += c;
        }
    }
    close(fd);
    return line;
}

}  // namespace

// Looks through /proc for a member of the group. Zombies do not count, as they have already closed
// their sockets and are only waiting to be reaped.
bool ProcessGroupAlive(pid_t group) {
    if (group <= 0)
        return false;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::string stat = ReadAll(e.path().string() + "/stat");
        // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses.
        size_t close = stat.rfind(')');
        // Entries that are not processes have no such stat file and give an empty string, so they
        // are skipped here.
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        // Parsing starts after the last parenthesis. "42 (a) b) S 1 40" gives state S, parent 1
        // and group 40, though the command name holds a parenthesis itself.
        if (sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 &&
            pgrp == group && state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

// Leaves the port number at zero in the bind, so the kernel picks a free one, and reads it back
// with getsockname. Returns 0 on failure. Each successful call uses up one descriptor for the life
// of the process.
int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // The address may be shared by a server that asks for it too (they all
    // do), but no test is handed the port while this socket holds it.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (port == 0)
        close(fd);
    // Kept open (never listening) until the process ends.
    return port;
}

// Runs a program found through PATH, with stdin from /dev/null and stdout and stderr merged into
// one pipe. Returns its exit code, or -1 when it could not be spawned, ran out of time or was
// ended by a signal. Reading goes on while waiting, so a program that prints more than the pipe
// holds does not block.
int RunProgram(const std::vector<std::string>& argv, std::string* output, int timeoutMs) {
    int pipefd[2];
    // O_CLOEXEC keeps the pipe ends out of other programs started meanwhile, where an inherited
    // write end would hold back end of file. The dup2 actions below give the child its own copies
    // without that flag.
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
    std::vector<char*> args = ArgvOf(argv);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must go, or the read loop would never see end of file.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return -1;
    }
    std::string out;
    int64_t end = NowMs() + timeoutMs;
    bool timedOut = false;
    for (;;) {
        pollfd p{pipefd[0], POLLIN, 0};
        int left = static_cast<int>(end - NowMs());
        if (left <= 0) {
            timedOut = true;
            break;
        }
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            timedOut = true;
            break;
        }
        char buf[4096];
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file comes when the last holder of the write end closes it. A background process
        // that inherited the output therefore keeps this loop going until the time bound.
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    int status = 0;
    if (timedOut) {
        // SIGKILL cannot be caught, so the blocking waitpid that follows returns soon and leaves
        // no zombie.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        if (output)
            *output = out + "\n(killed at the time bound)";
        return -1;
    }
    // Closing the output is not the same as exiting, so the child gets up to five more seconds to
    // end.
    if (!WaitChild(pid, 5000, &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    if (output)
        *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both system users are checked as well as the programs, because the configuration names them and
// WriteFolder gives the mail folder to dovecot.
bool DovecotServer::Available() {
    return access(kDovecot, X_OK) == 0 && access(kDoveadm, X_OK) == 0 &&
           getpwnam("dovecot") != nullptr && getpwnam("dovenull") != nullptr;
}

DovecotServer::DovecotServer(DovecotOptions options) : options_(std::move(options)) {}

DovecotServer::~DovecotServer() {
    Stop();
    // Setting QB_KEEP_STATE, to whatever value, keeps the folder with its log, configuration and
    // mail for a look after the test.
    if (!dir_.empty() && !getenv("QB_KEEP_STATE")) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// Makes a CA under the instance's folder and picks the certificate the options ask for. The file
// names are copied into members, since the CA object itself lives only for this call.
bool DovecotServer::WriteCertificates(std::string* error) {
    TestCA ca(dir_ + "/ssl");
    caFile_ = ca.CaFile();
    const TestCertificate* cert = &ca.Good();
    switch (options_.cert) {
        case DovecotCert::Good:
            break;
        case DovecotCert::WrongName:
            cert = &ca.WrongName();
            break;
        case DovecotCert::Expired:
            cert = &ca.Expired();
            break;
        case DovecotCert::SelfSigned:
            cert = &ca.SelfSigned();
            break;
    }
    // A chain file is preferred when there is one, so that the server sends the intermediate
    // certificates too.
    certFile_ = cert->chainFile.empty() ? cert->certFile : cert->chainFile;
    keyFile_ = cert->keyFile;
    // The login processes read them as dovenull.
    for (const std::string& f : {caFile_, certFile_, keyFile_})
        chmod(f.c_str(), 0644);
    if (access(certFile_.c_str(), R_OK) != 0 || access(keyFile_.c_str(), R_OK) != 0) {
        *error = "the test CA made no certificate in " + dir_ + "/ssl";
        return false;
    }
    return true;
}

std::string DovecotServer::Config() const {
    const std::string& d = dir_;
    std::string addresses =
        options_.disablePlaintextAuth ? "127.0.0.1, 127.0.0.2" : std::string("127.0.0.1");
    std::ostringstream c;
    // In a Dovecot setting, "<" before a path means the contents of that file. A listener port of
    // 0 turns the listener off, which is how imaps disappears without TLS.
    c << "base_dir = " << d << "/run\n"
      << "state_dir = " << d << "/state\n"
      << "instance_name = qbtest-" << port_ << "\n"
      << "protocols = imap\n"
      << "listen = " << addresses << "\n"
      << "log_path = " << d << "/dovecot.log\n"
      << "ssl = " << (options_.tls ? "yes" : "no") << "\n"
      << "ssl_cert = <" << certFile_ << "\n"
      << "ssl_key = <" << keyFile_ << "\n"
      << "auth_mechanisms = " << options_.authMechanisms << "\n"
      << "disable_plaintext_auth = " << (options_.disablePlaintextAuth ? "yes" : "no") << "\n"
      << "auth_failure_delay = 0\n"
      << "login_greeting = " << Greeting() << "\n"
      << "default_internal_user = dovecot\n"
      << "default_internal_group = dovecot\n"
      << "default_login_user = dovenull\n"
      << "mail_location = maildir:" << d << "/mail/%u\n"
      << "mail_uid = dovecot\n"
      << "mail_gid = dovecot\n"
      << "first_valid_uid = 0\n"
      << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << d
      << "/users\n}\n"
      << "userdb {\n  driver = static\n  args = uid=dovecot gid=dovecot home=" << d
      << "/mail/%u\n}\n"
      << "service imap-login {\n  chroot =\n"
      << "  inet_listener imap {\n    address = " << addresses << "\n    port = " << port_
      << "\n  }\n"
      << "  inet_listener imaps {\n    address = " << addresses
      << "\n    port = " << (options_.tls ? sslPort_ : 0)
      << "\n    ssl = " << (options_.tls ? "yes" : "no")
      << "\n  }\n}\n"
      // No growing penalty after failed logins: tests refuse logins on
      // purpose, and each refusal would slow the next login by seconds.
      << "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
      << "service auth {\n  user = root\n}\n"
      << "service auth-worker {\n  user = root\n}\n"
      << "namespace inbox {\n  inbox = yes\n  separator = /\n}\n";
    // Each name is added with a leading space, to follow $mail_plugins directly. With acl and
    // quota both on, the global line ends in "$mail_plugins acl quota", and the one in the imap
    // block adds "imap_acl imap_quota" to that.
    std::string plugins, imapPlugins;
    if (options_.acl) {
        plugins += " acl";
        imapPlugins += " imap_acl";
    }
    if (options_.quota) {
        plugins += " quota";
        imapPlugins += " imap_quota";
    }
    if (!plugins.empty())
        c << "mail_plugins = $mail_plugins" << plugins << "\n";
    if (options_.metadata)
        c << "mail_attribute_dict = file:%h/dovecot-attributes\n";
    c << "protocol imap {\n";
    if (!imapPlugins.empty())
        c << "  mail_plugins = $mail_plugins" << imapPlugins << "\n";
    if (options_.metadata)
        c << "  imap_metadata = yes\n";
    if (!options_.capability.empty())
        c << "  imap_capability = " << options_.capability << "\n";
    c << "}\n";
    c << "plugin {\n";
    if (options_.acl)
        c << "  acl = vfile\n";
    if (options_.quota)
        c << "  quota = maildir:User quota\n  quota_rule = *:storage=100M\n";
    c << "}\n";
    // Comes last, because a later setting replaces an earlier one in Dovecot's configuration; a
    // test can thus override the values above.
    c << options_.extraConfig << "\n";
    return c.str();
}

// Builds what stays the same across start attempts: the folder, the mail root, the user file and
// the certificates. The ports are not known yet, so the configuration is left to Start.
bool DovecotServer::WriteFolder(std::string* error) {
    char tmpl[] = "/tmp/qbdovecot-XXXXXX";
    if (!mkdtemp(tmpl)) {
        *error = std::string("mkdtemp: ") + strerror(errno);
        return false;
    }
    dir_ = tmpl;
    // The login and mail processes run as dovenull and dovecot: the folder
    // must be traversable, and the mail owned by dovecot.
    chmod(dir_.c_str(), 0755);
    std::string mail = dir_ + "/mail";
    mkdir(mail.c_str(), 0755);
    passwd* pw = getpwnam("dovecot");
    if (!pw || chown(mail.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        *error = "cannot give the mail folder to the dovecot user";
        return false;
    }
    // The lookup key is the user name with a backslash before each double
    // quote and backslash, so the file holds it in that form.
    std::string users;
    // A name such as a"b is written as a\"b.
    for (const DovecotUser& u : options_.users) {
        for (char c : u.name) {
            if (c == '"' || c == '\\')
                users += '\\';
            users += c;
        }
        // {PLAIN} says that the password is stored as it stands. The remaining passwd fields are
        // empty, since the static userdb supplies the uid, gid and home.
        users += ":{PLAIN}" + u.password + "::::::\n";
    }
    if (!WriteAll(dir_ + "/users", users, 0644))
        return false;
    return WriteCertificates(error);
}

bool DovecotServer::WaitForGreeting(int timeoutMs, std::string* error) {
    std::string mark = Greeting();
    int64_t end = NowMs() + timeoutMs;
    while (NowMs() < end) {
        int status = 0;
        // A master that exits early is reaped here, and pid_ is cleared so that Stop will not
        // signal a number the system may hand to another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *error = "dovecot exited at start-up:\n" + ReadAll(dir_ + "/dovecot.stderr") +
                     ReadAll(dir_ + "/dovecot.log");
            return false;
        }
        // A refused connection gives an empty line, and another server on the port gives one
        // without the mark; both lead to another try until the bound.
        std::string line = FirstLine("127.0.0.1", port_, 1000);
        if (line.find(mark) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *error = "dovecot did not greet within the time bound:\n" + ReadAll(dir_ + "/dovecot.log");
    return false;
}

// Returns true once this instance greets. After a Stop it can be called again: the folder and its
// mail are kept, but the ports are new, so callers must ask for them afresh.
bool DovecotServer::Start(std::string* error) {
    std::string ignored;
    if (!error)
        error = &ignored;
    if (!Available()) {
        *error = "Dovecot is not installed";
        return false;
    }
    if (dir_.empty() && !WriteFolder(error))
        return false;
    // A free port may be taken by a parallel test before Dovecot binds it:
    // try again with new ports.
    for (int attempt = 0; attempt < 4; ++attempt) {
        port_ = FreeLoopbackPort();
        do
            sslPort_ = FreeLoopbackPort();
        while (sslPort_ == port_);
        std::string conf = dir_ + "/dovecot.conf";
        if (!WriteAll(conf, Config())) {
            *error = "cannot write " + conf;
            return false;
        }
        std::string errPath = dir_ + "/dovecot.stderr";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        // Order matters: descriptor 1 is opened on the file first, then copied to 2, so both
        // streams share one file and one offset.
        posix_spawn_file_actions_addopen(&fa, 1, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A group of its own: a signal meant for the test never reaches it.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        // -F keeps Dovecot in the foreground. Otherwise it would fork away, and pid_ would no
        // longer be the master that is waited for and killed.
        std::vector<std::string> argv = {kDovecot, "-F", "-c", conf};
        std::vector<char*> args = ArgvOf(argv);
        int rc = posix_spawn(&pid_, kDovecot, &fa, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        // posix_spawn returns the error number itself, so strerror gets rc and not errno.
        if (rc != 0) {
            pid_ = -1;
            *error = std::string("cannot run dovecot: ") + strerror(rc);
            return false;
        }
        if (WaitForGreeting(8000, error))
            return true;
        Stop();
        // The error text includes the server's log, which is where a port clash shows. Other
        // failures would only repeat with new ports, so they end the start at once.
        if (error->find("Address already in use") == std::string::npos)
            return false;
    }
    return false;
}

// Does nothing when no server is running, so the destructor can call it after an explicit stop.
void DovecotServer::Stop() {
    if (pid_ <= 0)
        return;
    int status = 0;
    // The whole group at once, and without mercy: on SIGTERM the master
    // waits about a second for its children, and a throw-away server has
    // nothing to save. The group is the master's own, made at start, so the
    // signal reaches only this server's processes.
    kill(-pid_, SIGKILL);
    WaitChild(pid_, 5000, &status);
    // The login processes hold the listening sockets too, and may still be
    // dying after the master is reaped: until they are gone, a connection
    // to the port is still accepted.
    int64_t end = NowMs() + 5000;
    // pid_ is still needed here as the group's number, which is why it is cleared only after this
    // wait.
    while (ProcessGroupAlive(pid_) && NowMs() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pid_ = -1;
}

// The -c option points doveadm at this instance's configuration and thereby its sockets, so Start
// must have written that file.
bool DovecotServer::Doveadm(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {kDoveadm, "-c", dir_ + "/dovecot.conf"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, output) == 0;
}

bool DovecotServer::Kick(const std::string& user) const {
    return Doveadm({"kick", user});
}

// For port 4000 and the folder /tmp/qbdovecot-Ab12Cd this gives "Dovecot test 4000
// qbdovecot-Ab12Cd ready.". Config sends the same text as login_greeting, so both sides must see
// the same port_.
std::string DovecotServer::Greeting() const {
    // The folder's name makes it this instance's own: another server may
    // have the same port later.
    return "Dovecot test " + std::to_string(port_) + " " +
           std::filesystem::path(dir_).filename().string() + " ready.";
}

std::string DovecotServer::Log() const {
    return ReadAll(dir_ + "/dovecot.log");
}

// Reads the whole log at each turn, so text written before the call matches too. The log is
// checked at least once, even with a bound of 0.
bool DovecotServer::WaitForLog(const std::string& text, int timeoutMs) const {
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        if (Log().find(text) != std::string::npos)
            return true;
        if (NowMs() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace qbtest
