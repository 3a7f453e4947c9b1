/*
 * Brings up a private Cyrus master for a test and takes it down again. Start makes the folder,
 * writes both configuration files, fills the sasldb, hands everything to the cyrus user and only
 * then forks the master; WaitForGreeting then polls the port until this instance answers. The
 * server name ties the parts together: it is the SASL realm, the configured servername and the
 * mark looked for in the greeting. A positive pid_ means there is a child still to be reaped, and
 * Stop and WaitForGreeting reset it to -1 once they have done so.
 */
#include "tests/support/CyrusServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/support/DovecotServer.h"

namespace qbtest {

namespace {

const char kMaster[] = "/usr/lib/cyrus/bin/master";
const char kCtl[] = "/usr/lib/cyrus/bin/ctl_cyrusdb";

bool Executable(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A steady clock keeps the time bounds right when the wall clock is changed.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The environment variable comes first, but a value that is not an executable file is passed over
// for the fixed paths.
std::string CyrusServer::Imapd() {
    const char* env = getenv("CYRUS_IMAPD");
    for (std::string p :
         {std::string(env ? env : ""), std::string("/opt/cyrus-imapd/usr/lib/cyrus/bin/imapd"),
          std::string("/usr/lib/cyrus/bin/imapd")})
        if (Executable(p))
            return p;
    return "";
}

bool CyrusServer::Available() {
    return geteuid() == 0 && Executable(kMaster) && !Imapd().empty() &&
           RunProgram({"sh", "-c", "command -v saslpasswd2"}) == 0;
}

CyrusServer::~CyrusServer() {
    Stop();
    if (!dir_.empty())
        RunProgram({"rm", "-rf", dir_});
}

bool CyrusServer::Start(std::string* error) {
    char tmpl[] = "/tmp/qb-cyrus-XXXXXX";
    if (!mkdtemp(tmpl)) {
        *error = "no temporary folder";
        return false;
    }
    // Set before anything else can fail, so the destructor removes the folder after a failed start
    // too.
    dir_ = tmpl;
    port_ = FreeLoopbackPort();
    // The port and process id keep names apart between test processes running side by side.
    name_ = "cyrustest-" + std::to_string(port_) + "-" + std::to_string(getpid());
    for (const char* d : {"conf/db", "conf/proc", "conf/lock", "conf/socket", "conf/log",
                          "conf/user", "conf/quota", "conf/msg", "spool", "sieve", "tmp"})
        RunProgram({"mkdir", "-p", dir_ + "/" + d});
    {
        // The inner scope closes the stream, which puts the whole file on disk before a program
        // reads it.
        std::ofstream c(dir_ + "/imapd.conf");
        c << "configdirectory: " << dir_ << "/conf\n"
          << "proc_path: " << dir_ << "/conf/proc\n"
          << "mboxname_lockpath: " << dir_ << "/conf/lock\n"
          << "defaultpartition: default\n"
          << "partition-default: " << dir_ << "/spool\n"
          << "sievedir: " << dir_ << "/sieve\n"
          << "temp_path: " << dir_ << "/tmp\n"
          << "lmtpsocket: " << dir_ << "/conf/socket/lmtp\n"
          << "idlesocket: " << dir_ << "/conf/socket/idle\n"
          << "notifysocket: " << dir_ << "/conf/socket/notify\n"
          << "servername: " << name_ << "\n"
          << "syslog_prefix: " << name_ << "\n"
          << "admins: admin\n"
          << "altnamespace: yes\nunixhierarchysep: yes\nvirtdomains: off\n"
          << "allowplaintext: yes\n"
          << "sasl_pwcheck_method: auxprop\nsasl_auxprop_plugin: sasldb\n"
          << "sasl_sasldb_path: " << dir_ << "/sasldb2\n"
          << "sasl_mech_list: PLAIN LOGIN\n"
          << "failedloginpause: 0\nimapidlepoll: 1\numask: 077\n"
          << "autocreate_quota: 0\n";
    }
    {
        // Each command needs its own -C: the master does not hand it down.
        std::ofstream c(dir_ + "/cyrus.conf");
        c << "START {\n  recover cmd=\"" << kCtl << " -C " << dir_ << "/imapd.conf -r\"\n}\n"
          << "SERVICES {\n  imap cmd=\"" << Imapd() << " -C " << dir_
          << "/imapd.conf\" listen=\"127.0.0.1:" << port_ << "\" prefork=0 maxchild=50\n}\n"
          << "EVENTS {\n}\n";
    }
    // The realm must be the server name: imapd looks up user@servername.
    for (const char* user : {"admin", "alice", "bob"}) {
        std::string out;
        // The password is the user name followed by "pw", as in "alicepw". It is piped in without
        // a newline, and -p makes saslpasswd2 read it from stdin instead of a terminal.
        std::string cmd = "printf '%s' '" + std::string(user) + "pw' | saslpasswd2 -p -c -f '" +
                          dir_ + "/sasldb2' -u '" + name_ + "' " + user;
        if (RunProgram({"sh", "-c", cmd}, &out) != 0) {
            *error = "saslpasswd2: " + out;
            return false;
        }
    }
    // Must follow the steps above, since the folders, the configuration and the sasldb were
    // created by root and the server works as cyrus.
    RunProgram({"chown", "-R", "cyrus:mail", dir_});
    // mkdtemp leaves the folder at 0700; this also lets the mail group enter it.
    chmod(dir_.c_str(), 0750);

    pid_ = fork();
    if (pid_ < 0) {
        *error = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        // Its own process group: on SIGTERM the master signals its whole group.
        setpgid(0, 0);
        std::string conf = dir_ + "/imapd.conf", mconf = dir_ + "/cyrus.conf",
                    pidf = dir_ + "/master.pid", log = dir_ + "/master.log";
        execl(kMaster, "master", "-C", conf.c_str(), "-M", mconf.c_str(), "-p", pidf.c_str(), "-L",
              log.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers inherited from the test
        // process, and the code turns up in WaitForGreeting's message as "master exited with 127".
        _exit(127);
    }
    if (WaitForGreeting(10000, error))
        return true;
    *error += "\n" + Slurp(dir_ + "/master.log");
    Stop();
    return false;
}

bool CyrusServer::WaitForGreeting(int timeoutMs, std::string* error) {
    int64_t end = NowMs() + timeoutMs;
    while (NowMs() < end) {
        int status = 0;
        // A master that died early is noticed here rather than at the time bound. The child is now
        // reaped, so pid_ is cleared and the Stop call in Start does nothing.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *error = "master exited with " + std::to_string(WEXITSTATUS(status));
            return false;
        }
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // With prefork=0 the imapd starts when a connection arrives, so the greeting can lag
        // behind the connect. One second without data ends this try, and the loop makes another.
        timeval tv = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            char buf[512];
            ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
            if (n > 0) {
                // recv was given one byte less than the buffer holds, which leaves room for this
                // terminator.
                buf[n] = '\0';
                // A greeting from this instance, not another server on a reused port.
                if (!strncmp(buf, "* OK", 4) && strstr(buf, (" " + name_ + " ").c_str())) {
                    const char bye[] = "x LOGOUT\r\n";
                    send(fd, bye, sizeof bye - 1, MSG_NOSIGNAL);
                    close(fd);
                    return true;
                }
            }
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "Cyrus on port " + std::to_string(port_) + " did not greet";
    return false;
}

void CyrusServer::Stop() {
    if (pid_ <= 0)
        return;
    // The master gets three seconds to end in its own way. After that the negative process id
    // below sends SIGKILL to its whole group, including the services it started.
    kill(pid_, SIGTERM);
    int64_t end = NowMs() + 3000;
    int status = 0;
    while (NowMs() < end) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace qbtest
