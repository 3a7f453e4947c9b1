/*
 * Runs each timer on a thread of its own, which sleeps until the next deadline and then makes the
 * callback. A shared map holds the running timers by id; whoever takes an entry out under the
 * map's lock has the duty to join or detach that thread. Threads are joined after that lock is
 * released, because a finishing timer needs it, and so does a callback that starts or kills
 * timers.
 */
#include "platform/base/win32_mmtimer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Timer {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;
};

struct State {
    std::mutex mu;
    UINT nextId = 1;
    std::map<UINT, std::shared_ptr<Timer>> timers;
    ~State() { StopAll(); }
    void StopAll();
};

State& S() {
    static State s;
    return s;
}

void Stop(const std::shared_ptr<Timer>& t) {
    {
        // Set under the lock the waiter holds while testing stop, so the wake-up cannot fall
        // between its test and its sleep.
        std::lock_guard<std::mutex> g(t->mu);
        t->stop = true;
    }
    t->cv.notify_all();
    if (t->thread.get_id() == std::this_thread::get_id())
        t->thread.detach();  // killed from its own callback: it ends when that returns
    else if (t->thread.joinable())
        t->thread.join();
}

void State::StopAll() {
    std::map<UINT, std::shared_ptr<Timer>> all;
    {
        std::lock_guard<std::mutex> g(mu);
        all.swap(timers);
    }
    for (auto& t : all)
        Stop(t.second);
}

const bool g_resetRegistered = [] {
    platform::RegisterResetHook([] { S().StopAll(); });
    return true;
}();

}  // namespace

MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK proc, DWORD_PTR user, UINT event) {
    if (!proc || (event & ~static_cast<UINT>(TIME_PERIODIC)) != 0)
        return 0;
    if (delay == 0)
        delay = 1;
    auto t = std::make_shared<Timer>();
    bool periodic = (event & TIME_PERIODIC) != 0;
    // Registered and started under the lock, which the thread takes before it
    // touches its own record.
    std::lock_guard<std::mutex> g(S().mu);
    UINT id = S().nextId++;
    // 0 means failure to the caller, so the counter skips it when it wraps.
    if (S().nextId == 0)
        S().nextId = 1;
    t->thread = std::thread([t, id, delay, proc, user, periodic] {
        auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
        for (;;) {
            {
                std::unique_lock<std::mutex> lk(t->mu);
                // True when stop is set, false when the deadline passed without it.
                if (t->cv.wait_until(lk, next, [&t] { return t->stop; }))
                    return;
            }
            proc(id, 0, user, 0, 0);
            if (!periodic)
                break;
            // Counted from the last deadline, not from now, so lateness does not add up; calls
            // that a slow callback delayed follow at once.
            next += std::chrono::milliseconds(delay);
        }
        std::lock_guard<std::mutex> lk(S().mu);
        auto it = S().timers.find(id);
        // The entry is missing when timeKillEvent or StopAll took it first; that caller then ends
        // the thread.
        if (it != S().timers.end() && it->second == t) {
            t->thread.detach();  // a one-shot timer that ran is done
            S().timers.erase(it);
        }
    });
    S().timers[id] = t;
    return id;
}

MMRESULT timeKillEvent(UINT timerId) {
    std::shared_ptr<Timer> t;
    {
        std::lock_guard<std::mutex> g(S().mu);
        auto it = S().timers.find(timerId);
        if (it == S().timers.end())
            return MMSYSERR_INVALPARAM;
        t = it->second;
        S().timers.erase(it);
    }
    Stop(t);
    return TIMERR_NOERROR;
}
