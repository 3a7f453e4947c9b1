// The set-up operation. Its profile work is not part of this build yet: the
// export exists with its final signature and reports that plainly.
#include "foundation/DebugLog.h"
#include "setup/Quickbind.h"

int SetupConnector(const char* configPath, const char*, const char*, const char*, const char*,
                   const char*, const char*, const char*, const char*, const char*) {
    DebugLog(1, "[%s:%d] SetupConnector: not available in this build (%s)\n", QB_FILE, __LINE__,
             configPath ? configPath : "");
    return E_NOTIMPL;
}
