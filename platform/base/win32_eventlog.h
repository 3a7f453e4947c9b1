// The Windows event log, written to the host's system log (syslog(3)) under
// the source's name. Tests read back what was reported.
#pragma once

#include <string>
#include <vector>

#include "platform/base/win32_types.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004

// A handle for reporting under lpSourceName (a copy is kept); null on failure.
HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName);
BOOL DeregisterEventSource(HANDLE hEventLog);
// Reports one event with its insertion strings; the raw data is not kept.
BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, void* lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData);

namespace platform {

struct ReportedEvent {
    std::string source;
    WORD type;
    WORD category;
    DWORD eventId;
    std::vector<std::string> strings;
};

// Every event reported since the last clear (or the test's start).
std::vector<ReportedEvent> ReportedEvents();
void ClearReportedEvents();

}  // namespace platform
