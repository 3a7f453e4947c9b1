// Byte-range file locks (LockFileEx, UnlockFileEx) and the C run-time's file
// handle of a descriptor. Locks are open-file-description locks: two
// descriptors opened on one file conflict even within one process, as two
// Windows handles do.
#pragma once

#include "platform/base/win32_types.h"

#ifndef ERROR_LOCK_VIOLATION
#define ERROR_LOCK_VIOLATION 33L
#endif
#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif

#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002

// Asynchronous-I/O record; the lock functions read only the offset.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

// Locks the range at lpOverlapped's offset: shared unless
// LOCKFILE_EXCLUSIVE_LOCK; waits unless LOCKFILE_FAIL_IMMEDIATELY, which
// fails with ERROR_LOCK_VIOLATION when another handle holds a conflicting lock.
BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped);
BOOL UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow,
                  DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped);

// The operating-system handle of a C run-time descriptor; -1
// (INVALID_HANDLE_VALUE) for a descriptor that is not open.
intptr_t _get_osfhandle(int fd);
