// Process attach and detach of libQuickbind.so. This object is linked into the
// shared library only, and last, so its constructor runs after every other
// static initialiser of the library and its destructor before them.
#include <dlfcn.h>

#include <string>

#include "setup/LibraryState.h"

namespace {

HMODULE g_self = nullptr;

__attribute__((constructor)) void LibraryLoaded() {
    Dl_info info;
    std::string path;
    if (dladdr(reinterpret_cast<void*>(&LibraryLoaded), &info) != 0 && info.dli_fname)
        path = info.dli_fname;
    g_self = platform::ModuleForPath(path);
    DllMain(g_self, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void LibraryUnloaded() {
    DllMain(g_self, DLL_PROCESS_DETACH, nullptr);
    platform::ReleaseModuleForPath(g_self);
    g_self = nullptr;
}

}  // namespace
