// The system log of a server process: the application event log, under the
// identity given to openlog. Only server-side paths write to it.
#include <unistd.h>

#include <cstdarg>

#include "mail/env/env_private.h"
#include "mail/access/mail.h"
#include "platform/Sys.h"

namespace {
// Process-wide and unguarded, like the rest of the server side.
HANDLE eventsource = nullptr;
char* eventident = nullptr;
}  // namespace

namespace mailtk {

// Registers the event source under ident, "%s[%d]" with the process id when
// logopt bit 0 is set. A second call reports "Duplicate openlog()!" and
// keeps the first source.
void openlog(const char* ident, int logopt, int) {
    if (eventsource) {
        fatal("Duplicate openlog()!");
        return;
    }
    char tmp[MAILTMPLEN];
    if (logopt & 1)
        snprintf(tmp, sizeof tmp, "%s[%d]", ident ? ident : "", static_cast<int>(getpid()));
    else
        snprintf(tmp, sizeof tmp, "%s", ident ? ident : "");
    fs_give(&eventident);
    if (!(eventident = cpystr(tmp)))
        return;
    eventsource = RegisterEventSourceA(nullptr, eventident);
}

// Reports the formatted text: an error for priority 1, information for 6, a
// warning otherwise; category = priority, event 2000, strings identity and
// text. The source "tamsor" is opened on first use. Windows 9x has no event
// log: nothing is reported there.
void syslog(int priority, const char* format, ...) {
    if (!envstate::isNT())
        return;
    if (!eventsource)
        openlog("tamsor", 1, 16);
    if (!eventsource)
        return;
    char tmp[MAILTMPLEN];
    va_list ap;
    va_start(ap, format);
    vsnprintf(tmp, sizeof tmp, format, ap);
    va_end(ap);
    WORD type = priority == 1   ? EVENTLOG_ERROR_TYPE
                : priority == 6 ? EVENTLOG_INFORMATION_TYPE
                                : EVENTLOG_WARNING_TYPE;
    LPCSTR strings[2] = {eventident, tmp};
    ReportEventA(eventsource, type, static_cast<WORD>(priority), 2000, nullptr, 2, 0, strings,
                 nullptr);
}

}  // namespace mailtk
