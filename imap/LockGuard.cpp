/*
 * Locks on construction and unlocks the same handle on destruction.
 */
#include "imap/LockGuard.h"

LockGuard::LockGuard(LOCK lock) : m_lock(lock) {
    Lock(m_lock);
}

LockGuard::~LockGuard() {
    Unlock(m_lock);
}
