#include "foundation/DebugLog.h"
#include "foundation/Windows.h"
#include "setup/LibraryState.h"

namespace {

HINSTANCE g_module = nullptr;
unsigned g_outlookMajor = 0;
unsigned g_outlookBuild = 0;
PasswordKey g_passwordKey;
bool g_passwordKeySet = false;

void ProcessAttach(HINSTANCE module) {
    g_module = module;
    GetOutlookVersion(&g_outlookMajor, &g_outlookBuild);
    g_passwordKeySet = ReadPasswordKey(CONNECTOR_KEY_PATH, g_passwordKey);
    OpenDebugLog(module, 0, nullptr);
}

void ProcessDetach() {
    CloseDebugLog();
    WipePasswordKey(g_passwordKey);
    g_passwordKeySet = false;
}

}  // namespace

HINSTANCE LibraryModule() {
    return g_module;
}
unsigned OutlookMajorVersion() {
    return g_outlookMajor;
}
unsigned OutlookBuild() {
    return g_outlookBuild;
}
const PasswordKey* ConnectorPasswordKey() {
    return g_passwordKeySet ? &g_passwordKey : nullptr;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    try {
        if (reason == DLL_PROCESS_ATTACH)
            ProcessAttach(module);
        if (reason == DLL_PROCESS_DETACH)
            ProcessDetach();
    } catch (...) {
        // Out of memory while starting: the library stays usable, with what it has.
    }
    return TRUE;
}
