/*
 * Holds the process-wide switches that let tests make named calls fail, count calls and choose the
 * Outlook version. Tests set them by name, and the implementation asks InjectedFailure at the
 * start of a call, which both counts it and decides its result. All access goes through State and
 * its mutex.
 */
#include "platform/mapi/mapi_testing.h"

#include <map>
#include <mutex>

#include "platform/base/win32_base.h"

namespace platform {
namespace mapi {

namespace {

struct Failure {
    HRESULT result;
    int skip;
    int times;
};

struct Switches {
    std::mutex lock;
    std::map<std::string, Failure> failures;
    std::map<std::string, int> counts;
    unsigned outlookVersion = 11;
};

Switches& State() {
    static Switches* s = new Switches;  // outlives every static user
    static std::once_flag once;
    // The reset hook is registered on first use, and only once. It restores the same defaults that
    // a new Switches has.
    std::call_once(once, [] {
        RegisterResetHook([] {
            std::lock_guard<std::mutex> g(s->lock);
            s->failures.clear();
            s->counts.clear();
            s->outlookVersion = 11;
        });
    });
    return *s;
}

}  // namespace

void FailCall(const std::string& name, HRESULT result, int skip, int times) {
    Switches& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.failures[name] = Failure{result, skip, times};
}

int CallCount(const std::string& name) {
    Switches& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.counts.find(name);
    return it == s.counts.end() ? 0 : it->second;
}

HRESULT InjectedFailure(const char* name) {
    Switches& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    ++s.counts[name];
    auto it = s.failures.find(name);
    if (it == s.failures.end())
        return S_OK;
    Failure& f = it->second;
    // Skips are used up first, then failures: with skip 2 and times 1, calls 1 and 2 succeed, call
    // 3 fails and later ones succeed. A negative times is never decremented, so it does not run
    // out.
    if (f.skip > 0) {
        --f.skip;
        return S_OK;
    }
    if (f.times == 0)
        return S_OK;
    if (f.times > 0)
        --f.times;
    return f.result;
}

void SetMapiOutlookVersion(unsigned major) {
    Switches& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.outlookVersion = major;
}

unsigned MapiOutlookVersion() {
    Switches& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.outlookVersion;
}

}  // namespace mapi
}  // namespace platform
