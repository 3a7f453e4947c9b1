// The record behind an HMODULE; only platform sources include this.
#pragma once

#include <string>

struct HINSTANCE__ {
    void* dl = nullptr;     // dlopen handle, null for a module that only names a file
    std::string path;       // the Windows-style file name GetModuleFileNameA reports
};
