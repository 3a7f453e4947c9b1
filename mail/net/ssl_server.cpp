// The server side of the TLS module: this toolkit offers no TLS as a server,
// and a server process talks over its standard input and output. No
// operation of the system reaches these.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "mail/env/env.h"
#include "mail/net/ssl.h"

namespace {

const int kLogErr = 3;  // error priority of the system log

}  // namespace

void ssl_server_init(const char*) {
    mailtk::syslog(kLogErr, "This server does not support SSL");
    exit(1);
}

char* ssl_start_tls(const char*) {
    return cpystr("This server does not support TLS");
}

int ssl_stdin_getc() {
    int c;
    do {
        clearerr(stdin);
        errno = 0;
        c = getchar();
    } while (c == EOF && ferror(stdin) && errno == EINTR);
    return c;
}

char* ssl_stdin_gets(char* s, int n) {
    char* r;
    do {
        clearerr(stdin);
        errno = 0;
        r = fgets(s, n, stdin);
    } while (!r && ferror(stdin) && errno == EINTR);
    return r;
}

long ssl_stdin_read(char* s, unsigned long n) {
    while (n) {
        clearerr(stdin);
        errno = 0;
        size_t got = fread(s, 1, n, stdin);
        s += got;
        n -= got;
        if (n && !(ferror(stdin) && errno == EINTR))
            return 0;
    }
    return 1;
}

long ssl_stdin_wait(long seconds) {
    return server_input_wait(seconds);
}

int ssl_stdout_putc(int c) {
    return putchar(c);
}

int ssl_stdout_puts(const char* s) {
    return fputs(s, stdout);
}

long ssl_stdout_write(const char* s, unsigned long n) {
    return fwrite(s, 1, n, stdout) == n ? 0 : EOF;
}

int ssl_stdout_flush() {
    return fflush(stdout);
}
