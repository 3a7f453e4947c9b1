// The application callbacks of the benchmark: the toolkit calls them back
// through these fixed names. Only errors are shown; the login answers with
// the benchmark's user.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail/access/mail.h"

namespace bench {
const char* g_user = "alice";
const char* g_password = "secret";
}  // namespace bench

namespace qbtest {
// Where the test CA of the benchmark's Dovecot writes its files (the tests'
// own harness has its own).
std::string TempDir() {
    char tmpl[] = "/tmp/qbbench-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}
}  // namespace qbtest

void mm_log(MAILSTREAM*, const char* string, long errflg) {
    if (errflg >= MM_ERROR && errflg != MM_PARSE)
        fprintf(stderr, "toolkit: %s\n", string);
}
void mm_dlog(const char*) {}
void mm_fatal(const char* string) {
    fprintf(stderr, "toolkit fatal: %s\n", string);
}
void mm_login(NETMBX*, char* user, char* pwd, long) {
    snprintf(user, MAILTMPLEN, "%s", bench::g_user);
    snprintf(pwd, MAILTMPLEN, "%s", bench::g_password);
}
void mm_list(MAILSTREAM*, int, const char*, long) {}
void mm_lsub(MAILSTREAM*, int, const char*, long) {}
void mm_status(MAILSTREAM*, const char*, MAILSTATUS*) {}
void mm_exists(MAILSTREAM*, unsigned long) {}
void mm_expunged(MAILSTREAM*, unsigned long) {}
void mm_flags(MAILSTREAM*, unsigned long) {}
void mm_searched(MAILSTREAM*, unsigned long) {}
void mm_notify(MAILSTREAM*, const char*, long) {}
void mm_critical(MAILSTREAM*) {}
void mm_nocritical(MAILSTREAM*) {}
long mm_diskerror(MAILSTREAM*, long, long) {
    return 1;
}
void mm_imap_opened(MAILSTREAM*) {}
void mm_imap_reply(MAILSTREAM*, const char*, const char*) {}
void mm_annotation(MAILSTREAM*, const char*, ANNOTATION*) {}
void mm_id(MAILSTREAM*, PARAMETER*) {}

// The local mailbox format's prototype, which the benchmark never uses; the
// MBX driver's own definition wins where it is linked.
__attribute__((weak)) MAILSTREAM mbxproto{};
