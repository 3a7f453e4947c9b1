/*
 * Runs openssl s_server as a child process whose standard output and error come back through one
 * pipe. The constructor forks it and reads the pipe until the server announces that it accepts
 * connections; Output goes on reading the same pipe, and both collect into printed_. The
 * destructor stops the child if needed and reaps it.
 */
#include "tests/support/OpensslServer.h"

#include "tests/support/DovecotServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>

namespace qbtest {

namespace {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads what is there within timeoutMs; false at the end of the output.
bool ReadSome(int fd, std::string* into, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        // The deadline may pass between the caller's check and this call; a negative timeout would
        // make poll wait without limit.
        r = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    // A timeout returns true with nothing added, leaving the caller's clock to end the loop.
    if (r <= 0)
        return r == 0;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
        return false;
    into->append(buf, static_cast<size_t>(n));
    return true;
}

}  // namespace

OpensslServer::OpensslServer(const std::string& certFile, const std::string& keyFile,
                             const std::vector<std::string>& options, int timeoutMs) {
    // A port of 0 means none was found; the object then stays not ready, with no child to stop.
    port_ = FreeLoopbackPort();
    int pipeFd[2];
    if (!port_ || pipe2(pipeFd, O_CLOEXEC) != 0)
        return;
    // With -naccept 1 the server exits after one connection, which closes the pipe and lets Output
    // return before its timeout.
    std::vector<std::string> args = {
        "openssl",  "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
        "-cert",    certFile,   "-key",    keyFile,
        "-naccept", "1",        "-rev"};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = fork();
    if (pid_ == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        // Both pipe ends are close-on-exec, but copies made by dup2 are not, so the server keeps
        // just its three standard streams from here.
        dup2(devnull, 0);
        dup2(pipeFd[1], 1);
        dup2(pipeFd[1], 2);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execvp("openssl", argv.data());
        // Reached only when openssl could not be run. _exit skips the exit handlers and stream
        // buffers inherited from the test program.
        _exit(127);
    }
    // While the parent held this end open, the pipe would not report its end after the child
    // exits.
    close(pipeFd[1]);
    out_ = pipeFd[0];
    if (pid_ < 0)
        return;
    int64_t end = NowMs() + timeoutMs;
    while (printed_.find("ACCEPT") == std::string::npos && NowMs() < end)
        if (!ReadSome(out_, &printed_, static_cast<int>(end - NowMs())))
            break;
    ready_ = printed_.find("ACCEPT") != std::string::npos;
}

std::string OpensslServer::Output(int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    while (out_ >= 0 && NowMs() < end)
        if (!ReadSome(out_, &printed_, static_cast<int>(end - NowMs())))
            break;
    return printed_;
}

OpensslServer::~OpensslServer() {
    if (pid_ > 0) {
        // A result of 0 means the child still runs. If it has already ended, this call reaps it
        // and no signal is sent to an id that may have been reused.
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (out_ >= 0)
        close(out_);
}

}  // namespace qbtest
