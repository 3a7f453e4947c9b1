/*
 * Provides COM start-up counting, object creation, GUIDs and task memory within the process. Each
 * thread has its own initialisation count and model, while one mutex-guarded map from class ID to
 * factory serves all threads. CoCreateInstance needs an initialised thread, looks up the factory
 * and leaves the interface choice to it. A reset hook brings back the two built-in classes.
 */
#include "platform/codepage/win32_com.h"

#include "platform/mapi/converter/mapi_converter.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {
struct ThreadCom {
    int count = 0;
    DWORD model = 0;
};
thread_local ThreadCom t_com;

// Orders by raw bytes, not by numeric value; the map only needs the order to be consistent.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const {
        return std::memcmp(&a, &b, sizeof(GUID)) < 0;
    }
};

struct ClassEntry {
    platform::ComClassFactory factory;
};

std::mutex& ClassMutex() {
    static std::mutex m;
    return m;
}

// Callers hold ClassMutex. A new built-in class has to be added both here and in the reset hook,
// or it disappears after the first reset.
std::map<GUID, ClassEntry, GuidLess>& Classes() {
    static std::map<GUID, ClassEntry, GuidLess> classes = [] {
        std::map<GUID, ClassEntry, GuidLess> m;
        m[CLSID_CMultiLanguage] = ClassEntry{platform::CreateMultiLanguage};
        m[CLSID_IConverterSession] = ClassEntry{platform::mapi::CreateConverterSession};
        return m;
    }();
    return classes;
}

struct RegisterReset {
    RegisterReset() {
        platform::RegisterResetHook([] {
            std::lock_guard<std::mutex> g(ClassMutex());
            Classes().clear();
            Classes()[CLSID_CMultiLanguage] = ClassEntry{platform::CreateMultiLanguage};
            Classes()[CLSID_IConverterSession] = ClassEntry{platform::mapi::CreateConverterSession};
        });
    }
} g_registerReset;
}  // namespace

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
    if (reserved)
        return E_INVALIDARG;
    // Only the apartment bit is compared; other COINIT flags are ignored.
    DWORD model = coInit & COINIT_APARTMENTTHREADED;
    if (t_com.count == 0) {
        t_com.model = model;
        t_com.count = 1;
        return S_OK;
    }
    // The count is unchanged here, so this result must not be paired with CoUninitialize.
    if (t_com.model != model)
        return RPC_E_CHANGED_MODE;
    ++t_com.count;
    return S_FALSE;
}

void CoUninitialize() {
    // Surplus calls are ignored, so the count cannot go below zero.
    if (t_com.count > 0)
        --t_com.count;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid,
                         LPVOID* object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (t_com.count == 0)
        return CO_E_NOTINITIALIZED;
    platform::ComClassFactory factory;
    {
        // The factory is copied under the lock and run after it is released, so it can create or
        // register classes itself without deadlocking.
        std::lock_guard<std::mutex> g(ClassMutex());
        auto it = Classes().find(clsid);
        if (it != Classes().end())
            factory = it->second.factory;
    }
    // Every registered class is an in-process server.
    if (!factory || !(clsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    return factory(iid, object);
}

HRESULT CoCreateGuid(GUID* guid) {
    if (!guid)
        return E_INVALIDARG;
    unsigned char bytes[sizeof(GUID)];
    size_t got = 0;
    // getrandom may be interrupted or return fewer bytes than asked. The caller's GUID is written
    // only once all the bytes are there.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
        }
        got += static_cast<size_t>(n);
    }
    std::memcpy(guid, bytes, sizeof(GUID));
    // Replaces just the top four bits: 0xABCD becomes 0x4BCD.
    guid->Data3 = static_cast<uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);   // version 4
    guid->Data4[0] = static_cast<uint8_t>((guid->Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return S_OK;
}

LPVOID CoTaskMemAlloc(size_t size) {
    // Asking for at least one byte makes null mean failure, even for size 0.
    return std::malloc(size ? size : 1);
}
LPVOID CoTaskMemRealloc(LPVOID block, size_t size) {
    // Size 0 keeps a one-byte block that still has to be freed. On failure the old block stays
    // valid.
    return std::realloc(block, size ? size : 1);
}
void CoTaskMemFree(LPVOID block) {
    std::free(block);
}

namespace platform {

void RegisterComClass(REFCLSID clsid, ComClassFactory factory) {
    std::lock_guard<std::mutex> g(ClassMutex());
    Classes()[clsid] = ClassEntry{std::move(factory)};
}

void UnregisterComClass(REFCLSID clsid) {
    // Built-in classes can be removed too, until the next reset.
    std::lock_guard<std::mutex> g(ClassMutex());
    Classes().erase(clsid);
}

bool ComInitialized() {
    return t_com.count > 0;
}

}  // namespace platform
