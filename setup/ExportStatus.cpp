#include "setup/ExportStatus.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"

std::string ExportSummary(unsigned long exported, unsigned long lost, bool cancelled, HRESULT hr) {
    char line[256];
    if (cancelled)
        snprintf(line, sizeof line, "cancelled after %lu items", exported);
    else if (lost)
        snprintf(line, sizeof line, "%lu items exported, %lu not exported (see the log)", exported,
                 lost);
    else if (FAILED(hr))
        snprintf(line, sizeof line, "%s after %lu items", GetHResultName(hr), exported);
    else
        snprintf(line, sizeof line, "exported %lu items", exported);
    return line;
}

void ReportExportStatus(const char* configPath, int result, const std::string& text) {
    DebugLog(1, "[%s:%d] CarrovexFile %s: 0x%08x %s\n", QB_FILE, __LINE__,
             configPath ? configPath : "", (unsigned)result, text.c_str());
    // Read back by the calling thread once the call returned; one export runs
    // at a time.
    setenv(EXPORT_SUMMARY_VARIABLE, text.c_str(), 1);
}
