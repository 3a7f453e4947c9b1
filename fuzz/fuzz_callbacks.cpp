// The toolkit's callbacks for the fuzz targets: reports are dropped, and a
// fatal report (exhausted memory, a logic flaw) ends the run as a finding.
#include <cstdio>
#include <cstdlib>

#include "mail/access/mm.h"

// The mail layer names the local mailbox format's prototype; no target
// reaches it, and a real definition wins over this one.
__attribute__((weak)) MAILSTREAM mbxproto{};

void mm_log(MAILSTREAM*, const char*, long) {}
void mm_dlog(const char*) {}
void mm_fatal(const char* string) {
    fprintf(stderr, "fatal: %s\n", string ? string : "");
    abort();
}
void mm_login(NETMBX*, char* user, char* pwd, long) {
    *user = *pwd = '\0';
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
