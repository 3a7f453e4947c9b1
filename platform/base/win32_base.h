// Win32 basics: last error, critical sections, debugger output, module names,
// and the process-wide state folder that stands in for a Windows installation.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "platform/base/win32_types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

// Recursive, like a Win32 critical section.
struct CRITICAL_SECTION {
    void* impl;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);

// Debugger output goes to a sink that tests read, and is appended to the file
// named by QUICKBIND_DEBUG_OUTPUT when that is set.
void OutputDebugStringA(const char* text);

// Module file name: a null module is the running program.
DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size);

namespace platform {

// The folder that holds what Windows keeps per machine and per user
// (registry hives, profiles, mapped drives): $QUICKBIND_HOME, else ~/.quickbind.
std::string StateDir();

// A Windows path as a host path: '\' and '/' both separate; a drive "X:" is a
// folder "drives/x" in the state folder.
std::string HostPath(const std::string& windowsPath);

// The C run-time's fopen with Windows semantics: Windows paths, and text mode
// (no 'b' in mode) writes "\n" as CR LF and reads CR LF as "\n".
FILE* CrtFopen(const char* path, const char* mode);

// A module handle that names a file without loading it (the library's own
// module, a module of a test).
HMODULE ModuleForPath(const std::string& windowsPath);
void ReleaseModuleForPath(HMODULE module);

// Everything sent to OutputDebugStringA since the last clear.
std::string DebugOutput();
void ClearDebugOutput();

// Stand-ins that cache process state register a reset; tests call ResetForTests
// between cases so each starts from its own state folder.
void RegisterResetHook(std::function<void()> hook);
void ResetForTests();

}  // namespace platform

// The C run-time's case-insensitive comparisons; they fold ASCII only, so no
// locale the program sets can change how names compare.
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t n);
// A heap copy (free it with free); null when memory runs out.
char* _strdup(const char* text);
