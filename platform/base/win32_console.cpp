/*
 * Reads one byte from standard input, switching a terminal to unbuffered, silent input for that
 * read and restoring its settings afterwards.
 */
#include "platform/base/win32_console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

int _getch() {
    struct termios saved;
    // This fails for a pipe or a file, which is then read as it is.
    bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        struct termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char c;
    ssize_t n;
    do
        n = read(STDIN_FILENO, &c, 1);
    while (n < 0 && errno == EINTR);
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return n == 1 ? c : -1;
}
