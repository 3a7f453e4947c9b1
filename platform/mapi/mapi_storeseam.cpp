/*
 * Maps service names to the factories that open their stores. Built-in and test factories sit in
 * separate maps under one lock, and a lookup tries the tests' map first. Before either map is
 * used, the back-end's own registration runs once, with a flag that steers its entries into the
 * built-in map. A reset clears only the tests' map.
 */
#include "platform/mapi/mapi_storeseam.h"

#include <map>
#include <mutex>

#include "platform/base/win32_base.h"

namespace platform {
namespace mapi {

namespace {

struct Factories {
    // Recursive because the back-end registers its factories from inside MakeBuiltIn, while this
    // thread already holds the lock.
    std::recursive_mutex lock;
    std::map<std::string, MsgStoreFactory> builtIn;  // made by the back-ends themselves
    std::map<std::string, MsgStoreFactory> tests;    // made by tests; dropped on reset
    bool builtInMade = false;
    bool making = false;
};

Factories& Registry() {
    // Never freed, so the reset hook can use it until the process ends.
    static Factories* f = new Factories;
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterResetHook([] {
            std::lock_guard<std::recursive_mutex> g(f->lock);
            f->tests.clear();
        });
    });
    return *f;
}

void MakeBuiltIn(Factories& f) {
    if (f.builtInMade)
        return;
    f.builtInMade = true;
    f.making = true;
    RegisterPstStoreFactories();
    f.making = false;
}

}  // namespace

void RegisterMsgStoreFactory(const std::string& serviceName, MsgStoreFactory factory) {
    Factories& f = Registry();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    if (!f.making)
        MakeBuiltIn(f);  // so a test's registration is not replaced later
    auto& map = f.making ? f.builtIn : f.tests;
    if (factory)
        map[serviceName] = std::move(factory);
    else
        map.erase(serviceName);
}

MsgStoreFactory FindMsgStoreFactory(const std::string& serviceName) {
    Factories& f = Registry();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    MakeBuiltIn(f);
    auto it = f.tests.find(serviceName);
    if (it != f.tests.end())
        return it->second;
    it = f.builtIn.find(serviceName);
    return it != f.builtIn.end() ? it->second : MsgStoreFactory();
}

}  // namespace mapi
}  // namespace platform
