// Holds a critical section for the extent of a scope, so every way out of a
// method (an exception included) leaves the lock exactly once.
#pragma once

#include "foundation/DebugLog.h"

class LockGuard {
  public:
    explicit LockGuard(LOCK lock);
    virtual ~LockGuard();

  private:
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    LOCK m_lock;
};
