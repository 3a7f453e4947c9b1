// What a person at a terminal sees and types, for tests: a child process on a
// pseudo-terminal, and a process that holds a program's window (as another
// running instance would).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace qbtest {

class PseudoTerminal {
  public:
    // Runs body in a forked child whose terminal is a new pseudo-terminal of
    // columns x rows; the child ends with 0 when body returns.
    explicit PseudoTerminal(const std::function<void()>& body, int columns = 120, int rows = 40);
    // Kills a child still running.
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Started() const { return m_child > 0; }
    // Reads what the child shows until text has been seen (true) or the time
    // (ms) is up or the child is gone (false).
    bool WaitFor(const std::string& text, int ms = 30000);
    // Types keys as a person would.
    void Type(const std::string& keys);
    // Waits for the child; its exit code, -1 when a signal ended it.
    int Exit();
    // Everything read so far; a test may clear it.
    std::string seen;

  private:
    int m_master = -1;
    pid_t m_child = -1;
};

// A process that holds a top-level window of the class and title until this
// object goes; Held() tells whether it made it.
class WindowHolder {
  public:
    WindowHolder(const std::u16string& className, const std::u16string& title);
    ~WindowHolder();
    WindowHolder(const WindowHolder&) = delete;
    WindowHolder& operator=(const WindowHolder&) = delete;
    bool Held() const { return m_held; }

  private:
    pid_t m_child = -1;
    int m_release = -1;
    bool m_held = false;
};

}  // namespace qbtest
