#include "setup/LogSteering.h"

#include "foundation/DebugLog.h"
#include "setup/LibraryState.h"
#include "setup/QuickbindConfig.h"

void SteerDebugLog(const QuickbindConfig& config, const char* operation, const char* configPath) {
    unsigned flags = 0;
    unsigned level = 0;
    if (_stricmp(config.Verbose.c_str(), "Yes") == 0) {
        flags = config.LogFile.empty() ? 2 : 1;
        level = 0xFFFFFFFFu;
    }
    OpenDebugLog(LibraryModule(), flags, config.LogFile.c_str());
    SetDebugLevel(level);
    DebugLog(900, "\nOutlook Version: %d %d\n", static_cast<int>(OutlookMajorVersion()),
             static_cast<int>(OutlookBuild()));
    DebugLog(900, "%s %s\n\n", "Telvane Arcwell Connector", "3.1.5-1112228");
    DebugLog(1000, "[%s:%d] %s Entered: %s\n", QB_FILE, __LINE__, operation,
             configPath ? configPath : "");
}
