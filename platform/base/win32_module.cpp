#include "platform/base/win32_module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/base/module_impl.h"

namespace {

// Recursive: a library's constructors run inside dlopen and may load others.
std::recursive_mutex& ModuleMutex() {
    static std::recursive_mutex m;
    return m;
}

// Modules LoadLibraryA handed out and not yet freed, by record and by dlopen
// handle (the same file loaded twice is one module, as on Windows).
std::set<HINSTANCE__*>& LiveModules() {
    static std::set<HINSTANCE__*> s;
    return s;
}
std::map<void*, HINSTANCE__*>& ByHandle() {
    static std::map<void*, HINSTANCE__*> m;
    return m;
}

struct Builtin {
    HINSTANCE__ module;
    std::map<std::string, void*> procs;
};
// Never freed: a handle to a built-in module stays valid for the process.
std::map<std::string, std::unique_ptr<Builtin>>& Builtins() {
    static std::map<std::string, std::unique_ptr<Builtin>> m;
    return m;
}

std::string Folded(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

bool IsBareName(const std::string& name) {
    return name.find_first_of("\\/") == std::string::npos;
}

}  // namespace

HMODULE LoadLibraryA(const char* fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(ModuleMutex());
    std::string name = fileName;
    if (IsBareName(name)) {
        auto it = Builtins().find(Folded(name));
        if (it == Builtins().end()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        HINSTANCE__* m = &it->second->module;
        if (m->loads++ == 0)
            LiveModules().insert(m);
        SetLastError(ERROR_SUCCESS);
        return m;
    }

    std::string host = platform::HostPath(name);
    // RTLD_LOCAL: the library's symbols stay out of the global scope.
    void* dl = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        SetLastError(access(host.c_str(), F_OK) == 0 ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto it = ByHandle().find(dl);
    HINSTANCE__* m;
    if (it != ByHandle().end()) {
        m = it->second;
    } else {
        m = new HINSTANCE__;
        m->dl = dl;
        m->path = name;
        ByHandle()[dl] = m;
        LiveModules().insert(m);
    }
    // Each load keeps its own dlopen reference; FreeLibrary gives one back.
    ++m->loads;
    SetLastError(ERROR_SUCCESS);
    return m;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    std::lock_guard<std::recursive_mutex> g(ModuleMutex());
    if (!module || !procName || !LiveModules().count(module)) {
        SetLastError(module ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (module->builtin || !module->dl) {
        if (module->builtin) {
            auto it = module->builtin->find(procName);
            if (it != module->builtin->end() && it->second) {
                SetLastError(ERROR_SUCCESS);
                return reinterpret_cast<FARPROC>(it->second);
            }
        }
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* sym = dlsym(module->dl, procName);
    // dlsym also searches the libraries the module depends on; Windows finds
    // only the module's own exports, so anything defined elsewhere is refused.
    struct link_map* own = nullptr;
    struct link_map* found = nullptr;
    Dl_info info;
    if (sym && dlinfo(module->dl, RTLD_DI_LINKMAP, &own) == 0 &&
        dladdr1(sym, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP) != 0 &&
        found == own) {
        SetLastError(ERROR_SUCCESS);
        return reinterpret_cast<FARPROC>(sym);
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    std::lock_guard<std::recursive_mutex> g(ModuleMutex());
    if (!module || !LiveModules().count(module) || module->loads <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --module->loads;
    if (module->dl) {
        void* dl = module->dl;
        if (module->loads == 0) {
            ByHandle().erase(dl);
            LiveModules().erase(module);
            delete module;
        }
        dlclose(dl);
    } else if (module->loads == 0) {
        LiveModules().erase(module);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace platform {

void RegisterBuiltinModule(const std::string& name, const std::map<std::string, void*>& procs) {
    std::lock_guard<std::recursive_mutex> g(ModuleMutex());
    std::unique_ptr<Builtin>& b = Builtins()[Folded(name)];
    if (!b) {
        b.reset(new Builtin);
        b->module.path = name;
        b->module.builtin = &b->procs;
    }
    b->procs = procs;
}

void UnregisterBuiltinModule(const std::string& name) {
    std::lock_guard<std::recursive_mutex> g(ModuleMutex());
    auto it = Builtins().find(Folded(name));
    // The record stays, so handles already given out stay valid; they simply
    // find nothing, and the name no longer loads.
    if (it != Builtins().end()) {
        it->second->procs.clear();
        static std::vector<std::unique_ptr<Builtin>> retired;
        retired.push_back(std::move(it->second));
        Builtins().erase(it);
    }
}

}  // namespace platform
