/*
 * Runs code in forked children and ties their lifetime to two objects. For the terminal, the
 * parent holds the master side: output is drained into seen, keys are written back, and Exit reaps
 * the child so that the destructor has nothing left to kill. For the window, one pipe tells the
 * parent whether the window was made, and closing the other lets the child end.
 */
#include "tests/support/PseudoTerminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/Win32.h"

namespace qbtest {

PseudoTerminal::PseudoTerminal(const std::function<void()>& body, int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    m_child = forkpty(&m_master, nullptr, nullptr, &ws);
    if (m_child == 0) {
        body();
        // _exit skips the exit handlers and static destructors inherited from the test program,
        // which are the parent's to run.
        _exit(0);
    }
}

PseudoTerminal::~PseudoTerminal() {
    if (m_child > 0) {
        kill(m_child, SIGKILL);
        waitpid(m_child, nullptr, 0);
    }
    if (m_master >= 0)
        close(m_master);
}

bool PseudoTerminal::WaitFor(const std::string& text, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The whole of seen is searched, so a text split over two reads is found, and one left from an
    // earlier wait matches at once unless the test cleared it.
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Short polls let the deadline be checked about every 50 ms while the child is silent.
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char b[4096];
            ssize_t n = read(m_master, b, sizeof b);
            if (n <= 0)
                return seen.find(text) != std::string::npos;
            seen.append(b, static_cast<size_t>(n));
        }
    }
    return true;
}

void PseudoTerminal::Type(const std::string& keys) {
    if (write(m_master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        ADD_FAILURE() << "could not type on the pseudo-terminal";
}

int PseudoTerminal::Exit() {
    int status = 0;
    waitpid(m_child, &status, 0);
    // Forgets the reaped pid, which the system may give to another process, so the destructor
    // won't signal it.
    m_child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

WindowHolder::WindowHolder(const std::u16string& className, const std::u16string& title) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0)
        return;
    m_child = fork();
    if (m_child == 0) {
        // Only the parent keeps the release end, so its close is seen here.
        close(release[1]);
        close(ready[0]);
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = className.c_str();
        RegisterClassW(&wc);
        HWND w = CreateWindowW(className.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                               0, CW_USEDEFAULT, 0, nullptr, nullptr, nullptr, nullptr);
        char c = w ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    m_held = m_child > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
    close(ready[1]);
    close(release[0]);
    // The window's lifetime hangs on this end: the child blocks reading the pipe until it closes.
    m_release = release[1];
}

WindowHolder::~WindowHolder() {
    if (m_release >= 0)
        close(m_release);  // the child reads end of file and goes
    if (m_child > 0)
        waitpid(m_child, nullptr, 0);
}

}  // namespace qbtest
