/*
 * Maps the Windows byte-range lock calls onto fcntl's open-file-description locks. LockFileEx
 * chooses the lock type and whether to wait, UnlockFileEx passes the unlock type, and both end in
 * RangeLock, which builds the range and turns errno into a Windows error code.
 */
#include "platform/base/win32_filelock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/win32_base.h"

namespace {

// The handle's pointer bits hold the descriptor number itself, the same value _get_osfhandle
// returns.
int DescriptorOf(HANDLE h) {
    return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

BOOL RangeLock(HANDLE hFile, short type, bool wait, DWORD low, DWORD high, LPOVERLAPPED ov) {
    if (!ov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    // The two halves form one 64-bit offset: OffsetHigh 1 with Offset 16 gives 4294967312.
    fl.l_start = static_cast<off_t>((static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset);
    fl.l_len = static_cast<off_t>((static_cast<uint64_t>(high) << 32) | low);
    // Open-file-description locks need a zero l_pid; the kernel answers EINVAL otherwise.
    fl.l_pid = 0;
    int rc;
    // A signal can interrupt the waiting form, which is no lock failure, so the call is repeated.
    do
        rc = fcntl(DescriptorOf(hFile), wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    while (rc < 0 && errno == EINTR);
    if (rc == 0)
        return TRUE;
    switch (errno) {
        case EAGAIN:
        case EACCES:
            SetLastError(ERROR_LOCK_VIOLATION);
            break;
        case EBADF:
            SetLastError(ERROR_INVALID_HANDLE);
            break;
        case EINVAL:
            SetLastError(ERROR_INVALID_PARAMETER);
            break;
        default:
            SetLastError(ERROR_GEN_FAILURE);
            break;
    }
    return FALSE;
}

}  // namespace

BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD, DWORD nNumberOfBytesToLockLow,
                DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped) {
    // A descriptor open only for writing can still take a shared lock on
    // Windows; the host needs read access for that, so such a lock is taken
    // as an exclusive one.
    short type = F_RDLCK;
    if (dwFlags & LOCKFILE_EXCLUSIVE_LOCK) {
        type = F_WRLCK;
    } else {
        // If the mode cannot be read the type stays shared, and RangeLock reports the error.
        int mode = fcntl(DescriptorOf(hFile), F_GETFL);
        if (mode >= 0 && (mode & O_ACCMODE) == O_WRONLY)
            type = F_WRLCK;
    }
    return RangeLock(hFile, type, !(dwFlags & LOCKFILE_FAIL_IMMEDIATELY), nNumberOfBytesToLockLow,
                     nNumberOfBytesToLockHigh, lpOverlapped);
}

BOOL UnlockFileEx(HANDLE hFile, DWORD, DWORD nNumberOfBytesToUnlockLow,
                  DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped) {
    return RangeLock(hFile, F_UNLCK, false, nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh,
                     lpOverlapped);
}

intptr_t _get_osfhandle(int fd) {
    if (fd < 0 || fcntl(fd, F_GETFD) < 0)
        return -1;
    return fd;
}
