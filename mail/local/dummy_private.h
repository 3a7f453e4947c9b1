// What the dummy driver's files (dummy.cpp, dummy_list.cpp) share: the look
// of a local file through the platform's path rules.
#pragma once

#include <string>

#include "mail/local/dummy.h"

namespace dummyfs {

enum class Kind { missing, file, directory, other };

// What the Windows path names, and a file's size.
Kind kind(const char* path, unsigned long long* size = nullptr);
// The host path behind a Windows path.
std::string host(const char* path);

}  // namespace dummyfs
