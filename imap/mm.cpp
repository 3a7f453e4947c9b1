// The toolkit callbacks that need no session: they do nothing, or only log.
#include "foundation/DebugLog.h"
#include "mail/access/mail.h"

void mm_flags(MAILSTREAM*, unsigned long) {}

void mm_expunged(MAILSTREAM*, unsigned long) {}

void mm_critical(MAILSTREAM*) {}

void mm_nocritical(MAILSTREAM*) {}

void mm_dlog(const char*) {}

// Non-zero: the toolkit abandons the write.
long mm_diskerror(MAILSTREAM*, long, long) {
    return 1;
}

void mm_fatal(const char* string) {
    DebugLog(900, "IMAP: tamsor fatal: %s\n", string ? string : "");
    DebugLog(100, "Assert in %s:%d - %s\n", "mm", __LINE__, string ? string : "");
}
