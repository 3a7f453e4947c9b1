/*
 * Runs threads and events on std::thread, mutexes and condition variables, a HANDLE being the
 * address of a KernelObject. Calls that take a handle check it with Lookup, then work on the
 * record. An ending thread goes through Finish, which stores its exit code, wakes waiters and
 * drops its reference; waits watch the same signalled flag that SetEvent raises. Release deletes a
 * record with its last reference.
 */
#include "platform/base/win32_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

// One record per thread or event; handles point at it and keep it alive.
struct KernelObject {
    enum Kind { kThread, kEvent } kind;
    explicit KernelObject(Kind k) : kind(k) {}
    std::mutex lock;
    std::condition_variable changed;
    bool signalled = false;
    bool manualReset = true;
    DWORD exitCode = STILL_ACTIVE;
    int references = 1;
};

// Guards the live set and the reference counts; an object's own lock guards its signalled flag and
// exit code.
std::mutex g_tableLock;
std::set<KernelObject*>& Live() {
    static auto* live = new std::set<KernelObject*>;  // outlives threads still running at exit
    return *live;
}
std::atomic<int> g_failStarts{0};

const bool g_registered = [] {
    platform::RegisterResetHook([] { g_failStarts = 0; });
    return true;
}();

// Only the address is compared, so an unknown handle is rejected without being dereferenced. No
// reference is added for the caller.
KernelObject* Lookup(HANDLE handle) {
    std::lock_guard<std::mutex> g(g_tableLock);
    auto* object = static_cast<KernelObject*>(handle);
    if (!object || !Live().count(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

void Release(KernelObject* object) {
    std::lock_guard<std::mutex> g(g_tableLock);
    if (--object->references == 0) {
        Live().erase(object);
        delete object;
    }
}

KernelObject* Make(KernelObject::Kind kind, int references) {
    auto* object = new KernelObject(kind);
    object->references = references;
    std::lock_guard<std::mutex> g(g_tableLock);
    Live().insert(object);
    return object;
}

void Finish(KernelObject* object, DWORD code) {
    {
        std::lock_guard<std::mutex> g(object->lock);
        object->exitCode = code;
        object->signalled = true;
    }
    object->changed.notify_all();
    // The object's lock must be let go by now, since this may delete the object and that mutex
    // with it.
    Release(object);
}

bool StartRefused() {
    int n = g_failStarts.load();
    // A failed exchange reloads n, so racing starts each use up their own refusal. On success n
    // keeps the old value: a counter of 1 drops to 0, n stays 1 and this start is refused.
    while (n > 0 && !g_failStarts.compare_exchange_weak(n, n - 1)) {
    }
    if (n > 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return true;
    }
    return false;
}

// Starts body on a detached thread; false (last error set) when none can be made.
template <typename Body>
bool Launch(Body body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
    if (!start || (flags & CREATE_SUSPENDED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (StartRefused())
        return nullptr;
    // One reference for the caller's handle, one for the running thread.
    KernelObject* object = Make(KernelObject::kThread, 2);
    // The new thread writes these two stack variables by reference, so CreateThread must not
    // return before ready is set. The id is stored first, and after ready the thread uses only its
    // by-value captures.
    std::atomic<DWORD> id{0};
    std::atomic<bool> ready{false};
    bool ok = Launch([object, start, parameter, &id, &ready] {
        id = GetCurrentThreadId();
        ready = true;
        Finish(object, start(parameter));
    });
    if (!ok) {
        // The thread never ran, so its reference is dropped here along with the caller's.
        Release(object);
        Release(object);
        return nullptr;
    }
    while (!ready)
        std::this_thread::yield();
    if (threadId)
        *threadId = id;
    return object;
}

uintptr_t _beginthread(void (*start)(void*), unsigned, void* argument) {
    if (!start || StartRefused())
        return static_cast<uintptr_t>(-1);
    // The only reference belongs to the thread, so Finish deletes the record after start returns
    // and the caller must not close this handle.
    KernelObject* object = Make(KernelObject::kThread, 1);
    if (!Launch([object, start, argument] {
            start(argument);
            Finish(object, 0);
        })) {
        Release(object);
        return static_cast<uintptr_t>(-1);
    }
    return reinterpret_cast<uintptr_t>(object);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    KernelObject* object = Lookup(thread);
    if (!object || object->kind != KernelObject::kThread || !exitCode)
        return FALSE;
    // Until Finish runs this gives STILL_ACTIVE (259); a thread that itself returns 259 looks the
    // same.
    std::lock_guard<std::mutex> g(object->lock);
    *exitCode = object->exitCode;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(syscall(SYS_gettid));
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);  // named events are not needed here
        return nullptr;
    }
    KernelObject* object = Make(KernelObject::kEvent, 1);
    object->manualReset = manualReset != FALSE;
    object->signalled = initialState != FALSE;
    return object;
}

BOOL SetEvent(HANDLE event) {
    KernelObject* object = Lookup(event);
    if (!object || object->kind != KernelObject::kEvent)
        return FALSE;
    {
        std::lock_guard<std::mutex> g(object->lock);
        object->signalled = true;
    }
    object->changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    KernelObject* object = Lookup(event);
    if (!object || object->kind != KernelObject::kEvent)
        return FALSE;
    std::lock_guard<std::mutex> g(object->lock);
    object->signalled = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    KernelObject* object = Lookup(handle);
    if (!object)
        return WAIT_FAILED;
    std::unique_lock<std::mutex> g(object->lock);
    auto signalled = [object] { return object->signalled; };
    // The flag is tested before sleeping and after each wake-up, so an earlier signal counts, a
    // spurious wake-up is ignored and a timeout of 0 just polls.
    if (milliseconds == INFINITE)
        object->changed.wait(g, signalled);
    else if (!object->changed.wait_for(g, std::chrono::milliseconds(milliseconds), signalled))
        return WAIT_TIMEOUT;
    // Cleared under the lock that saw it, so one SetEvent lets a single waiter through although
    // notify_all wakes them all. Threads and manual-reset events stay signalled.
    if (object->kind == KernelObject::kEvent && !object->manualReset)
        object->signalled = false;
    return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
    KernelObject* object = Lookup(handle);
    if (!object)
        return FALSE;
    Release(object);
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace platform {

void FailThreadStarts(int n) {
    g_failStarts = n;
}

}  // namespace platform
