// Threads, events and waits. A HANDLE here is a kernel object record shared by
// the thread or event and every handle to it; CloseHandle drops one reference.
#pragma once

#include "platform/base/win32_base.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

// Starts a thread at once (CREATE_SUSPENDED is refused); the stack size is the
// system's. Null with the last error when no thread can be made.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
// The C run-time's thread start: the handle closes itself when the thread
// ends. (uintptr_t)-1 when no thread can be made.
uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* argument);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId();

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A thread is signalled when it has ended, an event when set (an auto-reset
// event is reset by the wait that sees it).
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL CloseHandle(HANDLE object);
void Sleep(DWORD milliseconds);

namespace platform {

// For tests: the next n thread starts fail (ERROR_NOT_ENOUGH_MEMORY). Cleared
// by the reset between tests.
void FailThreadStarts(int n);

}  // namespace platform
