// The record behind an HMODULE; only platform sources include this.
#pragma once

#include <map>
#include <string>

struct HINSTANCE__ {
    void* dl = nullptr;  // dlopen handle, null for a module that only names a file
    std::string path;    // the Windows-style file name GetModuleFileNameA reports
    // Set for a module that LoadLibraryA handed out: the loads not yet freed,
    // and, for a module the stand-ins provide themselves, its entry points.
    int loads = 0;
    const std::map<std::string, void*>* builtin = nullptr;
};
