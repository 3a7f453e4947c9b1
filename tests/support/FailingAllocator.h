// A replacement of operator new and delete whose n-th allocation fails, for
// tests of what an operation does when memory runs out. It defines the global
// operators, so exactly one file of a test program includes it.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace qbtest {

// The allocation that fails: counted down from the value set, -1 for none.
inline std::atomic<long> g_failAt{-1};
// Allocations made so far, failed ones included.
inline std::atomic<long> g_allocations{0};

inline void* FailingAllocate(size_t size) {
    ++g_allocations;
    long n = g_failAt.load();
    if (n >= 0 && g_failAt.fetch_sub(1) == 0)
        return nullptr;
    return malloc(size ? size : 1);
}

}  // namespace qbtest

void* operator new(size_t size) {
    if (void* p = qbtest::FailingAllocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = qbtest::FailingAllocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return qbtest::FailingAllocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return qbtest::FailingAllocate(size);
}
// Everything the replacement hands out comes from malloc, so free is right
// here, whatever the compiler infers from the names.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete[](void* p) noexcept {
    free(p);
}
void operator delete(void* p, size_t) noexcept {
    free(p);
}
void operator delete[](void* p, size_t) noexcept {
    free(p);
}
#pragma GCC diagnostic pop
