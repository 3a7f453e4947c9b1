// A console password prompt.
#include <unistd.h>

#include <cstdio>

#include "mail/access/mail.h"
#include "platform/Sys.h"

// Shows prompt on standard error and reads keys without echo: Ctrl-C ends the
// process at once (exit code 1, no exit handlers), backspace drops the last
// character, CR or LF (or the end of input) ends it with a new line. At most
// 127 characters are kept, in a static buffer that the next call overwrites.
char* read_password(const char* prompt) {
    static char password[128];
    size_t n = 0;
    fputs(prompt ? prompt : "", stderr);
    fflush(stderr);
    for (;;) {
        int c = _getch();
        if (c == 3)
            _exit(1);
        if (c < 0 || c == '\r' || c == '\n')
            break;
        if (c == '\b' || c == 0x7f) {
            if (n)
                --n;
        } else if (n < sizeof password - 1) {
            password[n++] = static_cast<char>(c);
        }
    }
    password[n] = '\0';
    fputs("\n", stderr);
    fflush(stderr);
    return password;
}
