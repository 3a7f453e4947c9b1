// Whole-file advisory locks, emulated with a one-byte lock at offset 0 of the
// file through the platform's byte-range locks.
#include <cerrno>

#include "mail/access/mail.h"
#include "platform/Sys.h"

namespace mailtk {

// LOCK_SH or LOCK_EX, with LOCK_NB not to wait; LOCK_UN unlocks. Returns 0,
// or -1 with errno 11 when the lock would have had to wait, 9 when it could
// not be taken otherwise, 22 for an unknown operation. The lock is taken on
// Windows 9x too: success there without a lock would be a lie to the caller.
int flock(int fd, int operation) {
    HANDLE hdl = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED offset = {};
    switch (operation) {
        case LOCK_SH:
        case LOCK_SH | LOCK_NB:
        case LOCK_EX:
        case LOCK_EX | LOCK_NB: {
            auto bn =
                reinterpret_cast<blocknotify_t>(mail_parameters(nullptr, GET_BLOCKNOTIFY, nullptr));
            void* data = bn ? bn(BLOCK_FILELOCK, nullptr) : nullptr;
            // A shared lock becomes exclusive (and back) by release and relock.
            UnlockFileEx(hdl, 0, 1, 0, &offset);
            DWORD flags = 0;
            if (operation & LOCK_EX)
                flags |= LOCKFILE_EXCLUSIVE_LOCK;
            if (operation & LOCK_NB)
                flags |= LOCKFILE_FAIL_IMMEDIATELY;
            BOOL locked = LockFileEx(hdl, flags, 0, 1, 0, &offset);
            DWORD error = GetLastError();
            if (bn)
                bn(BLOCK_NONE, data);
            if (!locked) {
                errno = (error == ERROR_LOCK_VIOLATION) ? 11 : 9;
                return -1;
            }
            return 0;
        }
        case LOCK_UN:
        case LOCK_UN | LOCK_NB:
            UnlockFileEx(hdl, 0, 1, 0, &offset);
            return 0;
        default:
            errno = 22;
            return -1;
    }
}

}  // namespace mailtk
