// Run-time loaded libraries. A path names a shared object, loaded with local
// binding (its symbols never join the global scope, so a loaded library can
// neither replace nor be replaced by the program's own symbols). A bare name
// ("schannel.dll") finds only a library that a stand-in registered; no host
// search path is consulted.
#pragma once

#include <map>
#include <string>

#include "platform/base/win32_base.h"

typedef INT_PTR (*FARPROC)();

// The same file loaded twice gives the same handle; each load needs its
// FreeLibrary. Null with ERROR_MOD_NOT_FOUND when the file or name is
// unknown, ERROR_BAD_EXE_FORMAT when it exists but cannot be loaded.
HMODULE LoadLibraryA(const char* fileName);
// Null with ERROR_PROC_NOT_FOUND. Only the module itself and the libraries it
// depends on are searched.
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);

namespace platform {

// A library the stand-ins provide under a bare name: LoadLibraryA of that name
// (a name without '\' or '/', any case) hands out a module whose entry points
// are the ones given. Registering again replaces the entry points.
void RegisterBuiltinModule(const std::string& name, const std::map<std::string, void*>& procs);
void UnregisterBuiltinModule(const std::string& name);

}  // namespace platform

// Why a library's entry point is called.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
