/*
 * Sends events to syslog and keeps a copy of each in memory. A handle from RegisterEventSourceA
 * owns the source name that ReportEventA logs under, and it must not be used after
 * DeregisterEventSource. One mutex guards both the syslog sequence and the stored events, which
 * ResetForTests clears through a hook.
 */
#include "platform/base/win32_eventlog.h"

#include <syslog.h>

#include <mutex>

#include "platform/base/win32_base.h"

namespace {

struct EventSource {
    std::string name;
};

std::mutex& EventMutex() {
    static std::mutex m;
    return m;
}
std::vector<platform::ReportedEvent>& Events() {
    static std::vector<platform::ReportedEvent> events;
    return events;
}

// Initialising this constant registers the hook during static initialisation, without any call
// from the program.
const bool registered = [] {
    platform::RegisterResetHook([] { platform::ClearReportedEvents(); });
    return true;
}();

int SyslogPriority(WORD type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE:
            return LOG_ERR;
        case EVENTLOG_WARNING_TYPE:
            return LOG_WARNING;
        default:
            return LOG_INFO;
    }
}

}  // namespace

HANDLE RegisterEventSourceA(LPCSTR, LPCSTR lpSourceName) {
    if (!lpSourceName || !*lpSourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return new EventSource{lpSourceName};
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
    if (!hEventLog) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete static_cast<EventSource*>(hEventLog);
    return TRUE;
}

BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, void*,
                  WORD wNumStrings, DWORD, LPCSTR* lpStrings, LPVOID) {
    if (!hEventLog || (wNumStrings && !lpStrings)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const EventSource* source = static_cast<const EventSource*>(hEventLog);
    platform::ReportedEvent event{source->name, wType, wCategory, dwEventID, {}};
    std::string line;
    for (WORD i = 0; i < wNumStrings; ++i) {
        // A null string is kept as an empty one, so positions hold: "a", null, "b" logs "a", two
        // spaces and "b".
        event.strings.push_back(lpStrings[i] ? lpStrings[i] : "");
        if (i)
            line += ' ';
        line += event.strings.back();
    }
    // The syslog identity is shared by the whole process, so the lock must cover everything from
    // openlog to closelog.
    std::lock_guard<std::mutex> g(EventMutex());
    // The host's log takes one identity at a time; it is set for this line only.
    openlog(source->name.c_str(), LOG_NDELAY, LOG_USER);
    ::syslog(SyslogPriority(wType), "%s", line.c_str());
    closelog();
    Events().push_back(std::move(event));
    return TRUE;
}

namespace platform {

std::vector<ReportedEvent> ReportedEvents() {
    std::lock_guard<std::mutex> g(EventMutex());
    return Events();
}

void ClearReportedEvents() {
    std::lock_guard<std::mutex> g(EventMutex());
    Events().clear();
}

}  // namespace platform
