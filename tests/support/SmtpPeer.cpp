/*
 * Runs a Python SMTP server as a child process for one test. The constructor forks it and polls
 * the shared folder for its port, Message and Envelope read files from that folder, and the
 * destructor closes the child's standard input, with SIGKILL as the last resort.
 */
#include "tests/support/SmtpPeer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/TestSupport.h"

namespace qbtest {

bool SmtpPeer::Available() {
    return system("/usr/bin/python3 -c 'import aiosmtpd.smtp' >/dev/null 2>&1") == 0;
}

SmtpPeer::SmtpPeer(const std::string& certChain, const std::string& key, const std::string& user,
                   const std::string& password)
    : dir_(TempDir()) {
    int in[2];
    if (pipe(in))
        return;
    pid_ = fork();
    if (pid_ < 0)
        return;
    if (!pid_) {
        dup2(in[0], 0);
        // Left open here, this write end would keep the child from ever seeing the end of its own
        // input.
        close(in[1]);
        std::string script = SourceDir() + "/tests/mail/smtp/smtp_peer.py";
        execl("/usr/bin/python3", "python3", script.c_str(), certChain.c_str(), key.c_str(),
              user.c_str(), password.c_str(), dir_.c_str(), nullptr);
        // Reached only when execl fails; _exit skips the test program's exit handlers and buffered
        // output.
        _exit(127);
    }
    close(in[0]);
    stdin_ = in[1];
    // The port file, within twenty seconds.
    for (int i = 0; i < 200 && !port_; ++i) {
        std::string text = ReadFile(dir_ + "/port");
        if (!text.empty())
            port_ = atoi(text.c_str());
        else
            usleep(100000);
    }
}

SmtpPeer::~SmtpPeer() {
    if (pid_ <= 0)
        return;
    close(stdin_);
    int status;
    // Up to 50 waits of 100 ms, about five seconds, before the kill.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_)
            return;
        usleep(100000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
}

std::string SmtpPeer::Message(int n) const {
    return ReadFile(dir_ + "/" + std::to_string(n) + ".eml");
}

std::string SmtpPeer::Envelope(int n) const {
    return ReadFile(dir_ + "/" + std::to_string(n) + ".env");
}

}  // namespace qbtest
