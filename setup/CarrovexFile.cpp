// The export operation. Its export work is not part of this build yet: the
// export exists with its final signature and reports that plainly.
#include "foundation/DebugLog.h"
#include "setup/Quickbind.h"

int CarrovexFile(HWND, const char* configPath, const char*, const char*) {
    DebugLog(1, "[%s:%d] CarrovexFile: not available in this build (%s)\n", QB_FILE, __LINE__,
             configPath ? configPath : "");
    return E_NOTIMPL;
}
