/*
 * Reads a monotonic clock and re-executes a program with its standard output on a pipe, then
 * combines the printed time with the kernel's usage record.
 */
#include "bench/bench_child.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool RunBig(const char* self, int port, long* rssKiB, double* seconds) {
    int out[2];
    if (pipe(out) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::string p = std::to_string(port);
        execl(self, self, "--big", p.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; the nonzero status makes the parent return false.
        _exit(127);
    }
    // Without this close, read would never see end of file from a child that prints nothing.
    close(out[1]);
    char buf[64] = "";
    ssize_t n = read(out[0], buf, sizeof buf - 1);
    close(out[0]);
    int status = 0;
    rusage ru{};
    // wait4 reports this child's usage alone, so earlier children cannot raise the peak.
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    buf[n > 0 ? n : 0] = '\0';
    *seconds = atof(buf);
    *rssKiB = ru.ru_maxrss;
    return true;
}
